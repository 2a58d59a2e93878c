// Copies into and out of ZIP archives planned as F5 plans them and run by the
// task queue, on real files and real archives: what names, links and other
// writers can do to the entries.
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/tests/ZipTestArchives.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Every entry of an archive, read by its stored bytes: name -> content (a
// link's text).
std::map<std::string, std::string> Entries(const std::string& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string data;
    if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      char buffer[4096];
      for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
      zip_fclose(file);
    }
    entries[name ? name : ""] = data;
  }
  zip_discard(archive);
  return entries;
}

// Archives with exactly the names given, as a foreign or hostile one is made.
void WriteArchive(const std::string& path, const std::vector<std::tuple<std::string, std::string, mode_t>>& entries) {
  ziptest::WriteUnixArchive(path, entries);
}

std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class TNoQuestions : public IFileOperationPrompter {
public:
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string& message, bool, bool,
                                                  bool&) override {
    ADD_FAILURE() << "an archive target asked: " << message;
    return TConflictResolution::crCancel;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

class ZipTargetsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestCoreApplication();
    FWorkspace.MaxParallelTasks = 2;
    ForceDirectories(D("tmp"));
  }
  void TearDown() override {
    FQueue.CancelAllTasks();
    PumpUntil([this] { return FQueue.ActiveWorkerCount() == 0; });
  }

  // Plans the copy of the entries (local names in folder, or full paths when
  // folder is empty) into target as F5 does, and queues it.
  std::string Queue(const std::string& folder, const TStringArray& names, const std::string& target) {
    TFileEntryArray entries;
    for (const std::string& name : names) {
      if (!folder.empty()) {
        entries.push_back(LocalFileEntry(folder, name));
        continue;
      }
      TFileEntry entry;
      entry.Id = entry.FullPath = name;
      entries.push_back(entry);
    }
    const TFileOperationPlan plan = PlanCopyOrMove(false, entries, target, FNoQuestions, {});
    return FQueue.EnqueueFileOperation(TTaskKind::tkCopy, plan.Items, target, "Copy", plan.ResolvedTargetPaths,
                                       plan.ConflictChoices, plan.OverwriteTargets, plan.ChosenAtNs);
  }
  TTaskEntry RunToEnd(const std::string& id) {
    FQueue.PumpQueue();
    EXPECT_TRUE(PumpUntil(
        [&] {
          FQueue.PumpQueue();
          const TTaskStatus s = FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))].Status;
          return (s == TTaskStatus::tsCompleted || s == TTaskStatus::tsFailed || s == TTaskStatus::tsCancelled) &&
                 !FQueue.IsTaskActive(id);
        }));
    return FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))];
  }
  std::string D(const std::string& name) const { return FDir / name; }
  std::string Z(const std::string& zip, const std::string& inner) const { return D(zip) + "::zip::" + inner; }

  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", FDir / "tmp"}}};
  TWorkspaceState FWorkspace;
  TTaskQueueController FQueue{FWorkspace};
  TNoQuestions FNoQuestions;
};

}  // namespace

