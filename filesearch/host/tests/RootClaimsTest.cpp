// Roots whose links lead into each other, scanned by scan-start in every
// order and then by the runtime, as the desk starts both.
#include "WorkerTestSupport.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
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
using tarvon::fs::test::Root;

// Every row below tree as "relative path|missing|relative root path".
std::string Rows(const TIndex& index, const std::string& tree) {
  const std::string cut = std::to_string(tree.size() + 1);
  return index.Sql("SELECT substr(i.display_path, " + cut + ") || '|' || i.is_missing || '|' || "
                   "COALESCE(substr(r.root_path, " + cut + "), '') FROM fs_item i LEFT JOIN fs_indexed_root r "
                   "ON r.id = i.root_id ORDER BY i.display_path");
}

std::vector<std::string> Found(const TIndex& index, const std::string& query) { return index.Found(query); }

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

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
      EXPECT_EQ(Found(index, "tag:important"), std::vector<std::string> {tree + "/docs/proj/f.txt"});
      if (!preferred.empty()) continue;

      // The runtime's rescans and its watcher hold to the same rule: a file
      // made in the folder is indexed under the root that holds it.
      tarvon::test::TStartedChild runtime(
          tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path()));
      auto status = [&] {
        EXPECT_EQ(index.Run({"runtime-status", "--response", index.Home / "status.json"}).ExitCode, 0);
        return TFSIndexingContract::LoadRuntimeStatusResponseFromFile(index.Home / "status.json").Status;
      };
      ASSERT_TRUE(Eventually([&] {
        const TFSRuntimeStatus s = status();
        return s.IsActive && s.QueueCount == 0 && !s.LastReconcileUtc.empty();
      }));
      WriteTextFile(tree + "/docs/proj/g.txt", "g");
      EXPECT_TRUE(Eventually([&] { return Rows(index, tree).find("/docs/proj/g.txt|0|/docs\n") != std::string::npos; }));
      ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
      EXPECT_EQ(runtime.Wait(), 0);
      ::unlink((tree + "/docs/proj/g.txt").c_str());
      ASSERT_EQ(index.Run({"scan-start", "--request", index.Home / "scan-request.json"}).ExitCode, 0);
      EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '%/l/%'"), "0\n");
      EXPECT_EQ(Found(index, "tag:important"), std::vector<std::string> {tree + "/docs/proj/f.txt"});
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
    std::vector<std::string> paths = Found(index, "tag:holiday");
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
  ASSERT_TRUE(Eventually([&] {
    EXPECT_EQ(index.Run({"runtime-status", "--response", index.Home / "status.json"}).ExitCode, 0);
    const TFSRuntimeStatus s = TFSIndexingContract::LoadRuntimeStatusResponseFromFile(index.Home / "status.json").Status;
    return s.IsActive && s.QueueCount == 0 && !s.LastReconcileUtc.empty();
  }));
  ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(Rows(index, tree), expected);
  EXPECT_EQ(found(), tagged);
}
