#include "tarvon3/panes/FolderReplacement.h"

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/TemporarySibling.h"
#include "base/Strings.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon::t3 {

namespace {

constexpr const char* kNotePrefix = "replace-";

std::string NotesFolder() { return JoinPath(StripTrailingSlash(DefaultWorkspaceDirectory()), "pending-replacements"); }

// "replace-<pid>-<random>": the pid, or 0 for any other name.
pid_t NotePid(const std::string& name) {
  if (!StartsWith(name, kNotePrefix)) return 0;
  const std::string rest = name.substr(std::char_traits<char>::length(kNotePrefix));
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return 0;
  for (std::size_t i = 0; i < dash; ++i)
    if (rest[i] < '0' || rest[i] > '9') return 0;
  const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
  return pid > 0 && pid < (1L << 22) ? static_cast<pid_t>(pid) : 0;
}

std::string IdentityText(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// When the process pid started (seconds since the epoch), or -1 when that
// cannot be read.
long long ProcessStartSeconds(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3, the start time field 22.
  for (int number = 3; number <= 22 && fields >> field; ++number)
    if (number == 22) {
      std::ifstream boot("/proc/stat");
      std::string key;
      long long bootSeconds = -1;
      while (boot >> key)
        if (key == "btime") {
          boot >> bootSeconds;
          break;
        }
      const long ticks = ::sysconf(_SC_CLK_TCK);
      if (bootSeconds < 0 || ticks <= 0) return -1;
      return bootSeconds + std::strtoll(field.c_str(), nullptr, 10) / ticks;
    }
  return -1;
}

// Whether the process that wrote a note at written may still be working on it.
bool WriterMayLive(pid_t pid, const timespec& written) {
  if (!ProcessIsAlive(pid)) return false;
  const long long started = ProcessStartSeconds(pid);
  // A process id taken again by a process started after the note is not the writer.
  return started < 0 || started <= written.tv_sec + 1;
}

// identity: the device and inode the target had when the note was written
// ("" in notes of earlier versions, which name none); incoming: those of the
// item that was to take its name ("" where the note names none). Returns
// the aside's path when it is kept.
std::string RecoverOne(const std::string& target, pid_t pid, const std::string& identity, const std::string& incoming) {
  const std::string aside = ReplacedAsidePath(target, pid);
  struct stat st {};
  if (::lstat(aside.c_str(), &st) != 0) return "";
  // Only the very item that stepped aside: a person's file of the aside's
  // name (one that kept the replacement from starting) is theirs.
  if (!identity.empty() && identity != IdentityText(st)) return "";
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return "";
  if (errno != EEXIST) throw EError("Cannot put " + aside + " back as " + target + ": " + Reason());
  // The name is taken. Only the item the person renamed there proves that
  // the replacement they asked for happened; anything else took the name
  // while the target stood aside, and the target stays beside it.
  struct stat now {};
  if (incoming.empty() || ::lstat(target.c_str(), &now) != 0 || IdentityText(now) != incoming) return aside;
  TTreeRemoveProgress own;
  own.GrantOwnerAccess = true;
  own.Expected = LocalItemIdentity(aside);
  SafeRemoveTree(aside, own);
  return "";
}

}  // namespace

std::string ReplacedAsidePath(const std::string& target, pid_t pid) {
  const std::string folder = ExtractFileDir(target);
  const std::string lead = ".tarvon-replaced-" + std::to_string(pid) + "-";
  // A target whose name is near the longest its folder takes keeps as much
  // of it as fits, as a copy's temporary does.
  return (folder == "/" ? "" : folder) + "/" + lead +
         TemporarySiblingLeaf(ExtractFileName(target), lead.size(), staged::FolderNameMax(folder));
}

TFolderReplacement::TFolderReplacement(const std::string& target, const std::string& incoming)
    : FAside(ReplacedAsidePath(target, ::getpid())) {
  const std::string folder = NotesFolder();
  if (!ForceDirectories(folder)) throw EError("Cannot write a note in " + folder + ": " + Reason());
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string note = JoinPath(folder, kNotePrefix + std::to_string(::getpid()) + "-" + std::to_string(random()));
  // The target's identity follows its name: what stands under the aside's
  // name later is put back or removed only while it is that item; and the
  // incoming item's, which alone under the target's name proves the rename done.
  struct stat st {}, in {};
  if (::lstat(target.c_str(), &st) != 0) throw EError("Cannot look at " + target + ": " + Reason());
  if (::lstat(incoming.c_str(), &in) != 0) throw EError("Cannot look at " + incoming + ": " + Reason());
  WriteFileAtomic(note, target + '\0' + IdentityText(st) + '\0' + IdentityText(in));
  FNote = note;
}

void TFolderReplacement::Finish() {
  struct stat st {};
  if (FNote.empty() || ::lstat(FAside.c_str(), &st) == 0) return;
  ::unlink(FNote.c_str());
  FNote.clear();
}

void TFolderReplacement::Keep() {
  if (FNote.empty()) return;
  ::unlink(FNote.c_str());
  FNote.clear();
}

std::vector<std::string> RecoverInterruptedReplacements(const timespec& startedAt) {
  std::vector<std::string> kept;
  try {
    const std::string folder = NotesFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return kept;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
      if (NotePid(entry->d_name) > 0) names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
      const std::string note = JoinPath(folder, name);
      const pid_t pid = NotePid(name);
      struct stat st {};
      if (::lstat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !Before(st.st_mtim, startedAt) ||
          WriterMayLive(pid, st.st_mtim))
        continue;
      try {
        // "target\0identity\0incoming"; notes of earlier versions end
        // sooner.
        const std::string content = ReadFileBytes(note);
        const std::size_t end = content.find('\0');
        const std::string target = content.substr(0, end);
        const std::size_t second = end == std::string::npos ? end : content.find('\0', end + 1);
        const std::string identity = end == std::string::npos ? "" : content.substr(end + 1, second - end - 1);
        const std::string incoming = second == std::string::npos ? "" : content.substr(second + 1);
        if (StartsWith(target, "/") && (end == std::string::npos || !identity.empty()))
          if (std::string aside = RecoverOne(target, pid, identity, incoming); !aside.empty())
            kept.push_back(std::move(aside));
        ::unlink(note.c_str());
      } catch (const std::exception& e) {
        // The note stays: the next start tries again.
        ReportToStdErr(e.what());
      }
    }
  } catch (const std::exception&) {
  }
  return kept;
}

}  // namespace tarvon::t3
