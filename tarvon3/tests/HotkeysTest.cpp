/*
 * Checks how the shortcut table is built, loaded from hotkeys.ini, matched against pressed keys
 * and saved back. The bindings in use are held in memory outside the fixture, so a test that
 * changes the file must reload before it looks at them. A command is found either by its id or by
 * its default key, which stays fixed while the key in use changes. Key 0 means that the command
 * has no shortcut.
 */
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

class HotkeysTest : public ::testing::Test {
protected:
  // FDir and FEnv are built before SetUp, so this reload already looks in the test's own workspace
  // folder.
  void SetUp() override { ReloadHotkeyBindings(); }
  void TearDown() override { ReloadHotkeyBindings(); }
  std::string File() const { return FDir / "workspace/hotkeys.ini"; }
  void Write(const std::string& text) {
    test::WriteTextFile(File(), text);
    ReloadHotkeyBindings();
  }
  // An unknown id gives 0xFFFF rather than 0, so a misspelt id cannot pass for a command without a
  // shortcut.
  TShortCut Key(const std::string& id) {
    for (const THotkeyBinding& b : HotkeyBindings())
      if (b.Id == id) return b.Key;
    return 0xFFFF;
  }
  test::TTempDir FDir;
  // Must stay below FDir: members are built in declaration order, and this initializer uses FDir's
  // path.
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"}}};
};

}  // namespace

TEST_F(HotkeysTest, TheTableAndItsPresets) {
  const THotkeyBindings standard = DefaultHotkeyBindings(false);
  ASSERT_EQ(standard.size(), 43u);
  EXPECT_EQ(standard[1].Id, "drive");
  EXPECT_EQ(standard[1].Key, 32881);
  EXPECT_EQ(standard[41].Key, 93);
  EXPECT_EQ(standard[42].Key, 16460);
  const THotkeyBindings alternate = DefaultHotkeyBindings(true);
  struct TRow {
    const char* Id;
    TShortCut Key;
  } rows[] = {{"rename", 0},      {"refresh", 113}, {"filter", 16467}, {"search", 32886},
              {"size", 40973},    {"copy", 116},    {"shell", 0},      {"focus_path", 0}};
  // DefaultKey must stay nonzero even where the preset clears Key, because MatchesHotkey names a
  // command by its default key.
  for (const TRow& row : rows)
    for (const THotkeyBinding& b : alternate)
      if (b.Id == row.Id) {
        EXPECT_EQ(b.Key, row.Key) << row.Id;
        EXPECT_NE(b.DefaultKey, 0) << row.Id;
      }
  // The alternate preset round-trips through the file.
  SaveHotkeyBindings(alternate);
  // Drops what the save left in memory, so the comparison sees what was read from the file.
  ReloadHotkeyBindings();
  EXPECT_EQ(HotkeyBindings(), alternate);
}

TEST_F(HotkeysTest, LoadingTheFile) {
  // The lower-case section name and the spaces around "=" are accepted. The values -1, 70000 and
  // seven are not, and those commands keep F3, F4 and F7.
  Write("[Other]\nx=1\n[hotkeys]\nhelp = 116\nrename=0\nview=-1\nedit=70000\nmkdir=seven\n");
  EXPECT_EQ(Key("help"), vk::F(5));
  EXPECT_EQ(Key("copy"), 0);  // the earlier command keeps a shared shortcut
  EXPECT_EQ(Key("rename"), 0);
  EXPECT_EQ(Key("view"), vk::F(3));
  EXPECT_EQ(Key("edit"), vk::F(4));
  EXPECT_EQ(Key("mkdir"), vk::F(7));
  EXPECT_EQ(HotkeyLoadNotes().size(), 3u);
  // The first argument is the pressed key, the second the command's default key. Help has default
  // F1 and now answers to F5 (116), while copy, whose default is F5, answers to nothing.
  EXPECT_TRUE(MatchesHotkey(vk::F(5), vk::F(1)));
  EXPECT_FALSE(MatchesHotkey(vk::F(1), vk::F(1)));
  EXPECT_FALSE(MatchesHotkey(vk::F(5), vk::F(5)));
  EXPECT_FALSE(MatchesHotkey(vk::F(2), vk::F(2)));  // rename has none
  // Loading never writes.
  EXPECT_EQ(test::ReadTextFile(File()), "[Other]\nx=1\n[hotkeys]\nhelp = 116\nrename=0\nview=-1\nedit=70000\nmkdir=seven\n");
}

