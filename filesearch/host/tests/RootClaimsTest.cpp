// Roots whose links lead into each other, scanned by scan-start in every
// order and then by the runtime, as the desk starts both.
#include "WorkerTestSupport.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostIndexingRepository.h"
#include "filesearch/host/HostItemHandOver.h"
#include "filesearch/host/HostScanRunner.h"
#include "base/FileIo.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;
using tarvon::fs::test::RunRuntimeUntil;
using tarvon::fs::test::Root;

// Every row below tree as "relative path|missing|relative root path".
std::string Rows(const TIndex& index, const std::string& tree) {
  const std::string cut = std::to_string(tree.size() + 1);
  return index.Sql("SELECT substr(i.display_path, " + cut + ") || '|' || i.is_missing || '|' || "
                   "COALESCE(substr(r.root_path, " + cut + "), '') FROM fs_item i LEFT JOIN fs_indexed_root r "
                   "ON r.id = i.root_id ORDER BY i.display_path");
}

std::vector<std::string> FoundPaths(const TIndex& index, const std::string& query) { return index.Found(query); }

}  // namespace

// A folder belongs to the root whose real tree holds it: another root's link
// into it is not followed, whatever the roots' order, the preferred root or
// the scanner that ran last, so its items and their tags stay where they are.
// A link to a folder outside every root is followed as before.
TEST(RootClaims, ALinkIntoAnotherRootNeverTakesItsFolder) {
  for (const std::string linkRoot : {"alpha", "zeta"}) {  // before and after "docs" in root order
    for (const std::string& preferred : std::vector<std::string> {"", "docs", linkRoot}) {
      SCOPED_TRACE(linkRoot + " preferring [" + preferred + "]");
      TIndex index;
      const std::string tree = index.Home / "tr";
      WriteTextFile(tree + "/docs/proj/f.txt", "f");
      WriteTextFile(tree + "/shared/s.txt", "s");
      ASSERT_TRUE(ForceDirectories(tree + "/" + linkRoot));
      ASSERT_EQ(::symlink("../docs/proj", (tree + "/" + linkRoot + "/l").c_str()), 0);
      ASSERT_EQ(::symlink("../shared", (tree + "/" + linkRoot + "/out").c_str()), 0);

      const std::vector<TFSIndexedRoot> docs = index.SaveRoots({Root(tree + "/docs")}).Roots;
      ASSERT_EQ(docs.size(), 1u);
      index.Scan();
      TFSMetadataSaveRequest tag;
      tag.Paths = {tree + "/docs/proj/f.txt"};
      tag.TagsToAdd = {"important"};
      TFSHostContract::SaveMetadataSaveRequestToFile(tag, index.Home / "tag.json");
      ASSERT_EQ(index.Run({"metadata-save", "--request", index.Home / "tag.json", "--response",
                           index.Home / "tagged.json"}).ExitCode, 0);

      std::vector<TFSIndexedRoot> both = docs;
      both.push_back(Root(tree + "/" + linkRoot));
      ASSERT_TRUE(index.SaveRoots(both).Success);
      TFSScanRequest request;
      if (!preferred.empty()) request.PreferredRootPath = tree + "/" + preferred;
      TFSIndexingContract::SaveScanRequestToFile(request, index.Home / "scan-request.json");
      ASSERT_EQ(index.Run({"scan-start", "--request", index.Home / "scan-request.json"}).ExitCode, 0);

      const std::string l = "/" + linkRoot;
      const std::string expected = l + "|0|" + l + "\n" + l + "/l|0|" + l + "\n" + l + "/out|0|" + l + "\n" + l +
                                   "/out/s.txt|0|" + l + "\n/docs|0|/docs\n/docs/proj|0|/docs\n" +
                                   "/docs/proj/f.txt|0|/docs\n";
      // Rows sort by path: "/alpha" before "/docs", "/zeta" after.
      const std::string sorted = linkRoot == "alpha" ? expected
                                                     : "/docs|0|/docs\n/docs/proj|0|/docs\n/docs/proj/f.txt|0|/docs\n" +
                                                           expected.substr(0, expected.find("/docs|"));
      EXPECT_EQ(Rows(index, tree), sorted);
      EXPECT_EQ(FoundPaths(index, "tag:important"), std::vector<std::string> {tree + "/docs/proj/f.txt"});
      if (!preferred.empty()) continue;

      // The runtime's rescans and its watcher hold to the same rule: a file
      // made in the folder is indexed under the root that holds it.
      tarvon::test::TStartedChild runtime(
          tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path()));
      auto status = [&] {
        EXPECT_EQ(index.Run({"runtime-status", "--response", index.Home / "status.json"}).ExitCode, 0);
        return TFSIndexingContract::LoadRuntimeStatusResponseFromFile(index.Home / "status.json").Status;
      };
      ASSERT_TRUE(runtime.WaitFor([&] {
        const TFSRuntimeStatus s = status();
        return s.IsActive && s.QueueCount == 0 && !s.LastReconcileUtc.empty();
      }));
      WriteTextFile(tree + "/docs/proj/g.txt", "g");
      EXPECT_TRUE(runtime.WaitFor([&] { return Rows(index, tree).find("/docs/proj/g.txt|0|/docs\n") != std::string::npos; }));
      ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
      EXPECT_EQ(runtime.Wait(), 0);
      ::unlink((tree + "/docs/proj/g.txt").c_str());
      ASSERT_EQ(index.Run({"scan-start", "--request", index.Home / "scan-request.json"}).ExitCode, 0);
      EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '%/l/%'"), "0\n");
      EXPECT_EQ(FoundPaths(index, "tag:important"), std::vector<std::string> {tree + "/docs/proj/f.txt"});
    }
  }
}

