// A folder the person chose to overwrite is merged into: each entry it holds
// is replaced only as it was when they chose, whatever another program does
// there before the task starts, before it reaches the entry, while it copies
// it or after it ended.
#include "tarvon3/tasks/tests/CopyTargetsFixture.h"

#include "base/FileTimes.h"
#include "base/Strings.h"
#include "base/testsupport/LoopDisk.h"
#include "base/testsupport/ReadTurn.h"
#include "tarvon3/workspace/TaskEntryJson.h"

#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test_copies;

namespace {

// What stands at a target, and what another program makes of it.
enum class TKind { Unchanged, File, Link, Fifo, Folder, Missing };

const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::Unchanged: return "unchanged";
    case TKind::File: return "file";
    case TKind::Link: return "link";
    case TKind::Fifo: return "FIFO";
    case TKind::Folder: return "folder";
    default: return "missing";
  }
}

// The entry at path as a person sees it; a FIFO is never opened.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text;
  if (S_ISLNK(st.st_mode)) return ReadLinkText(path, text) ? "link:" + text : "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  return "file:" + test::ReadTextFile(path);
}

// What a stand (first) or a change (second, its text differing) leaves there.
std::string Shown(TKind kind, bool second) {
  switch (kind) {
    case TKind::File: return second ? "file:saved since" : "file:v1";
    case TKind::Link: return second ? "link:elsewhere since" : "link:elsewhere";
    case TKind::Fifo: return "fifo";
    case TKind::Folder: return "folder";
    default: return "missing";
  }
}

// Another program puts kind at path in place of what stands there: a file
// as an editor saves one, a temporary renamed over it.
void MakeAsAnotherProgram(const std::string& path, TKind kind, bool second) {
  const std::string text = Shown(kind, second);
  std::string make;
  switch (kind) {
    case TKind::File:
      make = "if [ -d \"$0\" ] && [ ! -L \"$0\" ]; then rm -rf \"$0\"; fi; printf %s \"$1\" > \"$0.saving\" && mv -fT \"$0.saving\" \"$0\"";
      break;
    case TKind::Link: make = "rm -rf \"$0\" && ln -s \"$1\" \"$0\""; break;
    case TKind::Fifo: make = "rm -rf \"$0\" && mkfifo \"$0\""; break;
    case TKind::Folder: make = "rm -rf \"$0\" && mkdir \"$0\""; break;
    default: make = "rm -rf \"$0\""; break;
  }
  const TProcessResult result = RunProcess("/bin/sh", {"-c", make, path, text.substr(text.find(':') + 1)});
  ASSERT_EQ(result.ExitCode, 0) << result.StdErr;
}

enum class TWhen { BeforeTheStart, BeforeItIsReached, DuringItsCopy, AfterTheEnd };

const char* WhenName(TWhen when) {
  switch (when) {
    case TWhen::BeforeTheStart: return "before the task starts";
    case TWhen::BeforeItIsReached: return "after the start, before the copy reaches it";
    case TWhen::DuringItsCopy: return "during its copy";
    default: return "after the task ended";
  }
}

// Runs the unzip or zip program in folder; its output.
TProcessResult Zip(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder) {
  TProcessOptions options;
  options.WorkingDir = folder;
  return RunProcess(program, arguments, options);
}

}  // namespace