// Every hard name goes into an archive and comes out again byte for byte,
// beside the entry whose name it would become if it were trimmed; a name
// holding "\" (which an archive reads as a folder separator) is refused by
// name before anything changes, so it never lands on "back/slash.txt".
TEST_F(ZipTargetsTest, HardNamesGoInAndComeOutByteForByte) {
  const std::vector<std::string> names = {"trail ",   "   ", " lead", "line\nbreak", "{a,b}", "[1-2]", "*", "?",
                                          "bad\xe9", std::string(255, 'n'), "-rf"};
  WriteArchive(D("z.zip"), {{"trail", "twin", 0100644}, {"lead", "twin", 0100644}, {"ab", "twin", 0100644},
                            {"1", "twin", 0100644}, {"back/slash.txt", "other", 0100644}});
  for (const std::string& name : names) test::WriteTextFile(D("src/") + name, "bytes of " + name);
  const TTaskEntry in = RunToEnd(Queue(D("src"), names, Z("z.zip", "")));
  ASSERT_EQ(in.Status, TTaskStatus::tsCompleted) << in.LastError << in.DetailText;
  std::map<std::string, std::string> stored = Entries(D("z.zip"));
  for (const std::string& name : names) EXPECT_EQ(stored[name], "bytes of " + name) << "[" << name << "]";
  for (const char* twin : {"trail", "lead", "ab", "1"}) EXPECT_EQ(stored[twin], "twin") << twin;
  EXPECT_FALSE(PathExists(D(".z.zip.tarvon-update")));  // an update's marker goes with it

  TStringArray entries;
  for (const std::string& name : names) entries.push_back(Z("z.zip", name));
  ForceDirectories(D("out"));
  const TTaskEntry out = RunToEnd(Queue("", entries, D("out")));
  ASSERT_EQ(out.Status, TTaskStatus::tsCompleted) << out.LastError << out.DetailText;
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(name + "=bytes of " + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::LocalTreeListing(D("out")), expected);

  // Packed into a new archive, each name is stored as it is.
  TStringArray sources;
  for (const std::string& name : names) sources.push_back(D("src/") + name);
  const TTaskEntry packed = RunToEnd(FQueue.EnqueueArchiveCreation(sources, D("new.zip"), "Pack"));
  ASSERT_EQ(packed.Status, TTaskStatus::tsCompleted) << packed.LastError;
  stored = Entries(D("new.zip"));
  EXPECT_EQ(stored.size(), names.size());
  for (const std::string& name : names) EXPECT_EQ(stored[name], "bytes of " + name) << "[" << name << "]";

  // "\": refused when planned, when queued without a plan, and when found
  // inside a folder; the archive stays as it was.
  test::WriteTextFile(D("bs/back\\slash.txt"), "mine");
  test::WriteTextFile(D("tree/back\\slash.txt"), "mine");
  const auto before = Entries(D("z.zip"));
  TFileEntryArray one{LocalFileEntry(D("bs"), "back\\slash.txt")};
  try {
    PlanCopyOrMove(false, one, Z("z.zip", ""), FNoQuestions, {});
    ADD_FAILURE() << "planned";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"back\\slash.txt\" cannot be stored in a ZIP archive"), std::string::npos)
        << e.what();
  }
  for (const std::string& item : {D("bs/back\\slash.txt"), D("tree")}) {
    const std::string id = FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {item}, Z("z.zip", ""), "Copy");
    const TTaskEntry refused = RunToEnd(id);
    EXPECT_EQ(refused.Status, TTaskStatus::tsFailed) << item;
    EXPECT_NE(refused.LastError.find("back\\slash.txt"), std::string::npos) << refused.LastError;
  }
  EXPECT_EQ(Entries(D("z.zip")), before);
  EXPECT_NE(MessageOf([&] { CreateZipFromPaths({D("tree")}, D("packed.zip")); }).find("back\\slash.txt"),
            std::string::npos);
  EXPECT_NE(MessageOf([&] { CreateZipFromPaths({D("bs/back\\slash.txt")}, D("packed.zip")); }).find("back\\slash.txt"),
            std::string::npos);
  EXPECT_FALSE(PathExists(D("packed.zip")));
}

