#include "PartFile.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "RunMarks.h"
#include "StagedCopy.h"
#include "Strings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {
constexpr const char* kSiblingPattern = ".tarvon-part-XXXXXX";
}

TPartFile::TPartFile(const std::string& target, const TItemIdentity& replaces) : FTarget(target) {
  const std::string path = ExpandFileName(FTarget);
  FFolder = TFolderHandle::OpenChosen(ExtractFileDir(path));
  Create(ExtractFileName(path), &replaces);
}

TPartFile::TPartFile(const std::string& target) : FTarget(target) {
  const std::string path = ExpandFileName(FTarget);
  FFolder = TFolderHandle::OpenChosen(ExtractFileDir(path));
  Create(ExtractFileName(path), nullptr);
}

TPartFile::TPartFile(const TFolderRef& folder, const std::string& name, const TItemIdentity& replaces)
    : FTarget(folder->PathOf(name)), FFolder(folder) {
  Create(name, &replaces);
}

void TPartFile::Create(const std::string& leaf, const TItemIdentity* replaces) {
  FLeaf = leaf;
  FReplaces = replaces ? *replaces : ItemIdentityAt(FFolder->Fd(), leaf);
  // mkstemp wants a path; the held folder is reached through /proc, so the
  // sibling lands in the folder that was opened whatever its path is now.
  std::string pattern = "/proc/self/fd/" + std::to_string(FFolder->Fd()) + "/" + kSiblingPattern;
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EError("Cannot create a file in " + FFolder->Path() + ": " + Reason());
  FName = ExtractFileName(pattern);
  FPath = FFolder->PathOf(FName);
  struct stat own {}, existing {};
  ::fstat(fd, &own);
  FDevice = own.st_dev;
  FInode = own.st_ino;
  ::fchmod(fd, ::fstatat(FFolder->Fd(), leaf.c_str(), &existing, 0) == 0 ? (existing.st_mode & 07777)
                                                                          : (0666 & ~CurrentUmask()));
  // Named in the run's journal, so that the sweep after a kill (which the
  // transfer program that writes it may outlive) removes this very file.
  JournalRunsFile(fd, FFolder->Fd(), FName);
  ::close(fd);
}

TPartFile::~TPartFile() {
  // Only while it is still the sibling made here: the name is nobody else's,
  // but what stands under it is checked all the same.
  if (!FName.empty()) RemoveIfStillAt(FFolder->Fd(), FName, FDevice, FInode);
}

std::string TPartFile::FolderOpened() const {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(FFolder->Fd());
}

std::string TPartFile::PathToWrite() const { return FolderOpened() + "/" + FName; }

int TPartFile::OpenForWriting() const {
  const int fd = ::openat(FFolder->Fd(), FName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EError("Cannot write file " + FPath + ": " + Reason());
  return fd;
}

void TPartFile::Commit() {
  const std::string why = staged::PublishInPlaceOf(*FFolder, FName, FLeaf, FReplaces);
  if (!why.empty()) {
    if (!FReplaces.Exists()) throw ETargetExists(FTarget);
    throw EOverwriteTargetChanged(FTarget, why);
  }
  Committed(FTarget);
}

bool TPartFile::CommitAtFreeName(const std::string& name) {
  try {
    staged::PublishWithoutReplacing(*FFolder, FName, name);
  } catch (const ETargetExists&) {
    return false;
  }
  Committed(FFolder->PathOf(name));
  return true;
}

void TPartFile::Committed(const std::string& path) {
  ClearRunsMark(path);
  FName.clear();
}

}  // namespace tarvon
