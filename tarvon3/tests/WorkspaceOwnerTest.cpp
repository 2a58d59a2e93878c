// Who the workspace is: whose its files stay when root works in it, which
// window holds it when its folder is replaced, and what a window says when
// it cannot take it or cannot read it.
#include "tarvon3/MainForm.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"
#include "platform/InstanceLock.h"

#include "MainFormFixture.h"
#include "TestApplication.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

namespace {

constexpr uid_t kPerson = 65534;

std::shared_ptr<bool> AddBookmarkNamed(const char* name) {
  return WhenModal<TBookmarkDialogForm>([name](TBookmarkDialogForm* dialog) {
    dialog->AskName = [name](const std::string&, std::string& value) {
      value = name;
      return true;
    };
    dialog->AddClick();
  });
}

std::string OwnerText(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode;
}

}  // namespace

// Tarvon3 run as root on a person's workspace (sudo -E keeps
// TARVON_WORKSPACE_DIR): a bookmark added, a shortcut changed, the window
// closed; the workspace file, the hotkeys and the lock file stay the
// person's, whose next window reads and saves them, where they became
// root's and the person's window read defaults and could save nothing.
TEST_F(MainFormTest, RootLeavesAPersonsWorkspaceTheirs) {
  ASSERT_EQ(::geteuid(), 0u) << "working in another user's folder as root needs root";
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0711), 0);
  const std::string workspace = FDir / "workspace";
  ASSERT_TRUE(ForceDirectories(workspace, 0700));
  WriteWorkspace({{"bookmarks", Json::array()}});
  test::GiveTo(workspace, kPerson);
  auto form = Start();
  ASSERT_TRUE(form->OwnsWorkspace());
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir.Path());
  std::shared_ptr<bool> shown = AddBookmarkNamed("Here");
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  THotkeyBindings table = HotkeyBindings();
  table[0].Key = 0;
  SaveHotkeyBindings(table);
  Finish(*form);
  form.reset();
  for (const std::string name : {"bookmarks.json", "hotkeys.ini", ".tarvon3.lock"})
    EXPECT_EQ(OwnerText(workspace + "/" + name), "65534:65534 0600") << name;
  EXPECT_EQ(OwnerText(workspace), "65534:65534 0700");

  // The person's own run reads both and saves again.
  const pid_t child = test::StartChild([&] {
    if (::setgid(kPerson) != 0 || ::setuid(kPerson) != 0) return 2;
    TBookmarkEntryArray bookmarks = TTarvonWorkspaceStorage::LoadBookmarks();
    if (bookmarks.size() != 1 || bookmarks[0].Name != "Here") return 3;
    bookmarks.push_back({"Theirs", "/"});
    TTarvonWorkspaceStorage::SaveBookmarks(bookmarks);
    ReloadHotkeyBindings();
    if (HotkeyLoadNotes().size() != 0 || HotkeyBindings()[0].Key != 0) return 4;
    return TLockFile::TryAcquire(workspace + "/" + platform::kInstanceLockFileName) ? 0 : 5;
  });
  EXPECT_EQ(test::WaitProgram(child), 0);
}

// The workspace folder is moved away and made anew while its window lives
// (a settings folder put back from a backup): the waiting window stays
// waiting, the living one holds the new folder, and the waiting one takes
// the workspace only once the other has ended, then runs the copy stored
// there; where it said the other had ended and both stored their tasks.
TEST_F(MainFormTest, AWorkspaceFolderReplacedUnderItsWindowKeepsOneOwner) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  WriteWorkspace({{"bookmarks", Json::array({{{"name", "Old"}, {"path", FDir.Path()}}})}});
  auto owner = Start();
  ASSERT_TRUE(owner->OwnsWorkspace());
  auto second = Start();
  ASSERT_FALSE(second->OwnsWorkspace());
  const std::string workspace = FDir / "workspace";
  ASSERT_EQ(::rename(workspace.c_str(), (FDir / "workspace.old").c_str()), 0);
  ASSERT_EQ(::mkdir(workspace.c_str(), 0700), 0);
  test::WriteTextFile(WorkspaceFile(), test::ReadTextFile(FDir / "workspace.old/bookmarks.json"));
  // A copy stored as under way: only a window that takes the workspace
  // over runs it.
  Json root = ReadJsonFile(WorkspaceFile());
  root["pendingTasks"] = Json::array({{{"id", "copy-1"}, {"kind", 0}, {"status", 1}, {"sourcePath", FDir / "src"},
                                       {"itemPaths", {FDir / "src/a.txt"}}, {"targetPath", FDir / "dst"}}});
  WriteJsonFile(WorkspaceFile(), root);
  ASSERT_TRUE(PumpUntil([&] {
    return TLockFile::Probe(workspace + "/" + platform::kInstanceLockFileName) == TLockFile::TProbe::Held;
  }));
  PumpFor(1200);  // two timer ticks of each window
  EXPECT_TRUE(owner->OwnsWorkspace());
  EXPECT_FALSE(second->OwnsWorkspace());
  EXPECT_FALSE(second->StatusText().contains("has ended")) << second->StatusText().toStdString();
  EXPECT_FALSE(FileExists(FDir / "dst/a.txt"));
  Finish(*owner);
  owner.reset();
  ASSERT_TRUE(PumpUntil([&] { return second->OwnsWorkspace(); }));
  EXPECT_TRUE(second->StatusText().startsWith("The other Tarvon window on this workspace has ended"))
      << second->StatusText().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return FileExists(FDir / "dst/a.txt"); }));
  Finish(*second);
}

