#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/Process.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs::test {

// An item a person put at the name of a file the worker keeps beside the
// index (its stop flag, the scan's room): a file holding content, a FIFO, or
// a link to a file of theirs (mine, holding content), each of the mode
// given. Made at once; ExpectUnchanged checks that it is the very item it
// was, as it was.
class TPersonsItem {
public:
  enum class TKind { File, Fifo, Link };
  TPersonsItem(const std::string& path, TKind kind, const std::string& content, const std::string& mine, mode_t mode)
      : FPath(path), FKind(kind), FContent(content), FMine(mine) {
    if (kind == TKind::Fifo) {
      EXPECT_EQ(::mkfifo(path.c_str(), mode), 0);
    }
    const std::string& file = kind == TKind::Link ? mine : path;
    if (kind != TKind::Fifo) {
      tarvon::test::WriteTextFile(file, content);
      EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    }
    if (kind == TKind::Link) {
      EXPECT_EQ(::symlink(mine.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(::lstat(path.c_str(), &FBefore), 0);
  }
  void ExpectUnchanged() const {
    struct stat after {};
    ASSERT_EQ(::lstat(FPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, FBefore.st_ino);
    EXPECT_EQ(after.st_mode, FBefore.st_mode);
    EXPECT_EQ(after.st_size, FBefore.st_size);
    if (FKind != TKind::Fifo) {
      EXPECT_EQ(tarvon::test::ReadTextFile(FKind == TKind::Link ? FMine : FPath), FContent);
    }
  }

private:
  std::string FPath;
  TKind FKind;
  std::string FContent, FMine;
  struct stat FBefore {};
};

// Waits for what a worker brings about, looking every 100 ms; the ceiling
// of a hung program (Waits.h) only keeps a hung worker from hanging the test.
inline bool Eventually(const std::function<bool()>& condition) {
  return tarvon::test::WaitUntil(condition, tarvon::test::kHungAfter, std::chrono::milliseconds(100));
}

// A runtime run to an end the test chooses, for a runtime that must run in
// the test's own thread (runtime: runtime-start as some user, returning
// when it ends): once done() holds, stop() asks it to end. A runtime that
// ends first ends the wait at once, and the test fails saying so. The
// runtime's run.
inline TProcessResult RunRuntimeUntil(const std::function<TProcessResult()>& runtime,
                                      const std::function<bool()>& done, const std::function<void()>& stop) {
  std::atomic<bool> ended{false};
  bool reached = false;
  std::thread stopper([&] {
    Eventually([&] { return ended || (reached = done()); });
    if (reached) stop();
  });
  TProcessResult run = runtime();
  ended = true;
  stopper.join();
  EXPECT_TRUE(reached) << "the runtime ended before the test's moment to stop it: " << run.StdErr;
  return run;
}

// Runs this build's worker program with its data folders inside home.
inline TProcessResult RunWorker(const std::vector<std::string>& arguments, const std::string& home) {
  return tarvon::test::RunProgram(kFsWorkerName, arguments, home);
}

inline std::string ErrorLine(const std::string& message) {
  return std::string(kFsWorkerName) + " error: " + message + "\n";
}

// A custom field's definition as the desk's field dialog makes it.
inline TFSCustomFieldDefinition Field(const std::string& name, TFSCustomFieldKind kind,
                                      const std::vector<std::string>& options = {},
                                      const std::string& display = "Shown") {
  TFSCustomFieldDefinition d;
  d.FieldName = name;
  d.DisplayName = display;
  d.FieldKind = kind;
  d.ChoiceOptions = options;
  return d;
}

// A folder root with the settings a desk gives a new one.
inline TFSIndexedRoot Root(const std::string& path) {
  TFSIndexedRoot root;
  root.RootPath = path;
  return root;
}

// An index in a temporary home, driven through the worker as the desk drives it.
struct TWorkerIndex {
  tarvon::test::TTempDir Home;
  std::string Db = Home / "index.db";
  // Set for every worker run, beside the home's data folders.
  std::vector<std::pair<std::string, std::string>> Environment;
  // When set, every worker run is this user's, as a person who is not root
  // meets permissions: the home and all in it are made theirs before each
  // run (the test's own request files, the index's files the sqlite3 tool
  // made).
  uid_t User = 0;

  TProcessResult Run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"--db", Db});
    if (User == 0) return tarvon::test::RunProgram(kFsWorkerName, all, Home.Path(), Environment);
    EXPECT_TRUE(Environment.empty()) << "a run as another user takes no environment of its own";
    tarvon::test::GiveTo(Home.Path(), User);
    return tarvon::test::RunProgramAs(User, kFsWorkerName, all, Home.Path());
  }
  // As the worker's user: a look while the worker runs must not leave the
  // index's WAL files to root, which the worker could then not open.
  std::string Sql(const std::string& sql) const { return tarvon::test::Sqlite3Cli(Db, sql, User); }
  TFSIndexedRootsResponse SaveRoots(const std::vector<TFSIndexedRoot>& roots, TProcessResult* result = nullptr) const {
    TFSIndexedRootsSaveRequest request;
    request.Roots = roots;
    TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(request, Home / "roots-request.json");
    ::unlink((Home / "roots.json").c_str());
    TProcessResult r = Run({"roots-save", "--request", Home / "roots-request.json", "--response", Home / "roots.json"});
    if (result) *result = r;
    if (r.ExitCode != 0) return {};
    return TFSIndexingContract::LoadIndexedRootsResponseFromFile(Home / "roots.json");
  }
  // Saves a desk's change from the list it loaded (before) to after, as the
  // desk sends it, so that only the change goes onto the stored roots.
  TFSIndexedRootsResponse SaveRootChange(const std::vector<TFSIndexedRoot>& before,
                                         const std::vector<TFSIndexedRoot>& after) const {
    TFSIndexedRootsSaveRequest request;
    request.Roots = after;
    request.ChangesOnly = true;
    request.RootsBefore = before;
    TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(request, Home / "roots-request.json");
    ::unlink((Home / "roots.json").c_str());
    const TProcessResult r =
        Run({"roots-save", "--request", Home / "roots-request.json", "--response", Home / "roots.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    if (r.ExitCode != 0) return {};
    return TFSIndexingContract::LoadIndexedRootsResponseFromFile(Home / "roots.json");
  }
  // The display paths a search by name query finds, in the order found.
  std::vector<std::string> Found(const std::string& query) const {
    TFSSearchRequest search;
    search.NameQueryText = query;
    TFSHostContract::SaveSearchRequestToFile(search, Home / "search.json");
    const TProcessResult r = Run({"search", "--request", Home / "search.json", "--response", Home / "found.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    std::vector<std::string> paths;
    for (const TFSSearchResultItem& result : TFSHostContract::LoadSearchResponseFromFile(Home / "found.json").Results)
      paths.push_back(result.DisplayPath);
    return paths;
  }
  // The editor's session of paths, through metadata-open.
  TFSMetadataLoadResponse OpenMetadata(const std::vector<std::string>& paths) const {
    TFSHostContract::SaveMetadataLoadRequestToFile(TFSMetadataLoadRequest {paths}, Home / "open.json");
    const TProcessResult r =
        Run({"metadata-open", "--request", Home / "open.json", "--response", Home / "opened.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    return TFSHostContract::LoadMetadataLoadResponseFromFile(Home / "opened.json");
  }
  // A metadata-save as the request stands, and the worker's answer.
  TFSMetadataSaveResponse SaveMetadata(const TFSMetadataSaveRequest& request) const {
    TFSHostContract::SaveMetadataSaveRequestToFile(request, Home / "save.json");
    ::unlink((Home / "saved.json").c_str());
    const TProcessResult r = Run({"metadata-save", "--request", Home / "save.json", "--response", Home / "saved.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    return r.ExitCode == 0 ? TFSHostContract::LoadMetadataSaveResponseFromFile(Home / "saved.json")
                           : TFSMetadataSaveResponse {};
  }
  // Adds tags to items through metadata-save, as the desk's editor does.
  void Tag(const std::vector<std::string>& paths, const std::string& tag) const {
    TFSMetadataSaveRequest request;
    request.Paths = paths;
    request.TagsToAdd = {tag};
    TFSHostContract::SaveMetadataSaveRequestToFile(request, Home / "tag.json");
    const TProcessResult r = Run({"metadata-save", "--request", Home / "tag.json", "--response", Home / "tagged.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  }
  // A runtime started as the desk starts it, run until its first rescan of
  // every enabled root is done (its first reconcile queues them all, and the
  // runtime is idle again once the last is rescanned; with none enabled, once
  // it is active), then stopped; the scan row it left.
  TFSScanStatus RuntimePass() const {
    tarvon::test::TStartedChild runtime(tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", Db}, Home.Path()));
    EXPECT_TRUE(runtime.WaitFor([&] {
      return Sql("SELECT is_active = 1 AND message = 'Runtime active.' AND queue_count = 0 AND "
                 "(last_reconcile_utc <> '' OR NOT EXISTS (SELECT 1 FROM fs_indexed_root WHERE is_enabled = 1)) "
                 "FROM fs_runtime_state") == "1\n";
    })) << "the runtime's first pass did not end";
    EXPECT_EQ(Run({"runtime-stop"}).ExitCode, 0);
    EXPECT_EQ(runtime.Wait(), 0);
    EXPECT_EQ(Run({"scan-status", "--response", Home / "scan.json"}).ExitCode, 0);
    return TFSIndexingContract::LoadScanResponseFromFile(Home / "scan.json").Status;
  }
  // A scan-start run to its end, and the scan row it left.
  TFSScanStatus Scan() const {
    TProcessResult r = Run({"scan-start", "--request", Home / "no-such-request.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    EXPECT_EQ(Run({"scan-status", "--response", Home / "scan.json"}).ExitCode, 0);
    return TFSIndexingContract::LoadScanResponseFromFile(Home / "scan.json").Status;
  }
};

}  // namespace tarvon::fs::test