// The family: every pair of what stood in the folder when the person chose
// (a file, a link, a FIFO, a folder, nothing) and what another program made
// of it since (nothing, or a file saved over it, a link, a FIFO, a folder,
// nothing), each at every time it can act, for a copy, a move and a move to
// another file system. Whatever that program left before the copy took the
// name stays as it left it, and the item fails naming it (a move keeps its
// source); what stood unchanged is replaced by the source's; nothing is lost.
TEST_F(CopyTargetsTest, AMergeReplacesOnlyWhatTheFolderHeldAsThePersonChose) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  struct TPair {
    TKind Stood, Becomes;
  };
  std::vector<TPair> pairs;
  for (const TKind stood : {TKind::File, TKind::Link, TKind::Fifo, TKind::Folder, TKind::Missing})
    for (const TKind becomes :
         {TKind::Unchanged, TKind::File, TKind::Link, TKind::Fifo, TKind::Folder, TKind::Missing})
      if (!(stood == TKind::Missing && becomes == TKind::Missing)) pairs.push_back({stood, becomes});
  int n = 0;
  for (const TMoveKind& kind : kMoveKinds)
    for (const TWhen when : {TWhen::BeforeTheStart, TWhen::BeforeItIsReached, TWhen::DuringItsCopy, TWhen::AfterTheEnd}) {
      SCOPED_TRACE(std::string(kind.Case) + ", another program acting " + WhenName(when));
      const std::string src = D("src" + std::to_string(n));
      const std::string dst = kind.Across ? other / ("dst" + std::to_string(n)) : D("dst" + std::to_string(n));
      ++n;
      TStringArray names;
      std::vector<TConflictResolution> answers;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string name = "p" + std::to_string(i);
        names.push_back(name);
        answers.push_back(TConflictResolution::crOverwrite);
        test::WriteTextFile(src + "/" + name + "/doc", "ours");
        test::WriteTextFile(dst + "/" + name + "/keep.txt", "kept");
        if (pairs[i].Stood != TKind::Missing) MakeAsAnotherProgram(dst + "/" + name + "/doc", pairs[i].Stood, false);
      }
      const std::string id = Queue(kind.Move, src, names, dst, answers);
      const auto act = [&](std::size_t i) {
        if (pairs[i].Becomes != TKind::Unchanged) MakeAsAnotherProgram(dst + "/p" + std::to_string(i) + "/doc", pairs[i].Becomes, true);
      };
      std::vector<std::unique_ptr<test::TFirstReadTurn>> turns;
      std::size_t reached = 0;
      std::function<void()> atEach = [&] {
        act(reached++);
        RunOnceAfterTheTargetCheck(atEach);
      };
      if (when == TWhen::BeforeTheStart)
        for (std::size_t i = 0; i < pairs.size(); ++i) act(i);
      if (when == TWhen::BeforeItIsReached) RunOnceAfterTheTargetCheck(atEach);
      if (when == TWhen::DuringItsCopy)
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          turns.push_back(std::make_unique<test::TFirstReadTurn>(src + "/p" + std::to_string(i) + "/doc", [&act, i] { act(i); }));
          ASSERT_EQ(turns.back()->Problem(), "");
        }
      const TTaskEntry task = RunToEnd(id);
      RunOnceAfterTheTargetCheck(nullptr);
      std::size_t failed = 0;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const TPair& pair = pairs[i];
        SCOPED_TRACE(std::string("stood: ") + KindName(pair.Stood) + ", becomes: " + KindName(pair.Becomes));
        const bool acted = pair.Becomes != TKind::Unchanged &&
                           (when == TWhen::BeforeTheStart || when == TWhen::BeforeItIsReached ||
                            (when == TWhen::DuringItsCopy && turns[i]->Came()));
        std::string expected = "file:ours";
        bool fails = false;
        if (!acted) {
          // What stood when the person chose goes; a folder cannot be replaced by a file.
          fails = pair.Stood == TKind::Folder;
          if (fails) expected = "folder";
        } else if (pair.Becomes == TKind::Missing) {
          // Deleted before the copy began there: the name was free. While
          // the copy ran: the copy does not take it in place of nothing.
          fails = when == TWhen::DuringItsCopy;
          if (fails) expected = "missing";
        } else {
          fails = true;
          expected = Shown(pair.Becomes, true);
        }
        failed += fails;
        const std::string item = "/p" + std::to_string(i);
        if (when == TWhen::AfterTheEnd) act(i);
        if (when == TWhen::AfterTheEnd && pair.Becomes != TKind::Unchanged) expected = Shown(pair.Becomes, true);
        EXPECT_EQ(Describe(dst + item + "/doc"), expected);
        EXPECT_EQ(Describe(dst + item + "/keep.txt"), "file:kept");
        EXPECT_EQ(Describe(src + item + "/doc"), kind.Move && !fails ? "missing" : "file:ours") << "a move keeps its source";
      }
      EXPECT_EQ(task.Status, failed > 0 ? TTaskStatus::tsFailed : TTaskStatus::tsCompleted);
      if (failed > 0) {
        EXPECT_TRUE(StartsWith(task.LastError, std::to_string(failed) + " of " + std::to_string(pairs.size()) + " items failed"))
            << task.LastError;
      }
      // By name only: a FIFO is never opened.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dst))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

