#include "tarvon3/panes/FolderReplacement.h"

#include "base/AsideFolders.h"
#include "base/FileIo.h"
#include "base/InterruptedCopies.h"
#include "base/RunMarks.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

timespec Now() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A rename of "new" over the folder "old" killed after each of its steps: the
// next start puts the old folder back when the new one never took its name,
// and finishes the old one's removal when it did. When another item holds
// the name instead (another program took it while the old folder stood
// aside, or after the new one went on), the old folder is kept beside it and
// named, never removed, by this start or any sweep of a later one. A
// look-alike of another process and the note of a process that still runs
// are left alone. A folder whose name is as long as
// its folder takes steps aside under as much of it as fits.
TEST(FolderReplacement, AKillBetweenTheStepsLosesNothing) {
  const auto takeTheName = [](const std::string& target) { test::WriteTextFile(target + "/theirs.txt", "theirs"); };
  const auto moveNewOnAndTake = [](const std::string& target) {
    ASSERT_EQ(std::rename(target.c_str(), (ExtractFileDir(target) + "/new moved on").c_str()), 0);
    test::WriteTextFile(target, "theirs");
  };
  const struct {
    const char* Case;
    int Steps;  // done before the kill
    std::function<void(const std::string& target)> AfterTheKill;
    std::vector<std::string> Left;
    const char* OldHolds;  // what "old" (or the kept aside) holds afterwards
    bool Kept;             // the old folder stays aside, named
    std::string Name = "old";  // the folder replaced ("NAME" in Left)
  } rows[] = {
      {"killed once the old folder stepped aside", 1, nullptr, {".tarvon-replaced-1-old", "new", "old"}, "old data", false},
      {"killed once the new one took the name", 2, nullptr, {".tarvon-replaced-1-old", "old"}, "new data", false},
      {"killed while the old one was being removed", 3, nullptr, {".tarvon-replaced-1-old", "old"}, "new data", false},
      {"killed once the old folder stepped aside, and another program took the name", 1, takeTheName,
       {".tarvon-replaced-1-old", "ASIDE", "new", "old"}, "old data", true},
      {"killed once the new one took the name, which another item took after it", 2, moveNewOnAndTake,
       {".tarvon-replaced-1-old", "ASIDE", "new moved on", "old"}, "new data", true},
      {"a name of 255 bytes, killed once the old folder stepped aside", 1, nullptr,
       {".tarvon-replaced-1-old", "new", "NAME"}, "old data", false, std::string(255, 'L')},
      {"a name of 255 bytes, killed once the new one took the name, which another program took after it", 2,
       moveNewOnAndTake, {".tarvon-replaced-1-old", "ASIDE", "new moved on", "NAME"}, "new data", true,
       std::string(255, 'L')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    test::TTempDir dir;
    const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", dir / "ws");
    const std::string target = dir / ("files/" + row.Name);
    test::WriteTextFile(target + "/a.txt", "old data");
    test::WriteTextFile(target + "/b/c.txt", "old c");
    test::WriteTextFile(dir / "files/new/a.txt", "new data");
    test::WriteTextFile(dir / "files/.tarvon-replaced-1-old/keep.txt", "someone else's");
    test::TStartedChild writer(test::StartChild([&] {
      TFolderReplacement replacement(target, dir / "files/new");
      if (std::rename(target.c_str(), replacement.Aside().c_str()) != 0) return 1;
      if (row.Steps >= 2 && std::rename((dir / "files/new").c_str(), target.c_str()) != 0) return 1;
      if (row.Steps >= 3 && ::unlink((replacement.Aside() + "/a.txt").c_str()) != 0) return 1;
      ::kill(::getpid(), SIGKILL);
      return 0;
    }));
    const std::string aside = ReplacedAsidePath(target, writer.Pid());
    ASSERT_EQ(writer.Wait(), -1);  // killed
    ASSERT_TRUE(DirectoryExists(aside));
    if (row.AfterTheKill) row.AfterTheKill(target);

    const std::vector<std::string> kept = RecoverInterruptedReplacements(Now());
    std::vector<std::string> expected = row.Left;
    std::replace(expected.begin(), expected.end(), std::string("ASIDE"), ExtractFileName(aside));
    std::replace(expected.begin(), expected.end(), std::string("NAME"), row.Name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir / "files"), expected);
    if (row.Kept) {
      EXPECT_EQ(kept, std::vector<std::string>{aside});
      EXPECT_EQ(test::ReadTextFile(aside + "/a.txt"), "old data");
      EXPECT_EQ(test::ReadTextFile(aside + "/b/c.txt"), "old c");
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(test::ReadTextFile(target + "/a.txt"), row.OldHolds);
    }
    EXPECT_EQ(test::ReadTextFile(dir / "files/.tarvon-replaced-1-old/keep.txt"), "someone else's");
    EXPECT_TRUE(Names(dir / "ws/pending-replacements").empty());
    // Said once: a later start has nothing more to do.
    EXPECT_TRUE(RecoverInterruptedReplacements(Now()).empty());
    if (row.Kept) {
      // The person's from now on: the start's other sweeps (what killed
      // replacements set aside, the runs' journals, a killed copy's
      // temporaries at the target's name) leave it as it is.
      EXPECT_TRUE(RestoreDeadRunsAsides().empty());
      RemoveDeadRunsJournaledFiles();
      RemoveInterruptedCopies(dir / "files/old", target, Now());
      EXPECT_EQ(test::ReadTextFile(aside + "/a.txt"), "old data");
      EXPECT_EQ(test::ReadTextFile(aside + "/b/c.txt"), "old c");
    }
  }
}

