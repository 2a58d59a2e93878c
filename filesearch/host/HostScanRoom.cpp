#include "HostScanRoom.h"

#include "HostSideFile.h"
#include "base/FileIo.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// What the room file begins with, so that only a file a scan made is ever
// grown or emptied; its blocks follow.
constexpr std::string_view kRoomMark = "Tarvon index: room kept for a failed scan's row\n";

// The room file a scan made, open for writing, or -1.
int OpenRoom(const std::string& path) {
  const int fd = OpenOwnSideFile(path, O_RDWR);
  if (fd < 0) return -1;
  std::string head(kRoomMark.size(), '\0');
  if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) || head != kRoomMark) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool HoldsRoom(int fd) {
  struct stat st {};
  const off_t size = static_cast<off_t>(kRoomMark.size()) + kScanRoomBytes;
  return ::fstat(fd, &st) == 0 && st.st_size >= size && st.st_blocks * 512 >= kScanRoomBytes;
}

}  // namespace

std::string ScanRoomFileName(const std::string& databasePath) {
  return ResolvedFilePath(databasePath) + ".scan.room";
}

bool KeepScanRoom(const std::string& databasePath) {
  const std::string path = ScanRoomFileName(databasePath);
  int fd = OpenRoom(path);
  if (fd < 0 && !PathExists(path) && CreateOwnSideFile(path, std::string(kRoomMark))) fd = OpenRoom(path);
  if (fd < 0) return false;
  // Blocks of its own, written where the file system cannot allocate them
  // otherwise: a file of holes would give nothing back.
  const bool held =
      HoldsRoom(fd) || (::posix_fallocate(fd, static_cast<off_t>(kRoomMark.size()), kScanRoomBytes) == 0 && HoldsRoom(fd));
  ::close(fd);
  return held;
}

bool FreeScanRoom(const std::string& databasePath) {
  const int fd = OpenRoom(ScanRoomFileName(databasePath));
  if (fd < 0) return false;
  struct stat st {};
  const bool freed = ::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kRoomMark.size()) &&
                     ::ftruncate(fd, static_cast<off_t>(kRoomMark.size())) == 0;
  ::close(fd);
  return freed;
}

}  // namespace tarvon::fs