// A root claims only the folders its own walk enters: a root that is not
// recursive leaves its subfolders, one without hidden items its hidden
// folders, to the root whose link leads there, whose items and tags stay.
TEST(RootClaims, AFolderItsRealRootDoesNotWalkStaysWithTheLinkingRoot) {
  TIndex index;
  const std::string tree = index.Home / "tr";
  WriteTextFile(tree + "/nr/sub/deep.txt", "deep");
  WriteTextFile(tree + "/nh/.hid/h.txt", "h");
  ASSERT_TRUE(ForceDirectories(tree + "/la"));
  ASSERT_EQ(::symlink("../nr/sub", (tree + "/la/lsub").c_str()), 0);
  ASSERT_EQ(::symlink("../nh/.hid", (tree + "/la/lhid").c_str()), 0);
  std::vector<TFSIndexedRoot> roots = index.SaveRoots({Root(tree + "/la")}).Roots;
  ASSERT_EQ(roots.size(), 1u);
  index.Scan();
  index.Tag({tree + "/la/lsub/deep.txt", tree + "/la/lhid/h.txt"}, "holiday");
  const std::vector<std::string> tagged = {tree + "/la/lhid/h.txt", tree + "/la/lsub/deep.txt"};
  auto found = [&] {
    std::vector<std::string> paths = FoundPaths(index, "tag:holiday");
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  ASSERT_EQ(found(), tagged);

  roots.push_back(Root(tree + "/nr"));
  roots.back().Recursive = false;
  roots.push_back(Root(tree + "/nh"));
  roots.back().IncludeHidden = false;
  ASSERT_TRUE(index.SaveRoots(roots).Success);
  index.Scan();
  const std::string expected = "/la|0|/la\n/la/lhid|0|/la\n/la/lhid/h.txt|0|/la\n/la/lsub|0|/la\n"
                               "/la/lsub/deep.txt|0|/la\n/nh|0|/nh\n/nr|0|/nr\n/nr/sub|0|/nr\n";
  EXPECT_EQ(Rows(index, tree), expected);
  EXPECT_EQ(found(), tagged);

  // The runtime's rescans hold to the same rule.
  tarvon::test::TStartedChild runtime(
      tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path()));
  ASSERT_TRUE(runtime.WaitFor([&] {
    EXPECT_EQ(index.Run({"runtime-status", "--response", index.Home / "status.json"}).ExitCode, 0);
    const TFSRuntimeStatus s = TFSIndexingContract::LoadRuntimeStatusResponseFromFile(index.Home / "status.json").Status;
    return s.IsActive && s.QueueCount == 0 && !s.LastReconcileUtc.empty();
  }));
  ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(Rows(index, tree), expected);
  EXPECT_EQ(found(), tagged);
}

namespace {

// The tree of the reports: la/l leads to nr/a/b, which holds f.txt, sub/g.txt
// and h.txt; a root la whose scan indexed them through the link, and f.txt
// and sub/g.txt tagged "t2" there.
struct TLinkedFolder {
  TIndex Index;
  std::string Tree = Index.Home / "cl2";
  std::vector<TFSIndexedRoot> Roots;

