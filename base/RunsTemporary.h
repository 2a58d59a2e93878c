#pragma once
// A file a run makes for its own use among a person's files or its own (an
// atomic save's temporary, a copy's ".part-" sibling, a download's sibling, a
// mark standing on its own) is the run's from the instant it has a name, so
// that a kill at any instant leaves nothing, or something a sweep can prove
// is a dead run's; never a file of our name's shape that nobody can tell
// from a person's. Where the file system allows, it is made without a name
// (O_TMPFILE) in the held folder, locked and marked (or named in the run's
// journal) and only then linked in under its fresh name. Where it makes no
// unnamed files, the name goes into the run's journal before the file is
// made (JournalRunsNewFile), and is struck once the file bears its mark.
//
// Acts on: a name nobody holds (created exclusively, never replacing), and
// the file it made there when it fails on the way.

#include <functional>
#include <string>

namespace tarvon {

struct TRunsTemporary {
  // O_WRONLY or O_RDWR: how the returned descriptor is open.
  int Access = 0;
  // Marked as the run's (MarkRunsFile, which takes the run's lock on it for
  // as long as the returned descriptor, or one duplicated from it, is open);
  // where the file system keeps no mark, named in the run's journal instead.
  bool Marked = true;
  // Named in the run's journal (JournalRunsFile) whatever its file system
  // keeps: for a file the run closes before it goes, or one that a sweep of
  // the journals alone must find.
  bool Journaled = false;
  // Runs on the new file before it has its name and mark: the caller's own
  // lock, or bytes the file must hold from its first instant under a name.
  // False (errno set) fails the making.
  std::function<bool(int fd)> BeforeName;
};

// Makes the file stem + six letters or digits (mode 0600) in the held folder
// folderFd as how says, and returns it open, its name put in name. -1 with
// errno set when it cannot be made; nothing of it is left then.
int MakeRunsTemporaryAt(int folderFd, const std::string& stem, std::string& name, const TRunsTemporary& how);

// A new file without a name (O_TMPFILE, mode 0600) in the held folder, open
// as access (O_WRONLY or O_RDWR); -1 with errno set where the file system
// makes none (or a test pretends so).
int OpenUnnamedFileAt(int folderFd, int access);

// For tests: behave from now on as on a file system that makes no unnamed
// files (false: as the file system is).
void PretendUnnamedFilesRefused(bool refused);

}  // namespace tarvon
