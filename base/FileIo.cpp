#include "FileIo.h"

#include <atomic>

#include "FolderHandle.h"
#include "LocalNames.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "ItemOwner.h"
#include "RunMarks.h"
#include "RunSteps.h"
#include "RunsTemporary.h"
#include "StagedCopy.h"
#include "TemporarySibling.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace tarvon {

namespace fs = std::filesystem;

void WriteAll(int fd, const std::string& data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EError("Cannot write file " + path + ": " + Reason());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

TReadableFile::TReadableFile(const std::string& path) {
  FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FFd < 0) throw EError("Cannot open file " + path + ": " + Reason());
  struct stat st {};
  if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FFd);
    throw EError("Cannot open file " + path + ": not a regular file");
  }
  FSize = static_cast<std::int64_t>(st.st_size);
}

TReadableFile::~TReadableFile() {
  if (FFd >= 0) ::close(FFd);
}

int TReadableFile::Release() { return std::exchange(FFd, -1); }

namespace {

// Appends at most limit bytes of fd, from where it stands, to data (the
// whole rest when limit < 0); true when the end of the file was reached.
bool ReadUpTo(int fd, const std::string& path, std::int64_t limit, std::string& data) {
  char buffer[65536];
  std::int64_t got = 0;
  for (;;) {
    std::size_t want = sizeof buffer;
    if (limit >= 0) {
      if (got >= limit) return false;
      want = static_cast<std::size_t>(std::min<std::int64_t>(limit - got, static_cast<std::int64_t>(want)));
    }
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EError("Cannot read file " + path + ": " + Reason());
    }
    if (n == 0) return true;
    data.append(buffer, static_cast<std::size_t>(n));
    got += n;
  }
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  TReadableFile file(path);
  std::string data;
  data.reserve(static_cast<std::size_t>(file.Size()));
  ReadUpTo(file.Fd(), path, -1, data);
  return data;
}

std::string ReadFileRange(const std::string& path, std::int64_t offset, std::int64_t maxBytes) {
  TReadableFile file(path);
  std::string data;
  if (maxBytes <= 0) return data;
  // Room for what the file holds, not for maxBytes: a cap of megabytes is
  // never allocated for a small file.
  data.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file.Size() - offset, 0, maxBytes)));
  if (offset > 0 && ::lseek(file.Fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw EError("Cannot read file " + path + ": " + Reason());
  ReadUpTo(file.Fd(), path, maxBytes, data);
  return data;
}

TBoundedFileRead ReadFileIfAtMost(const std::string& path, std::int64_t maxBytes) {
  TReadableFile file(path);
  return ReadOpenFileIfAtMost(file.Fd(), file.Size(), path, maxBytes);
}

TBoundedFileRead ReadOpenFileIfAtMost(int fd, std::int64_t size, const std::string& path, std::int64_t maxBytes) {
  TBoundedFileRead result;
  result.Size = size;
  if (result.Size <= maxBytes) {
    result.Bytes.reserve(static_cast<std::size_t>(result.Size));
    // One byte beyond the bound tells a file that grew meanwhile.
    if (ReadUpTo(fd, path, maxBytes + 1, result.Bytes)) {
      result.Size = static_cast<std::int64_t>(result.Bytes.size());
      result.Read = true;
    } else {
      result.Bytes.clear();
      result.Bytes.shrink_to_fit();
    }
  }
  return result;
}

namespace {
// ".NAME.XXXXXX": a leading dot, a dot and mkostemp's six characters.
constexpr std::size_t kAtomicTemporaryOverhead = 8;

// The temporary's ".NAME." for a target named leaf in folder dir.
std::string AtomicTemporaryPrefix(const std::string& dir, const std::string& leaf) {
  return "." + TemporarySiblingLeaf(leaf, kAtomicTemporaryOverhead, staged::FolderNameMax(dir)) + ".";
}

// The name mkostemp gives the temporary of WriteFileAtomic.
bool IsAtomicWriteTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}
}  // namespace