// doc.txt "v1" in the folder T the person chose to overwrite; an editor
// saves "v2" over it (a temporary renamed over it) before the copy reaches
// it: the save stays and is named. So does a file that appeared in a folder
// chosen since, and a file saved where the copied folder holds a link.
TEST_F(CopyTargetsTest, AFileSavedInTheFolderAfterThePersonChoseIsKeptAndNamed) {
  test::WriteTextFile(D("src/T/doc.txt"), "source");
  test::WriteTextFile(D("src/T/other.txt"), "source other");
  test::WriteTextFile(D("dst/T/doc.txt"), "v1");
  test::WriteTextFile(D("dst/T/other.txt"), "old other");
  ForceDirectories(D("src/L"));
  ASSERT_EQ(::symlink("a", D("src/L/link").c_str()), 0);
  test::WriteTextFile(D("dst/L/link"), "v1");
  test::WriteTextFile(D("src/N/new.txt"), "source");
  ForceDirectories(D("dst/N"));
  const std::string id = Queue(false, D("src"), {"T", "L", "N"}, D("dst"),
                               {TConflictResolution::crOverwrite, TConflictResolution::crOverwrite,
                                TConflictResolution::crOverwrite});
  MakeAsAnotherProgram(D("dst/T/doc.txt"), TKind::File, true);
  MakeAsAnotherProgram(D("dst/L/link"), TKind::File, true);
  MakeAsAnotherProgram(D("dst/N/new.txt"), TKind::File, true);
  const TTaskEntry task = RunToEnd(id);
  EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
  EXPECT_NE(task.LastError.find("\"doc.txt\" changed after you chose to overwrite it; it was left as it is: " + D("dst/T/doc.txt")),
            std::string::npos)
      << task.LastError;
  EXPECT_NE(task.LastError.find("\"link\" changed after you chose to overwrite it; it was left as it is: " + D("dst/L/link")),
            std::string::npos)
      << task.LastError;
  EXPECT_NE(task.LastError.find("\"new.txt\" changed after you chose to overwrite it; it was left as it is: " + D("dst/N/new.txt")),
            std::string::npos)
      << task.LastError;
  EXPECT_EQ(Describe(D("dst/T/doc.txt")), "file:saved since");
  EXPECT_EQ(Describe(D("dst/L/link")), "file:saved since");
  EXPECT_EQ(Describe(D("dst/N/new.txt")), "file:saved since");
}

