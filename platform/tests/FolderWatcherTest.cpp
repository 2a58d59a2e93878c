#include "platform/FolderWatcher.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::platform;

namespace {
using TEntries = std::map<std::string, std::set<std::string>>;
}  // namespace

// Files changed in place are told by name, under every spelling of the folder
// that is watched, once; a folder no longer kept is told no more.
TEST(FolderWatcher, TellsEntriesChangedInPlaceUnderEachSpellingWatched) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "a/notes.txt", "one\n");
  test::WriteTextFile(dir / "a/mode.txt", "m");
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  TFolderWatcher watcher;
  ASSERT_TRUE(watcher.Watch(dir / "a"));
  ASSERT_TRUE(watcher.Watch(dir / "link"));
  EXPECT_TRUE(watcher.Watch(dir / "a"));  // again: nothing changes
  EXPECT_FALSE(watcher.Watch(dir / "missing"));
  EXPECT_FALSE(watcher.Watch(dir / "a/notes.txt"));  // not a folder
  EXPECT_TRUE(watcher.TakeChanges().Entries.empty());

  std::ofstream(dir / "a/notes.txt", std::ios::app) << "two\n";
  ASSERT_EQ(::chmod((dir / "a/mode.txt").c_str(), 0600), 0);
  const TFolderChanges changes = watcher.TakeChanges();
  EXPECT_FALSE(changes.Overflowed);
  EXPECT_EQ(changes.Entries, (TEntries{{dir / "a", {"mode.txt", "notes.txt"}}, {dir / "link", {"mode.txt", "notes.txt"}}}));
  EXPECT_TRUE(watcher.TakeChanges().Entries.empty());  // each change is told once

  watcher.KeepOnly({dir / "a"});
  ASSERT_EQ(::truncate((dir / "a/notes.txt").c_str(), 0), 0);
  EXPECT_EQ(watcher.TakeChanges().Entries, (TEntries{{dir / "a", {"notes.txt"}}}));
  watcher.KeepOnly({});
  ASSERT_EQ(::truncate((dir / "a/mode.txt").c_str(), 0), 0);
  EXPECT_TRUE(watcher.TakeChanges().Entries.empty());

  // A folder that goes ends its watch; made again, it is watched anew.
  ASSERT_TRUE(ForceDirectories(dir / "b"));
  ASSERT_TRUE(watcher.Watch(dir / "b"));
  ASSERT_EQ(::rmdir((dir / "b").c_str()), 0);
  EXPECT_TRUE(watcher.TakeChanges().Entries.empty());
  ASSERT_TRUE(ForceDirectories(dir / "b"));
  ASSERT_TRUE(watcher.Watch(dir / "b"));
  std::ofstream(dir / "b/new.txt") << "a new file is told by its writes";
  EXPECT_EQ(watcher.TakeChanges().Entries, (TEntries{{dir / "b", {"new.txt"}}}));
}