int RemoveAtomicWriteLeftovers(const std::string& linkOrPath) {
  std::string path = linkOrPath;
  try {
    path = LinkedFileOf(linkOrPath);
  } catch (const EError&) {
    return 0;  // nothing was written there
  }
  std::string dir = ExtractFileDir(path);
  if (dir.empty()) dir = ".";
  const std::string prefix = AtomicTemporaryPrefix(dir, ExtractFileName(path));
  DIR* folder = ::opendir(dir.c_str());
  if (!folder) return 0;
  int removed = 0;
  std::vector<std::pair<std::string, struct stat>> unmarked;
  while (dirent* d = ::readdir(folder)) {
    if (!IsAtomicWriteTemporaryName(d->d_name, prefix)) continue;
    const int fd = ::openat(::dirfd(folder), d->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Removed only while this process holds the writer's lock, and only the
    // file that was locked. A writer locks and marks its file before it
    // gives it its name, so one without a writer's mark is a person's,
    // whatever its name, unless a dead run's journal names it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      if (!HasRunsMark(fd)) unmarked.emplace_back(d->d_name, opened);
      else if (RemoveIfStillAt(::dirfd(folder), d->d_name, opened.st_dev, opened.st_ino))
        ++removed;
    }
    ::close(fd);
  }
  // Where the file system keeps no mark, or makes no unnamed files, the
  // writer's journal names its temporary instead: the sweep of the dead
  // runs' journals removes exactly those.
  if (!unmarked.empty()) {
    RemoveDeadRunsJournaledFiles();
    for (const auto& [name, st] : unmarked) {
      struct stat now {};
      if (::fstatat(::dirfd(folder), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        ++removed;
    }
  }
  ::closedir(folder);
  return removed;
}

void WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode, TAtomicWrite kind) {
  TAtomicFileWriter writer(path, mode, kind);
  writer.Write(data);
  writer.Commit();
}

TAtomicFileWriter::TAtomicFileWriter(const std::string& path, mode_t mode, TAtomicWrite kind)
    : FPath(path), FMode(mode), FKind(kind) {
  std::string dir = ExtractFileDir(path);
  if (dir.empty()) dir = ".";
  const int probe = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) throw EError("Cannot write file " + path + ": " + Reason());
  ::close(probe);
  FFolder = TFolderHandle::OpenChosen(dir);
  FLeaf = ExtractFileName(path);
  // The temporary is locked and marked before it has its name: a kill at
  // any instant leaves none, or one RemoveAtomicWriteLeftovers (or, where
  // the file system keeps no mark, the sweep of the run's journal) knows as
  // a dead writer's. The lock tells that sweep the writer lives.
  TRunsTemporary how;
  how.Access = O_RDWR;
  how.BeforeName = [](int fd) { return ::flock(fd, LOCK_EX) == 0; };
  FFd = MakeRunsTemporaryAt(FFolder->Fd(), AtomicTemporaryPrefix(dir, FLeaf), FTemporaryLeaf, how);
  if (FFd < 0) throw EError("Cannot write file " + path + ": " + Reason());
  struct stat st {};
  if (::fstat(FFd, &st) == 0) FTemporaryKey = {st.st_dev, st.st_ino};
}

TAtomicFileWriter::~TAtomicFileWriter() { RemoveTemporary(); }

void TAtomicFileWriter::RemoveTemporary() noexcept {
  if (FDone) return;
  FDone = true;
  // The lock goes first: a network file system keeps a removed file that is
  // still open under a name of its own.
  if (FFd >= 0) ::close(std::exchange(FFd, -1));
  if (FHeld >= 0) ::close(std::exchange(FHeld, -1));
  // Only the temporary this writer made: another item put at its name
  // meanwhile stays.
  if (RemoveIfStillAt(FFolder->Fd(), FTemporaryLeaf, FTemporaryKey.first, FTemporaryKey.second))
    StrikeRunsItem(FTemporaryKey.first, FTemporaryKey.second);
}

void TAtomicFileWriter::Named() noexcept {
  FDone = true;
  RunStep("atomic write: named");
  // Taken off the very file this writer made, whatever stands under the
  // name by now.
  if (FHeld >= 0) {
    ClearRunsMark(FHeld);
    ::close(std::exchange(FHeld, -1));
  }
}

int TAtomicFileWriter::HeldDescriptor() const {
  const int fd = FFd < 0 ? -1 : ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw EError("Cannot write file " + FPath + ": " + (FFd < 0 ? "it is already closed" : Reason()));
  return fd;
}

void TAtomicFileWriter::Flush() {
  WriteAll(FFd, FBuffer, FPath);
  FBuffer.clear();
}

void TAtomicFileWriter::Write(std::string_view data) {
  if (FFd < 0) throw EError("Cannot write file " + FPath + ": it is already closed");
  FBuffer.append(data);
  if (FBuffer.size() >= 1 << 16) Flush();
}

