#include "RunsTemporary.h"

#include "EntryMoves.h"
#include "FileIo.h"
#include "RunMarks.h"
#include "RunSteps.h"
#include "TemporarySibling.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {

std::atomic<bool> GUnnamedRefused{false};

// Names the file open as fd, named (or about to be named) name in the held
// folder, in the run's journal where how asks it or where it bears no mark.
void JournalWhereAsked(int fd, int folder, const std::string& name, const TRunsTemporary& how, bool marked) {
  if (how.Journaled || (how.Marked && !marked)) JournalRunsFile(fd, folder, name);
}

}  // namespace

void PretendUnnamedFilesRefused(bool refused) { GUnnamedRefused.store(refused); }

int OpenUnnamedFileAt(int folderFd, int access) {
  if (GUnnamedRefused.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(folderFd, ".", O_TMPFILE | access | O_CLOEXEC, 0600);
}

int MakeRunsTemporaryAt(int folder, const std::string& stem, std::string& name, const TRunsTemporary& how) {
  constexpr int kAttempts = 100;
  const int unnamed = OpenUnnamedFileAt(folder, how.Access);
  if (unnamed >= 0) {
    RunStep("temporary: made");
    if (how.BeforeName && !how.BeforeName(unnamed)) {
      const int error = errno;
      ::close(unnamed);
      errno = error;
      return -1;
    }
    const bool marked = how.Marked && MarkRunsFile(unnamed);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      name = stem + RandomNameLetters(6);
      // Its line goes first: no kill comes between the name and the line.
      JournalWhereAsked(unnamed, folder, name, how, marked);
      if (LinkUnnamedFileAt(unnamed, folder, name)) {
        RunStep("temporary: named");
        return unnamed;
      }
      if (errno != EEXIST) break;
    }
    // Made by name instead (a name taken every time is taken below too).
    struct stat st {};
    if (::fstat(unnamed, &st) == 0) StrikeRunsItem(st.st_dev, st.st_ino);
    ::close(unnamed);
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = stem + RandomNameLetters(6);
    // Named in the journal before it exists: until it bears its mark (or
    // its own line), that line is what tells it as this run's.
    JournalRunsNewFile(folder, name);
    const int fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | how.Access | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int error = errno;
      StrikeRunsNewFile(folder, name);
      if (error == EEXIST) continue;
      errno = error;
      return -1;
    }
    RunStep("temporary: made");
    if (how.BeforeName && !how.BeforeName(fd)) {
      const int error = errno;
      struct stat made {};
      const bool known = ::fstat(fd, &made) == 0;
      ::close(fd);
      if (known) RemoveIfStillAt(folder, name, made.st_dev, made.st_ino);
      StrikeRunsNewFile(folder, name);
      errno = error;
      return -1;
    }
    JournalWhereAsked(fd, folder, name, how, how.Marked && MarkRunsFile(fd));
    StrikeRunsNewFile(folder, name);
    RunStep("temporary: named");
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace tarvon
