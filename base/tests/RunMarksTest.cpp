#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/RunMarks.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;

namespace {
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ReadFolderEntries(folder)) names.push_back(entry.Name);
  return names;
}

timespec Later() {
  ::usleep(20000);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}
}  // namespace

// A sweep removes a working folder only while it bears the mark of a process
// that has ended; a person's entries of the same shape of name, marked or
// not, and the working folder of a run still going stay as they are.
TEST(MarkedWorkFolder, TheSweepRemovesOnlyTheFoldersOfRunsThatHaveEnded) {
  test::TTempDir dir;
  const std::string prefix = ".tarvon-work-";
  std::string dead;
  const pid_t child = test::StartChild([&] {
    TMarkedWorkFolder work(dir.Path(), prefix, "owner");
    test::WriteTextFile(work.Path() + "/half.tmp", "partial");
    work.Release();  // as a kill leaves it
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(child), 0);
  for (const std::string& name : Names(dir.Path()))
    if (name.rfind(prefix, 0) == 0) dead = name;
  ASSERT_FALSE(dead.empty());

  TMarkedWorkFolder live(dir.Path(), prefix, "owner");
  // A person's folders and files of the shape of our names.
  test::WriteTextFile(dir / (prefix + "Ab12Cd/owner"), "a person's notes");
  test::WriteTextFile(dir / (prefix + "Ef34Gh/notes.txt"), "a person's");
  test::WriteTextFile(dir / (prefix + "Ij56Kl"), "a person's file");
  ASSERT_EQ(::symlink((dir / dead).c_str(), (dir / (prefix + "Mn78Op")).c_str()), 0);

  RemoveDeadRunsWorkFolders(dir.Path(), prefix, "owner", Later());
  EXPECT_FALSE(PathExists(dir / dead));
  EXPECT_TRUE(PathExists(live.Path() + "/owner"));
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ab12Cd/owner")), "a person's notes");
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ef34Gh/notes.txt")), "a person's");
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ij56Kl")), "a person's file");
  struct stat st {};
  EXPECT_EQ(::lstat((dir / (prefix + "Mn78Op")).c_str(), &st), 0);

  // A folder made after the sweep's start time belongs to a run of now.
  const timespec before = Later();
  const pid_t late = test::StartChild([&] {
    TMarkedWorkFolder(dir.Path(), prefix, "owner").Release();
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(late), 0);
  const std::size_t count = Names(dir.Path()).size();
  RemoveDeadRunsWorkFolders(dir.Path(), prefix, "owner", before);
  EXPECT_EQ(Names(dir.Path()).size(), count);
}
