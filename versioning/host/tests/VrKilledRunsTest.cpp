#include "VrWorkerFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunsTemporary.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostRestoreCarryOver.h"
#include "versioning/host/VrHostRestoreInPlace.h"
#include "versioning/host/VrHostRestoreRecord.h"
#include "versioning/host/VrHostRestoreStaging.h"
#include "versioning/host/VrHostRunLeftovers.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <stdexcept>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

constexpr int kKills = 20;

// A tree big enough that a kill can land in every step of a run.
void MakeTree(const std::string& root, const std::string& text) {
  const std::string block(8192, 'x');
  for (int folder = 0; folder < 20; ++folder)
    for (int file = 0; file < 15; ++file)
      File(root + "/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt", text + block);
}

std::map<std::string, std::string> UserFiles(const std::string& folder) {
  std::map<std::string, std::string> entries = Contents(folder);
  std::erase_if(entries, [](const auto& entry) {
    return entry.first.find(".vr-restore-") != std::string::npos || entry.first.find(".vr-inplace-") != std::string::npos;
  });
  return entries;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DirectoryExists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs one command of the worker to completion as its clients do, and
// returns how long it took, so that kills can be spread over a whole run.
std::chrono::microseconds TimedRun(TWorker& w, const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  TProcessResult r = test::RunProgram("VorrelWorker", arguments, w.Home.Path());
  // A run that says nothing was ended from outside: by the time limit or a signal.
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr << (r.TimedOut ? "timed out" : "")
                           << (r.Signal != 0 ? "ended by signal " + std::to_string(r.Signal) : "");
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Waits up to time for the child pid to end by itself, leaving it unreaped
// for KillProgram (its descriptor becomes readable when it ends). True when
// it ended.
bool EndsWithin(pid_t pid, std::chrono::microseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) throw std::runtime_error("pidfd_open: " + Reason());
  bool ended = false;
  for (;;) {
    siginfo_t info {};
    ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (ended || left.count() <= 0) break;
    const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    pollfd end{fd, POLLIN, 0};
    ::ppoll(&end, 1, &wait, nullptr);
  }
  ::close(fd);
  return ended;
}

// Starts the command kKills times, killing each run at a random moment
// within about one whole run; after each kill, check() sees what was left.
// A run that ends before its moment is not waited out, and its length is
// the whole run from then on: the moments follow the machine's load as the
// kills go (the first run also made the database, and one flush behind
// other programs' writes may take seconds).
void KillRepeatedly(TWorker& w, const std::vector<std::string>& arguments, std::chrono::microseconds runTime,
                    const std::function<void()>& beforeEach, const std::function<void(int)>& check) {
  std::mt19937 random(std::random_device{}());
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    beforeEach();
    std::uniform_int_distribution<long> moment(0, runTime.count() * 5 / 4);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = test::StartProgram("VorrelWorker", arguments, w.Home.Path());
    if (EndsWithin(pid, std::chrono::microseconds(moment(random))))
      runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    test::KillProgram(pid);
    check(kill);
  }
}

}  // namespace

