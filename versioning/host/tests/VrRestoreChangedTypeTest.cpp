#include "VrFolderWriter.h"
#include "VrWorkerFixture.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

// What stands at a target's place when an overwrite restore comes to it.
enum class TNow { File, Folder, LinkToFile, LinkToFolder, Fifo, Missing };

// A program at work where the place is (or where a link there leads): one
// whose working folder it is, writing files there (TWriter), or one that
// holds the file open and appends to it.
struct TProgramThere {
  std::optional<TWriter> Writer;
  int Open = -1;
  std::vector<std::string> Appended;
  ~TProgramThere() {
    if (Open >= 0) ::close(Open);
  }
  // Writes something now; returns once it is written.
  void Write(const std::string& when) {
    if (Writer) ASSERT_TRUE(Writer->WriteDraftAndMore(2)) << when;
    if (Open >= 0) {
      const std::string line = "written " + when + "\n";
      ASSERT_EQ(::write(Open, line.data(), line.size()), static_cast<ssize_t>(line.size())) << Reason();
      Appended.push_back(line);
    }
  }
};

// The count and the names (up to the list's cut) that message gives after
// lead ("Removed 4 entries of the folder that stood there: a, b."): names
// never hold ", " here.
std::pair<std::size_t, std::vector<std::string>> RemovedList(const std::string& message, const std::string& lead) {
  const std::size_t at = message.find(" Removed ");
  if (at == std::string::npos) return {0, {}};
  const std::size_t count = std::stoul(message.substr(at + 9));
  const std::size_t from = message.find(lead, at);
  if (from == std::string::npos) return {count, {}};
  std::string list = message.substr(from + lead.size());
  // The list ends with "." before the next sentence, or the message.
  for (std::size_t end = list.find('.'); end != std::string::npos; end = list.find('.', end + 1))
    if (end + 1 == list.size() || list[end + 1] == ' ') {
      list.resize(end);
      break;
    }
  if (const std::size_t more = list.find(" and "); more != std::string::npos) list.resize(more);
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(", ", start);
    names.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return {count, names};
}

// A version of place made of a file, or of a folder holding v.txt, that
// reads "the version's".
TVrVersionCreateResponse VersionOf(TWorker& w, const std::string& place, bool folder) {
  File(folder ? place + "/v.txt" : place, "the version's");
  return w.Create(Request("1", {place}));
}

}  // namespace