void TAtomicFileWriter::Close(bool replacing) {
  if (FFd < 0) throw EError("Cannot write file " + FPath + ": it is already closed");
  Flush();
  // The file it replaces keeps what a save in place would keep: its owner
  // and group, its tags and its access list (before the mode, as a change
  // of owner drops set-id bits and a list's mask is the group bits). A new
  // file takes the owner its folder calls for.
  const int at = FFolder->Fd();
  if (const std::optional<TItemOwner> owner = replacing ? OwnerForNameAt(at, FLeaf) : NewItemOwnerIn(at))
    KeepOwner(FFd, *owner);
  const int replaced =
      replacing ? ::openat(at, FLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (replaced >= 0) {
    struct stat st {};
    if (::fstat(replaced, &st) == 0 && S_ISREG(st.st_mode)) staged::PutAttributes(FFd, staged::CarriedAttributes(replaced));
    ::close(replaced);
  }
  if (::fchmod(FFd, FMode) != 0 || (FKind == TAtomicWrite::Durable && ::fsync(FFd) != 0))
    throw EError("Cannot write file " + FPath + ": " + Reason());
  // The mark stays until the file has its name (Named), so a kill before
  // then leaves a temporary the sweep knows as a dead writer's; the file
  // that takes the name carries none afterwards. Where no descriptor is
  // left to take it off then, it goes now.
  FHeld = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (FHeld < 0) ClearRunsMark(FFd);
  // Closed before it is named: a network file system tells a failed write
  // only at the close.
  if (::close(std::exchange(FFd, -1)) != 0) {
    std::string reason = Reason();
    RemoveTemporary();
    throw EError("Cannot write file " + FPath + ": " + reason);
  }
}

void TAtomicFileWriter::Commit() {
  Close(true);
  RunStep("atomic write: whole");
  // The rename would put the file in place of whatever holds the name: a
  // FIFO, a device or a socket there is someone else's, never replaced.
  struct stat held {};
  const bool foreign = ::fstatat(FFolder->Fd(), FLeaf.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 &&
                       !S_ISREG(held.st_mode) && !S_ISLNK(held.st_mode);
  if (foreign || ::renameat(FFolder->Fd(), FTemporaryLeaf.c_str(), FFolder->Fd(), FLeaf.c_str()) != 0) {
    std::string reason = foreign ? "not a regular file" : Reason();
    RemoveTemporary();
    throw EError("Cannot write file " + FPath + ": " + reason);
  }
  Named();
}

std::string TAtomicFileWriter::CommitUnderFreeName(bool numbered) {
  Close(false);
  std::string taken;
  try {
    taken = FirstFreeNumberedPath(FPath, [&](const std::string& candidate) {
      try {
        staged::PublishWithoutReplacing(*FFolder, FTemporaryLeaf, ExtractFileName(candidate));
        return true;
      } catch (const ETargetExists&) {
        if (!numbered) throw;
        return false;
      }
    });
  } catch (...) {
    RemoveTemporary();
    throw;
  }
  Named();
  // A folder moved away, or swapped for a link, since the writer began holds
  // the file where it now is: that path names it, the old one would not.
  struct stat now {};
  if (::stat(FFolder->Path().c_str(), &now) != 0 || std::make_pair(now.st_dev, now.st_ino) != FFolder->Identity()) {
    const std::string real = ResolvedPathOfDescriptor(FFolder->Fd());
    if (!real.empty()) return JoinPath(real, ExtractFileName(taken));
  }
  return taken;
}

mode_t NewDocumentFileMode() {
  // Read, not set and restored: umask() would change it for every thread meanwhile.
  mode_t mask = 022;
  try {
    const std::string status = ReadFileBytes("/proc/self/status");
    const std::size_t at = status.find("Umask:");
    if (at != std::string::npos) mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + 6, nullptr, 8));
  } catch (const EError&) {
  }
  return 0666 & ~mask;
}

namespace {
// The file a save of path writes (a link's final target) and the mode it gets.
std::string UserFileTarget(const std::string& path, mode_t& mode) {
  const std::string target = LinkedFileOf(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw EError("Cannot write file " + target + ": not a regular file");
    if (::access(target.c_str(), W_OK) != 0) throw EError("Cannot write file " + target + ": " + Reason());
    mode = st.st_mode & 07777;
  }
  // The bytes go in through a new file beside the target: a folder that
  // cannot take one is the cause, even when the file itself is writable.
  std::string folder = ExtractFileDir(target);
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw EError("Cannot write file " + target + ": its folder " + folder + " is not writable (" + Reason() + ")");
  return target;
}
}  // namespace

std::string CheckUserFileReplaceable(const std::string& path) {
  mode_t mode = 0;
  return UserFileTarget(path, mode);
}

std::string ReplaceUserFile(const std::string& path, const std::string& data, mode_t newFileMode) {
  mode_t mode = newFileMode;
  const std::string target = UserFileTarget(path, mode);
  WriteFileAtomic(target, data, mode);
  return target;
}

