#include "NewFilePublish.h"

#include "FileIo.h"
#include "FolderHandle.h"
#include "NameMoves.h"
#include "RunMarks.h"
#include "StagedCopy.h"
#include "Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

void WriteNewFileWhole(const std::string& path, const std::string& data, mode_t mode) {
  std::string folder = ExtractFileDir(path);
  if (folder.empty()) folder = ".";
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  const std::string name = ExtractFileName(path);
  // The temporary is made, marked as this run's and removed on failure
  // exactly as a staged copy's part file is.
  std::string temporary;
  const int fd = staged::MakePartAt(TEntryAt{held, name}, temporary);
  bool published = false;
  try {
    WriteAll(fd, data, path);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) throw EError("Cannot write file " + path + ": " + Reason());
    ClearRunsMark(fd);
    staged::PublishWithoutReplacing(*held, temporary, name);
    published = true;
  } catch (...) {
    struct stat made {};
    if (!published && ::fstat(fd, &made) == 0) RemoveIfStillAt(held->Fd(), temporary, made.st_dev, made.st_ino);
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace tarvon