// Every pair of what a version holds at a place (a file, a folder) and what
// stands there when it is restored over (a file, a folder, a link to either
// that took the place since, nothing), while a program works there: one whose
// working folder the place is writes files into it, one that holds the file
// open appends to it, one working where a link there leads writes there.
// The version takes the place. Of a folder it replaces, whatever the version
// holds, only what its last look saw goes, each entry of it named; what the
// program writes after that look stays in the old folder, kept in the
// restore's work folder and named (a file restored over a folder takes its
// last look right before the swap, so nothing written after the swap is
// lost). A file written to after the swap is kept and named; what a link
// leads to is never touched. Nothing is named by a path through the run's
// own handles (/proc/...).
TEST(RestoreChangedType, WhatNowStandsAtThePlaceGivesWayAndWhatAProgramWritesThereIsKeptOrNamed) {
  const struct {
    const char* Case;
    bool VersionIsFolder;
    TNow Now;
  } rows[] = {
      {"a file over a folder", false, TNow::Folder},
      {"a file over a file", false, TNow::File},
      {"a file over a link to a file", false, TNow::LinkToFile},
      {"a file over a link to a folder", false, TNow::LinkToFolder},
      {"a file over a FIFO", false, TNow::Fifo},
      {"a file where nothing stands", false, TNow::Missing},
      {"a folder over a file", true, TNow::File},
      {"a folder over a folder", true, TNow::Folder},
      {"a folder over a link to a file", true, TNow::LinkToFile},
      {"a folder over a link to a folder", true, TNow::LinkToFolder},
      {"a folder over a FIFO", true, TNow::Fifo},
      {"a folder where nothing stands", true, TNow::Missing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string parent = w.Home / "p", place = parent + "/F", elsewhere = w.Home / "elsewhere";
    const TVrVersionCreateResponse version = VersionOf(w, place, row.VersionIsFolder);
    ASSERT_TRUE(version.Success) << version.Message;

    SafeRemoveTree(place);
    switch (row.Now) {
      case TNow::File: File(place, "the person's file\n"); break;
      case TNow::Folder:
        for (const std::string name : {"d0/a.txt", "d0/b.txt", "d1/c.txt", "top.txt"}) File(place + "/" + name, name);
        break;
      case TNow::LinkToFile:
        File(elsewhere + "/theirs.txt", "theirs\n");
        ASSERT_EQ(::symlink((elsewhere + "/theirs.txt").c_str(), place.c_str()), 0);
        break;
      case TNow::LinkToFolder:
        File(elsewhere + "/in.txt", "theirs");
        ASSERT_EQ(::symlink(elsewhere.c_str(), place.c_str()), 0);
        break;
      case TNow::Fifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0) << Reason(); break;
      case TNow::Missing: break;
    }
    const std::map<std::string, std::string> behind = DirectoryExists(elsewhere) ? Contents(elsewhere) : std::map<std::string, std::string>{};
    TProgramThere program;
    if (row.Now == TNow::Folder) program.Writer.emplace(place, "");
    if (row.Now == TNow::LinkToFolder) program.Writer.emplace(elsewhere, "");
    if (row.Now == TNow::File || row.Now == TNow::LinkToFile) {
      program.Open = ::open(place.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(program.Open, 0) << Reason();
    }

    // The program writes at each of these steps; a file is written to only
    // once the restore has looked at what it took out of its place (a change
    // before that puts it back and fails the target, which loses nothing).
    const std::vector<std::string> steps =
        program.Open >= 0 ? std::vector<std::string>{"restore: swap checked"}
                          : std::vector<std::string>{"restore: staged", "restore: looked last", "restore: swapped",
                                                     "restore: carried again", "restore: removal recorded"};
    TSteppedRun restore(w, RestoreArguments(w, version.Snapshot.Id), PauseAt(steps));
    std::vector<std::string> afterTheLook;  // drafts asked for once the last look at the folder was taken
    for (std::string step; !(step = restore.Paused()).empty(); restore.Resume()) {
      const std::size_t before = program.Writer ? program.Writer->Written().size() : 0;
      program.Write("at " + step);
      if (HasFailure()) return;
      // The last look at a folder that a folder replaces is taken after the
      // swap, when the carry is done again; at one that a file replaces,
      // just before the swap.
      const bool afterTheLastLook = row.VersionIsFolder
                                        ? step == "restore: carried again" || step == "restore: removal recorded"
                                        : step == "restore: looked last" || step == "restore: swapped" ||
                                              step == "restore: removal recorded";
      if (program.Writer && afterTheLastLook)
        for (std::size_t i = before; i < program.Writer->Written().size(); ++i)
          if (StartsWith(program.Writer->Written()[i], "draft-")) afterTheLook.push_back(program.Writer->Written()[i]);
      // Its last files, before the old folder's removal: what the result
      // names is then what stands afterwards.
      if (program.Writer && step == "restore: removal recorded") program.Writer->Halt();
    }
    ASSERT_EQ(restore.Finish().ExitCode, 0);
    const std::vector<std::string> written = program.Writer ? program.Writer->Stop() : std::vector<std::string>{};
    const TVrRestoreResponse response =
        TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
    ASSERT_EQ(response.Results.size(), 1u);
    const std::string& message = response.Results[0].Message;
    ASSERT_EQ(response.RestoredCount, 1) << message;
    EXPECT_EQ(message.find("/proc/"), std::string::npos) << message;
    if (row.VersionIsFolder) EXPECT_EQ(test::ReadTextFile(place + "/v.txt"), "the version's");
    else EXPECT_EQ(test::ReadTextFile(place), "the version's");

    const std::vector<std::string> work = RestoreWorkFolders(parent);
    ASSERT_LE(work.size(), 1u);
    const std::string kept = work.empty() ? "" : work[0] + "/F";
    if (row.Now == TNow::Folder) {
      // Every entry the old folder held (what stood there, what the program
      // wrote): in the restored folder (carried), in the kept old folder, or
      // gone. What went is named by its topmost entries that went, all of
      // them counted, and was never written after the last look.
      std::set<std::string> entries{"d0", "d0/a.txt", "d0/b.txt", "d1", "d1/c.txt", "top.txt"};
      for (const std::string& name : written)
        for (std::string path = name; !path.empty(); path = ExtractFileDir(path)) entries.insert(path);
      const auto stands = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
      };
      std::set<std::string> gone;
      for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        if (row.VersionIsFolder && stands(place + "/" + entry)) continue;  // carried
        if (!kept.empty() && stands(kept + "/" + entry)) {
          if (std::find(written.begin(), written.end(), entry) != written.end())
            EXPECT_EQ(test::ReadTextFile(kept + "/" + entry), "written as " + entry);
          continue;
        }
        EXPECT_TRUE(std::find(afterTheLook.begin(), afterTheLook.end(), entry) == afterTheLook.end())
            << "written after the last look, and gone: " << message;
        if (gone.count(ExtractFileDir(entry)) == 0) gone.insert(entry);
      }
      const auto [count, names] = RemovedList(message, row.VersionIsFolder ? " that this version does not hold: "
                                                                            : " of the folder that stood there: ");
      EXPECT_EQ(count, gone.size()) << message;
      for (const std::string& name : names) EXPECT_EQ(gone.count(name), 1u) << name << ": " << message;
      EXPECT_EQ(names.size(), std::min<std::size_t>(gone.size(), 10)) << message;
      if (!kept.empty()) EXPECT_NE(message.find(" kept in " + kept + ": "), std::string::npos) << message;
      EXPECT_FALSE(afterTheLook.empty());
    }
    if (row.Now == TNow::File) {
      // The file as the restore saw it, and what was appended after the swap.
      ASSERT_FALSE(kept.empty()) << message;
      std::string expected = "the person's file\n";
      for (const std::string& line : program.Appended) expected += line;
      EXPECT_EQ(test::ReadTextFile(kept), expected);
      EXPECT_NE(message.find("it is kept in " + kept + "."), std::string::npos) << message;
    }
    if (row.Now == TNow::LinkToFile || row.Now == TNow::LinkToFolder) {
      EXPECT_TRUE(kept.empty()) << "nothing of the link is kept: " << message;
      std::map<std::string, std::string> now = Contents(elsewhere);
      std::map<std::string, std::string> expected = behind;
      if (row.Now == TNow::LinkToFile)
        for (const std::string& line : program.Appended) expected["theirs.txt"] += line;
      for (const std::string& name : written) {
        expected[name] = "written as " + name;
        for (std::string folder = ExtractFileDir(name); !folder.empty(); folder = ExtractFileDir(folder))
          expected[folder] = "/";
      }
      EXPECT_EQ(now, expected) << "what the link leads to, as the program left it";
      EXPECT_NE(message.find("was replaced; what it leads to was left as it was."), std::string::npos) << message;
    }
    if (row.Now == TNow::Missing || row.Now == TNow::Fifo) EXPECT_TRUE(work.empty()) << message;
  }
}