// The archive a target names through a link gets the entry, and the link
// stays a link, whatever the link's shape; one that leads nowhere is refused
// by name and nothing is made. A link swapped in for the archive after the
// task was planned is written through in the same way, never replaced.
TEST_F(ZipTargetsTest, AnArchiveBehindALinkGetsTheEntryAndTheLinkStays) {
  test::WriteTextFile(D("a.txt"), "new");
  ForceDirectories(D("real"));
  const struct {
    const char* Link;  // the name the target uses
    const char* Text;  // its link text ("" for the folder link row)
    const char* Real;  // the archive that must get the entry ("" when refused)
  } rows[] = {
      {"abs.zip", "", "real/abs-target.zip"},  // absolute text, filled below
      {"rel.zip", "real/rel-target.zip", "real/rel-target.zip"},
      {"chain.zip", "rel.zip", "real/rel-target.zip"},
      {"via/in-folder.zip", "", "real/in-folder.zip"},  // a link to the folder on the way
      {"dangling.zip", "real/none.zip", ""},
      {"loop.zip", "loop.zip", ""},
  };
  ASSERT_EQ(::symlink(D("real/abs-target.zip").c_str(), D("abs.zip").c_str()), 0);
  ASSERT_EQ(::symlink("real", D("via").c_str()), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Link);
    if (*row.Real) WriteArchive(D(row.Real), {{"keep.txt", "keep", 0100644}});
    if (*row.Text) {
      ASSERT_EQ(::symlink(row.Text, D(row.Link).c_str()), 0);
    }
    const TTaskEntry task = RunToEnd(Queue(FDir.Path(), {"a.txt"}, Z(row.Link, "")));
    if (*row.Real) {
      EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
      EXPECT_EQ(Entries(D(row.Real)), (std::map<std::string, std::string>{{"a.txt", "new"}, {"keep.txt", "keep"}}));
      WriteArchive(D(row.Real), {{"keep.txt", "keep", 0100644}});
    } else {
      EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
      EXPECT_NE(task.LastError.find(D(row.Link)), std::string::npos) << task.LastError;
      EXPECT_FALSE(PathExists(D("real/none.zip")));
    }
    if (*row.Text) {
      EXPECT_TRUE(IsLink(D(row.Link)));
    }
  }
  EXPECT_TRUE(IsLink(D("via")));

  // Swapped in between planning and the run.
  WriteArchive(D("swap.zip"), {{"keep.txt", "mine", 0100644}});
  WriteArchive(D("real/other.zip"), {{"keep.txt", "other", 0100644}});
  const std::string id = Queue(FDir.Path(), {"a.txt"}, Z("swap.zip", ""));
  ASSERT_EQ(::rename(D("swap.zip").c_str(), D("swap-away.zip").c_str()), 0);
  ASSERT_EQ(::symlink("real/other.zip", D("swap.zip").c_str()), 0);
  const TTaskEntry swapped = RunToEnd(id);
  EXPECT_EQ(swapped.Status, TTaskStatus::tsCompleted) << swapped.LastError;
  EXPECT_TRUE(IsLink(D("swap.zip")));
  EXPECT_EQ(Entries(D("real/other.zip")), (std::map<std::string, std::string>{{"a.txt", "new"}, {"keep.txt", "other"}}));

  // An edited entry written back through the link.
  test::WriteTextFile(D("edited.txt"), "edited");
  ASSERT_TRUE(ReplaceArchiveEntryFromFile(Z("rel.zip", "a.txt"), D("edited.txt")));
  EXPECT_TRUE(IsLink(D("rel.zip")));
  EXPECT_EQ(Entries(D("real/rel-target.zip"))["a.txt"], "edited");

  // Packing onto a link writes the archive it names.
  ASSERT_TRUE(CreateZipFromPaths({D("a.txt")}, D("rel.zip"), LocalItemIdentity(D("real/rel-target.zip"))));
  EXPECT_TRUE(IsLink(D("rel.zip")));
  EXPECT_EQ(Entries(D("real/rel-target.zip")), (std::map<std::string, std::string>{{"a.txt", "new"}}));
}