// The same family into a ZIP: a folder entry merged into, whose entry
// another program (zip) rewrites or deletes, or adds where none was, at
// each time. An entry holds no time of its own change: once the archive
// changed after the person chose, the merge leaves the folder's entries as
// they are and fails naming the folder; untouched, it replaces them.
TEST_F(CopyTargetsTest, AMergeIntoAZipFolderReplacesOnlyWhatItHeldAsThePersonChose) {
  const struct {
    TKind Stood, Becomes;
  } pairs[] = {{TKind::File, TKind::Unchanged}, {TKind::File, TKind::File}, {TKind::File, TKind::Missing},
               {TKind::Missing, TKind::Unchanged}, {TKind::Missing, TKind::File}};
  int n = 0;
  for (const auto& pair : pairs)
    for (const TWhen when : {TWhen::BeforeTheStart, TWhen::BeforeItIsReached, TWhen::DuringItsCopy, TWhen::AfterTheEnd}) {
      SCOPED_TRACE(std::string("stood: ") + KindName(pair.Stood) + ", becomes: " + KindName(pair.Becomes) +
                   ", another program acting " + WhenName(when));
      const std::string k = std::to_string(n++);
      const std::string src = D("zsrc" + k), staging = D("zstage" + k), zip = D("z" + k + ".zip");
      test::WriteTextFile(src + "/p/doc", "ours");
      test::WriteTextFile(staging + "/p/keep.txt", "kept");
      if (pair.Stood == TKind::File) test::WriteTextFile(staging + "/p/doc", "v1");
      ASSERT_EQ(Zip("zip", {"-qr", zip, "p"}, staging).ExitCode, 0);
      const std::string id = Queue(false, src, {"p"}, zip + "::zip::");
      const auto act = [&] {
        if (pair.Becomes == TKind::File) {
          test::WriteTextFile(staging + "/p/doc", "saved since");
          ASSERT_EQ(Zip("zip", {"-q", zip, "p/doc"}, staging).ExitCode, 0);
        } else if (pair.Becomes == TKind::Missing) {
          ASSERT_EQ(Zip("zip", {"-qd", zip, "p/doc"}, staging).ExitCode, 0);
        }
      };
      std::optional<test::TFirstReadTurn> turn;
      if (when == TWhen::BeforeTheStart) act();
      if (when == TWhen::BeforeItIsReached) RunOnceAfterTheTargetCheck(act);
      if (when == TWhen::DuringItsCopy) {
        turn.emplace(src + "/p/doc", act);
        ASSERT_EQ(turn->Problem(), "");
      }
      const TTaskEntry task = RunToEnd(id);
      RunOnceAfterTheTargetCheck(nullptr);
      const bool acted = pair.Becomes != TKind::Unchanged &&
                         (when == TWhen::BeforeTheStart || when == TWhen::BeforeItIsReached || (turn && turn->Came()));
      const std::string written = pair.Becomes == TKind::File ? "saved since" : "(none)";
      std::string expected = acted ? written : "ours";
      EXPECT_EQ(task.Status, acted ? TTaskStatus::tsFailed : TTaskStatus::tsCompleted) << task.LastError;
      if (acted && when != TWhen::DuringItsCopy)
        EXPECT_EQ(task.LastError, "\"p\" changed after you chose to overwrite it; it was left as it is: \"p\" in " + zip);
      if (when == TWhen::AfterTheEnd) {
        act();
        if (pair.Becomes != TKind::Unchanged) expected = written;
      }
      const TProcessResult doc = Zip("unzip", {"-p", zip, "p/doc"}, FDir.Path());
      EXPECT_EQ(doc.ExitCode == 0 ? doc.StdOut : "(none)", expected);
      EXPECT_EQ(Zip("unzip", {"-p", zip, "p/keep.txt"}, FDir.Path()).StdOut, "kept");
    }
}

