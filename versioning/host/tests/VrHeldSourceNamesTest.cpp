#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

// A person who is not root runs the worker on their own folder, store and
// folder mirror. A file of their version may not be read (they took the
// right away, mode 0000): the copy that reads the version (a restore from
// the store, of a folder or a file target, or from the mirror; the mirror's
// copy of a version being made) fails, and its message names that file by
// its path in the store (or the mirror), never by the handle the run read it
// through.
TEST(VrHeldSourceNames, ACopyFromAVersionThatFailsNamesTheFileInTheStoreOrMirror) {
  enum class TCopy { RestoreFolder, RestoreFile, RestoreFromMirror, Mirror };
  const struct {
    const char* Case;
    TCopy Copy;
  } rows[] = {
      {"a restore of a folder target from the store", TCopy::RestoreFolder},
      {"a restore of a file target from the store", TCopy::RestoreFile},
      {"a restore from the mirror, the store's copy gone", TCopy::RestoreFromMirror},
      {"the mirror's copy of a version being made", TCopy::Mirror},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);
    const std::string work = w.Home / "proj";
    const std::string mirror = w.Home / "mirror";
    File(work + "/a.txt", "a");
    const bool mirrored = row.Copy == TCopy::RestoreFromMirror || row.Copy == TCopy::Mirror;
    const TVrVersionCreateRequest request = mirrored                       ? MirroredRequest(work, mirror)
                                            : row.Copy == TCopy::RestoreFile ? Request("1", {work + "/a.txt"})
                                                                             : Request("1", {work});
    const std::vector<std::string> create = CreateArguments(w, request);
    const std::string stored = "item_001/" + std::string(row.Copy == TCopy::RestoreFile ? "a.txt" : "proj/a.txt");

    std::string message, unread;
    if (row.Copy == TCopy::Mirror) {
      // Taken away once the version is in the store, before the mirror copies it.
      test::GiveTo(w.Home.Path(), kPerson);
      TSteppedRun run(w, create, PauseAt({"mirror: swept"}), kPerson);
      for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
        unread = OnlyVersionFolder(w.Store) + "/" + stored;
        ASSERT_EQ(::chmod(unread.c_str(), 0), 0) << unread;
      }
      const TStepRun ended = run.Finish();
      EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
      message = ended.Error;
    } else {
      test::GiveTo(w.Home.Path(), kPerson);
      ASSERT_EQ(test::RunProgramAs(kPerson, "VorrelWorker", create, w.Home.Path()).ExitCode, 0);
      const TVrVersionCreateResponse version = TVrHostContract::LoadVersionCreateResponseFromFile(create[4]);
      ASSERT_TRUE(version.Success) << version.Message;
      const std::string versionFolder = OnlyVersionFolder(w.Store);
      if (row.Copy == TCopy::RestoreFromMirror) {
        ASSERT_EQ(::rename(versionFolder.c_str(), (w.Home / "moved").c_str()), 0);
        unread = mirror + "/" + ExtractFileName(versionFolder) + "/" + stored;
      } else {
        unread = versionFolder + "/" + stored;
      }
      ASSERT_EQ(::chmod(unread.c_str(), 0), 0) << unread;
      File(work + "/a.txt", "a written since");
      const TRestoreRun restored = RestoreOverOriginals(w, version.Snapshot.Id, kPerson);
      ASSERT_FALSE(restored.Result.empty()) << restored.Ended.StdErr;
      message = restored.Result;
      EXPECT_TRUE(StartsWith(message, "failed:")) << message;
      EXPECT_EQ(test::ReadTextFile(work + "/a.txt"), "a written since");
    }
    EXPECT_NE(message.find(unread + ": Permission denied"), std::string::npos) << message;
    EXPECT_EQ(message.find("/proc/"), std::string::npos) << message;
    if (HasFailure()) return;
  }
}