// A typed location whose inner part leads out of the archive ("..", a
// leading "/") is refused where it is parsed and again by the writer; the
// archive keeps exactly what it held.
TEST_F(ZipTargetsTest, LocationsLeadingOutOfTheArchiveAreRefused) {
  test::WriteTextFile(D("src/a.txt"), "a");
  WriteArchive(D("pack.zip"), {{"inner/keep.txt", "keep", 0100644}});
  const auto before = Entries(D("pack.zip"));
  for (const char* inner : {"inner/../../evil", "/abs", "..\\x", "inner/..", "C:/evil", "c:\\evil", "./D:", "c:x", "E:dir/x"}) {
    SCOPED_TRACE(inner);
    TFileEntryArray one{LocalFileEntry(D("src"), "a.txt")};
    EXPECT_NE(MessageOf([&] { PlanCopyOrMove(false, one, Z("pack.zip", inner), FNoQuestions, {}); })
                  .find("leads out of the archive"),
              std::string::npos);
    const TTaskEntry task =
        RunToEnd(FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {D("src/a.txt")}, Z("pack.zip", inner), "Copy"));
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_NE(task.LastError.find("leads out of the archive"), std::string::npos) << task.LastError;
    EXPECT_EQ(Entries(D("pack.zip")), before);
  }
  for (const char* name : {"a/../../b", "../b", "/b"}) {
    EXPECT_NE(MessageOf([&] { AddPathToArchive(D("src/a.txt"), D("pack.zip"), name); }).find("leads out of the archive"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(Entries(D("pack.zip")), before);
  // "." and empty segments of a typed location name no entry of their own.
  const TTaskEntry dotted =
      RunToEnd(FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {D("src/a.txt")}, Z("pack.zip", "./inner/.//sub"), "Copy"));
  ASSERT_EQ(dotted.Status, TTaskStatus::tsCompleted) << dotted.LastError;
  EXPECT_EQ(Entries(D("pack.zip")), (std::map<std::string, std::string>{{"inner/keep.txt", "keep"}, {"inner/sub/a.txt", "a"}}));
}

// An entry that was not in the archive when the copy was planned and is
// there when it runs was written by someone else: the copy fails naming it
// and leaves it. One that was there when planned is replaced, and a run
// killed after its commit finds its own copy and goes on.
TEST_F(ZipTargetsTest, AnEntryThatAppearedAfterPlanningIsLeftAsItIs) {
  test::WriteTextFile(D("src/x.txt"), "mine");
  test::WriteTextFile(D("src/tree/t.txt"), "tree");
  test::WriteTextFile(D("other/x.txt"), "theirs");
  test::WriteTextFile(D("other/tree/o.txt"), "theirs");
  WriteArchive(D("z.zip"), {{"keep.txt", "keep", 0100644}});
  const std::string file = Queue(D("src"), {"x.txt"}, Z("z.zip", ""));
  const std::string folder = Queue(D("src"), {"tree"}, Z("z.zip", ""));
  AddPathToArchive(D("other/x.txt"), D("z.zip"), "X.TXT");  // another writer, another letter case
  AddPathToArchive(D("other/tree"), D("z.zip"), "tree");
  for (const std::string& id : {file, folder}) {
    const TTaskEntry task = RunToEnd(id);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_NE(task.LastError.find("appeared in the target folder after the task was queued"), std::string::npos)
        << task.LastError;
    // The entry is named as a person knows it, not by the "::zip::" text.
    EXPECT_NE(task.LastError.find(": \"" + std::string(id == file ? "x.txt" : "tree") + "\" in " + D("z.zip")),
              std::string::npos)
        << task.LastError;
    EXPECT_EQ(task.LastError.find("::zip::"), std::string::npos) << task.LastError;
  }
  EXPECT_EQ(Entries(D("z.zip")), (std::map<std::string, std::string>{
                                     {"X.TXT", "theirs"}, {"keep.txt", "keep"}, {"tree/", ""}, {"tree/o.txt", "theirs"}}));

  // There when planned: replaced.
  const TTaskEntry replaced = RunToEnd(Queue(D("src"), {"x.txt"}, Z("z.zip", "")));
  EXPECT_EQ(replaced.Status, TTaskStatus::tsCompleted) << replaced.LastError;
  EXPECT_EQ(Entries(D("z.zip"))["X.TXT"], "mine");

  // A recovered run whose commit had landed before the kill.
  WriteArchive(D("k.zip"), {{"keep.txt", "keep", 0100644}});
  TFileEntryArray entries{LocalFileEntry(D("src"), "x.txt"), LocalFileEntry(D("src"), "tree")};
  const TFileOperationPlan plan = PlanCopyOrMove(false, entries, Z("k.zip", ""), FNoQuestions, {});
  AddPathToArchive(D("src/x.txt"), D("k.zip"), "x.txt");
  AddPathToArchive(D("src/tree"), D("k.zip"), "tree");
  TTaskEntry recovered;
  recovered.Id = "recovered";
  recovered.Kind = TTaskKind::tkCopy;
  recovered.ItemPaths = plan.Items;
  recovered.TargetPath = Z("k.zip", "");
  recovered.ConflictChoices = plan.ConflictChoices;
  recovered.TotalItems = 2;
  recovered.Recovered = true;
  FWorkspace.Tasks.push_back(recovered);
  const TTaskEntry again = RunToEnd("recovered");
  EXPECT_EQ(again.Status, TTaskStatus::tsCompleted) << again.LastError;
}

// The entry a copy into an archive is to replace is kept with the task (its
// size and CRC): another writer's change to it after the copy was queued is
// left as it is and the item fails by name; an entry left alone is
// replaced. A task stored before such entries were kept cannot tell the
// entry the person saw from another writer's: it replaces neither.
TEST_F(ZipTargetsTest, AnEntryChangedAfterTheCopyWasQueuedIsLeftAsItIs) {
  test::WriteTextFile(D("src/x.txt"), "mine");
  test::WriteTextFile(D("other/x.txt"), "theirs");
  const struct {
    const char* Case;
    bool Changed, StoredBefore;
  } rows[] = {{"left alone", false, false},
              {"changed", true, false},
              {"left alone, stored before", false, true},
              {"changed, stored before", true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    WriteArchive(D("z.zip"), {{"x.txt", "old", 0100644}});
    const std::string id = Queue(D("src"), {"x.txt"}, Z("z.zip", ""));
    TTaskEntry& queued = FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))];
    ASSERT_EQ(queued.OverwriteTargets.size(), 1u);
    EXPECT_EQ(queued.OverwriteTargets[0].Size, 3);  // "old"
    if (row.StoredBefore) queued.OverwriteTargets.clear();
    if (row.Changed) AddPathToArchive(D("other/x.txt"), D("z.zip"), "x.txt");
    const TTaskEntry task = RunToEnd(id);
    if (!row.Changed && !row.StoredBefore) {
      EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
      EXPECT_EQ(Entries(D("z.zip")), (std::map<std::string, std::string>{{"x.txt", "mine"}}));
      continue;
    }
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(task.LastError,
              row.StoredBefore ? "An item named \"x.txt\" appeared in the target folder after the task was queued and was "
                                 "left as it is: \"x.txt\" in " + D("z.zip")
                               : "\"x.txt\" changed after you chose to overwrite it; it was left as it is: \"x.txt\" in " +
                                     D("z.zip"));
    EXPECT_EQ(Entries(D("z.zip")), (std::map<std::string, std::string>{{"x.txt", row.Changed ? "theirs" : "old"}}));
  }
}