// Seams of the moment kept with the task: it is stored with the task and
// read back, so a run after a restart (or in the window that takes the
// workspace over) compares with the moment the person chose, and the
// killed run's own copies are its own; a task stored before the moment was
// kept replaces nothing in the folder; a target on a disk that keeps whole
// seconds tells a save after the choice from what stood before it.
TEST_F(CopyTargetsTest, TheMomentThePersonChoseOutlivesARestartAndHoldsOnEveryDisk) {
  test::WriteTextFile(D("src/T/a.txt"), "ours a");
  test::WriteTextFile(D("src/T/b.txt"), "ours b");
  test::WriteTextFile(D("dst/T/a.txt"), "v1");
  test::WriteTextFile(D("dst/T/b.txt"), "v1");
  const std::string id = Queue(false, D("src"), {"T"}, D("dst"), {TConflictResolution::crOverwrite});
  TTaskEntry stored = FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))];
  ASSERT_NE(stored.ChosenAtNs, 0);
  stored.Status = TTaskStatus::tsRunning;
  // The killed run had copied a.txt; b.txt was saved over after the choice.
  const TTaskEntry read = ReadTaskEntry(WriteTaskEntry(stored));
  EXPECT_EQ(read.ChosenAtNs, stored.ChosenAtNs);
  ASSERT_EQ(::unlink(D("dst/T/a.txt").c_str()), 0);
  SafeCopyFile(D("src/T/a.txt"), D("dst/T/a.txt"));
  MakeAsAnotherProgram(D("dst/T/b.txt"), TKind::File, true);
  TTaskEntry recovered = RecoverLoadedTasks({read}).at(0);
  recovered.Id = "recovered";
  FWorkspace.Tasks.push_back(recovered);
  TTaskEntry after = RunToEnd("recovered");
  EXPECT_EQ(after.Status, TTaskStatus::tsFailed);
  EXPECT_NE(after.LastError.find("\"b.txt\" changed after you chose"), std::string::npos) << after.LastError;
  EXPECT_EQ(Describe(D("dst/T/a.txt")), "file:ours a");
  EXPECT_EQ(Describe(D("dst/T/b.txt")), "file:saved since");

  // Stored before the moment was kept: nothing inside is replaced.
  Json old = WriteTaskEntry(stored);
  old.erase("chosenAtNs");
  TTaskEntry before = RecoverLoadedTasks({ReadTaskEntry(old)}).at(0);
  EXPECT_EQ(before.ChosenAtNs, 0);
  test::WriteTextFile(D("dst2/T/a.txt"), "v1");
  before.Id = "old";
  before.ResolvedTargetPaths = {D("dst2/T")};
  before.TargetPath = D("dst2");
  before.OverwriteTargets = {LocalItemIdentity(D("dst2/T"))};
  FWorkspace.Tasks.push_back(before);
  after = RunToEnd("old");
  EXPECT_EQ(after.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(Describe(D("dst2/T/a.txt")), "file:v1");

  // A disk that keeps whole seconds: what stood a second before the choice
  // goes, a save after it in the same second stays.
  test::TLoopDisk disk("ext4-128");
  ASSERT_EQ(disk.Problem(), "");
  test::WriteTextFile(D("src/U/b.txt"), "ours b");
  test::WriteTextFile(disk / "T/a.txt", "v1");
  test::WriteTextFile(disk / "U/b.txt", "v1");
  const std::int64_t written = ChangeMomentNow();
  ASSERT_TRUE(test::WaitUntil([&] { return ChangeMomentNow() / 1'000'000'000 > written / 1'000'000'000; }));
  const std::string onDisk = Queue(false, D("src"), {"T", "U"}, disk.Path(),
                                   {TConflictResolution::crOverwrite, TConflictResolution::crOverwrite});
  MakeAsAnotherProgram(disk / "U/b.txt", TKind::File, true);
  after = RunToEnd(onDisk);
  EXPECT_EQ(after.Status, TTaskStatus::tsFailed) << after.LastError;
  EXPECT_EQ(Describe(disk / "T/a.txt"), "file:ours a");
  EXPECT_EQ(Describe(disk / "U/b.txt"), "file:saved since");
}