TEST(KilledRuns, VersionCreateLeavesNothingTheNextRunKeeps) {
  TWorker w;
  const std::string work = w.Home / "work";
  const std::string mirror = w.Home / "mirror";
  MakeTree(work, "v1");
  const std::map<std::string, std::string> userFiles = UserFiles(work);
  const std::vector<std::string> arguments = CreateArguments(w, MirroredRequest(work, mirror));

  const auto runTime = TimedRun(w, arguments);
  KillRepeatedly(w, arguments, runTime, [] {}, [&](int) { EXPECT_EQ(UserFiles(work), userFiles); });
  TimedRun(w, arguments);

  std::set<std::string> recorded;
  for (const std::string& line : Split(w.Sql("SELECT storage_path FROM vr_version"), '\n'))
    if (!line.empty()) recorded.insert(line);
  EXPECT_GE(recorded.size(), 2u);
  EXPECT_EQ(Names(w.Store), recorded) << "no partial folder, marker or unrecorded version is left in the store";
  EXPECT_EQ(Names(mirror), recorded) << "nor in the mirror";
  EXPECT_EQ(w.Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(UserFiles(work), userFiles);
}

// The names in the run journals' folder: a journal names what its run made
// and had not yet marked; none is left once every run has been swept.
std::set<std::string> Journals(TWorker& w) { return Names(w.Home / "appdata/Tarvon/run-journals"); }

// A mirrored version-create killed -9 at each step of its run in turn, then
// a run to its end: whichever step the kill met, the store and the mirror
// hold the recorded versions and nothing else, and no run's journal is
// left. The killed run meets the work of runs killed before it, so that its
// steps include the sweeps of those, or fails part way and is killed while
// it takes back what it made. Each kill says which step it met and what it
// left.
TEST(KilledRuns, AMirroredVersionKilledAtEachStepLeavesNothingTheNextRunKeeps) {
  TWorker w;
  const std::string work = w.Home / "work";
  const std::string mirror = w.Home / "mirror";
  File(work + "/a.txt", "a");
  File(work + "/d/b.txt", "b");
  const std::map<std::string, std::string> userFiles = Contents(work);
  const std::vector<std::string> arguments = CreateArguments(w, MirroredRequest(work, mirror));
  TimedRun(w, arguments);

  const struct {
    const char* Case;
    std::vector<std::string> KilledBefore;  // the steps earlier runs were killed at
    std::string FailsAt;                    // where the killed run itself fails
    int Steps;                              // at least
    bool NoUnnamedFiles = false;            // on a file system that makes none
  } rows[] = {
      {"after runs killed with a partial version in the store and in the mirror", {"mirror: copied", "store: captured"}, "", 17},
      {"after a run killed with its version named and its mirror copy marked", {"mirror: named"}, "", 15},
      {"in a run whose mirror copy fails", {}, "mirror: copied", 12},
      // Its folders' markers are made by name, named in the journal first.
      {"on a file system that makes no unnamed files", {}, "", 17, true},
  };
  const struct TAsTheFileSystemIs {
    ~TAsTheFileSystemIs() { PretendUnnamedFilesRefused(false); }
  } asItIs;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    // The killed runs are forked from here, and pretend as this process does.
    PretendUnnamedFilesRefused(row.NoUnnamedFiles);
    int step = 1;
    for (;; ++step) {
      for (const std::string& before : row.KilledBefore)
        ASSERT_TRUE(RunKilledAt(w, arguments, AtStep(before)).Killed) << before;
      const TStepRun killed = TSteppedRun(w, arguments, [&, seen = 0](const char* name) mutable {
                                if (row.FailsAt == name) return TStepAct::Fail;
                                return ++seen == step ? TStepAct::Kill : TStepAct::Go;
                              }).Finish();
      if (!killed.Killed) {
        ASSERT_EQ(killed.ExitCode, row.FailsAt.empty() ? 0 : 1);
        break;
      }
      SCOPED_TRACE("killed at step " + std::to_string(step) + " (" + killed.Step + ")");
      TimedRun(w, arguments);
      std::set<std::string> recorded;
      for (const std::string& line : Split(w.Sql("SELECT storage_path FROM vr_version"), '\n'))
        if (!line.empty()) recorded.insert(line);
      EXPECT_EQ(Names(w.Store), recorded) << "no partial folder, marker or unrecorded version is left in the store";
      EXPECT_EQ(Names(mirror), recorded) << "nor in the mirror";
      EXPECT_EQ(Journals(w), std::set<std::string>{}) << "nor a run's journal";
      EXPECT_EQ(Contents(work), userFiles);
      // What one kill left stays for every later one: the first tells.
      if (HasFailure()) return;
    }
    EXPECT_GE(step - 1, row.Steps) << "the run has that many steps";
  }
  EXPECT_EQ(w.Sql("PRAGMA integrity_check"), "ok\n");
}