// An entry copied out to a local folder is renamed into place from its
// staging beside the target: it needs its own size there once. A failure
// names the archive's entry, never the staging folder, and leaves nothing.
TEST_F(ZipTargetsTest, AnEntryCopiedOutNeedsItsSizeOnceAndFailuresNameTheEntry) {
  test::TOtherFileSystemDir small(FDir.Path(), 640 * 1024);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  std::mt19937 random(7);
  std::string fits(400 * 1024, '\0'), big(800 * 1024, '\0');
  for (char& c : fits) c = static_cast<char>(random());
  for (char& c : big) c = static_cast<char>(random());
  WriteArchive(D("a.zip"), {{"top/fits", fits, 0100644}, {"top/dl", big, 0100644}});
  const TTaskEntry ok = RunToEnd(Queue("", {Z("a.zip", "top/fits")}, small.Path()));
  EXPECT_EQ(ok.Status, TTaskStatus::tsCompleted) << ok.LastError;
  EXPECT_EQ(test::ReadTextFile(small / "fits"), fits);
  ::unlink((small / "fits").c_str());

  const TTaskEntry full = RunToEnd(Queue("", {Z("a.zip", "top/dl")}, small.Path()));
  EXPECT_EQ(full.Status, TTaskStatus::tsFailed);
  EXPECT_NE(full.LastError.find("Cannot write \"top/dl\" in " + D("a.zip") + ": "), std::string::npos) << full.LastError;
  EXPECT_EQ(full.LastError.find("::zip::"), std::string::npos) << full.LastError;
  EXPECT_NE(full.LastError.find("No space left on device"), std::string::npos) << full.LastError;
  EXPECT_EQ(full.LastError.find(kArchiveStagePrefix), std::string::npos) << full.LastError;
  EXPECT_TRUE(test::LocalTreeListing(small.Path()).empty());
}