// A move carries a file of several names as one file of several names: the
// first name it meets is copied, the others are made links to that copy. A
// later name that stands in the folder merged into is replaced only as it
// stood when the person chose, as the first one is: saved over by another
// program since, it stays and is named, and the move keeps its source.
// Within one file system and to another one.
TEST_F(CopyTargetsTest, AMergedMoveLinksAFileOfSeveralNamesOnlyOverWhatStoodUnchanged) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "to another file system" : "within one file system");
    const std::string k = across ? "1" : "0";
    const std::string src = D("src" + k), dst = across ? other / "dst" : D("dst" + k);
    test::WriteTextFile(src + "/T/a.txt", "ours");
    ASSERT_EQ(::link((src + "/T/a.txt").c_str(), (src + "/T/b.txt").c_str()), 0);
    // The name the walk meets second, as the folder lists them.
    std::string second;
    for (const auto& entry : std::filesystem::directory_iterator(src + "/T")) second = entry.path().filename().string();
    for (const char* name : {"a.txt", "b.txt"}) test::WriteTextFile(dst + "/T/" + name, "v1");
    const std::string id = Queue(true, src, {"T"}, dst, {TConflictResolution::crOverwrite});
    MakeAsAnotherProgram(dst + "/T/" + second, TKind::File, true);
    const TTaskEntry task = RunToEnd(id);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_NE(task.LastError.find("\"" + second + "\" changed after you chose to overwrite it; it was left as it is: " +
                                  dst + "/T/" + second),
              std::string::npos)
        << task.LastError;
    EXPECT_EQ(Describe(dst + "/T/" + second), "file:saved since");
    EXPECT_EQ(Describe(src + "/T/" + second), "file:ours") << "a move keeps its source";
  }
}

// Another program saves two files and replaces a link in the folder T the
// person chose to overwrite, after the choice. A copy leaves those three as
// they are and goes on with everything else of T, then fails naming all
// three: what the person reads is what was not copied. A move fails at the
// first of them with nothing of T moved, its source whole.
TEST_F(CopyTargetsTest, AMergePastFilesChangedSinceTheChoiceCopiesTheRestAndNamesEachOne) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const std::string src = D(move ? "msrc" : "csrc"), dst = D(move ? "mdst" : "cdst");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i));
    for (const std::string& name : names) {
      test::WriteTextFile(src + "/T/" + name, "ours");
      test::WriteTextFile(dst + "/T/" + name, "v1");
    }
    test::WriteTextFile(src + "/T/sub/z", "ours");
    ASSERT_EQ(::symlink("ours", (src + "/T/link").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (dst + "/T/link").c_str()), 0);
    const std::string id = Queue(move, src, {"T"}, dst, {TConflictResolution::crOverwrite});
    const std::vector<std::string> saved = {"f5", "f31"};
    for (const std::string& name : saved) MakeAsAnotherProgram(dst + "/T/" + name, TKind::File, true);
    MakeAsAnotherProgram(dst + "/T/link", TKind::Link, true);
    const TTaskEntry task = RunToEnd(id);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    for (const std::string& name : names) {
      const bool left = std::find(saved.begin(), saved.end(), name) != saved.end();
      EXPECT_EQ(Describe(dst + "/T/" + name), left ? "file:saved since" : move ? "file:v1" : "file:ours") << name;
      EXPECT_EQ(Describe(src + "/T/" + name), "file:ours") << name;
    }
    EXPECT_EQ(Describe(dst + "/T/link"), "link:elsewhere since");
    EXPECT_EQ(Describe(dst + "/T/sub/z"), move ? "missing" : "file:ours");
    if (move) {
      EXPECT_NE(task.LastError.find("changed after you chose to overwrite it; it was left as it is: " + dst + "/T/"),
                std::string::npos)
          << task.LastError;
      continue;
    }
    EXPECT_NE(task.LastError.find(" and 2 more items changed after you chose to overwrite them; they were left as they are: "),
              std::string::npos)
        << task.LastError;
    for (const std::string& name : {std::string("f5"), std::string("f31"), std::string("link")})
      EXPECT_NE(task.LastError.find(dst + "/T/" + name), std::string::npos) << task.LastError;
  }
}
