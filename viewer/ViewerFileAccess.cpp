#include "ViewerFileAccess.h"

#include "base/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::viewer {

namespace {
TFileStamp StampOf(const struct stat& st) {
  TFileStamp stamp;
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  stamp.Stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}
}  // namespace

TFileStamp ReadFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return StampOf(st);
}

TFileStamp RequireFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw EError("Cannot open file " + path + ": " + std::strerror(errno));
  return StampOf(st);
}

std::string ReadFileRange(const std::string& path, std::int64_t offset, std::int64_t maxBytes) {
  // O_NONBLOCK keeps open() from hanging on a FIFO that slipped in; the
  // regular-file check below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EError("Cannot open file " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EError("Cannot open file " + path + ": not a regular file");
  }
  std::string data;
  if (maxBytes > 0) data.resize(static_cast<std::size_t>(maxBytes));
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason = std::strerror(errno);
      ::close(fd);
      throw EError("Cannot read file " + path + ": " + reason);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

}  // namespace tarvon::viewer