// A pack onto a disk that fills up while it writes fails naming the archive
// the person asked for, never the work folder or the temporary name it is
// written under, and leaves nothing there.
TEST_F(ZipTargetsTest, APackOnAFullDiskNamesTheArchiveAndLeavesNothing) {
  test::TOtherFileSystemDir small(FDir.Path(), 640 * 1024);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  std::mt19937 random(7);
  std::string big(800 * 1024, '\0');
  for (char& c : big) c = static_cast<char>(random());
  test::WriteTextFile(D("src/big.bin"), big);
  const TTaskEntry full = RunToEnd(FQueue.EnqueueArchiveCreation({D("src/big.bin")}, small / "p.zip", "Pack", {}));
  EXPECT_EQ(full.Status, TTaskStatus::tsFailed);
  EXPECT_NE(full.LastError.find(small / "p.zip"), std::string::npos) << full.LastError;
  EXPECT_NE(full.LastError.find("No space left on device"), std::string::npos) << full.LastError;
  EXPECT_EQ(full.LastError.find(kArchivePackPrefix), std::string::npos) << full.LastError;
  EXPECT_EQ(full.LastError.find(".tmpzip"), std::string::npos) << full.LastError;
  EXPECT_TRUE(test::LocalTreeListing(small.Path()).empty());
}

// Entries that cannot come out under their names (a link or file entry that
// other entries use as their folder, a name leading out of the folder) are
// left out and counted on the task's row; nothing is written through a link.
TEST_F(ZipTargetsTest, EntriesLeftOutOfACopyAreCounted) {
  ForceDirectories(D("victim"));
  WriteArchive(D("h.zip"), {{"d/l", D("victim"), 0120777},
                            {"d/l/x.txt", "x", 0100644},
                            {"d/f", "shadowed", 0100644},
                            {"d/f/y.txt", "y", 0100644},
                            {"d/../../evil.txt", "evil", 0100644},
                            {"d/ok.txt", "ok", 0100644}});
  ForceDirectories(D("out"));
  const TTaskEntry task = RunToEnd(Queue("", {Z("h.zip", "d")}, D("out")));
  EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
  EXPECT_EQ(task.DetailText,
            "Completed (1 link left out: \"d/l\"; 1 archive entry left out: \"d/f\"; 1 archive entry refused (names "
            "leading out of the folder): \"d/../../evil.txt\")");
  EXPECT_EQ(test::LocalTreeListing(D("out")),
            (std::vector<std::string>{"d/", "d/f/", "d/f/y.txt=y", "d/l/", "d/l/x.txt=x", "d/ok.txt=ok"}));
  EXPECT_TRUE(test::LocalTreeListing(D("victim")).empty());
  EXPECT_FALSE(PathExists(D("evil.txt")));
  EXPECT_FALSE(PathExists(FDir.Path() + "/../evil.txt"));

  // The link itself, shown as a folder since entries lie below it.
  const TTaskEntry link = RunToEnd(Queue("", {Z("h.zip", "d/l")}, D("one")));
  EXPECT_EQ(link.DetailText, "Completed (1 link left out: \"d/l\")") << link.LastError;
}