TEST(KilledRuns, RestoreLeavesEitherTheOldOrTheRestoredFolderAndNoLeftover) {
  TWorker w;
  const std::string project = w.Home / "place/project";
  MakeTree(project, "v1");
  File(project + "/.git/HEAD", "ref: main");
  File(project + "/.git/objects/ab/cdef", "object");
  TVrVersionCreateResponse version = w.Create(Request("1", {project}));
  ASSERT_TRUE(version.Success) << version.Message;

  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
  auto change = [&project] {
    File(project + "/d3/f4.txt", "changed");
    File(project + "/added.txt", "added");
    File(project + "/.git/HEAD", "ref: next");
  };
  change();
  const auto runTime = TimedRun(w, arguments);
  const std::map<std::string, std::string> restored = UserFiles(w.Home / "place");
  ASSERT_EQ(restored.at("project/d3/f4.txt"), "v1" + std::string(8192, 'x'));
  ASSERT_EQ(restored.at("project/.git/HEAD"), "ref: next") << "Git internals are kept";
  ASSERT_EQ(restored.count("project/added.txt"), 0u);

  std::map<std::string, std::string> changed;
  KillRepeatedly(
      w, arguments, runTime,
      [&] {
        change();
        changed = UserFiles(w.Home / "place");
      },
      [&](int) {
        const std::map<std::string, std::string> now = UserFiles(w.Home / "place");
        EXPECT_TRUE(now == changed || now == restored) << "a folder half old, half restored";
      });
  TimedRun(w, arguments);
  EXPECT_EQ(Names(w.Home / "place"), std::set<std::string>{"project"}) << "no temporary folder survives";
  EXPECT_EQ(UserFiles(w.Home / "place"), restored);
  EXPECT_EQ(w.Sql("PRAGMA integrity_check"), "ok\n");
}