  explicit TLinkedFolder(uid_t user = 0) {
    Index.User = user;
    WriteTextFile(Tree + "/nr/a/b/f.txt", "f");
    WriteTextFile(Tree + "/nr/a/b/sub/g.txt", "g");
    WriteTextFile(Tree + "/nr/a/b/h.txt", "h");
    EXPECT_TRUE(ForceDirectories(Tree + "/la"));
    EXPECT_EQ(::symlink("../nr/a/b", (Tree + "/la/l").c_str()), 0);
    Roots = Index.SaveRoots({Root(Tree + "/la")}).Roots;
    EXPECT_EQ(Index.Scan().ErrorCount, 0);
    Index.Tag({Tree + "/la/l/f.txt", Tree + "/la/l/sub/g.txt"}, "t2");
    EXPECT_EQ(Tagged(), Under("la/l"));
  }
  // The paths tag:t2 finds, sorted.
  std::vector<std::string> Tagged() const {
    std::vector<std::string> paths = Index.Found("tag:t2");
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Where f.txt is found: once, under the root that indexes it.
  std::vector<std::string> FoundF() const { return Index.Found("f.txt"); }
  // The two tagged files under folder (relative to the tree).
  std::vector<std::string> Under(const std::string& folder) const {
    return {Tree + "/" + folder + "/f.txt", Tree + "/" + folder + "/sub/g.txt"};
  }
  // The desk adds a root nr, sending its change from the list it loaded.
  void AddNr() {
    std::vector<TFSIndexedRoot> after = Roots;
    after.push_back(Root(Tree + "/nr"));
    Roots = Index.SaveRootChange(Roots, after).Roots;
    ASSERT_EQ(Roots.size(), 2u);
  }
  void RemoveNr() {
    std::vector<TFSIndexedRoot> after = Roots;
    std::erase_if(after, [&](const TFSIndexedRoot& r) { return r.RootPath == Tree + "/nr"; });
    Roots = Index.SaveRootChange(Roots, after).Roots;
    ASSERT_EQ(Roots.size(), 1u);
  }
  // Scans with the scanner named: scan-start (preferring a root when given)
  // or the runtime, run until its first rescan of every root is done.
  TFSScanStatus ScanWith(const std::string& scanner) const {
    if (scanner == "runtime") {
      // The runtime's first reconcile queues every root; once the last of
      // them is rescanned the queue is empty and the runtime active again
      // (while it rescans one, its message names that root).
      const TProcessResult r = RunRuntimeUntil(
          [&] { return Index.Run({"runtime-start"}); },
          [&] {
            return Index.Sql("SELECT is_active = 1 AND message = 'Runtime active.' AND queue_count = 0 AND "
                             "last_reconcile_utc <> '' FROM fs_runtime_state") == "1\n";
          },
          [&] { Index.Run({"runtime-stop"}); });
      EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
      EXPECT_EQ(Index.Run({"scan-status", "--response", Index.Home / "scan.json"}).ExitCode, 0);
      return TFSIndexingContract::LoadScanResponseFromFile(Index.Home / "scan.json").Status;
    }
    if (scanner == "scan-start") return Index.Scan();
    TFSScanRequest request;
    request.PreferredRootPath = Tree + "/" + scanner;
    TFSIndexingContract::SaveScanRequestToFile(request, Index.Home / "scan-request.json");
    const TProcessResult r = Index.Run({"scan-start", "--request", Index.Home / "scan-request.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    EXPECT_EQ(Index.Run({"scan-status", "--response", Index.Home / "scan.json"}).ExitCode, 0);
    return TFSIndexingContract::LoadScanResponseFromFile(Index.Home / "scan.json").Status;
  }
};

}  // namespace

// A root added over the real folder of a linked one takes the folder over,
// and the tags entered through the link go with its items, whichever root
// the scan walks first and whichever scanner runs; removed again, it gives
// the folder back to the linking root, tags included.
TEST(RootClaims, ARootAddedOverALinkedFolderTakesItsTagsAlong) {
  for (const std::string scanner : {"scan-start", "nr", "runtime"}) {
    SCOPED_TRACE(scanner);
    TLinkedFolder tree;
    tree.AddNr();
    EXPECT_EQ(tree.ScanWith(scanner).ErrorCount, 0);
    EXPECT_EQ(tree.Tagged(), tree.Under("nr/a/b"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/nr/a/b/f.txt"});
    // A tag taken off since stays off when the folder changes hands again.
    TFSMetadataSaveRequest untag;
    untag.Paths = {tree.Tree + "/nr/a/b/sub/g.txt"};
    untag.TagsToRemove = {"t2"};
    TFSHostContract::SaveMetadataSaveRequestToFile(untag, tree.Index.Home / "untag.json");
    ASSERT_EQ(tree.Index.Run({"metadata-save", "--request", tree.Index.Home / "untag.json", "--response",
                              tree.Index.Home / "untagged.json"}).ExitCode, 0);

    tree.RemoveNr();
    EXPECT_EQ(tree.ScanWith(scanner == "nr" ? "la" : scanner).ErrorCount, 0);
    EXPECT_EQ(tree.Tagged(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});
  }
}

// A folder in another root's tree that this root's walk cannot reach (a
// folder above it cannot be listed, for a person who is not root) stays with
// the root whose link reaches it, tags and all; once reachable it goes to
// that root, and back when it is out of reach again.
TEST(RootClaims, AFolderItsOwnRootCannotReachStaysWithTheLinkingRoot) {
  constexpr uid_t kNobody = 65534;
  for (const std::string scanner : {"scan-start", "nr", "runtime"}) {
    SCOPED_TRACE(scanner);
    TLinkedFolder tree(kNobody);
    const std::string a = tree.Tree + "/nr/a";
    ASSERT_EQ(::chmod(a.c_str(), 0311), 0);
    tree.AddNr();
    const TFSScanStatus closed = tree.ScanWith(scanner);
    EXPECT_EQ(closed.Errors, std::vector<std::string> {"Could not read directory: " + a + ": Permission denied"});
    EXPECT_EQ(tree.Tagged(), tree.Under("la/l"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});

    ASSERT_EQ(::chmod(a.c_str(), 0755), 0);
    EXPECT_EQ(tree.ScanWith(scanner).ErrorCount, 0);
    EXPECT_EQ(tree.Tagged(), tree.Under("nr/a/b"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/nr/a/b/f.txt"});

    ASSERT_EQ(::chmod(a.c_str(), 0311), 0);
    EXPECT_EQ(tree.ScanWith(scanner).ErrorCount, 1);
    EXPECT_EQ(tree.Tagged(), tree.Under("la/l"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});
    ::chmod(a.c_str(), 0755);
  }
}

// A metadata save through the link after the root that holds the folder was
// added goes to that root's item, so search finds the file once with all its
// tags: for a file the editor met first (made under the link's name before
// that root's walk, handed over by the next scan), and for files the
// linking root had indexed (its items missing or moved since).
TEST(RootClaims, AMetadataSaveThroughALinkGoesToTheItemOfTheRootThatHoldsTheFolder) {
  TLinkedFolder tree;
  tree.AddNr();
  WriteTextFile(tree.Tree + "/nr/a/b/new.txt", "n");
  tree.Index.Tag({tree.Tree + "/la/l/new.txt"}, "t3");
  EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
  tree.Index.Tag({tree.Tree + "/la/l/h.txt", tree.Tree + "/la/l/f.txt"}, "t3");

  std::vector<std::string> tagged = tree.Index.Found("tag:t3");
  std::sort(tagged.begin(), tagged.end());
  const std::string b = tree.Tree + "/nr/a/b/";
  EXPECT_EQ(tagged, (std::vector<std::string> {b + "f.txt", b + "h.txt", b + "new.txt"}));
  for (const char* name : {"f.txt", "h.txt", "new.txt"})
    EXPECT_EQ(tree.Index.Found(name), std::vector<std::string> {b + name}) << name;
  EXPECT_EQ(tree.Tagged(), tree.Under("nr/a/b"));
}

// A root disabled claims nothing: the linking root takes its folder over
// with the tags, and gives it back when it is enabled again.
TEST(RootClaims, ADisabledRootLeavesItsFolderToTheLinkingRoot) {
  TLinkedFolder tree;
  tree.AddNr();
  EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
  ASSERT_EQ(tree.Tagged(), tree.Under("nr/a/b"));
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled again" : "disabled");
    std::vector<TFSIndexedRoot> after = tree.Roots;
    for (TFSIndexedRoot& root : after)
      if (root.RootPath == tree.Tree + "/nr") root.IsEnabled = enabled;
    tree.Roots = tree.Index.SaveRootChange(tree.Roots, after).Roots;
    EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
    const std::string folder = enabled ? "nr/a/b" : "la/l";
    EXPECT_EQ(tree.Tagged(), tree.Under(folder));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/" + folder + "/f.txt"});
  }
}

// A metadata save through a link of no root into a folder that the linking
// root holds (its own root cannot reach it) goes to the linking root's item
// of that file, where it made a second item under the other link's name.
TEST(RootClaims, AMetadataSaveThroughAnyLinkGoesToTheItemThatHoldsTheFile) {
  constexpr uid_t kNobody = 65534;
  TLinkedFolder tree(kNobody);
  ASSERT_TRUE(ForceDirectories(tree.Tree + "/other"));
  ASSERT_EQ(::symlink("../nr/a", (tree.Tree + "/other/m").c_str()), 0);
  ASSERT_EQ(::chmod((tree.Tree + "/nr/a").c_str(), 0311), 0);
  tree.AddNr();
  EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 1);
  tree.Index.Tag({tree.Tree + "/other/m/b/f.txt", tree.Tree + "/nr/a/b/h.txt"}, "t6");
  std::vector<std::string> tagged = tree.Index.Found("tag:t6");
  std::sort(tagged.begin(), tagged.end());
  EXPECT_EQ(tagged, (std::vector<std::string> {tree.Tree + "/la/l/f.txt", tree.Tree + "/la/l/h.txt"}));
  EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});
  ::chmod((tree.Tree + "/nr/a").c_str(), 0755);
}

// A metadata save goes to an item of another name only where that name leads
// to this very entry through links: a hard link's other name (a backup made
// with hard links, a second name in another folder) is another entry, which
// gets its own item and tag, where the save tagged the first name's item;
// a folder's real path the linking root holds still goes to its item.
TEST(RootClaims, AMetadataSaveOfAHardLinkKeepsToItsOwnName) {
  TLinkedFolder tree;
  const std::string away = tree.Tree + "/away/f.txt";
  ASSERT_TRUE(ForceDirectories(tree.Tree + "/away"));
  ASSERT_EQ(::link((tree.Tree + "/nr/a/b/f.txt").c_str(), away.c_str()), 0);
  tree.Index.Tag({away}, "t7");
  tree.Index.Tag({tree.Tree + "/nr/a/b/h.txt"}, "t8");
  EXPECT_EQ(tree.Index.Found("tag:t7"), std::vector<std::string> {away});
  EXPECT_EQ(tree.Index.Found("tag:t8"), std::vector<std::string> {tree.Tree + "/la/l/h.txt"});
  EXPECT_EQ(tree.Index.Found("h.txt"), std::vector<std::string> {tree.Tree + "/la/l/h.txt"});
  EXPECT_EQ(tree.Tagged(), tree.Under("la/l"));
}

// Roots changed while a scan runs (roots-save does not wait for scan-start):
// the scan walks and claims by the roots it began with, so a root added
// meanwhile (here one that held the folder before, whose old items lie
// there missing) leaves the linking root its folder and tags until a scan
// walks it, and a root removed while its walk ran leaves its items live with
// no root, as the removal left the others. Before, the tags went to the
// added root's missing items, found by nobody, and the removed root's items
// kept an id no root has. The change is made at the commit that ends the
// walk of a first root (its first scan), the moment forced, not raced for.
TEST(RootClaims, ARootAddedOrRemovedWhileAScanRunsLosesNoTagNorItem) {
  for (const bool added : {true, false}) {
    SCOPED_TRACE(added ? "nr added" : "a0 removed");
    TLinkedFolder tree;
    tree.AddNr();
    EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
    tree.RemoveNr();
    EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
    ASSERT_EQ(tree.Tagged(), tree.Under("la/l"));
    WriteTextFile(tree.Tree + "/a0/first.txt", "1");
    std::vector<TFSIndexedRoot> after = tree.Roots;
    after.push_back(Root(tree.Tree + "/a0"));
    tree.Roots = tree.Index.SaveRootChange(tree.Roots, after).Roots;
    {
      THostDatabase database = THostBootstrap::EnsureDatabaseReady(tree.Index.Db, true);
      THostIndexingRepository repository(database.Db());
      THostScanRunner scan(database.Db(), *database.Transaction, repository, nullptr, false);
      scan.UseScanStartPaths(true);
      bool changed = false;
      scan.SetCheckpointHook([&] {
        if (changed) return;
        changed = true;
        // The scan's transaction, just begun, lets the desk's save in.
        database.Commit();
        std::vector<TFSIndexedRoot> changedRoots = tree.Roots;
        if (added) changedRoots.push_back(Root(tree.Tree + "/nr"));
        else std::erase_if(changedRoots, [&](const TFSIndexedRoot& r) { return r.RootPath == tree.Tree + "/a0"; });
        tree.Roots = tree.Index.SaveRootChange(tree.Roots, changedRoots).Roots;
        database.Transaction->Start();
      });
      database.Start();
      EXPECT_EQ(scan.Execute(TFSScanRequest {}).ErrorCount, 0);
      database.Commit();
      EXPECT_TRUE(changed);
    }
    EXPECT_EQ(tree.Tagged(), tree.Under("la/l"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/la/l/f.txt"});
    EXPECT_EQ(tree.Index.Found("first.txt"), std::vector<std::string> {tree.Tree + "/a0/first.txt"});
    EXPECT_EQ(tree.Index.Sql("SELECT count(*) FROM fs_item WHERE root_id NOT IN (SELECT id FROM fs_indexed_root)"),
              "0\n");
    if (!added) continue;
    EXPECT_EQ(tree.ScanWith("scan-start").ErrorCount, 0);
    EXPECT_EQ(tree.Tagged(), tree.Under("nr/a/b"));
    EXPECT_EQ(tree.FoundF(), std::vector<std::string> {tree.Tree + "/nr/a/b/f.txt"});
  }
}

// Texts typed on two names of one file (la/l/f.txt and lb/m/f.txt, both
// links to X) meet on X's item when root X is added: each field keeps both,
// joined, each marked with the name it was written on (X's own item took
// la's texts first, or la's item moved to X's place, and they still name
// la), where the receiving item's text won and the other was deleted.
TEST(RootClaims, TextsTypedOnTwoNamesOfAFileAreBothKeptWhenTheyMeet) {
  using TEdit = std::function<void(TFSMetadataSaveRequest&)>;
  auto text = [](TFSStringFieldChange TFSMetadataSaveRequest::*field, const std::string& value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r) { r.*field = {fsmmSet, value}; };
  };
  auto mood = [](const std::string& value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r) {
      TFSCustomFieldDefinition field;
      field.FieldName = "mood";
      field.DisplayName = "Mood";
      r.NewCustomFields = {field};
      r.CustomFieldChanges = {{"mood", fsmmSet, value}};
    };
  };
  const TEdit none = [](TFSMetadataSaveRequest&) {};
  const std::string lb = "[@/lb/m/f.txt] ", la = "[@/la/l/f.txt] ";
  const struct {
    const char* Name;
    TEdit ViaLa, ViaLb;
    bool LegacyViaLa;  // la's item holds only the first schema's title and notes
    std::string Column, Expected;  // a column of X's item's metadata (with "@" the tree)
  } cases[] = {
      {"descriptions", text(&TFSMetadataSaveRequest::DescriptionChange, "D1 written via la"),
       text(&TFSMetadataSaveRequest::DescriptionChange, "D2 written via lb"), false, "description",
       la + "D1 written via la\n" + lb + "D2 written via lb"},
      {"the same description", text(&TFSMetadataSaveRequest::DescriptionChange, "same"),
       text(&TFSMetadataSaveRequest::DescriptionChange, "same"), false, "description", "same"},
      {"notes on one name", none, text(&TFSMetadataSaveRequest::NotesChange, "only lb"), false, "notes", "only lb"},
      {"keywords", text(&TFSMetadataSaveRequest::KeywordsChange, "k1"), text(&TFSMetadataSaveRequest::KeywordsChange, "k2"),
       false, "keywords", la + "k1\n" + lb + "k2"},
      {"categories", text(&TFSMetadataSaveRequest::CategoryChange, "c1"),
       text(&TFSMetadataSaveRequest::CategoryChange, "c2"), false, "category", la + "c1\n" + lb + "c2"},
      {"importances", [](TFSMetadataSaveRequest& r) { r.ImportanceChange = {fsmmSet, 2}; },
       [](TFSMetadataSaveRequest& r) { r.ImportanceChange = {fsmmSet, 4}; }, false, "importance || '|' || notes",
       "4|" + la + "importance 2"},
      {"a favourite", none, [](TFSMetadataSaveRequest& r) { r.IsFavoriteChange = {fsmmSet, true}; }, false,
       "is_favorite", "1"},
      {"custom fields", mood("calm"), mood("busy"), false,
       "(SELECT field_value FROM fs_custom_field_value WHERE item_id = m.item_id)", la + "calm\n" + lb + "busy"},
      {"a first schema's title", none, text(&TFSMetadataSaveRequest::DescriptionChange, "D2"), true,
       "description || '|' || notes", la + "old title\n" + lb + "D2|old notes"},
      {"tags", [](TFSMetadataSaveRequest& r) { r.TagsToAdd = {"t1"}; },
       [](TFSMetadataSaveRequest& r) { r.TagsToAdd = {"t2"}; }, false,
       "(SELECT group_concat(tag_name) FROM (SELECT t.tag_name FROM fs_item_tag it JOIN fs_tag t ON t.id = it.tag_id "
       "WHERE it.item_id = m.item_id ORDER BY 1))",
       "t1,t2"},
  };
  for (const auto& c : cases) {
    // "la first": la's walk leaves the folder before X's walk wrote its
    // item, so la's item moves to X's place and lb's joins it.
    for (const std::string scanner : {"scan-start", "runtime", "la first"}) {
      SCOPED_TRACE(std::string(c.Name) + " by " + scanner);
      TIndex index;
      const std::string tree = index.Home / "h10";
      WriteTextFile(tree + "/X/f.txt", "f");
      ASSERT_TRUE(ForceDirectories(tree + "/la") && ForceDirectories(tree + "/lb"));
      ASSERT_EQ(::symlink("../X", (tree + "/la/l").c_str()), 0);
      ASSERT_EQ(::symlink("../X", (tree + "/lb/m").c_str()), 0);
      std::vector<TFSIndexedRoot> roots = index.SaveRoots({Root(tree + "/la"), Root(tree + "/lb")}).Roots;
      ASSERT_EQ(roots.size(), 2u);
      index.Scan();
      ASSERT_EQ(index.Found("f.txt"), (std::vector<std::string> {tree + "/la/l/f.txt", tree + "/lb/m/f.txt"}));
      for (const auto& [name, edit] : {std::pair {"la/l/f.txt", c.ViaLa}, std::pair {"lb/m/f.txt", c.ViaLb}}) {
        // An item of the first schema was never saved since.
        if (c.LegacyViaLa && std::string(name) == "la/l/f.txt") continue;
        TFSMetadataSaveRequest request;
        request.Paths = {tree + "/" + name};
        edit(request);
        TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
        ASSERT_EQ(index.Run({"metadata-save", "--request", index.Home / "save.json", "--response",
                             index.Home / "saved.json"}).ExitCode, 0);
      }
      if (c.LegacyViaLa)
        index.Sql("INSERT INTO fs_metadata_value (item_id, field_name, field_value, updated_utc) SELECT id, f.name, "
                  "f.value, '2020-01-01T00:00:00Z' FROM fs_item, (SELECT 'title' AS name, 'old title' AS value UNION "
                  "ALL SELECT 'notes', 'old notes') f WHERE display_path = " + QuoteSqlText(tree + "/la/l/f.txt"));

      roots.push_back(Root(tree + "/X"));
      ASSERT_TRUE(index.SaveRoots(roots).Success);
      if (scanner == "la first") {
        TFSScanRequest request;
        request.PreferredRootPath = tree + "/la";
        TFSIndexingContract::SaveScanRequestToFile(request, index.Home / "scan-request.json");
        EXPECT_EQ(index.Run({"scan-start", "--request", index.Home / "scan-request.json"}).ExitCode, 0);
      } else {
        EXPECT_EQ((scanner == "runtime" ? index.RuntimePass() : index.Scan()).ErrorCount, 0);
      }
      EXPECT_EQ(index.Found("f.txt"), std::vector<std::string> {tree + "/X/f.txt"});
      EXPECT_EQ(index.Sql("SELECT " + c.Column + " FROM fs_item_metadata m JOIN fs_item i ON i.id = m.item_id WHERE "
                          "i.display_path = " + QuoteSqlText(tree + "/X/f.txt")),
                ReplaceAll(c.Expected, "@", tree) + "\n");
      // Nothing typed stays on the items X took over.
      std::string others;
      for (const char* table : {"fs_item_metadata", "fs_item_tag", "fs_custom_field_value", "fs_metadata_value"})
        others += std::string(others.empty() ? "" : " + ") + "(SELECT count(*) FROM " + table +
                  " WHERE item_id <> (SELECT id FROM fs_item WHERE display_path = " + QuoteSqlText(tree + "/X/f.txt") +
                  "))";
      EXPECT_EQ(index.Sql("SELECT " + others), "0\n");
    }
  }
}

// What a person typed through a link follows the file when that link is
// removed or renamed (its path no longer leads anywhere): to the file's name
// under the renamed link, under another root's link, or its real name in a
// root for a link to the file itself; by scan-start and by the runtime.
TEST(RootClaims, TextsTypedThroughALinkFollowTheFileWhenTheLinkGoes) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // path, target
    std::vector<std::string> Roots;
    std::string Typed, Gone, Now, Survivor;  // Now: a link made after Gone is removed ("" none)
  } cases[] = {
      {"a link renamed", {{"la/l", "../X"}}, {"la"}, "la/l/f.txt", "la/l", "la/l2", "la/l2/f.txt"},
      {"another root's link", {{"la/l", "../X"}, {"lb/m", "../X"}}, {"la", "lb"}, "la/l/f.txt", "la/l", "",
       "lb/m/f.txt"},
      {"a link to the file", {{"c/fl", "../X/f.txt"}}, {"X", "c"}, "c/fl", "c/fl", "", "X/f.txt"},
  };
  for (const auto& c : cases) {
    for (const std::string scanner : {"scan-start", "runtime"}) {
      SCOPED_TRACE(std::string(c.Name) + " by " + scanner);
      TIndex index;
      const std::string tree = index.Home / "gone";
      WriteTextFile(tree + "/X/f.txt", "f");
      for (const auto& [path, target] : c.Links) {
        ASSERT_TRUE(ForceDirectories(ExtractFileDir(tree + "/" + path)));
        ASSERT_EQ(::symlink(target.c_str(), (tree + "/" + path).c_str()), 0);
      }
      std::vector<TFSIndexedRoot> roots;
      for (const std::string& root : c.Roots) roots.push_back(Root(tree + "/" + root));
      ASSERT_TRUE(index.SaveRoots(roots).Success);
      index.Scan();
      TFSMetadataSaveRequest request;
      request.Paths = {tree + "/" + c.Typed};
      request.DescriptionChange = {fsmmSet, "DL"};
      request.TagsToAdd = {"tl"};
      TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
      ASSERT_EQ(index.Run({"metadata-save", "--request", index.Home / "save.json", "--response",
                           index.Home / "saved.json"}).ExitCode, 0);

      ASSERT_EQ(::unlink((tree + "/" + c.Gone).c_str()), 0);
      if (!c.Now.empty()) {
        ASSERT_EQ(::symlink("../X", (tree + "/" + c.Now).c_str()), 0);
      }
      EXPECT_EQ((scanner == "runtime" ? index.RuntimePass() : index.Scan()).ErrorCount, 0);
      EXPECT_EQ(index.Found("tag:tl"), std::vector<std::string> {tree + "/" + c.Survivor});
      EXPECT_EQ(index.Sql("SELECT i.display_path || '|' || m.description FROM fs_item_metadata m JOIN fs_item i ON "
                          "i.id = m.item_id"),
                tree + "/" + c.Survivor + "|DL\n");
    }
  }
}

// A text handed to an item that held none keeps the name it was typed on
// when it meets another text in a later run (another connection), and a
// text is marked by whether it was joined, not by its shape: one a person
// began with "[word] " is marked like any other, one joined earlier keeps
// its marks, and one saved on the item since is the item's own.
TEST(RootClaims, JoinedTextsAreMarkedByTheNameTheyWereTypedOnAcrossRuns) {
  const struct {
    const char* Name;
    std::string First, Second;  // typed on a and on c; b takes a's, then c's in a later run
    std::string SavedOnB;       // saved on b between the two ("" none)
    std::string Expected;
  } cases[] = {
      {"plain texts", "D1", "D2", "", "[@/a] D1\n[@/c] D2"},
      {"texts shaped as marked", "[draft] D1", "[todo] D2", "", "[@/a] [draft] D1\n[@/c] [todo] D2"},
      {"a text saved on the taker since", "D1", "D2", "mine", "[@/b] mine\n[@/c] D2"},
      {"a text quoting the other marked", "see [@/c] D2", "D2", "", "[@/a] see [@/c] D2\n[@/c] D2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIndex index;
    const std::string tree = index.Home / "runs";
    ASSERT_TRUE(index.SaveRoots({}).Success);
    index.Sql("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) VALUES (" +
              QuoteSqlText(tree + "/a") + ", " + QuoteSqlText(tree + "/a") + ", 1, '', ''), (" +
              QuoteSqlText(tree + "/b") + ", " + QuoteSqlText(tree + "/b") + ", 1, '', ''), (" +
              QuoteSqlText(tree + "/c") + ", " + QuoteSqlText(tree + "/c") + ", 1, '', '')");
    auto id = [&](const std::string& name) {
      return std::stoll(index.Sql("SELECT id FROM fs_item WHERE display_path = " + QuoteSqlText(tree + "/" + name)));
    };
    auto describe = [&](const std::string& name, const std::string& text) {
      index.Sql("INSERT INTO fs_item_metadata (item_id, description, updated_utc) VALUES (" +
                std::to_string(id(name)) + ", " + QuoteSqlText(text) +
                ", '') ON CONFLICT(item_id) DO UPDATE SET description = excluded.description");
    };
    auto mergeInARun = [&](const std::string& from) {
      TSqliteDatabase db(index.Db);
      THostItemHandOver(db).MergeMetadata(id(from), id("b"));
    };
    describe("a", ReplaceAll(c.First, "@", tree));
    describe("c", c.Second);
    mergeInARun("a");
    if (!c.SavedOnB.empty()) describe("b", c.SavedOnB);
    mergeInARun("c");
    const std::string joined = ReplaceAll(c.Expected, "@", tree);
    EXPECT_EQ(index.Sql("SELECT description FROM fs_item_metadata WHERE item_id = " + std::to_string(id("b"))),
              joined + "\n");
    // Joined again with a third text, in a third run: the join keeps its marks.
    index.Sql("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) VALUES (" +
              QuoteSqlText(tree + "/d") + ", " + QuoteSqlText(tree + "/d") + ", 1, '', '')");
    describe("d", "D3");
    mergeInARun("d");
    EXPECT_EQ(index.Sql("SELECT description FROM fs_item_metadata WHERE item_id = " + std::to_string(id("b"))),
              joined + "\n[" + tree + "/d] D3\n");
  }
}
