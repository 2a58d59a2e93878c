#include "PartFile.h"

#include "Errors.h"
#include "FileIo.h"
#include "RunMarks.h"
#include "Strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

TPartFile::TPartFile(const std::string& target) : FTarget(target) {
  const std::string folder = ExtractFileDir(ExpandFileName(target));
  std::string pattern = JoinPath(folder, ".tarvon-part-XXXXXX");
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EError("Cannot create a file in " + folder + ": " + std::strerror(errno));
  struct stat existing {};
  ::fchmod(fd, ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask()));
  // Named in the run's journal, so that the sweep after a kill (which the
  // transfer program that writes it may outlive) removes this very file.
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held >= 0) {
    JournalRunsFile(fd, held, ExtractFileName(pattern));
    ::close(held);
  }
  ::close(fd);
  FPath = pattern;
}

TPartFile::~TPartFile() {
  if (!FPath.empty()) std::remove(FPath.c_str());
}

void TPartFile::Commit() {
  if (std::rename(FPath.c_str(), FTarget.c_str()) != 0)
    throw EError("Cannot write file " + FTarget + ": " + std::strerror(errno));
  ClearRunsMark(FTarget);
  FPath.clear();
}

}  // namespace tarvon