// A folder that is a mount point is restored where it stands, entry by entry:
// a run killed part-way leaves its work inside the folder (with its marker),
// and the next run puts back what it moved before it starts its own. However
// many runs are killed, one that finishes leaves the restored folder and no
// work folder of any run.
TEST(KilledRuns, AnInPlaceRestoreLeavesNoWorkBehindTheNextRun) {
  TWorker w;
  const TDocsFolder folder(w, true, "disk");
  const std::string& disk = folder.Path;
  MakeTree(disk, "v1");
  TVrVersionCreateResponse version = w.Create(Request("1", {disk}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> versioned = Contents(disk);

  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
  const auto change = [&disk] {
    File(disk + "/d3/f4.txt", "changed");
    File(disk + "/added.txt", "added");
  };
  change();
  const auto runTime = TimedRun(w, arguments);
  ASSERT_EQ(Contents(disk), versioned);

  KillRepeatedly(w, arguments, runTime, change, [](int) {});
  TimedRun(w, arguments);
  EXPECT_EQ(Contents(disk), versioned) << "restored, and no work folder of any run is left";
}

namespace {

// The work folder of a run that has ended, as a kill leaves it.
std::string DeadRunsFolder(const std::string& parent, const std::string& prefix) {
  const std::string folder = parent + "/" + prefix + "2147483632-Ab3dEf";
  ForceDirectories(folder);
  VrWriteRunMarker(folder, 2147483632);
  return folder;
}

void Exchange(const std::string& a, const std::string& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << Reason();
}

// A restore of project killed just after its swap: its copy (staged, each
// file with its text, and an empty .git folder, as a version holds it)
// made in a dead run's staging folder in place, carried over, its swap
// recorded, then swapped in. The copy's path in the staging folder, where
// the old folder now is.
std::string KilledJustAfterTheSwap(const std::string& place, const std::string& project,
                                   const std::map<std::string, std::string>& staged) {
  const std::string staging = DeadRunsFolder(place, restore::kRestoreStagingPrefix);
  const std::string copy = staging + "/" + ExtractFileName(project);
  for (const auto& [name, text] : staged) File(copy + "/" + name, text);
  ForceDirectories(copy + "/.git");
  restore::TCarryOver carry(project, copy, "", false);
  carry.Run();
  restore::SaveSwapRecord(TFolderHandle::OpenChosen(staging), ExtractFileName(copy), carry);
  Exchange(copy, project);
  return copy;
}

}  // namespace

// A restore killed just after its swap leaves the old folder in its staging
// folder, and Git may have written into the old folder's .git while the
// restore carried it: the next restore carries that over before the old
// folder goes, and names what went with it.
TEST(KilledRuns, WhatWasWrittenIntoTheOldFolderDuringTheSwapIsCarriedBeforeItGoes) {
  TWorker w;
  const std::string place = w.Home / "place", project = place + "/project";
  File(project + "/src/a.txt", "a v1");
  File(project + "/.git/HEAD", "ref: main");
  File(project + "/.git/objects/aa", "object aa");
  TVrVersionCreateResponse version = w.Create(Request("1", {project}));
  ASSERT_TRUE(version.Success) << version.Message;
  File(project + "/src/a.txt", "a v2");
  File(project + "/notes.txt", "made since the version");

  const std::string staged = KilledJustAfterTheSwap(place, project, {{"src/a.txt", "a v1"}});
  File(staged + "/.git/objects/bb", "written during the carry");

  TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(Statuses(restored), std::vector<std::string>{
                                    "restored:Restored. A restore of " + project +
                                    " that was killed had replaced it; 1 entry of the folder it replaced that its "
                                    "version does not hold went with it now: notes.txt."});
  EXPECT_EQ(Contents(place), (std::map<std::string, std::string>{{"project", "/"},
                                                                 {"project/.git", "/"},
                                                                 {"project/.git/HEAD", "ref: main"},
                                                                 {"project/.git/objects", "/"},
                                                                 {"project/.git/objects/aa", "object aa"},
                                                                 {"project/.git/objects/bb", "written during the carry"},
                                                                 {"project/src", "/"},
                                                                 {"project/src/a.txt", "a v1"}}));
}

namespace {

// The lines of the record at path with edit applied to each "made" line.
void EditMadeLines(const std::string& path, const std::function<std::string(const std::string&)>& edit) {
  std::string text;
  for (const std::string& line : Split(ReadFileBytes(path), '\n'))
    text += (StartsWith(line, "made ") ? edit(line) : line) + "\n";
  text.pop_back();
  test::WriteTextFile(path, text);
}

}  // namespace

// A restore killed just after its swap had carried Git's lock file into the
// restored folder (the very file, by a second name). Before the next
// restore, Git or the person acts on it: the next restore takes it back from
// the restored folder only while it is the very entry carried, as carried
// (its number, type, size, time and birth time); anything else under its
// name stays there and is named: a new file that took the number freed when
// both of the lock's names went (ext4 gives it at once; where it does not,
// the record is made to name the new file's number), the lock written to in
// the restored folder, and a lock named by a record of an older build, which
// proves nothing. Where the old folder's lock was replaced meanwhile, the
// new file under the freed number is not replaced either: it stays, and the
// old folder's newer lock is kept with the old folder and named.
TEST(KilledRuns, ACarriedEntryIsTakenBackOnlyWhileItIsTheVeryOneCarried) {
  enum class TAct { RemovedInOld, MadeAnew, WrittenInRestored, OlderRecord, ReplacedInOldAndMadeAnew };
  const struct {
    const char* Case;
    TAct Act;
    const char* Lock;  // the restored folder's lock at the end ("" none)
    bool Named;        // the result names it as kept
  } rows[] = {
      {"removed from the old folder: taken back", TAct::RemovedInOld, "", false},
      {"a new file under the freed number", TAct::MadeAnew, "a person's new file", true},
      {"written to in the restored folder", TAct::WrittenInRestored, "written in the restored folder", true},
      {"named by an older build's record", TAct::OlderRecord, "lock", true},
      {"replaced in the old folder, a new file under the freed number", TAct::ReplacedInOldAndMadeAnew,
       "a person's new file", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string place = w.Home / "place", project = place + "/project";
    File(project + "/a.txt", "a v1");
    File(project + "/.git/HEAD", "ref: main");
    File(project + "/.git/index.lock", "lock");
    TVrVersionCreateResponse version = w.Create(Request("1", {project}));
    ASSERT_TRUE(version.Success) << version.Message;

    const std::string staged = KilledJustAfterTheSwap(place, project, {{"a.txt", "a v1"}});
    const std::string staging = ExtractFileDir(staged);
    const std::string oldLock = staged + "/.git/index.lock", lock = project + "/.git/index.lock";
    const std::string record = staging + "/.vr-swap";
    struct stat carried {};
    ASSERT_EQ(::lstat(lock.c_str(), &carried), 0);
    if (row.Act == TAct::ReplacedInOldAndMadeAnew) {
      File(staged + "/.git/index.new", "the old folder's newer lock");
      ASSERT_EQ(::rename((staged + "/.git/index.new").c_str(), oldLock.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(oldLock.c_str()), 0);
    }
    if (row.Act == TAct::WrittenInRestored) {
      const int fd = ::open(lock.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // in place, as a program writes it
      ASSERT_GE(fd, 0) << Reason();
      ASSERT_EQ(::write(fd, "written in the restored folder", 30), 30);
      ::close(fd);
    }
    if (row.Act == TAct::OlderRecord)
      EditMadeLines(record, [](const std::string& line) {
        // As an older build wrote it: the seven numbers after "made", then the path.
        std::size_t at = 0;
        for (int word = 0; word < 13; ++word) at = line.find(' ', at) + 1;
        const std::vector<std::string> words = Split(line, ' ');
        return Join(std::vector<std::string>(words.begin() + 1, words.begin() + 8), " ") + " " + line.substr(at);
      });
    if (row.Act == TAct::MadeAnew || row.Act == TAct::ReplacedInOldAndMadeAnew) {
      struct stat made {};
      ASSERT_EQ(::unlink(lock.c_str()), 0);
      File(lock, "a person's new file");
      ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
      if (made.st_ino != carried.st_ino)
        EditMadeLines(record, [&](const std::string& line) {
          std::vector<std::string> words = Split(line, ' ');
          if (words[7] == std::to_string(carried.st_ino)) words[7] = std::to_string(made.st_ino);
          return Join(words, " ");
        });
    }

    TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    ASSERT_EQ(Statuses(restored).size(), 1u);
    const std::string status = Statuses(restored)[0];
    EXPECT_TRUE(StartsWith(status, "restored:Restored.")) << status;
    EXPECT_EQ(PathExists(lock) ? test::ReadTextFile(lock) : "", row.Lock);
    EXPECT_EQ(status.find("A restore of " + project + " that was killed had carried 1 entry into " + project +
                          " that the folder it replaced no longer holds; it stays there, as it may have been "
                          "changed or made anew since: .git/index.lock.") != std::string::npos,
              row.Named)
        << status;
    if (row.Act == TAct::ReplacedInOldAndMadeAnew) {
      EXPECT_EQ(test::ReadTextFile(oldLock), "the old folder's newer lock");
      EXPECT_NE(status.find("kept in " + staged + ": .git/index.lock."), std::string::npos) << status;
    }
  }
}

// A swap whose restored copy no longer stands where it was put (moved away
// by the person since) leaves the old folder kept, named in every later
// restore's result, never removed unread.
TEST(KilledRuns, AnOldFolderWhoseRestoredCopyIsGoneIsKeptAndNamed) {
  TWorker w;
  const std::string place = w.Home / "place", project = place + "/project";
  File(project + "/a.txt", "a v1");
  File(project + "/.git/HEAD", "ref: main");
  TVrVersionCreateResponse version = w.Create(Request("1", {project}));
  ASSERT_TRUE(version.Success) << version.Message;

  const std::string staged = KilledJustAfterTheSwap(place, project, {{"a.txt", "a v1"}});
  const std::string staging = ExtractFileDir(staged);
  File(staged + "/.git/objects/bb", "written during the carry");
  ASSERT_EQ(::rename(project.c_str(), (w.Home / "moved").c_str()), 0);
  File(project + "/a.txt", "a made anew");

  for (int run = 0; run < 2; ++run) {
    TVrRestoreResponse restored =
        w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    ASSERT_EQ(Statuses(restored).size(), 1u);
    EXPECT_NE(Statuses(restored)[0].find(" it is kept"), std::string::npos) << Statuses(restored)[0];
    EXPECT_NE(Statuses(restored)[0].find(staging), std::string::npos) << Statuses(restored)[0];
    EXPECT_EQ(test::ReadTextFile(staged + "/.git/objects/bb"), "written during the carry");
  }
}

// A run killed while it replaced a folder's entries where it stands (a mount
// point) leaves the old entries in its staging folder; the person goes on
// working in the half-restored folder, and Git writes new objects and a new
// HEAD into its carried .git. The next restore puts the old entries back
// without deleting what was written since: the new object stays, the newer
// HEAD takes the old one's place and the old one is kept and named.
TEST(KilledRuns, AnInPlaceRestoreAfterAKillKeepsWhatWasWrittenSince) {
  TWorker w;
  const TDocsFolder folder(w, true, "disk");
  const std::string& disk = folder.Path;
  File(disk + "/src/a.txt", "a v1");
  File(disk + "/.git/HEAD", "ref: main");
  File(disk + "/.git/objects/aa", "object aa");
  TVrVersionCreateResponse version = w.Create(Request("1", {disk}));
  ASSERT_TRUE(version.Success) << version.Message;
  File(disk + "/src/a.txt", "a v2");

  // The killed run: copy staged, carried, recorded, and both entries placed.
  const std::string staging = DeadRunsFolder(disk, restore::kInPlaceStagingPrefix);
  const std::string staged = staging + "/disk";
  File(staged + "/src/a.txt", "a v1");
  ForceDirectories(staged + "/.git");
  restore::TCarryOver carry(disk, staged, ExtractFileName(staging), false);
  carry.Run();
  restore::TMadeRecord made;
  made.AddTree(staged);
  restore::SaveRecordFile(TFolderHandle::OpenChosen(staging), restore::kMadeRecordName, made.Text());
  ForceDirectories(staging + "/.previous");
  ForceDirectories(staging + "/.added");
  for (const std::string name : {"src", ".git"}) {
    ASSERT_EQ(::rename((disk + "/" + name).c_str(), (staging + "/.previous/" + name).c_str()), 0);
    ASSERT_EQ(::rename((staged + "/" + name).c_str(), (disk + "/" + name).c_str()), 0);
  }
  // Git after the kill: a new object, and HEAD written anew and renamed in.
  File(disk + "/.git/objects/cc", "object cc");
  File(disk + "/.git/HEAD.lock", "ref: next");
  ASSERT_EQ(::rename((disk + "/.git/HEAD.lock").c_str(), (disk + "/.git/HEAD").c_str()), 0);

  TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(Statuses(restored),
            std::vector<std::string>{"restored:Restored. A restore of " + disk +
                                     " that was killed had replaced 1 entry that were written to again since; the "
                                     "newer ones are in place, and the ones they replaced are kept in " +
                                     staging + "/.vr-kept: .git/HEAD."});
  const std::string kept = ExtractFileName(staging);
  EXPECT_EQ(Contents(disk), (std::map<std::string, std::string>{{".git", "/"},
                                                                {".git/HEAD", "ref: next"},
                                                                {".git/objects", "/"},
                                                                {".git/objects/aa", "object aa"},
                                                                {".git/objects/cc", "object cc"},
                                                                {kept, "/"},
                                                                {kept + "/.vr-kept", "/"},
                                                                {kept + "/.vr-kept/.git", "/"},
                                                                {kept + "/.vr-kept/.git/HEAD", "ref: main"},
                                                                {kept + "/" + kVrRunMarkerName, Contents(staging).at(kVrRunMarkerName)},
                                                                {kept + "/" + restore::kMadeRecordName,
                                                                 Contents(staging).at(restore::kMadeRecordName)},
                                                                {"src", "/"},
                                                                {"src/a.txt", "a v1"}}));
}

// An overwrite restore killed -9 at each step of its run in turn, then a
// restore to its end: whichever step the kill met, the folder is either as
// it was or restored, never half of each, and once the next run is done it
// is restored and no work folder of any run, nor a run's journal, is left.
// The killed run meets the work of a restore killed once its copy had taken
// the folder's place, so its steps include the settling of that one. Names
// a plain line cannot carry are among those carried, dropped and restored.
TEST(KilledRuns, AnOverwriteRestoreKilledAtEachStepLeavesTheFolderWholeAndNoWorkFolder) {
  const struct {
    const char* Case;
    bool InPlace;
    std::string KilledBefore;  // the step an earlier run was killed at
    bool Whole;                // a kill leaves the folder as it was or restored
    int Steps;                 // at least
  } rows[] = {
      {"swapped beside itself", false, "restore: swapped", true, 14},
      // (Its entries are replaced one by one: a kill part way leaves the
      // folder part old, part restored until the next run puts it right.)
      {"replaced where it stands", true, "restore: placed", false, 18},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TDocsFolder folder(w, row.InPlace, "project");
    const std::string& project = folder.Path;
    const std::string root = row.InPlace ? project : w.Home.Path();  // where the work folders go
    File(project + "/src/a.txt", "a v1");
    File(project + "/d/b.txt", "b v1");
    File(project + "/odd\nname \\ [1-2] {a,b}.txt", "odd v1");
    File(project + "/.git/HEAD", "ref: main");
    File(project + "/.git/objects/ab/cdef", "object");
    TVrVersionCreateResponse version = w.Create(Request("1", {project}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    const auto change = [&] {
      File(project + "/src/a.txt", "changed");
      File(project + "/added\nline .txt", "added");
      File(project + "/.git/HEAD", "ref: next");
      File(project + "/.git/odd\nref ", "carried");
      File(project + "/.git/not utf-8 \xff\xfe ", "carried too");
    };
    change();
    TimedRun(w, arguments);
    const std::map<std::string, std::string> restored = UserFiles(project);
    ASSERT_EQ(restored.at("src/a.txt"), "a v1");
    ASSERT_EQ(restored.at(".git/HEAD"), "ref: next");
    ASSERT_EQ(restored.at(".git/odd\nref "), "carried");
    ASSERT_EQ(restored.at(".git/not utf-8 \xff\xfe "), "carried too");
    ASSERT_EQ(restored.count("added\nline .txt"), 0u);

    int step = 1;
    for (;; ++step) {
      change();
      ASSERT_TRUE(RunKilledAt(w, arguments, AtStep(row.KilledBefore)).Killed);
      change();
      const std::map<std::string, std::string> changed = UserFiles(project);
      const TStepRun killed = RunKilledAt(w, arguments, AtStep(step));
      if (!killed.Killed) {
        ASSERT_EQ(killed.ExitCode, 0);
        break;
      }
      SCOPED_TRACE("killed at step " + std::to_string(step) + " (" + killed.Step + ")");
      const std::map<std::string, std::string> now = UserFiles(project);
      if (row.Whole) EXPECT_TRUE(now == changed || now == restored) << "a folder half old, half restored";
      TimedRun(w, arguments);
      EXPECT_EQ(RestoreWorkFolders(root), std::vector<std::string>{}) << "no work folder of any run is left";
      EXPECT_EQ(UserFiles(project), restored);
      EXPECT_EQ(Journals(w), std::set<std::string>{}) << "nor a run's journal";
      if (HasFailure()) return;
    }
    EXPECT_GE(step - 1, row.Steps) << "the run has that many steps";
  }
}

// Root restores a person's folder where it stands (a disk of theirs mounted
// there) and is killed once it has placed its .git and src; the person's Git
// then writes an object into the placed .git. The next run puts the old
// entries back, walking both trees. Where the person has put a link to a
// folder elsewhere on that way, in the instant after the run looked at it
// (.git/objects) or before the run began (src), nothing is moved into or
// made where the link leads (a folder of root's on the disk, which a move
// can reach), and nothing is lost: the object is in the folder, or stays in
// the killed run's staging folder, and the result names what is kept there.
TEST(KilledRuns, AnInPlaceRollBackNeverMovesThroughALinkThePersonPutOnItsWay) {
  const struct {
    const char* Case;
    int SwapAt;  // the look of the roll-back (.git, .git/HEAD, .git/objects) after which .git/objects becomes a link
    bool Before;  // src is a link before the run
    std::string Object;  // where the object written since is found: below the disk, or the killed run's folder
    std::string Named;   // in the result
  } rows[] = {
      {"swapped for a link once looked at", 3, false, "/.vr-replaced/.git/objects/bb",
       "/.vr-replaced: .git/objects (Cannot write into "},
      {"a link from the start", 0, true, "/.git/objects/bb", "/.vr-kept: src."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TDocsFolder folder(w, true, "disk");
    const std::string& disk = folder.Path;
    File(disk + "/.git/HEAD", "ref: main");
    File(disk + "/.git/objects/aa", "object aa");
    File(disk + "/src/a.txt", "a v1");
    File(disk + "/top.txt", "top v1");
    test::GiveTo(disk, kPerson);
    ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);  // the way to their disk
    const std::string elsewhere = disk + "/vault";
    File(elsewhere + "/own.txt", "root's");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    const std::map<std::string, std::string> away = Contents(elsewhere);
    TVrVersionCreateResponse version = w.Create(Request("1", {disk}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    AsPerson([&] {
      File(disk + "/top.txt", "top v2");
      if (!row.Before) return;
      Check(::unlink((disk + "/src/a.txt").c_str()) == 0 && ::rmdir((disk + "/src").c_str()) == 0, "remove src");
      Check(::symlink(elsewhere.c_str(), (disk + "/src").c_str()) == 0, "symlink");
    });

    ASSERT_TRUE(RunKilledAt(w, arguments, [placed = 0](const char* step) mutable {
                  return std::string(step) == "restore: entry placed" && ++placed == 2;
                }).Killed);
    const std::vector<std::string> killed = RestoreWorkFolders(disk);
    ASSERT_EQ(killed.size(), 1u);
    AsPerson([&] { File(disk + "/.git/objects/bb", "object bb"); });

    // Paused at each look of the roll-back, and once it is done, where the
    // run begins to place its own entries.
    TSteppedRun run(w, arguments, PauseAt({"restore: taking back", "restore: entry made way"}));
    std::map<std::string, std::string> rolledBack;
    int look = 0;
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
      if (step == "restore: entry made way") {
        if (rolledBack.empty()) rolledBack = Contents(elsewhere);
        continue;
      }
      if (++look == row.SwapAt)
        AsPerson([&] {
          Check(::rename((disk + "/.git/objects").c_str(), (disk + "/.git/objects.real").c_str()) == 0, "rename");
          Check(::symlink(elsewhere.c_str(), (disk + "/.git/objects").c_str()) == 0, "symlink");
        });
    }
    ASSERT_EQ(run.Finish().ExitCode, 0);
    const TVrRestoreResponse restored = TVrHostContract::LoadRestoreResponseFromFile(arguments[4]);
    ASSERT_EQ(Statuses(restored).size(), 1u);
    const std::string result = Statuses(restored)[0];

    EXPECT_EQ(rolledBack, away) << "nothing went where the link leads";
    EXPECT_EQ(Contents(elsewhere), away);
    const std::string object = (StartsWith(row.Object, "/.vr-") ? killed[0] : disk) + row.Object;
    EXPECT_EQ(FileExists(object) ? test::ReadTextFile(object) : "(none)", "object bb") << result;
    EXPECT_NE(result.find(row.Named), std::string::npos) << result;
    EXPECT_EQ(test::ReadTextFile(disk + "/top.txt"), "top v1") << result;
    if (HasFailure()) return;
  }
}
