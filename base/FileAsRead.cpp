#include "FileAsRead.h"

#include "FileDigest.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "ItemOwner.h"
#include "RunMarks.h"
#include "StagedCopy.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace tarvon {

namespace {

using staged::TFd;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameAsRead(const struct stat& st, const TFileAsRead& read) {
  return st.st_dev == read.Device && st.st_ino == read.Inode && st.st_size == read.Size &&
         SameTime(st.st_mtim, read.Modified);
}

std::string FolderOfFile(const std::string& file) {
  const std::string folder = ExtractFileDir(file);
  return folder.empty() ? "." : folder;
}

// Never through a link, and never waiting on a FIFO put at the name.
int OpenEntry(int folder, const std::string& name) {
  return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// What is wrong with the way from read's path to its file's folder (the
// folder then in folder); "" when nothing is.
std::string WhatChangedOnTheWay(const TFileAsRead& read, TFolderRef& folder) {
  struct stat st {};
  if (::lstat(read.Path.c_str(), &st) != 0) return "it was deleted or renamed";
  if (read.ThroughLink) {
    std::string text;
    if (!S_ISLNK(st.st_mode)) return "its link was replaced";
    if (!ReadLinkText(read.Path, text) || text != read.LinkText) return "its link was changed";
    const std::string now = ResolvedPath(read.Path);
    if (now.empty()) return "its link now leads to nothing";
    if (now != read.File) return "its link now leads elsewhere";
  } else if (S_ISLNK(st.st_mode)) {
    return "a link has taken its place";
  }
  try {
    folder = TFolderHandle::OpenChosen(FolderOfFile(read.File));
  } catch (const EError&) {
    return "its folder was moved or deleted";
  }
  if (folder->Identity() != std::make_pair(read.FolderDevice, read.FolderInode))
    return "its folder was moved or replaced";
  return "";
}

// What is wrong with the file under its name in folder; "" when it is still
// the one read (its bytes compared too with compareBytes).
std::string WhatChanged(const TFileAsRead& read, const TFolderHandle& folder, bool compareBytes) {
  const std::string name = ExtractFileName(read.File);
  struct stat st {};
  if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "it was deleted or renamed";
  if (S_ISLNK(st.st_mode)) return "a link has taken its place";
  if (!S_ISREG(st.st_mode)) return "something other than a file has taken its place";
  if (st.st_dev != read.Device || st.st_ino != read.Inode) return "another file has taken its place";
  if (!SameAsRead(st, read)) return "it was changed";
  if (!compareBytes || !read.Read) return "";
  const TFd fd(OpenEntry(folder.Fd(), name));
  struct stat opened {};
  if (fd.Fd < 0 || ::fstat(fd.Fd, &opened) != 0 || !SameAsRead(opened, read)) return "it was changed";
  try {
    const TBoundedFileRead now = ReadOpenFileIfAtMost(fd.Fd, opened.st_size, read.File, read.Size);
    if (!now.Read || Sha256HexOfBytes(now.Bytes) != read.Sha256) return "its content was changed";
  } catch (const EError&) {
    return "it can no longer be read";
  }
  return "";
}

TFolderRef CheckedFolder(const TFileAsRead& read) {
  TFolderRef folder;
  std::string why = WhatChangedOnTheWay(read, folder);
  if (why.empty()) why = WhatChanged(read, *folder, true);
  if (!why.empty()) throw EFileChanged(read.Path, why);
  return folder;
}

}  // namespace

TFileAsRead ReadFileAsRead(const std::string& path, std::int64_t maxBytes) {
  TFileAsRead read;
  read.Path = read.File = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    read.ThroughLink = true;
    ReadLinkText(path, read.LinkText);
    read.File = ResolvedPath(path);
    if (read.File.empty()) throw EError("Cannot open file " + path + ": it is a link to a file that does not exist");
  }
  const TFolderRef folder = TFolderHandle::OpenChosen(FolderOfFile(read.File));
  std::tie(read.FolderDevice, read.FolderInode) = folder->Identity();
  const std::string name = ExtractFileName(read.File);
  // A file written while it is read is read again: what is recorded must be
  // one state of it, or a later comparison means nothing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const TFd fd(OpenEntry(folder->Fd(), name));
    if (fd.Fd < 0) throw EError("Cannot open file " + path + ": " + Reason());
    struct stat before {}, after {};
    if (::fstat(fd.Fd, &before) != 0 || !S_ISREG(before.st_mode))
      throw EError("Cannot open file " + path + ": not a regular file");
    TBoundedFileRead bytes = ReadOpenFileIfAtMost(fd.Fd, before.st_size, path, maxBytes);
    if (::fstat(fd.Fd, &after) != 0) throw EError("Cannot read file " + path + ": " + Reason());
    if (after.st_size != before.st_size || !SameTime(after.st_mtim, before.st_mtim)) continue;
    read.Device = before.st_dev;
    read.Inode = before.st_ino;
    read.Size = before.st_size;
    read.Modified = before.st_mtim;
    read.HasBorn = BirthTimeAt(fd.Fd, "", read.Born);
    read.Mode = before.st_mode & 07777;
    read.Owner = before.st_uid;
    read.Group = before.st_gid;
    read.Read = bytes.Read;
    if (read.Read) read.Sha256 = Sha256HexOfBytes(bytes.Bytes);
    read.Bytes = std::move(bytes.Bytes);
    return read;
  }
  throw EError("The file " + path + " changed while it was read.");
}