// A folder stands where the lock file belongs when the owning window ends:
// the waiting window says why it cannot take the workspace, where it kept
// saying another window used it; once the folder goes, it takes it.
TEST_F(MainFormTest, AWaitingWindowSaysWhyItCannotTakeTheWorkspace) {
  auto owner = Start();
  ASSERT_TRUE(owner->OwnsWorkspace());
  auto second = Start();
  ASSERT_FALSE(second->OwnsWorkspace());
  const std::string lock = FDir / "workspace/.tarvon3.lock";
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
  Finish(*owner);
  owner.reset();
  ASSERT_TRUE(PumpUntil([&] { return second->StatusText().contains("cannot take the workspace over"); }))
      << second->StatusText().toStdString();
  EXPECT_EQ(second->StatusText().toStdString(),
            "The other Tarvon window on this workspace has ended, but this window cannot take the workspace over: "
            "Cannot open the lock file " + lock + ": a folder stands in its place");
  EXPECT_EQ(second->NoticeText().toStdString(), "This window cannot take the workspace (Cannot open the lock file " +
                                                    lock + ": a folder stands in its place): background tasks of "
                                                           "this window are not saved.");
  ASSERT_EQ(::rmdir(lock.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return second->OwnsWorkspace(); }));
  EXPECT_EQ(second->NoticeText(), "");
  EXPECT_EQ(second->StatusText(), "This window now saves its background tasks in the workspace.");
  Finish(*second);
}

// The workspace file is a link to a FIFO or a device: the window says it
// cannot read it, as for an unreadable file, where it started as an empty
// workspace; a bookmark it cannot save is told at once, and again in a box
// at the close with every other save of the close that failed, where the
// close told nobody. The FIFO or device stays.
TEST_F(MainFormTest, AWorkspaceFileThatIsALinkToAFifoOrADeviceIsSaidAndKept) {
  for (const std::string kind : {"fifo", "device"}) {
    SCOPED_TRACE(kind);
    ForceDirectories(FDir / "workspace");
    const std::string item = test::MakeSpecialItem(FDir / ("elsewhere-" + kind), kind);
    ASSERT_EQ(::symlink(item.c_str(), WorkspaceFile().c_str()), 0);
    auto form = Start();
    const std::string whatItIs = ": it is a link to " + item + ", which is not a regular file";
    const std::string reason = "Cannot open file " + WorkspaceFile() + whatItIs;
    const std::string refused = "Cannot write file " + WorkspaceFile() + whatItIs;
    EXPECT_TRUE(form->NoticeText().startsWith(QString::fromStdString("Settings could not be read (" + reason + ")")))
        << form->NoticeText().toStdString();
    TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
    pane->OpenPath(FDir.Path());
    std::shared_ptr<bool> shown = AddBookmarkNamed("Here");
    pane->TriggerBookmarks();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(form->StatusText().toStdString(), "Bookmark save failed: " + refused);
    form->close();
    const auto [caption, text] = AnswerNextMessageBox([&] { form->FormDestroy(); });
    EXPECT_EQ(caption, "Tarvon");
    EXPECT_EQ(text.toStdString(), "Bookmark, pane-location, saved pane, pane color-state, pane sort-state, pane "
                                  "command-history, pane output-log, pane-history and window placement save failed: " +
                                      refused +
                                      "\n\nThe bookmarks changed in this window since their last successful save "
                                      "are lost.\nThe panes' places, colours, orders, histories and output in this "
                                      "window are not kept for its next start.\nThe window's size and place are not "
                                      "kept for its next start.");
    EXPECT_TRUE(test::IsSpecialItem(item, kind));
    form.reset();
    ASSERT_EQ(::unlink(WorkspaceFile().c_str()), 0);
  }
}

// A pane last on a database location comes back on the local folder it
// showed before it, where it came back on "/".
TEST_F(MainFormTest, APaneLastOnADatabaseComesBackOnItsLastLocalFolder) {
  ForceDirectories(FDir / "one");
  ForceDirectories(FDir / "two");
  WriteWorkspace({{"paneLocations", {{{"paneId", "pane_local_left"}, {"path", "db:/root"}}}},
                  {"paneHistories",
                   {{{"paneId", "pane_local_left"},
                     {"currentIndex", 2},
                     {"paths", {FDir / "one", FDir / "two", "db:/root"}}}}}});
  auto form = Start();
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "two");
  Finish(*form);
}