void AppendToFile(const std::string& path, const std::string& data, mode_t mode) {
  RequireLinksOnTheWayMayLead(ExtractFileDir(path));
  // Non-blocking for the same reason as TReadableFile: a FIFO at the name
  // would hold the open until a reader came.
  struct stat link {};
  const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // A name that was no link is not followed if one took it since.
  int fd = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | (linked ? 0 : O_NOFOLLOW), mode);
  if (fd < 0) throw EError("Cannot open file " + path + ": " + Reason());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EError("Cannot open file " + path + ": not a regular file");
  }
  // What was opened is looked at, not the name again: whatever the link
  // leads to by now, it is written only when it is its owner's.
  if (linked && !LinkMayLeadTo(link, st)) {
    ::close(fd);
    throw EError("Cannot open file " + path + ": it is a link to a file of another user than the link's owner");
  }
  try {
    WriteAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

bool WriteNewFile(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EError("Cannot create file " + path + ": " + Reason());
  }
  GiveNewItemOwner(fd, path);
  try {
    WriteAll(fd, data, path);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    std::string reason = Reason();
    ::unlink(path.c_str());
    throw EError("Cannot write file " + path + ": " + reason);
  }
  return true;
}

std::string EntryKindText(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file";
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsMountRootAt(int folderFd, const std::string& name) {
  struct statx stx {};
  if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels before 5.8 do not tell: another device than the folder's.
  struct stat own {}, folder {};
  return ::fstatat(folderFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folderFd, &folder) == 0 &&
         own.st_dev != folder.st_dev;
}

bool IsMountRoot(const std::string& path) {
  const std::string leaf = LeafName(path);
  std::string folder = ExtractFileDir(StripTrailingSlash(path));
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool root = IsMountRootAt(fd, leaf.empty() ? "." : leaf);
  ::close(fd);
  return root;
}

std::string DecodeMountTableField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> MountPointsBelow(const std::string& folder) {
  std::vector<std::string> below;
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return below;
  std::string prefix = resolved;
  std::free(resolved);
  if (prefix.back() != '/') prefix += '/';
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options ...: the fifth field.
    std::size_t start = 0;
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = line.find(' ', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(' ', start);
    const std::string point = DecodeMountTableField(line.substr(start, end == std::string::npos ? end : end - start));
    if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0 &&
        std::find(below.begin(), below.end(), point) == below.end())
      below.push_back(point);
  }
  return below;
}

bool ForceDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::string parent = ExtractFileDir(StripTrailingSlash(path));
  if (!parent.empty() && parent != path && !DirectoryExists(parent)) ForceDirectories(parent, mode);
  if (!MakeOwnFolder(path, mode) && errno != EEXIST) return false;
  return DirectoryExists(path);
}

std::string ExtractFileDir(const std::string& path) {
  std::size_t pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string ExtractFileName(const std::string& path) {
  std::size_t pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string LeafName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return ExtractFileName(p);
}

bool ReadLinkText(const std::string& path, std::string& target) { return ReadLinkAt(AT_FDCWD, path, target); }

std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::optional<std::uint64_t> FreeSpaceBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string ResolvedFilePath(const std::string& path) {
  const std::string absolute = ExpandFileName(path);
  if (std::string resolved = ResolvedPath(absolute); !resolved.empty()) return resolved;
  const std::string folder = ResolvedPath(ExtractFileDir(absolute));
  return folder.empty() ? absolute : JoinPath(folder, ExtractFileName(absolute));
}

std::string ResolvedPathOfDescriptor(int fd) {
  // The system names an open file by its real path already: one read, where
  // resolving looks at every part of the path again.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target;
  if (ReadLinkText(link, target) && !target.empty() && target[0] == '/') return target;
  return ResolvedPath(link);
}

bool LinkUnnamedFileAt(int fd, int folderFd, const std::string& name) {
  // Straight from the descriptor where the system allows it (to root, and
  // to a file's opener on newer kernels): no path through /proc to look up
  // for every file. Where it does not (ENOENT, which a folder gone also
  // gives), the /proc route says which, and is kept to once it works.
  static std::atomic<bool> fromDescriptor{true};
  const bool tried = fromDescriptor.load(std::memory_order_relaxed);
  if (tried) {
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  if (tried) fromDescriptor.store(false, std::memory_order_relaxed);
  return true;
}

std::string ExtractFileExt(const std::string& path) {
  std::string name = ExtractFileName(path);
  std::size_t pos = name.find_last_of('.');
  if (pos == std::string::npos) return "";
  return name.substr(pos);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

namespace {
// An absolute path with nothing to fold: no empty part ("//", a trailing
// "/"), no "." or "..". Such a path is its own lexical normal form.
bool IsPlainAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::size_t length = (end == std::string::npos ? path.size() : end) - start;
    if (length == 0) return false;
    if (path[start] == '.' && (length == 1 || (length == 2 && path[start + 1] == '.'))) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}
}  // namespace

std::string ExpandFileName(const std::string& path) {
  // A walk's paths are plain already: folding each as a path object cost a
  // tenth of a first scan's processor time.
  if (IsPlainAbsolutePath(path)) return path;
  fs::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    p = fs::current_path(ec) / p;
  }
  return StripTrailingSlash(p.lexically_normal().string());
}

std::string StripTrailingSlash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

mode_t CurrentUmask() {
  // /proc tells it without the set-and-restore race of umask().
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

}  // namespace tarvon
