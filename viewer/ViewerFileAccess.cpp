/*
 * Reads a file's size and modification time through stat, which follows symbolic links; the two
 * readers differ only in how they report a failure.
 */
#include "ViewerFileAccess.h"

#include "base/Errors.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarvon::viewer {

namespace {
TFileStamp StampOf(const struct stat& st) {
  TFileStamp stamp;
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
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

}  // namespace tarvon::viewer
