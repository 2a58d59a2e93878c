#include "PartFile.h"
#include "HeldFolderFiles.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "ItemOwner.h"
#include "LocalNames.h"
#include "RunMarks.h"
#include "RunsTemporary.h"
#include "StagedCopy.h"
#include "Strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {
constexpr const char* kSiblingPrefix = ".tarvon-part-";

// Whether the entries a and b of the held folder are regular files (links
// not followed) holding the same bytes.
bool SameBytesAt(int folder, const std::string& a, const std::string& b) {
  const int fa = ::openat(folder, a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return false;
  const int fb = ::openat(folder, b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  struct stat sa {}, sb {};
  bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
              sa.st_size == sb.st_size;
  static constexpr std::size_t kBlock = 1 << 16;
  std::string ba(kBlock, '\0'), bb(kBlock, '\0');
  for (off_t at = 0; same && at < sa.st_size;) {
    const ssize_t na = ::pread(fa, ba.data(), kBlock, at), nb = ::pread(fb, bb.data(), kBlock, at);
    same = na > 0 && na == nb && std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
    at += na > 0 ? na : 0;
  }
  ::close(fa);
  ::close(fb);
  return same;
}
}  // namespace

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
  // Named in the run's journal from the instant it has a name (made in the
  // folder that was opened, whatever its path is now), so that the sweep
  // after a kill (which the transfer program that writes it may outlive)
  // removes this very file.
  TRunsTemporary how;
  how.Access = O_WRONLY;
  how.Marked = false;
  how.Journaled = true;
  const int fd = MakeRunsTemporaryAt(FFolder->Fd(), kSiblingPrefix, FName, how);
  if (fd < 0) throw EError("Cannot create a file in " + FFolder->Path() + ": " + Reason());
  FPath = FFolder->PathOf(FName);
  struct stat own {}, existing {};
  ::fstat(fd, &own);
  FDevice = own.st_dev;
  FInode = own.st_ino;
  ::fchmod(fd, ::fstatat(FFolder->Fd(), leaf.c_str(), &existing, 0) == 0 ? (existing.st_mode & 07777)
                                                                          : (0666 & ~CurrentUmask()));
  ::close(fd);
}

TPartFile::~TPartFile() {
  // Only while it is still the sibling made here: the name is nobody else's,
  // but what stands under it is checked all the same.
  if (!FName.empty()) RemoveIfStillAt(FFolder->Fd(), FName, FDevice, FInode);
}

std::string TPartFile::FolderOpened() const {
  return OpenedPathOf(*FFolder);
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
    if (FReplaces.Exists()) throw EOverwriteTargetChanged(FTarget, why);
    if (!FKeepEarlierCopy || !SameBytesAt(FFolder->Fd(), FName, FLeaf)) throw ETargetExists(FTarget);
    // The earlier copy is this one: it stays, and the sibling goes.
    RemoveIfStillAt(FFolder->Fd(), FName, FDevice, FInode);
    FName.clear();
    return;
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

std::string WriteWholeNewFile(const std::string& target, const std::string& data, mode_t mode, bool numbered) {
  TPartFile part(target, TItemIdentity{});
  const staged::TFd out(part.OpenForWriting());
  WriteAll(out.Fd, data, target);
  if (::fchmod(out.Fd, mode & 0777) != 0 || ::fsync(out.Fd) != 0)
    throw EError("Cannot write file " + target + ": " + Reason());
  std::string written = part.Target();
  if (!numbered)
    part.Commit();
  else
    written = FirstFreeNumberedPath(part.Target(), [&](const std::string& candidate) {
      return part.CommitAtFreeName(ExtractFileName(candidate));
    });
  // Root writing into a person's folder (a save run with sudo) leaves the new
  // file theirs, as the folder is, or they could not change it; only once it
  // has its name, as until then it is the run's own, which the sweep after a
  // kill knows by its owner.
  const staged::TFd folder(::open(part.FolderOpened().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Fd >= 0)
    if (const std::optional<TItemOwner> owner = NewItemOwnerIn(folder.Fd)) KeepOwner(out.Fd, *owner);
  return written;
}

}  // namespace tarvon
