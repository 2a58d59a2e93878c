#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/host/VrHostNameList.h"
#include "versioning/host/VrHostRunLeftovers.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// A process id that names no process here: a run on another machine that
// shares the store may carry it.
pid_t IdOfNoProcessHere() {
  const pid_t pid = test::StartChild([] { return 0; });
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// What a run storing a version leaves in the store while it works, under
// the process id owner: its partial folder, and the finished folder with the
// pending marker that names it until its database records it. Returns the
// paths.
std::vector<std::string> StoreAsRunOf(const std::string& root, pid_t owner, const std::string& database,
                                      const std::string& partialName, const std::string& finishedName) {
  const std::string partial = root + "/" + TVrHostLocalStorage::kPartialPrefix + std::to_string(owner) + "-" + partialName;
  test::WriteTextFile(partial + "/file.txt", "being stored");
  VrWriteWholeNewFile(partial + "/" + kVrRunMarkerName,
                      VrNameListText({"vr-run", std::to_string(owner), std::to_string(::geteuid()), ExtractFileName(partial)}),
                      true);
  test::WriteTextFile(root + "/" + finishedName + "/file.txt", "stored, not yet recorded");
  const std::string marker = std::string(TVrHostLocalStorage::kPendingPrefix) + std::to_string(owner) + "-" + finishedName;
  VrWriteWholeNewFile(root + "/" + marker,
                      VrNameListText({TVrHostLocalStorage::kPendingTag, std::to_string(owner), std::to_string(::geteuid()),
                                      marker, database}),
                      true);
  return {partial, root + "/" + finishedName, root + "/" + marker};
}

}  // namespace

// Two machines share a store. The sweep at a run's start on this one finds
// the work of a run still going on the other (its process id names no
// process here) and leaves it all, for that run holds its markers locked;
// the work of a run that ended there goes. Once the other run is killed
// (-9), the next sweep takes its work too.
TEST(VrOtherMachinesRuns, TheStoresSweepLeavesTheWorkOfARunGoingOnAnotherMachine) {
  test::TTempDir dir;
  const std::string root = dir / "store", database = dir / "versions.db";
  const auto unrecorded = [](const std::string&) { return false; };
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t otherId = IdOfNoProcessHere();
  test::TStartedChild live(test::StartChild([&] {
    StoreAsRunOf(root, otherId, database, "20261216021900001-ABCDEF02", "20261216021900000-ABCDEF01");
    (void)!::write(ready[1], "!", 1);
    for (;;) ::pause();
    return 0;
  }));
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::vector<std::string> going = {root + "/.partial-" + std::to_string(otherId) + "-20261216021900001-ABCDEF02",
                                          root + "/20261216021900000-ABCDEF01",
                                          root + "/.pending-" + std::to_string(otherId) + "-20261216021900000-ABCDEF01"};
  // A run that ended on the other machine, its id another that names nothing here.
  const pid_t endedId = IdOfNoProcessHere();
  const pid_t ended = test::StartChild([&] {
    StoreAsRunOf(root, endedId, database, "20261216021800001-ABCDEF04", "20261216021800000-ABCDEF03");
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(ended), 0);

  TVrHostLocalStorage::SweepLeftovers(root, database, unrecorded);
  for (const std::string& path : going) EXPECT_TRUE(PathExists(path)) << path;
  EXPECT_EQ(ReadFileBytes(root + "/20261216021900000-ABCDEF01/file.txt"), "stored, not yet recorded");
  for (const std::string& name : {std::string("20261216021800000-ABCDEF03"), ".pending-" + std::to_string(endedId) + "-20261216021800000-ABCDEF03",
                                  ".partial-" + std::to_string(endedId) + "-20261216021800001-ABCDEF04"})
    EXPECT_FALSE(PathExists(root + "/" + name)) << name;

  ASSERT_TRUE(live.Kill());
  TVrHostLocalStorage::SweepLeftovers(root, database, unrecorded);
  for (const std::string& path : going) EXPECT_FALSE(PathExists(path)) << path;
  ::close(ready[0]);
  ::close(ready[1]);
}