// A restore of a file over a folder (or a file) that stands in its place
// now, killed at each step around the swap; then a program writes into the
// old folder, wherever it is (or, holding the old file open, appends to it),
// and the next restore runs. Before the swap the folder is still in its place
// and whole; after it, the next run's sweep removes from the old folder only
// what the killed run's last look saw, and keeps and names what was written
// after (the old file, written to since, is kept whole and named): nothing
// of it goes unnamed, and no work folder is left that holds nothing kept.
TEST(RestoreChangedType, AFileRestoreKilledAroundItsSwapLeavesTheNextRunOnlyWhatItsLookSaw) {
  const struct {
    const char* Step;
    bool Swapped;     // the kill came after the swap
    bool NowFile;     // a file stands there, held open by a program, else a folder
    bool NoExchange;  // on a file system that cannot exchange two names: the swap is two moves
  } rows[] = {
      {"restore: looked last", false, false, false},
      {"restore: swap recorded", false, false, false},
      {"restore: swapped", true, false, false},
      {"restore: removal recorded", true, false, false},
      {"restore: swapped", true, false, true},
      {"restore: swap recorded", false, true, false},
      {"restore: swapped", true, true, false},
      {"restore: swap checked", true, true, false},
      {"restore: removal recorded", true, true, false},
      {"restore: swapped", true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Step) + (row.NowFile ? ", over a file" : ", over a folder") +
                 (row.NoExchange ? ", without an exchange of names" : ""));
    TWorker w;
    const std::string parent = w.Home / "p", place = parent + "/F";
    const TVrVersionCreateResponse version = VersionOf(w, place, false);
    ASSERT_TRUE(version.Success) << version.Message;
    SafeRemoveTree(place);
    TProgramThere program;
    if (row.NowFile) {
      File(place, "the person's file\n");
      program.Open = ::open(place.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(program.Open, 0) << Reason();
    } else {
      for (const std::string name : {"d0/a.txt", "d1/c.txt", "top.txt"}) File(place + "/" + name, name);
    }

    const bool noExchange = row.NoExchange;
    const TStepRun killed = RunKilledAt(w, RestoreArguments(w, version.Snapshot.Id), [&](const char* step) {
      if (noExchange) PretendFileSystemLacks(RENAME_EXCHANGE);  // in the run's own process
      return row.Step == std::string(step);
    });
    ASSERT_TRUE(killed.Killed);
    const std::vector<std::string> work = RestoreWorkFolders(parent);
    ASSERT_EQ(work.size(), 1u);
    // Without an exchange, what stood there went to ".previous" first.
    const std::string oldName = row.NoExchange ? ".previous" : "F";
    const std::string old = row.Swapped ? work[0] + "/" + oldName : place;
    if (row.NowFile) {
      program.Write("after the kill");
      if (HasFailure()) return;
    } else {
      ASSERT_TRUE(DirectoryExists(old)) << old;
      EXPECT_EQ(Contents(old).size(), 5u) << "the folder, whole";
      File(old + "/d0/written after.txt", "written after the kill");
    }

    const TVrRestoreResponse next =
        w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
    const std::string& message = next.Results[0].Message;
    EXPECT_EQ(test::ReadTextFile(place), "the version's");
    const std::vector<std::string> left = RestoreWorkFolders(parent);
    if (!row.Swapped) {
      // The folder (the file) still in its place: the next run's own look saw
      // all of it, and all of it went, named.
      EXPECT_EQ(left, std::vector<std::string>{}) << message;
      if (!row.NowFile)
        EXPECT_NE(message.find(" Removed 3 entries of the folder that stood there: d0, d1, top.txt."), std::string::npos)
            << message;
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << message;
    const std::string kept = left[0] + "/" + oldName;
    if (row.NowFile) {
      EXPECT_EQ(test::ReadTextFile(kept), "the person's file\nwritten after the kill\n") << message;
      EXPECT_NE(message.find("it is kept in " + kept + "."), std::string::npos) << message;
      continue;
    }
    EXPECT_EQ(Contents(kept), (std::map<std::string, std::string>{{"d0", "/"},
                                                                 {"d0/written after.txt", "written after the kill"}}))
        << message;
    EXPECT_NE(message.find("d0/written after.txt"), std::string::npos) << message;
    EXPECT_NE(message.find(kept), std::string::npos) << message;
    for (const std::string name : {"d0/a.txt", "d1", "top.txt"})
      EXPECT_NE(message.find(name), std::string::npos) << name << " went unnamed: " << message;
  }
}

// A restore of a file over a folder killed once it recorded the removal of
// the old folder; then a program in the old folder removes a file and makes
// it again with other text of its length, under the number the file system
// gives back and with the old time. The next run's sweep removes what the
// last look saw only while it was born when that look saw it: the new file
// stays and is named, the rest goes.
TEST(RestoreChangedType, AFileMadeAgainInTheOldFolderUnderItsNumberSizeAndTimeStays) {
  TWorker w;
  const std::string parent = w.Home / "p", place = parent + "/F";
  const TVrVersionCreateResponse version = VersionOf(w, place, false);
  ASSERT_TRUE(version.Success) << version.Message;
  SafeRemoveTree(place);
  for (const std::string name : {"d0/a.txt", "top.txt"}) File(place + "/" + name, name);
  const TStepRun killed = RunKilledAt(w, RestoreArguments(w, version.Snapshot.Id),
                                      [](const char* step) { return std::string(step) == "restore: removal recorded"; });
  ASSERT_TRUE(killed.Killed);
  const std::vector<std::string> work = RestoreWorkFolders(parent);
  ASSERT_EQ(work.size(), 1u);
  const std::string top = work[0] + "/F/top.txt";
  // Made again until the file system gives it the old number, as ext4 does
  // at once; where it will not, the record is made to name the new one's
  // number (the rule is the same).
  struct stat old {}, made {};
  ASSERT_EQ(::lstat(top.c_str(), &old), 0);
  for (int attempt = 0; attempt < 1000 && made.st_ino != old.st_ino; ++attempt) {
    ASSERT_EQ(::unlink(top.c_str()), 0);
    File(top, "new one");  // as long as "top.txt"
    ASSERT_EQ(::lstat(top.c_str(), &made), 0);
  }
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, top.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  if (made.st_ino != old.st_ino)
    for (const std::string record : {work[0] + "/.vr-swap", work[0] + "/.vr-removal"}) {
      if (!PathExists(record)) continue;
      std::string text;
      for (const std::string& line : Split(test::ReadTextFile(record), '\n')) {
        std::vector<std::string> words = Split(line, ' ');
        if (StartsWith(line, "seen") && words.size() > 3 && words[3] == std::to_string(old.st_ino))
          words[3] = std::to_string(made.st_ino);
        text += Join(words, " ") + "\n";
      }
      text.pop_back();
      test::WriteTextFile(record, text);
    }

  const TVrRestoreResponse next = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
  const std::string& message = next.Results[0].Message;
  EXPECT_EQ(test::ReadTextFile(place), "the version's");
  const std::vector<std::string> left = RestoreWorkFolders(parent);
  ASSERT_EQ(left.size(), 1u) << message;
  EXPECT_EQ(Contents(left[0] + "/F"), (std::map<std::string, std::string>{{"top.txt", "new one"}})) << message;
  EXPECT_NE(message.find("top.txt"), std::string::npos) << message;
}

namespace {
// A disk of its own at path with room for 64 entries (a tmpfs), unmounted at the end.
struct TSmallDisk {
  std::string Path, Problem;
  explicit TSmallDisk(const std::string& path) : Path(path) {
    if (!ForceDirectories(path) || ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16m,nr_inodes=64,mode=0755") != 0)
      Problem = "cannot mount a tmpfs at " + path + ": " + Reason();
  }
  ~TSmallDisk() {
    if (Problem.empty()) ::umount2(Path.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;
};

// Makes files in folder until its file system has no room for one more
// entry (a full disk); their names.
std::vector<std::string> FillEntries(const std::string& folder) {
  std::vector<std::string> made;
  for (int n = 0;; ++n) {
    const std::string path = folder + "/filler-" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) break;
    ::close(fd);
    made.push_back(path);
  }
  return made;
}
}  // namespace

// The disk fills up (no room for one more entry) once the restored copy has
// taken the place of what stood there, while a program writes into what it
// replaced: a file held open, appended to; a folder restored where it stands
// (a disk of its own), written into; a folder a file is restored over,
// written into. The restore has happened and says so; what it replaced
// cannot be recorded or marked as kept, and stays whole, named, and nothing
// of it is said to have gone, nor is a record of the run's own named; the
// next restore, on a disk with room again, keeps it and names it once more,
// never removing it unread.
TEST(RestoreChangedType, ADiskFullOnceTheCopyTookThePlaceLosesNothingOfWhatItReplaced) {
  const struct {
    const char* Case;
    bool InPlace;
    const char* Step;
    bool OverFolder = false;  // a file restored where a folder stands
  } rows[] = {
      {"a file over a file held open", false, "restore: swap checked"},
      {"a folder over a folder where it stands", true, "restore: placed"},
      {"a file over a folder written into", false, "restore: swap checked", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TSmallDisk small(w.Home / "disk");
    ASSERT_EQ(small.Problem, "");
    const std::string& disk = small.Path;
    const std::string place = row.InPlace ? disk : disk + "/F";
    const TVrVersionCreateResponse version = VersionOf(w, place, row.InPlace);
    ASSERT_TRUE(version.Success) << version.Message;
    TProgramThere program;
    if (row.OverFolder) {
      ASSERT_EQ(::unlink(place.c_str()), 0);
      for (int n = 0; n < 40; ++n) File(place + "/d" + std::to_string(n % 4) + "/" + std::to_string(n) + ".txt", "a");
    } else if (row.InPlace) {
      for (const std::string name : {"d0/a.txt", "top.txt"}) File(place + "/" + name, name);
    } else {
      File(place, "the person's file\n");
      program.Open = ::open(place.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(program.Open, 0) << Reason();
    }

    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    TSteppedRun run(w, arguments, PauseAt({row.Step}));
    ASSERT_EQ(run.Paused(), row.Step);
    const std::vector<std::string> work = RestoreWorkFolders(row.InPlace ? place : disk);
    ASSERT_EQ(work.size(), 1u);
    const std::string old = work[0] + (row.InPlace ? "/.previous" : "/F");
    const std::string filled = disk + "/" + (row.InPlace ? "filled" : "filled here");
    ASSERT_TRUE(ForceDirectories(filled));
    std::vector<std::string> fillers = FillEntries(filled);
    ASSERT_FALSE(fillers.empty());
    std::string written;
    if (row.InPlace || row.OverFolder) {
      // Room for the program's one file, and no more.
      ASSERT_EQ(::unlink(fillers.back().c_str()), 0);
      File(old + "/d0/written.txt", "written meanwhile");
      written = "d0/written.txt";
    } else {
      program.Write("while the disk is full");
    }
    run.Resume();
    ASSERT_EQ(run.Finish().ExitCode, 0);
    std::vector<std::string> statuses = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4]));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(StartsWith(statuses[0], "restored:Restored.")) << statuses[0];
    EXPECT_NE(statuses[0].find("No space left on device"), std::string::npos) << statuses[0];
    EXPECT_NE(statuses[0].find(work[0]), std::string::npos) << statuses[0];
    EXPECT_EQ(statuses[0].find(" Removed "), std::string::npos) << statuses[0];
    for (const std::string record : {"/.vr-swap", "/.vr-removal", "/.vr-kept"})
      EXPECT_EQ(statuses[0].find(record), std::string::npos) << statuses[0];
    const auto oldStands = [&](const std::string& at) {
      if (row.OverFolder) {
        for (int n = 0; n < 40; ++n)
          if (!FileExists(at + "/d" + std::to_string(n % 4) + "/" + std::to_string(n) + ".txt")) return false;
        return FileExists(at + "/d0/written.txt");
      }
      if (row.InPlace) return FileExists(at + "/d0/written.txt") && FileExists(at + "/d0/a.txt");
      return FileExists(at) && test::ReadTextFile(at) == "the person's file\nwritten while the disk is full\n";
    };
    const std::string spent = row.InPlace ? work[0] + "/.vr-spent" : old;
    EXPECT_TRUE(oldStands(spent)) << statuses[0];

    // Room again: the next restore keeps it, and names it.
    SafeRemoveTree(filled);
    const TVrRestoreResponse next =
        w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
    EXPECT_TRUE(oldStands(spent)) << Statuses(next).at(0);
    EXPECT_NE(next.Results[0].Message.find(spent), std::string::npos) << next.Results[0].Message;
    EXPECT_EQ(next.Results[0].Message.find(" went with it now"), std::string::npos) << next.Results[0].Message;
    if (HasFailure()) return;
  }
}

// The disk fills up (no room for one more entry) after the restored copy is
// made and before the run can record the swap: nothing has moved, and the
// restore fails saying why, naming the place and no record of the run's own;
// what stands there is as it was, and no work folder is left.
TEST(RestoreChangedType, ADiskFullBeforeTheSwapLeavesThePlaceAsItWasNamingNoRecord) {
  const struct {
    const char* Case;
    bool VersionIsFolder;
    const char* Step;
  } rows[] = {
      {"a folder over a folder", true, "restore: carried"},
      {"a file over a folder", false, "restore: looked last"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TSmallDisk small(w.Home / "disk");
    ASSERT_EQ(small.Problem, "");
    const std::string& disk = small.Path;
    const std::string place = disk + "/F";
    const TVrVersionCreateResponse version = VersionOf(w, place, row.VersionIsFolder);
    ASSERT_TRUE(version.Success) << version.Message;
    SafeRemoveTree(place);
    for (const std::string name : {"d0/a.txt", "top.txt"}) File(place + "/" + name, name);
    const std::map<std::string, std::string> before = Contents(place);

    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    TSteppedRun run(w, arguments, PauseAt({row.Step}));
    ASSERT_EQ(run.Paused(), row.Step);
    const std::string filled = disk + "/filled";
    ASSERT_TRUE(ForceDirectories(filled));
    ASSERT_FALSE(FillEntries(filled).empty());
    run.Resume();
    ASSERT_EQ(run.Finish().ExitCode, 0);
    EXPECT_EQ(Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4])),
              std::vector<std::string>{"failed:Cannot restore " + place +
                                       ": the restore could not write its record: No space left on device; it was "
                                       "left as it is."});
    EXPECT_EQ(Contents(place), before);
    EXPECT_TRUE(RestoreWorkFolders(disk).empty());
  }
}
