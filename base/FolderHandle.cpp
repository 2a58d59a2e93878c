#include "FolderHandle.h"

#include "RunMarks.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "ItemOwner.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace tarvon {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Why name in folder could not be entered as a folder: a link or another
// kind of entry is named as such, so the person learns what stood there.
[[noreturn]] void ThrowNotEntered(int folder, const std::string& name, const std::string& path, int error) {
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR || error == EEXIST) && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) throw EError("Cannot write into " + path + ": it is a link, not a folder.");
    if (!S_ISDIR(st.st_mode)) throw EError("Cannot write into " + path + ": it is no folder.");
  }
  throw EError("Cannot open folder " + path + ": " + Reason(error));
}

}  // namespace

TFolderHandle::TFolderHandle(int fd, std::string path, const struct stat& st)
    : FFd(fd), FPath(std::move(path)), FDev(st.st_dev), FIno(st.st_ino), FMode(st.st_mode) {}

TFolderHandle::~TFolderHandle() { ::close(FFd); }

TFolderRef TFolderHandle::OpenChosen(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) throw EError("Cannot open folder " + path + ": " + Reason());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw EError("Cannot open folder " + path + ": " + Reason(error));
  }
  return TFolderRef(new TFolderHandle(fd, StripTrailingSlash(path), st));
}

TFolderRef TFolderHandle::OpenSame(const std::string& path, std::pair<dev_t, ino_t> identity) {
  TFolderRef folder = OpenChosen(path);
  if (folder->Identity() != identity)
    throw EError("The folder " + path + " is no longer the one that was looked at: it was replaced (perhaps by a link).");
  return folder;
}

std::string TFolderHandle::PathOf(const std::string& name) const { return JoinPath(FPath, name); }