// Copying everything the archive's root lists, its refused rows selected
// with the rest (as Select All takes them): the copy completes, names each
// refused entry on the task's row, which stays until dismissed, asks no
// question for them (a file of the last segment's name stands in the target)
// and writes nothing of theirs anywhere.
TEST_F(ZipTargetsTest, RefusedEntriesOfACopiedArchiveAreNamedOnTheRow) {
  WriteArchive(D("t.zip"), {{"../../escape.txt", "evil", 0100644},
                            {"/abs-escape.txt", "evil", 0100644},
                            {"..\\up.txt", "evil", 0100644},
                            {"thesis/chapter.txt", "text", 0100644}});
  test::WriteTextFile(D("out/escape.txt"), "mine");
  TStringArray rows;
  for (const TFileEntry& entry : ListDirectoryEntries(Z("t.zip", "")))
    if (!entry.IsParentLink) rows.push_back(entry.FullPath);
  ASSERT_EQ(rows.size(), 4u);
  const TTaskEntry task = RunToEnd(Queue("", rows, D("out")));
  EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
  EXPECT_EQ(task.DetailText, "Completed (3 archive entries refused (names leading out of the folder): "
                             "\"../../escape.txt\", \"..\\up.txt\", \"/abs-escape.txt\")");
  EXPECT_TRUE(task.KeepUntilDismissed);
  EXPECT_EQ(test::LocalTreeListing(D("out")),
            (std::vector<std::string>{"escape.txt=mine", "thesis/", "thesis/chapter.txt=text"}));
  for (const char* name : {"escape.txt", "abs-escape.txt", "up.txt"}) EXPECT_FALSE(PathExists(D(name))) << name;
  EXPECT_FALSE(PathExists("/abs-escape.txt"));
}

// A pack takes its archive's name only while the name is free, or in place
// of the very file the person chose to overwrite (through a link there, the
// file it leads to): an archive a person wrote under that name after the
// pack was queued, one a stored pack finds there, and one changed or
// replaced after the person chose are left as they are, and the task says so.
TEST_F(ZipTargetsTest, APackReplacesOnlyTheFileThePersonChoseToOverwrite) {
  test::WriteTextFile(D("src/a.txt"), "a");
  ForceDirectories(D("real"));
  const std::map<std::string, std::string> theirs{{"mine.txt", "mine"}}, packed{{"a.txt", "a"}};
  const auto person = [&](const std::string& zip) { WriteArchive(D(zip), {{"mine.txt", "mine", 0100644}}); };
  const std::string appeared = "appeared in the target folder after the task was queued";
  const std::string changed = "changed after you chose to overwrite it";
  const struct {
    const char* Zip;
    bool ThereWhenQueued;  // a person's archive stands there when the pack is queued
    bool Chosen;           // and the person chose to overwrite it
    std::function<void(const std::string&)> Meanwhile;  // before the pack runs
    std::string Error;     // "" when the pack replaces
  } rows[] = {
      {"late.zip", false, false, person, appeared},
      {"kept.zip", true, false, [](const std::string&) {}, appeared},
      {"chosen.zip", true, true, [](const std::string&) {}, ""},
      {"changed.zip", true, true,
       [&](const std::string& zip) { WriteArchive(D(zip), {{"mine.txt", "mine, longer now", 0100644}}); }, changed},
      {"replaced.zip", true, true,
       [&](const std::string& zip) {
         person("other.zip");
         ASSERT_EQ(::rename(D("other.zip").c_str(), D(zip).c_str()), 0);
       },
       changed},
      {"deleted.zip", true, true, [&](const std::string& zip) { ASSERT_EQ(::unlink(D(zip).c_str()), 0); }, changed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Zip);
    if (row.ThereWhenQueued) person(row.Zip);
    const TItemIdentity chosen = row.Chosen ? LocalItemIdentity(ArchiveFileOf(D(row.Zip))) : TItemIdentity{};
    const std::string id = FQueue.EnqueueArchiveCreation({D("src/a.txt")}, D(row.Zip), "Pack", chosen);
    row.Meanwhile(row.Zip);
    const TItemIdentity before = LocalItemIdentity(D(row.Zip));
    const TTaskEntry task = RunToEnd(id);
    if (row.Error.empty()) {
      EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
      EXPECT_EQ(Entries(D(row.Zip)), packed);
    } else {
      EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
      EXPECT_NE(task.LastError.find(row.Error), std::string::npos) << task.LastError;
      EXPECT_NE(task.LastError.find(D(row.Zip)), std::string::npos) << task.LastError;
      EXPECT_EQ(LocalItemIdentity(D(row.Zip)), before);
    }
  }
  // The choice lives with the stored task: one stored before choices were
  // kept replaces nothing, and one stored with its choice replaces that file.
  person("stored.zip");
  TTaskEntry stored;
  stored.Id = "stored";
  stored.Kind = TTaskKind::tkArchive;
  stored.ItemPaths = {D("src/a.txt")};
  stored.TargetPath = D("stored.zip");
  stored.TotalItems = 1;
  FWorkspace.Tasks.push_back(stored);
  EXPECT_EQ(RunToEnd("stored").Status, TTaskStatus::tsFailed);
  EXPECT_EQ(Entries(D("stored.zip")), theirs);
  // Through a link: the file it leads to is the one chosen and replaced.
  person("real/target.zip");
  ASSERT_EQ(::symlink("real/target.zip", D("linked.zip").c_str()), 0);
  const TTaskEntry linked = RunToEnd(FQueue.EnqueueArchiveCreation(
      {D("src/a.txt")}, D("linked.zip"), "Pack", LocalItemIdentity(ArchiveFileOf(D("linked.zip")))));
  EXPECT_EQ(linked.Status, TTaskStatus::tsCompleted) << linked.LastError;
  EXPECT_TRUE(IsLink(D("linked.zip")));
  EXPECT_EQ(Entries(D("real/target.zip")), packed);
}