// hotkeys.ini is a FIFO, a device or a folder (or a link to one): the
// standard table is in use and a note says the file could not be read,
// where the window used the defaults without a word. The item stays.
TEST_F(HotkeysTest, AHotkeysFileThatIsNoFileIsSaidNotToBeReadable) {
  ASSERT_TRUE(ForceDirectories(FDir / "workspace"));
  for (const std::string kind : {"fifo", "device", "folder"}) {
    SCOPED_TRACE(kind);
    const std::string item = kind == "folder" ? FDir / "elsewhere-folder" : test::MakeSpecialItem(FDir / ("elsewhere-" + kind), kind);
    if (kind == "folder") ASSERT_TRUE(ForceDirectories(item));
    ASSERT_EQ(::symlink(item.c_str(), File().c_str()), 0);
    ReloadHotkeyBindings();
    EXPECT_EQ(HotkeyBindings(), DefaultHotkeyBindings(false));
    // The note gives the path of hotkeys.ini itself, not of the item the link leads to.
    EXPECT_EQ(HotkeyLoadNotes(),
              std::vector<std::string>{"hotkeys.ini could not be read: Cannot open file " + File() + ": not a regular file"});
    // Removes just the link, so that symlink does not fail on an existing name in the next round.
    ASSERT_EQ(::unlink(File().c_str()), 0);
  }
}

TEST_F(HotkeysTest, CommandsAreFoundByTheirId) {
  for (const THotkeyBinding& b : DefaultHotkeyBindings()) EXPECT_EQ(DefaultKeyOf(b.Id), b.DefaultKey) << b.Id;
  EXPECT_EQ(DefaultKeyOf("no_such_command"), 0);
  Write("[Hotkeys]\nhelp=116\n");
  struct TRow {
    TShortCut Pressed;
    const char* Id;
    bool Matches;
  } rows[] = {{vk::F(5), "help", true},
              {vk::F1, "help", false},
              {vk::F(5), "copy", false},  // help took F5 first
              {static_cast<TShortCut>(kHotkeyCtrl + 'L'), "focus_path", true},
              {vk::F(5), "no_such_command", false}};
  for (const TRow& row : rows) EXPECT_EQ(MatchesCommandKey(row.Pressed, row.Id), row.Matches) << row.Id;
}

TEST_F(HotkeysTest, ConflictsAndSaving) {
  THotkeyBindings table = DefaultHotkeyBindings();
  // Each row asks whether the command at Index may take Key. Clearing a shortcut is no conflict,
  // nor is a command's own present key: F5 is refused at index 0 but allowed at 8, which is copy
  // itself.
  struct TRow {
    std::size_t Index;
    TShortCut Key;
    std::string Conflict;
  } rows[] = {
      {0, 0, ""},
      {0, vk::Tab | kHotkeyCtrl, "Reserved navigation or pattern-selection key"},
      {0, vk::Return, "Reserved navigation or pattern-selection key"},
      {0, vk::Add | kHotkeyShift, "Reserved navigation or pattern-selection key"},
      {0, vk::Add | kHotkeyCtrl, ""},
      {0, vk::F(5), "Already assigned to Copy"},
      {8, vk::F(5), ""},
  };
  for (const TRow& row : rows) EXPECT_EQ(HotkeyConflict(table, row.Index, row.Key), row.Conflict) << row.Key;

  Write("; mine\n[Window]\nwidth=3\n[Hotkeys]\ncustom=1\ncopy=116\n[Tail]\ny=2\n");
  table[9].Key = vk::F(5);  // "move" takes copy's F5 as well
  try {
    SaveHotkeyBindings(table);
    FAIL();
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Already assigned to Move");
  }
  // The refused save changed nothing in use, so move still has F6.
  EXPECT_EQ(Key("move"), vk::F(6));
  // Copy gives up F5, which settles the clash with move. Ctrl+K is 16384 + 75 = 16459, the number
  // expected in the file below.
  table[8].Key = vk::Letter('K') | kHotkeyCtrl;
  SaveHotkeyBindings(table);
  const std::string text = test::ReadTextFile(File());
  // Saving rewrites copy in place and keeps the comment, the foreign sections and the unknown key
  // custom. Commands the section lacked are added at its end, before [Tail].
  EXPECT_EQ(text.rfind("; mine\n[Window]\nwidth=3\n[Hotkeys]\ncustom=1\ncopy=16459\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nfocus_path=16460\n[Tail]\ny=2\n"), std::string::npos) << text;
  EXPECT_TRUE(MatchesHotkey(vk::Letter('K') | kHotkeyCtrl, vk::F(5)));
}