void CheckFileAsRead(const TFileAsRead& read) { CheckedFolder(read); }

namespace {
std::atomic<void (*)(TReplaceStep)> gStepHook{nullptr};

void Step(TReplaceStep step) {
  if (const auto hook = gStepHook.load()) hook(step);
}
}  // namespace

void SetReplaceStepHookForTests(void (*hook)(TReplaceStep)) { gStepHook = hook; }

void ReplaceFileAsRead(const TFileAsRead& read, const std::string& data) {
  const TFolderRef folder = CheckedFolder(read);
  const int at = folder->Fd();
  const std::string name = ExtractFileName(read.File);
  if (::faccessat(at, name.c_str(), W_OK, 0) != 0) throw EError("Cannot write file " + read.File + ": " + Reason());
  // The bytes go in through a new file beside it: a folder that cannot take
  // one is the cause, even when the file itself is writable.
  if (::faccessat(at, ".", W_OK | X_OK, 0) != 0)
    throw EError("Cannot write file " + read.File + ": its folder " + FolderOfFile(read.File) + " is not writable (" +
                 Reason() + ")");
  // Named in the run's journal from before it has its name, and the file
  // read beside it once the names are exchanged: whichever a kill leaves
  // under the temporary's name, the next start's sweep of the journals
  // removes that very file, and nothing else: the file read only while it
  // is as read, so another program's write in the instant of the exchange
  // (which the exchange back below would keep) is not swept away with it.
  std::string temporary;
  const TFd out(staged::MakePartAt({folder, name}, temporary, true));
  struct stat made {};
  const auto dropTemporary = [&] {
    ::unlinkat(at, temporary.c_str(), 0);
    StrikeRunsItem(made.st_dev, made.st_ino);
  };
  try {
    if (::fstat(out.Fd, &made) != 0) throw EError("Cannot write file " + read.File + ": " + Reason());
    WriteAll(out.Fd, data, read.File);
    // Before the mode, which a change of owner would clear of its set-id
    // bits; a user who may not give the file away keeps it as the system lets.
    KeepOwner(out.Fd, read.Owner, read.Group);
    // Its tags and access list stay, as a save in place keeps them (before
    // the mode: an access list's mask is the group bits).
    const TFd replaced(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (replaced.Fd >= 0) staged::PutAttributes(out.Fd, staged::CarriedAttributes(replaced.Fd));
    if (::fchmod(out.Fd, read.Mode) != 0 || ::fsync(out.Fd) != 0)
      throw EError("Cannot write file " + read.File + ": " + Reason());
    TakeOffRunsMark(out.Fd);  // the saved file is the person's
  } catch (...) {
    dropTemporary();
    throw;
  }
  Step(TReplaceStep::Written);
  if (const std::string why = WhatChanged(read, *folder, false); !why.empty()) {
    dropTemporary();
    throw EFileChanged(read.Path, why);
  }
  JournalRunsItem(at, temporary, read.Device, read.Inode, read.Size, read.Modified,
                  read.HasBorn ? &read.Born : nullptr);
  const auto done = [&] { StrikeRunsItem(read.Device, read.Inode); };
  // Exchanged, not renamed over: what stood under the name in the last
  // instant is then in hand, and put back when it is not the file read.
  if (::renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_EXCHANGE) == 0) {
    Step(TReplaceStep::Exchanged);
    struct stat displaced {};
    if (::fstatat(at, temporary.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(displaced.st_mode) ||
        !SameAsRead(displaced, read)) {
      done();
      if (::renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_EXCHANGE) != 0) {
        // Never removed: the other file stays, under the name it was put
        // aside by, and is named.
        StrikeRunsItem(made.st_dev, made.st_ino);
        throw EError("The file " + read.Path + " was not replaced: another file took its place in the last " +
                     "instant, and it now stands as " + folder->PathOf(temporary) + ".");
      }
      dropTemporary();
      throw EFileChanged(read.Path, "another file has taken its place");
    }
    ::unlinkat(at, temporary.c_str(), 0);
    done();
    StrikeRunsItem(made.st_dev, made.st_ino);
    return;
  }
  // A file system that cannot exchange names: the check above was the last.
  if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
      ::renameat(at, temporary.c_str(), at, name.c_str()) == 0) {
    done();
    StrikeRunsItem(made.st_dev, made.st_ino);
    return;
  }
  const std::string reason = Reason();
  dropTemporary();
  done();
  throw EError("Cannot write file " + read.File + ": " + reason);
}

}  // namespace tarvon
