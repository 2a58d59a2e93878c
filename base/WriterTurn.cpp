#include "WriterTurn.h"

#include "Errors.h"
#include "FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

TWriterTurn::TWriterTurn(const std::string& path) {
  std::string folder = ExtractFileDir(path);
  if (folder.empty()) folder = ".";
  for (;;) {
    // Non-blocking open: a FIFO under the name must not hold the writer up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool onFile = fd >= 0;
    if (!onFile) {
      if (errno != ENOENT) throw EError("Cannot open " + path + ": " + Reason());
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) throw EError("Cannot open folder " + folder + ": " + Reason());
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const std::string reason = Reason();
      ::close(fd);
      throw EError("Cannot lock " + path + ": " + reason);
    }
    // The turn is ours only while the name still means what was locked: the
    // file (not replaced meanwhile), or nothing (no file made meanwhile).
    struct stat held {}, named {};
    const bool nameGone = ::stat(path.c_str(), &named) != 0 && errno == ENOENT;
    const bool current = onFile ? !nameGone && ::fstat(fd, &held) == 0 && held.st_dev == named.st_dev &&
                                      held.st_ino == named.st_ino
                                : nameGone;
    if (current) {
      FFd = fd;
      return;
    }
    ::close(fd);
  }
}

TWriterTurn::~TWriterTurn() {
  if (FFd >= 0) ::close(FFd);
}

}  // namespace tarvon
