#include "HostScanRoom.h"

#include "HostSideFile.h"
#include "base/FileIo.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// What the room file begins with, so that only a file a scan made is ever
// grown or emptied; its blocks follow.
constexpr std::string_view kRoomMark = "Tarvon index: room kept for a failed scan's row\n";

// A failed scan's row in the head begins so; a cleared head with a zero.
constexpr std::string_view kNoteMark = "failed scan\n";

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
  if (fd < 0 && !PathExists(path) && CreateOwnSideFile(path, std::string(kRoomMark) + std::string(kScanNoteBytes, '\0')))
    fd = OpenRoom(path);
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
  // The head stays: a note may need it after the room is gone.
  const off_t head = static_cast<off_t>(kRoomMark.size()) + kScanNoteBytes;
  const bool freed = ::fstat(fd, &st) == 0 && st.st_size > head && ::ftruncate(fd, head) == 0;
  ::close(fd);
  return freed;
}

bool NoteFailedScan(const std::string& databasePath, const std::string& startedUtc, const std::string& finishedUtc,
                    const std::string& message) {
  const int fd = OpenRoom(ScanRoomFileName(databasePath));
  if (fd < 0) return false;
  std::string note = std::string(kNoteMark) + startedUtc + "\n" + finishedUtc + "\n";
  for (const char c : message) note.push_back(c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
  note.resize(std::min<std::size_t>(note.size(), kScanNoteBytes - 1));
  note.push_back('\0');
  // Only in blocks the file holds: a write into a hole would need a block
  // the disk does not have.
  struct stat st {};
  const off_t end = static_cast<off_t>(kRoomMark.size() + note.size());
  const bool written = ::fstat(fd, &st) == 0 && st.st_blocks * 512 >= end &&
                       ::pwrite(fd, note.data(), note.size(), static_cast<off_t>(kRoomMark.size())) ==
                           static_cast<ssize_t>(note.size());
  ::close(fd);
  return written;
}

bool ReadFailedScanNote(const std::string& databasePath, std::string& startedUtc, std::string& finishedUtc,
                        std::string& message) {
  const int fd = OpenRoom(ScanRoomFileName(databasePath));
  if (fd < 0) return false;
  std::string head(kScanNoteBytes, '\0');
  const ssize_t n = ::pread(fd, head.data(), head.size(), static_cast<off_t>(kRoomMark.size()));
  ::close(fd);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  head.resize(std::min(head.size(), head.find('\0')));
  if (head.compare(0, kNoteMark.size(), kNoteMark) != 0) return false;
  const std::size_t started = kNoteMark.size(), finished = head.find('\n', started) + 1;
  const std::size_t text = finished == 0 ? std::string::npos : head.find('\n', finished) + 1;
  if (text == 0 || text == std::string::npos) return false;
  startedUtc = head.substr(started, finished - 1 - started);
  finishedUtc = head.substr(finished, text - 1 - finished);
  message = head.substr(text);
  return true;
}

void ClearFailedScanNote(const std::string& databasePath) {
  std::string started, finished, message;
  if (!ReadFailedScanNote(databasePath, started, finished, message)) return;
  const int fd = OpenRoom(ScanRoomFileName(databasePath));
  if (fd < 0) return;
  const char cleared = '\0';
  if (::pwrite(fd, &cleared, 1, static_cast<off_t>(kRoomMark.size())) != 1) {
    // Left as it was: scan-status goes on reporting the failure.
  }
  ::close(fd);
}

}  // namespace tarvon::fs