bool TFolderHandle::StandsAtItsPath() const {
  struct stat st {};
  return ::lstat(FPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == FDev && st.st_ino == FIno;
}

TFolderRef TFolderHandle::FollowedChild(const std::string& name) const { return Open(name, true); }

TFolderRef TFolderHandle::Child(const std::string& name) const { return Open(name, false); }

TFolderRef TFolderHandle::Open(const std::string& name, bool follow) const {
  const int fd = ::openat(FFd, name.c_str(), kFolderFlags | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) ThrowNotEntered(FFd, name, PathOf(name), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw EError("Cannot open folder " + PathOf(name) + ": " + Reason(error));
  }
  return TFolderRef(new TFolderHandle(fd, PathOf(name), st));
}

TFolderRef TFolderHandle::MakeChild(const std::string& name, mode_t mode, bool* created) const {
  const bool made = ::mkdirat(FFd, name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) throw EError("Cannot create folder " + PathOf(name) + ": " + Reason());
  if (created) *created = made;
  return Child(name);
}

TFolderRef OpenFolderBelow(const TFolderRef& root, const std::string& path, bool create) {
  const std::string top = StripTrailingSlash(root->Path());
  const std::string below = StripTrailingSlash(path);
  if (below == top) return root;
  const std::string prefix = top == "/" ? "/" : top + "/";
  if (below.size() <= prefix.size() || below.compare(0, prefix.size(), prefix) != 0)
    throw EError(below + " does not lie inside " + top + ".");
  TFolderRef folder = root;
  std::size_t begin = prefix.size();
  while (begin < below.size()) {
    std::size_t end = below.find('/', begin);
    if (end == std::string::npos) end = below.size();
    const std::string name = below.substr(begin, end - begin);
    if (name == "..") throw EError(below + " does not lie inside " + top + ".");
    if (!name.empty() && name != ".") folder = create ? folder->MakeChild(name, 0755) : folder->Child(name);
    begin = end + 1;
  }
  return folder;
}

TFolderRef OpenFolderBelow(const std::string& root, const std::string& path, bool create) {
  return OpenFolderBelow(TFolderHandle::OpenChosen(root), path, create);
}

std::string TEntryAt::Path() const { return Folder->PathOf(Name); }

std::string TSourceAt::Path() const { return Folder ? Folder->PathOf(Name) : Name; }

bool ReadLinkAt(int folder, const std::string& name, std::string& text) {
  text.assign(4096, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return length >= 0;
}

void MakeLinkAt(const TEntryAt& at, const std::string& text, bool replace, bool sameIsEarlier,
                const TItemIdentity* chosen) {
  const int folder = at.Folder->Fd();
  // The item the person chose is gone: nothing they agreed to replace stands
  // there, and the link is not put in its place, as a file's copy is not.
  const bool overwrite = replace && chosen && chosen->Exists();
  if (!overwrite && ::symlinkat(text.c_str(), folder, at.Name.c_str()) == 0) return;
  if (!overwrite && errno != EEXIST) throw EError("Cannot create the link " + at.Path() + ": " + Reason());
  std::string found;
  if (sameIsEarlier && ReadLinkAt(folder, at.Name, found) && found == text) return;
  struct stat st {};
  if (!replace) throw ETargetExists(at.Path());
  if (overwrite)
    if (const std::string why = IdentityChange(*chosen, ItemIdentityAt(folder, at.Name)); !why.empty())
      throw EOverwriteTargetChanged(at.Path(), why);
  if (::fstatat(folder, at.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    throw EError("Cannot replace the folder " + at.Path() + " with a link.");
  // Made under a free name beside it, then put in place of the item the
  // person chose (or found there just now), only while it is still that
  // item: the name never stands for nothing, a kill leaves the old entry or
  // the new link, and what another program writes there meanwhile stays.
  const TItemIdentity replaces = overwrite ? *chosen : ItemIdentityAt(folder, at.Name);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = ".tarvon-link-" + std::to_string(random() % 1000000000);
    // Named in the run's journal before it is made: a kill between any two
    // steps leaves nothing the next start's sweep cannot tell as the run's.
    // (The item an exchange brings out under its name is recorded by the
    // exchange itself, exactly as it was, for the start to settle.)
    JournalRunsLink(folder, temporary, text);
    if (::symlinkat(text.c_str(), folder, temporary.c_str()) != 0) {
      const int error = errno;
      StrikeRunsLink(folder, temporary);
      if (error == EEXIST) continue;
      errno = error;
      break;
    }
    const auto forget = [&] { StrikeRunsLink(folder, temporary); };
    std::string why;
    try {
      why = replaces.Exists() ? ReplaceEntryIfStillAt(folder, temporary, folder, at.Name, replaces) : "";
      if (!replaces.Exists() && !MoveToFreeNameAt(folder, temporary, folder, at.Name))
        why = IdentityChange(replaces, ItemIdentityAt(folder, at.Name));
    } catch (...) {
      ::unlinkat(folder, temporary.c_str(), 0);
      forget();
      throw;
    }
    if (why.empty()) {
      forget();
      return;
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    forget();
    throw EOverwriteTargetChanged(at.Path(), why);
  }
  throw EError("Cannot create the link " + at.Path() + ": " + Reason());
}

void CopyLinkAt(const TEntryAt& source, const TEntryAt& at, bool replace, bool sameIsEarlier,
                const TItemIdentity* chosen) {
  // Its times before reading it: a read may mark it accessed.
  struct stat before {};
  const bool timed = ::fstatat(source.Folder->Fd(), source.Name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(before.st_mode);
  std::string text;
  if (!ReadLinkAt(source.Folder->Fd(), source.Name, text))
    throw EError("Cannot read the link " + source.Path() + ": " + Reason());
  // Replacing what the link leads to (or the link itself) would leave a link
  // to nothing in place of the file.
  struct stat found {}, link {}, reached {};
  if (replace && ::fstatat(at.Folder->Fd(), at.Name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
      ((::fstatat(source.Folder->Fd(), source.Name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        link.st_dev == found.st_dev && link.st_ino == found.st_ino) ||
       (::fstatat(source.Folder->Fd(), source.Name.c_str(), &reached, 0) == 0 && reached.st_dev == found.st_dev &&
        reached.st_ino == found.st_ino)))
    throw EError("Cannot copy a file onto itself: " + source.Path());
  MakeLinkAt(at, text, replace, sameIsEarlier, chosen);
  // A copied link keeps its own times, as cp -a keeps them; a file system
  // that keeps none for links refuses them silently.
  if (timed) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(at.Folder->Fd(), at.Name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // Run as root, the link stays its owner's, as a copied file does: given
  // through a handle of the entry itself, only while it is a link of the
  // text just written (what another program put at the name since stays).
  if (timed && ::geteuid() == 0) {
    const int made = ::openat(at.Folder->Fd(), at.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    std::string now;
    if (made >= 0 && ::fstat(made, &st) == 0 && S_ISLNK(st.st_mode) &&
        (st.st_uid != before.st_uid || st.st_gid != before.st_gid) && ReadLinkAt(made, "", now) && now == text)
      (void)::fchownat(made, "", before.st_uid, before.st_gid, AT_EMPTY_PATH);
    if (made >= 0) ::close(made);
  }
}

void CopyLinkByPath(const std::string& from, const std::string& to, bool replace, bool sameIsEarlier,
                    const TItemIdentity* chosen) {
  const auto at = [](const std::string& path) {
    const std::string folder = ExtractFileDir(path);
    return TEntryAt{TFolderHandle::OpenChosen(folder.empty() ? "." : folder), ExtractFileName(path)};
  };
  CopyLinkAt(at(from), at(to), replace, sameIsEarlier, chosen);
}

bool SameLinkText(const std::string& a, const std::string& b) {
  std::string first, second;
  return ReadLinkText(a, first) && ReadLinkText(b, second) && first == second;
}

std::string LinkedFileOf(const std::string& path) {
  // The leaf's rule below holds for every link on the way to it as well.
  RequireLinksOnTheWayMayLead(ExtractFileDir(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path;
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) throw EError("Cannot write file " + path + ": not a regular file");
    return path;
  }
  const struct stat link = st;
  std::string target = ResolvedPath(path);
  if (target.empty()) throw EError("Cannot write file " + path + ": it is a link to a file that does not exist");
  // A save renames a new file over the name it writes: through a link to a
  // FIFO or a device (/dev/null) that would put a plain file in its place.
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw EError("Cannot write file " + path + ": it is a link to " + target + ", which is not a regular file");
  if (!LinkMayLeadTo(link, st))
    throw EError("Cannot write file " + path + ": it is a link to " + target +
                 ", a file of another user than the link's owner");
  return target;
}

}  // namespace tarvon
