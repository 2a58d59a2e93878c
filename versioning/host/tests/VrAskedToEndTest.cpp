#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostRestoreStaging.h"

#include <algorithm>
#include <csignal>
#include <sstream>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

// A tree whose copy and removal last long enough to be met part way.
void MakeTreeOf(const std::string& root, const std::string& text) {
  for (int folder = 0; folder < 10; ++folder)
    for (int file = 0; file < 30; ++file)
      File(root + "/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt", text);
}

// The restore's work folder beside project once it holds what ready looks
// for, "" until then.
std::string WorkFolderHolding(const std::string& place, const std::function<bool(const std::string&)>& ready) {
  for (const std::string& folder : RestoreWorkFolders(place))
    if (ready(folder)) return folder;
  return "";
}

// Whether pid has a handler for signal still: once a worker has taken one
// request to end, the next of its kind meets the default action.
bool StillCatches(pid_t pid, int signal) {
  std::istringstream status(ReadFileBytes("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (StartsWith(line, "SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

}  // namespace

// A logout sends every process of the session SIGTERM, and SIGHUP right
// after it; the window that started the restore waits through it, saying it
// closes once the restore has finished. The worker finishes too, wherever
// the signals meet it: the person's folder ends as the version holds it and
// no work folder is left for a later run to settle, and the response is
// written for the window. The same signal twice ends the worker at once, as
// a person who presses Ctrl+C twice means it; the folder is then whole, old
// or restored, as after a kill.
TEST(AskedToEnd, ARestoreFinishesWhenTheSystemAsksItsWorkerToEnd) {
  TWorker w;
  const std::string place = w.Home / "place";
  const std::string project = place + "/project";
  MakeTreeOf(project, "v1");
  const TVrVersionCreateResponse version = w.Create(Request("1", {project}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> restored = Contents(project);
  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);

  const auto copying = [](const std::string& folder) { return PathExists(folder + "/project/d0/f1.txt"); };
  const auto removingOld = [](const std::string& folder) {
    return PathExists(folder + "/" + restore::kRemovalRecordName);
  };
  const struct {
    const char* Case;
    std::function<bool(const std::string&)> Met;  // the moment, by the work folder
    bool Swapped;  // the restored copy stands in the folder's place by then
    std::vector<int> Signals;
    bool Finishes;
  } rows[] = {
      {"a logout while the version is copied", copying, false, {SIGTERM, SIGHUP}, true},
      {"a logout while the replaced folder is removed", removingOld, true, {SIGTERM, SIGHUP}, true},
      {"Ctrl+C at a terminal while the version is copied", copying, false, {SIGINT}, true},
      {"SIGTERM twice while the version is copied", copying, false, {SIGTERM, SIGTERM}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    MakeTreeOf(project, "changed since");
    const std::map<std::string, std::string> before = Contents(project);
    std::remove((w.Home / "restore-response.json").c_str());
    test::TStartedChild worker(test::StartProgram("VorrelWorker", arguments, w.Home.Path()));
    ASSERT_TRUE(test::StopChildWhen(worker.Pid(), [&] { return !WorkFolderHolding(place, row.Met).empty(); }))
        << "the restore ended before it was met";
    // Met part way: the folder is the old one still, or the restored one
    // with the old one not yet removed.
    EXPECT_EQ(Contents(project), row.Swapped ? restored : before);
    for (std::size_t i = 0; i < row.Signals.size(); ++i) {
      // Signals of one kind sent together come as one: the second is sent
      // once the first has been taken, the worker stopped again there (a
      // worker the first one ended is not waited for).
      if (std::find(row.Signals.begin(), row.Signals.begin() + i, row.Signals[i]) != row.Signals.begin() + i) {
        test::ContinueChild(worker.Pid());
        if (!test::StopChildWhen(worker.Pid(), [&] { return !StillCatches(worker.Pid(), row.Signals[i]); })) break;
      }
      ::kill(worker.Pid(), row.Signals[i]);
    }
    test::ContinueChild(worker.Pid());
    const int code = worker.Wait();
    if (row.Finishes) {
      EXPECT_EQ(code, 0);
      ASSERT_TRUE(FileExists(w.Home / "restore-response.json")) << "the worker ended without its response";
      const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
      EXPECT_TRUE(response.Success) << response.Message;
      EXPECT_EQ(response.RestoredCount, 1);
      EXPECT_EQ(Contents(project), restored);
      EXPECT_EQ(RestoreWorkFolders(place), std::vector<std::string>{});
    } else {
      EXPECT_EQ(code, -1);
      const std::map<std::string, std::string> now = Contents(project);
      EXPECT_TRUE(now == before || now == restored);
    }
  }
}
