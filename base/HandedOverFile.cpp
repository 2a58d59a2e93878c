/*
 * Keeps content in an anonymous memory file that lives as long as a descriptor to it is open, and
 * gives out a /dev/fd path by which a child that inherits the descriptor can open it. One object
 * owns the descriptor: a move passes it on and leaves -1 behind, which the destructor skips.
 */
#include "HandedOverFile.h"

#include "Errors.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon {

THandedOverFile::THandedOverFile(const char* label) {
  FFd = ::memfd_create(label, MFD_CLOEXEC);
  if (FFd < 0) throw EError(std::string("Cannot create an anonymous file: ") + std::strerror(errno));
  ::fchmod(FFd, 0600);
}

// Once the delegated constructor returns, the object counts as constructed, so a throw from the
// write loop still runs the destructor and closes the descriptor.
THandedOverFile::THandedOverFile(const char* label, const std::string& content) : THandedOverFile(label) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(FFd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EError(std::string("Cannot write an anonymous file: ") + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
}

THandedOverFile::~THandedOverFile() {
  if (FFd >= 0) ::close(FFd);
}

THandedOverFile::THandedOverFile(THandedOverFile&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

THandedOverFile& THandedOverFile::operator=(THandedOverFile&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

std::string THandedOverFile::Path() const { return "/dev/fd/" + std::to_string(FFd); }

std::string THandedOverFile::ReadAll() const {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    // Reading by offset leaves the file position, which an inherited descriptor shares, where it
    // was.
    const ssize_t n = ::pread(FFd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EError(std::string("Cannot read an anonymous file: ") + std::strerror(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace tarvon