// An archive target that is a link is followed only to a regular file; a link
// to a folder or to a FIFO (and a folder or a FIFO under the name itself) is
// refused by name, and nothing is written there, by a pack or a copy into it.
TEST_F(ZipTargetsTest, AnArchiveTargetThatIsNoRegularFileIsRefusedByName) {
  test::WriteTextFile(D("src/a.txt"), "a");
  ForceDirectories(D("real/folder.zip"));
  ASSERT_EQ(::mkfifo(D("real/fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("real/folder.zip", D("to-folder.zip").c_str()), 0);
  ASSERT_EQ(::symlink("real/fifo.zip", D("to-fifo.zip").c_str()), 0);
  // Names only: a FIFO is never opened.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const std::string folder : {"", "/real", "/real/folder.zip"})
      for (const TFolderEntry& entry : ReadFolderEntries(FDir.Path() + folder))
        if (entry.Name != "tmp") names.push_back(folder + "/" + entry.Name);
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  for (const char* zip : {"to-folder.zip", "to-fifo.zip", "real/folder.zip", "real/fifo.zip"}) {
    SCOPED_TRACE(zip);
    const TTaskEntry packed = RunToEnd(FQueue.EnqueueArchiveCreation({D("src/a.txt")}, D(zip), "Pack"));
    EXPECT_EQ(packed.Status, TTaskStatus::tsFailed);
    EXPECT_NE(packed.LastError.find("Cannot write the ZIP archive " + D(zip)), std::string::npos) << packed.LastError;
    const TTaskEntry copied = RunToEnd(FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {D("src/a.txt")}, Z(zip, ""), "Copy"));
    EXPECT_EQ(copied.Status, TTaskStatus::tsFailed);
    EXPECT_NE(copied.LastError.find(D(zip)), std::string::npos) << copied.LastError;
  }
  EXPECT_EQ(listing(), before);
}