// A note written before notes named the incoming item proves nothing about
// what holds the name: the old folder is kept beside it and named.
TEST(FolderReplacement, ANoteThatNamesNoIncomingItemRemovesNothing) {
  test::TTempDir dir;
  const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", dir / "ws");
  const std::string target = dir / "files/old";
  test::WriteTextFile(target + "/a.txt", "old data");
  test::TStartedChild writer(test::StartChild([&] {
    TFolderReplacement replacement(target, dir / "files");
    if (std::rename(target.c_str(), replacement.Aside().c_str()) != 0) return 1;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "ws/pending-replacements")) {
      std::string note = ReadFileBytes(entry.path().string());
      WriteFileAtomic(entry.path().string(), note.substr(0, note.rfind('\0')));
    }
    ::kill(::getpid(), SIGKILL);
    return 0;
  }));
  const std::string aside = ReplacedAsidePath(target, writer.Pid());
  ASSERT_EQ(writer.Wait(), -1);
  test::WriteTextFile(target, "whatever took the name");
  EXPECT_EQ(RecoverInterruptedReplacements(Now()), std::vector<std::string>{aside});
  EXPECT_EQ(test::ReadTextFile(aside + "/a.txt"), "old data");
  EXPECT_EQ(test::ReadTextFile(target), "whatever took the name");
}

// A person's file that bears the aside's very name keeps the replacement
// from starting; a kill then leaves a note, and the next start leaves the
// file and the target as they are.
TEST(FolderReplacement, APersonsFileOfTheAsidesNameIsNeverTaken) {
  test::TTempDir dir;
  const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", dir / "ws");
  const std::string target = dir / "files/old";
  test::WriteTextFile(target + "/a.txt", "old data");
  std::string aside;
  test::TStartedChild writer(test::StartChild([&] {
    TFolderReplacement replacement(target, dir / "files");
    test::WriteTextFile(replacement.Aside(), "a person's");
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, replacement.Aside().c_str(), RENAME_NOREPLACE) == 0) return 1;
    ::kill(::getpid(), SIGKILL);
    return 0;
  }));
  aside = ReplacedAsidePath(target, writer.Pid());
  ASSERT_EQ(writer.Wait(), -1);
  ASSERT_FALSE(Names(dir / "ws/pending-replacements").empty());
  RecoverInterruptedReplacements(Now());
  EXPECT_EQ(test::ReadTextFile(aside), "a person's");
  EXPECT_EQ(test::ReadTextFile(target + "/a.txt"), "old data");
  EXPECT_TRUE(Names(dir / "ws/pending-replacements").empty());
}

TEST(FolderReplacement, ALiveReplacementAndALaterOneAreLeftAlone) {
  test::TTempDir dir;
  const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", dir / "ws");
  const std::string target = dir / "files/old";
  test::WriteTextFile(target + "/a.txt", "old data");
  const timespec before = Now();
  test::TStartedChild writer(test::StartChild([&] {
    TFolderReplacement replacement(target, dir / "files");
    if (std::rename(target.c_str(), replacement.Aside().c_str()) != 0) return 1;
    for (;;) ::pause();
  }));
  const std::string aside = ReplacedAsidePath(target, writer.Pid());
  ASSERT_TRUE(writer.WaitFor([&] { return DirectoryExists(aside); }, std::chrono::milliseconds(1)))
      << "the writer never set the folder aside";
  RecoverInterruptedReplacements(Now());  // its writer still runs
  RecoverInterruptedReplacements(before);  // written after that start
  EXPECT_TRUE(DirectoryExists(aside));
  EXPECT_FALSE(PathExists(target));
  ASSERT_TRUE(writer.Kill());
  RecoverInterruptedReplacements(Now());
  EXPECT_EQ(test::ReadTextFile(target + "/a.txt"), "old data");
  EXPECT_FALSE(PathExists(aside));
}
