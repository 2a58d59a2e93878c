#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/FolderReplacement.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneOperationStrip.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "PaneDockFormFixture.h"
#include "MemoryStoreScheme.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// F2 of the entry "new" of folder to name, the conflict answered Overwrite.
bool RenameNewOverwriting(TPaneDockForm& pane, TPanePrompter& prompter, const std::string& folder,
                          const std::string& name) {
  prompter.Conflict = TConflictResolution::crOverwrite;
  pane.SetPrompter(&prompter);
  pane.SelectEntryById(folder + "/new");
  return pane.RenameSelectedEntryToName(name);
}

// Deletes runs off the main thread; the test waits for the hand-back.
void DeleteAndWait(TPaneDockForm& pane, bool permanent) {
  pane.DeleteSelectedEntries(permanent);
  ASSERT_TRUE(PumpUntil([&] { return !pane.FileOperationRunning(); }));
}

}  // namespace

TEST_F(PaneDockFormTest, CreateRenameAndDelete) {
  test::TScopedEnvironment data{{{"XDG_DATA_HOME", D("data")}}};
  test::WriteTextFile(D("dir/notes.txt"), "n");
  test::WriteTextFile(D("dir/Case.txt"), "c");
  test::WriteTextFile(D("dir/sub/inner.txt"), "i");
  test::WriteTextFile(D("keep/precious.txt"), "p");
  ASSERT_EQ(::symlink(D("keep").c_str(), D("dir/link").c_str()), 0);
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);

  prompter.Texts = {"made/deeper"};
  pane->PromptCreateDirectory();
  EXPECT_TRUE(DirectoryExists(D("dir/made/deeper")));
  prompter.Texts = {"made"};
  pane->PromptCreateDirectory();
  EXPECT_EQ(Errors.back(), "Create directory: That directory already exists.");
  // A file in the way: the failure says why.
  prompter.Texts = {"notes.txt/inner"};
  pane->PromptCreateDirectory();
  EXPECT_EQ(Errors.back(), "Create directory: Could not create \"" + D("dir/notes.txt/inner") + "\": Not a directory");
  Errors.pop_back();

  struct TRow {
    std::string Entry, NewName, Expected;
  } rows[] = {
      {"notes.txt", "summary", "summary.txt"},  // the extension stays
      {"Case.txt", "case.txt", "case.txt"},     // a case-only change is a rename on Linux
      {"made", "folder.d", "folder.d"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.NewName);
    pane->SelectEntryById(D("dir/" + row.Entry));
    EXPECT_TRUE(pane->RenameSelectedEntryToName(row.NewName));
    EXPECT_TRUE(FileExists(D("dir/" + row.Expected)) || DirectoryExists(D("dir/" + row.Expected)));
    EXPECT_EQ(pane->SelectedEntryId(), D("dir/" + row.Expected));
  }
  // Onto an existing folder: refused unless overwritten; then the old one goes.
  pane->SelectEntryById(D("dir/folder.d"));
  EXPECT_FALSE(pane->RenameSelectedEntryToName("sub"));
  EXPECT_TRUE(FileExists(D("dir/sub/inner.txt")));
  prompter.Conflict = TConflictResolution::crOverwrite;
  pane->SelectEntryById(D("dir/folder.d"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("sub"));
  EXPECT_TRUE(DirectoryExists(D("dir/sub/deeper")));
  EXPECT_FALSE(FileExists(D("dir/sub/inner.txt")));
  // The replaced folder, set aside before the rename, goes off the main thread.
  ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  for (const auto& item : std::filesystem::directory_iterator(D("dir")))
    EXPECT_EQ(item.path().filename().string().find("replaced"), std::string::npos) << item.path();
  // Its note for a recovery after a kill went with it.
  const std::string notes = DefaultWorkspaceDirectory() + "/pending-replacements";
  EXPECT_TRUE(!DirectoryExists(notes) || std::filesystem::is_empty(notes)) << notes;
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/sub"));

  // Overwriting a file replaces it in one step; when the rename cannot
  // happen (the source went meanwhile) the target is left as it was.
  test::WriteTextFile(D("dir/old.txt"), "old");
  test::WriteTextFile(D("dir/new.txt"), "new");
  pane->RefreshCurrentLocation();
  pane->SelectEntryById(D("dir/new.txt"));
  ::unlink(D("dir/new.txt").c_str());
  EXPECT_FALSE(pane->RenameSelectedEntryToName("old.txt"));
  EXPECT_EQ(test::ReadTextFile(D("dir/old.txt")), "old");
  test::WriteTextFile(D("dir/new.txt"), "new");
  pane->RefreshCurrentLocation();
  pane->SelectEntryById(D("dir/new.txt"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("old.txt"));
  EXPECT_EQ(test::ReadTextFile(D("dir/old.txt")), "new");
  EXPECT_EQ(Errors.size(), 2u);

  // To the trash, after a Yes: the freedesktop layout, restorable by moving back.
  pane->SelectEntryById(D("dir/summary.txt"));
  prompter.Confirms = {false};
  DeleteAndWait(*pane, false);
  EXPECT_EQ(prompter.Asked.back(), "Delete to Trash: Do you want to move to the trash \"summary.txt\"?");
  EXPECT_TRUE(FileExists(D("dir/summary.txt")));
  prompter.Confirms = {true};
  pane->SelectEntryById(D("dir/summary.txt"));
  DeleteAndWait(*pane, false);
  EXPECT_FALSE(FileExists(D("dir/summary.txt")));
  const auto listed = [&](const std::string& path) {  // the pane lists its folder again
    for (const TFileEntry& entry : pane->Entries())
      if (entry.FullPath == path) return true;
    return false;
  };
  EXPECT_FALSE(listed(D("dir/summary.txt")));
  EXPECT_TRUE(listed(D("dir/case.txt")));
  EXPECT_EQ(test::ReadTextFile(D("data/Trash/files/summary.txt")), "n");
  const TStringArray info = Split(test::ReadTextFile(D("data/Trash/info/summary.txt.trashinfo")), '\n');
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  EXPECT_EQ(info[1], "Path=" + D("dir/summary.txt"));
  EXPECT_EQ(info[2].size(), std::string("DeletionDate=2026-12-13T10:00:00").size()) << info[2];
  ASSERT_EQ(::rename(D("data/Trash/files/summary.txt").c_str(), D("dir/summary.txt").c_str()), 0);
  EXPECT_EQ(test::ReadTextFile(D("dir/summary.txt")), "n");

  // Permanently: a link goes as a link, also inside a folder; what it points to stays.
  ForceDirectories(D("dir/tree/deep"));
  ASSERT_EQ(::symlink(D("keep").c_str(), D("dir/tree/deep/outside").c_str()), 0);
  pane->RefreshCurrentLocation();
  for (const char* name : {"link", "tree"}) {
    prompter.Confirms = {true};
    pane->SelectEntryById(D(std::string("dir/") + name));
    DeleteAndWait(*pane, true);
    EXPECT_FALSE(PathExists(D(std::string("dir/") + name)));
  }
  EXPECT_EQ(test::ReadTextFile(D("keep/precious.txt")), "p");

  // A trash that cannot take the item: the person is asked before it goes for good.
  test::TScopedEnvironment noTrash{{{"XDG_DATA_HOME", D("dir/index.php/data")}}};
  for (bool permanently : {false, true}) {
    prompter.Confirms = {true, permanently};
    pane->SelectEntryById(D("dir/summary.txt"));
    DeleteAndWait(*pane, false);
    EXPECT_NE(prompter.Asked.back().find("Delete \"summary.txt\" permanently instead?"), std::string::npos)
        << prompter.Asked.back();
    EXPECT_EQ(FileExists(D("dir/summary.txt")), !permanently);
  }
  EXPECT_EQ(Errors.size(), 2u);
}

// F2 onto an existing file replaces only the file the person was asked
// about: one written, or put in its place, while the question was open
// stays as it is and the rename says so, whether or not the file system can
// exchange two names.
TEST_F(PaneDockFormTest, F2OntoAFileChangedWhileAskedLeavesItAsItIs) {
  const struct {
    const char* Case;
    std::function<void(const std::string& target)> WhileAsking;
    std::string Left;  // at the target afterwards
  } rows[] = {
      {"left alone", nullptr, "new"},
      {"written while asked", [](const std::string& t) { AppendToFile(t, ", written"); }, "old, written"},
      {"another file put there while asked",
       [](const std::string& t) {
         test::WriteTextFile(t + ".tmp", "theirs");
         ASSERT_EQ(::rename((t + ".tmp").c_str(), t.c_str()), 0);
       },
       "theirs"},
  };
  int n = 0;
  for (const bool noExchange : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (noExchange ? ", without exchange" : ""));
      PretendFileSystemLacks(noExchange ? RENAME_EXCHANGE : 0);
      const std::string folder = D("f2-" + std::to_string(++n));
      test::WriteTextFile(folder + "/old -[1-2].txt", "old");
      test::WriteTextFile(folder + "/new.txt", "new");
      auto pane = MakePane(folder);
      TPanePrompter prompter;
      prompter.Conflict = TConflictResolution::crOverwrite;
      if (row.WhileAsking) prompter.WhileAsking = [&] { row.WhileAsking(folder + "/old -[1-2].txt"); };
      pane->SetPrompter(&prompter);
      pane->SelectEntryById(folder + "/new.txt");
      Errors.clear();
      const bool renamed = pane->RenameSelectedEntryToName("old -[1-2].txt");
      PretendFileSystemLacks(0);
      EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Rename conflict"});
      EXPECT_EQ(test::ReadTextFile(folder + "/old -[1-2].txt"), row.Left);
      if (row.Left == "new") {
        EXPECT_TRUE(renamed);
        EXPECT_EQ(test::LocalTreeListing(folder), std::vector<std::string>{"old -[1-2].txt=new"});
        EXPECT_TRUE(Errors.empty());
        continue;
      }
      EXPECT_FALSE(renamed);
      EXPECT_EQ(Errors, std::vector<std::string>{"Rename: \"old -[1-2].txt\" changed after you were asked; it was left as it is."});
      EXPECT_EQ(test::LocalTreeListing(folder), (std::vector<std::string>{"new.txt=new", "old -[1-2].txt=" + row.Left}));
    }
}

// F2 where a folder takes part replaces only the item the person was asked
// about: a folder or file another program put under the name while the
// question was up stays, and so does the renamed item. A name as long as a
// folder takes (the item set aside then gets as much of it as fits) and a
// name of any bytes are replaced as a short one is.
TEST_F(PaneDockFormTest, F2WithAFolderReplacesOnlyTheItemAskedAbout) {
  const auto putFolder = [](const std::string& t) {
    ASSERT_EQ(::rename(t.c_str(), (t + " moved away").c_str()), 0);
    test::WriteTextFile(t + "/theirs.txt", "theirs");
  };
  const auto putFile = [](const std::string& t) {
    ASSERT_EQ(::rename(t.c_str(), (t + " moved away").c_str()), 0);
    test::WriteTextFile(t, "theirs");
  };
  const struct {
    const char* Case;
    bool SourceIsFolder, TargetIsFolder;
    std::function<void(const std::string& target)> WhileAsking;
    std::vector<std::string> Left;  // the folder's tree afterwards, "old [1-2]" standing for Name
    std::string Name = "old [1-2]";
  } rows[] = {
      {"a folder onto a folder", true, true, nullptr, {"old [1-2]/", "old [1-2]/n.txt=n"}},
      {"a file onto a folder", false, true, nullptr, {"old [1-2]=n"}},
      {"a folder onto a file", true, false, nullptr, {"old [1-2]/", "old [1-2]/n.txt=n"}},
      {"a folder onto a folder put there while asked", true, true, putFolder,
       {"new/", "new/n.txt=n", "old [1-2] moved away/", "old [1-2] moved away/o.txt=o", "old [1-2]/",
        "old [1-2]/theirs.txt=theirs"}},
      {"a file onto a folder put there while asked", false, true, putFolder,
       {"new=n", "old [1-2] moved away/", "old [1-2] moved away/o.txt=o", "old [1-2]/", "old [1-2]/theirs.txt=theirs"}},
      {"a folder onto a folder that a file took while asked", true, true, putFile,
       {"new/", "new/n.txt=n", "old [1-2] moved away/", "old [1-2] moved away/o.txt=o", "old [1-2]=theirs"}},
      {"a folder onto a file written while asked", true, false,
       [](const std::string& t) { AppendToFile(t, ", written"); },
       {"new/", "new/n.txt=n", "old [1-2]=o, written"}},
      {"a folder onto a folder of 255 bytes", true, true, nullptr, {"old [1-2]/", "old [1-2]/n.txt=n"},
       std::string(255, 'L')},
      {"a file onto a folder of 230 bytes", false, true, nullptr, {"old [1-2]=n"}, std::string(226, 'M') + ".txt"},
      {"a folder onto a file of 254 bytes with a line break and no UTF-8", true, false, nullptr,
       {"old [1-2]/", "old [1-2]/n.txt=n"}, "line\nbreak \xff" + std::string(242, 'N')},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string folder = D("f2-folder-" + std::to_string(++n));
    const std::string target = folder + "/" + row.Name;
    if (row.SourceIsFolder) test::WriteTextFile(folder + "/new/n.txt", "n");
    else test::WriteTextFile(folder + "/new", "n");
    test::WriteTextFile(row.TargetIsFolder ? target + "/o.txt" : target, "o");
    auto pane = MakePane(folder);
    TPanePrompter prompter;
    prompter.Conflict = TConflictResolution::crOverwrite;
    if (row.WhileAsking) prompter.WhileAsking = [&] { row.WhileAsking(target); };
    pane->SetPrompter(&prompter);
    pane->SelectEntryById(folder + "/new");
    Errors.clear();
    const bool renamed = pane->RenameSelectedEntryToName(row.Name);
    ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
    EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Rename conflict"});
    std::vector<std::string> left;
    for (std::string line : row.Left) left.push_back(ReplaceAll(line, "old [1-2]", row.Name));
    EXPECT_EQ(test::LocalTreeListing(folder), left) << Join(Errors, "\n");
    EXPECT_EQ(renamed, !row.WhileAsking);
    if (row.WhileAsking)
      EXPECT_EQ(Errors, std::vector<std::string>{"Rename: \"old [1-2]\" changed after you were asked; it was left as it is."});
    else
      EXPECT_TRUE(Errors.empty());
  }
}

// F2 over a folder where another program takes the name in the instant the
// folder stands aside: the renamed item stays where it was, the other
// program's item keeps the name, and the folder that stood there is kept
// beside it under its aside name, named in the error; no start removes it.
TEST_F(PaneDockFormTest, F2OntoAFolderWhoseNameIsTakenMeanwhileKeepsTheFolder) {
  const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", D("ws"));
  for (const bool sourceIsFolder : {true, false}) {
    SCOPED_TRACE(sourceIsFolder ? "a folder onto a folder" : "a file onto a folder");
    const std::string folder = D(sourceIsFolder ? "taken-folder" : "taken-file");
    const std::string target = folder + "/old {a,b}";
    test::WriteTextFile(target + "/o.txt", "o");
    if (sourceIsFolder) test::WriteTextFile(folder + "/new/n.txt", "n");
    else test::WriteTextFile(folder + "/new", "n");
    auto pane = MakePane(folder);
    TPanePrompter prompter;
    Errors.clear();
    RunOnceWhenSetAside([&] { test::WriteTextFile(target, "theirs"); });
    EXPECT_FALSE(RenameNewOverwriting(*pane, prompter, folder, "old {a,b}"));
    ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
    const std::string aside = ReplacedAsidePath(target, ::getpid());
    EXPECT_EQ(Errors, std::vector<std::string>{"Rename: Could not rename \"new\": another item took the name \"old {a,b}\" "
                                               "while it was being replaced; what stood there before is kept as " +
                                               aside + "."});
    std::vector<std::string> left = {ExtractFileName(aside) + "/", ExtractFileName(aside) + "/o.txt=o", "old {a,b}=theirs"};
    if (sourceIsFolder) left.insert(left.end(), {"new/", "new/n.txt=n"});
    else left.push_back("new=n");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::LocalTreeListing(folder), left);
    // No note is left for a start to act on: the folder stays where it is named.
    EXPECT_TRUE(test::LocalTreeListing(D("ws/pending-replacements")).empty());
    EXPECT_TRUE(DirectoryExists(aside));
  }
}

// F2 over a folder when the note of the replacement cannot be written (a
// full disk, a workspace that cannot be written): nothing is changed, for a
// kill in the middle would leave the old folder where no start finds it.
TEST_F(PaneDockFormTest, F2OntoAFolderWithoutItsNoteChangesNothing) {
  const test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", D("ws-unwritable"));
  test::WriteTextFile(D("ws-unwritable/pending-replacements"), "not a folder");
  const std::string folder = D("unnoted");
  test::WriteTextFile(folder + "/old/o.txt", "o");
  test::WriteTextFile(folder + "/new/n.txt", "n");
  auto pane = MakePane(folder);
  TPanePrompter prompter;
  Errors.clear();
  EXPECT_FALSE(RenameNewOverwriting(*pane, prompter, folder, "old"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("Rename: Could not rename \"new\": what it replaces could not be noted first, so nothing "
                            "was changed (Cannot write a note in " + D("ws-unwritable/pending-replacements") + ": ", 0),
            0u)
      << Errors[0];
  EXPECT_EQ(test::LocalTreeListing(folder), (std::vector<std::string>{"new/", "new/n.txt=n", "old/", "old/o.txt=o"}));
}

// A delete goes only for the items the question named as they stood when
// it was asked: one another program wrote into, or put under the name, while
// the question was up stays where it is, to the trash and for good alike.
TEST_F(PaneDockFormTest, ADeleteLeavesWhatChangedWhileTheQuestionWasUp) {
  test::TScopedEnvironment data{{{"XDG_DATA_HOME", D("data")}}};
  const struct {
    const char* Case;
    bool Folder;
    std::function<void(const std::string& item)> WhileAsking;
    std::vector<std::string> Left;  // the folder's tree afterwards
  } rows[] = {
      {"a file left alone", false, nullptr, {}},
      {"a folder left alone", true, nullptr, {}},
      {"a file written while asked", false, [](const std::string& i) { AppendToFile(i, ", written"); },
       {"a -[1-2].txt=mine, written"}},
      {"a file put in its place while asked", false,
       [](const std::string& i) {
         test::WriteTextFile(i + ".new", "theirs");
         ASSERT_EQ(::rename((i + ".new").c_str(), i.c_str()), 0);
       },
       {"a -[1-2].txt=theirs"}},
      {"a folder put in its place while asked", true,
       [](const std::string& i) {
         ASSERT_EQ(::rename(i.c_str(), (i + " moved away").c_str()), 0);
         test::WriteTextFile(i + "/theirs.txt", "theirs");
       },
       {"a -[1-2] moved away/", "a -[1-2] moved away/in.txt=mine", "a -[1-2]/", "a -[1-2]/theirs.txt=theirs"}},
  };
  int n = 0;
  for (const bool permanent : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (permanent ? ", for good" : ", to the trash"));
      const std::string folder = D("delete-" + std::to_string(++n));
      const std::string item = folder + "/a -[1-2]" + (row.Folder ? "" : ".txt");
      test::WriteTextFile(row.Folder ? item + "/in.txt" : item, "mine");
      auto pane = MakePane(folder);
      TPanePrompter prompter;
      prompter.Confirms = {true};
      if (row.WhileAsking) prompter.WhileAsking = [&] { row.WhileAsking(item); };
      pane->SetPrompter(&prompter);
      pane->SelectEntryById(item);
      Errors.clear();
      DeleteAndWait(*pane, permanent);
      EXPECT_EQ(test::LocalTreeListing(folder), row.Left);
      if (row.Left.empty()) {
        EXPECT_TRUE(Errors.empty());
        continue;
      }
      EXPECT_EQ(Errors.size(), 1u);
      if (!Errors.empty()) EXPECT_NE(Errors[0].find("changed"), std::string::npos) << Errors[0];
    }
}

TEST_F(PaneDockFormTest, ALongDeleteKeepsThePaneAnsweringAndStopsOnCancel) {
  // Each delete waits until the gate opens.
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/g");
  for (const char* name : {"a", "b", "c"}) store->PutFile(name);
  store->Open = false;
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  auto pane = MakePane("s3:/g");
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 3; }));

  pane->SelectAllEntries();
  prompter.Confirms = {true};
  pane->DeleteSelectedEntries(true);
  // The first delete hangs on the gate, and still a queued call gets its turn
  // and the progress strip shows.
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(PumpUntil([&] { return turned && store->Waiting == 1; }));
  EXPECT_TRUE(pane->FileOperationRunning());
  EXPECT_TRUE(PumpUntil([&] { return pane->OperationStrip()->isVisible(); }));
  pane->DeleteSelectedEntries(true);  // one operation at a time
  EXPECT_NE(prompter.Asked.back().find("Another file operation is still running"), std::string::npos);

  // Cancel: the item under way finishes, the rest stays.
  QTest::mouseClick(pane->OperationStrip()->CancelButton(), Qt::LeftButton);
  store->Open = true;
  ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b", "c"}));
  EXPECT_TRUE(PumpUntil([&] { return !pane->OperationStrip()->isVisible(); }));
  EXPECT_TRUE(Errors.empty());

  // Closing the pane while a delete hangs cancels it without asking anything more.
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 2; }));
  store->Open = false;
  pane->SelectAllEntries();
  prompter.Confirms = {true};
  pane->DeleteSelectedEntries(true);
  ASSERT_TRUE(PumpUntil([&] { return store->Waiting == 2; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    store->Open = true;
  });
  const std::size_t asked = prompter.Asked.size();
  pane.reset();
  opener.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(store->Stored(), std::set<std::string>{"c"});
  EXPECT_EQ(prompter.Asked.size(), asked);
}

TEST_F(PaneDockFormTest, CreateRenameAndDeleteInARemoteLocation) {
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/m");
  store->PutFile("a.txt");
  store->PutFolder("locked");
  store->PutFolder("old");
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  auto pane = MakePane("s3:/m");
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const auto selectListed = [&](const std::string& id) {
    pane->SelectEntryById(id);
    return PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->SelectedEntryId() == id; });
  };
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 3; }));

  prompter.Texts = {"new"};
  pane->PromptCreateDirectory();
  EXPECT_TRUE(store->Stored().count("new"));
  EXPECT_TRUE(PumpUntil([&] { return pane->SelectedEntryId() == "s3:/m/new"; }));
  prompter.Texts = {"refused", "locked"};
  pane->PromptCreateDirectory();
  pane->PromptCreateDirectory();
  EXPECT_EQ(Errors, (std::vector<std::string>{
                        "Create directory: Could not create \"refused\" in the S3 location.",
                        "Create directory: Could not create \"locked\": Could not create S3 folder: access denied"}));

  ASSERT_TRUE(selectListed("s3:/m/a.txt"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("b"));  // the extension stays
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b.txt", "locked", "new", "old"}));

  // The Delete key asks for the trash, which a bucket does not have: the
  // question says that the delete is for good.
  ASSERT_TRUE(selectListed("s3:/m/old"));
  prompter.Confirms = {false};
  DeleteAndWait(*pane, false);
  EXPECT_EQ(prompter.Asked.back(), "Delete permanently: Do you want to permanently delete \"old\"?\nRemote locations "
                                   "have no trash: this cannot be undone.");
  EXPECT_TRUE(store->Stored().count("old"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, true);
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b.txt", "locked", "new"}));
  ASSERT_TRUE(selectListed("s3:/m/locked"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, true);
  EXPECT_EQ(Errors.back(), "Delete permanently: Could not delete \"s3:/m/locked\": access denied");
  EXPECT_TRUE(store->Stored().count("locked"));
}

// Google Drive has a trash of its own: the Delete key's question offers it
// and the item goes there; Shift+Delete deletes for good.
TEST_F(PaneDockFormTest, TheDeleteKeyPutsADriveItemIntoDrivesTrash) {
  auto drive = std::make_shared<TMemoryStoreScheme>("gdrive:/m");
  drive->PutFile("a.txt");
  drive->PutFile("b.txt");
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, drive);
  auto pane = MakePane("gdrive:/m");
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const auto selectListed = [&](const std::string& id) {
    pane->SelectEntryById(id);
    return PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->SelectedEntryId() == id; });
  };
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 2; }));
  ASSERT_TRUE(selectListed("gdrive:/m/a.txt"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, false);
  EXPECT_EQ(prompter.Asked.back(), "Delete to Trash: Do you want to move to the trash \"a.txt\"?");
  EXPECT_EQ(drive->Stored(), std::set<std::string>{"b.txt"});
  EXPECT_EQ(drive->Trashed, std::set<std::string>{"a.txt"});
  ASSERT_TRUE(selectListed("gdrive:/m/b.txt"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, true);
  EXPECT_EQ(prompter.Asked.back(), "Delete permanently: Do you want to permanently delete \"b.txt\"?");
  EXPECT_TRUE(drive->Stored().empty());
  EXPECT_EQ(drive->Trashed, std::set<std::string>{"a.txt"});
  // The delete's hand-back lists the drive again on a thread of its own, which
  // the pane leaves to finish; it reads the store through the registry, so the
  // test ends only once it has.
  EXPECT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
}

TEST_F(PaneDockFormTest, CreateFilePropertiesAndSha256) {
  // A stand-in editor that records the files it was started with.
  test::WriteTextFile(D("bin/editor"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + D("edited.log") + "\"\n");
  ASSERT_EQ(::chmod(D("bin/editor").c_str(), 0755), 0);
  auto pane = MakePane(D("dir"));
  TTarvonAppSettings settings;
  StoreEditorAssociation(settings, "x.md", D("bin/editor"));
  pane->ConfigureAppSettings(settings);
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);

  struct TRow {
    std::vector<std::string> Answers;
    std::string Created;
  } rows[] = {
      {{"report", "md"}, "report.md"},
      {{"second", ".md"}, "second.md"},
      {{"third.md"}, "third.md"},  // a name with an extension is not asked for one
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Created);
    prompter.Texts = row.Answers;
    pane->PromptCreateFile();
    EXPECT_TRUE(FileExists(D("dir/" + row.Created)));
    EXPECT_EQ(pane->SelectedEntryId(), D("dir/" + row.Created));
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return FileExists(D("edited.log")) && Split(test::ReadTextFile(D("edited.log")), '\n').size() >= 4; }));
  EXPECT_EQ(test::ReadTextFile(D("edited.log")),
            D("dir/report.md") + "\n" + D("dir/second.md") + "\n" + D("dir/third.md") + "\n");
  ForceDirectories(D("dir/sub.md"));  // a folder holds the name
  prompter.Texts = {"sub.md"};
  pane->PromptCreateFile();
  EXPECT_EQ(Errors.back(), "Create file: An item with that name already exists.");
  prompter.Texts = {"plain.txt"};  // no editor remembered for .txt, and the one chosen is gone
  pane->ChooseEditor = [&](const std::string&, const std::string&, const TEditorCandidateArray&, std::string& editor,
                           bool&) {
    editor = D("bin/gone");
    return true;
  };
  pane->PromptCreateFile();
  EXPECT_EQ(prompter.Asked.back(), "Editor unavailable: Choose a valid editor executable first.");

  // Properties: the selected item, or the open folder when nothing is selected.
  std::vector<std::string> shown;
  pane->OnShowProperties = [&](const std::string& path) { shown.push_back(path); };
  pane->SelectEntryById(D("dir/readme.txt"));
  pane->ShowSelectedProperties();
  pane->ClearEntrySelection();
  pane->ShowSelectedProperties();
  EXPECT_EQ(shown, (std::vector<std::string>{D("dir/readme.txt"), D("dir")}));
  const auto facts = DescribeItemProperties(D("dir/readme.txt"));
  const auto fact = [&](const std::string& caption) {
    for (const auto& [c, v] : facts)
      if (c == caption) return v;
    return std::string("<none>");
  };
  EXPECT_EQ(fact("Type"), "File");
  EXPECT_NE(fact("Size").find("(2048 bytes)"), std::string::npos);
  ASSERT_EQ(::symlink("readme.txt", D("dir/alias").c_str()), 0);
  EXPECT_EQ(DescribeItemProperties(D("dir/alias"))[3], (std::pair<std::string, std::string>{"Link target", "readme.txt"}));

  // SHA-256: one local file only.
  std::vector<std::string> digests;
  pane->OnShowSha256 = [&](const std::string& path, const std::string& hex) { digests.push_back(path + " " + hex); };
  test::WriteTextFile(D("dir/empty.bin"), "");
  test::WriteTextFile(D("dir/abc.bin"), "abc");
  pane->RefreshCurrentLocation();
  for (const char* name : {"empty.bin", "abc.bin", "sub"}) {
    pane->SelectEntryById(D(std::string("dir/") + name));
    pane->ShowSelectedSha256();
    ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  }
  EXPECT_EQ(digests, (std::vector<std::string>{
                         D("dir/empty.bin") + " E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                         D("dir/abc.bin") + " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}));
  EXPECT_EQ(prompter.Asked.back(), "SHA-256: SHA-256 is currently available for one local file on disk.");
  std::string hex, message;
  EXPECT_FALSE(TryComputeFileSha256Hex(D("dir/gone.bin"), hex, message));
  EXPECT_EQ(message, "The selected file is no longer available on disk.");
}

// A name that is not UTF-8 is shown as text with U+FFFD for its bad bytes:
// that text, given back by a rename or the path box, never names another
// file; the part of it that is still the shown name stands for the bytes.
// F2 offers the name as read; given back unchanged it renames nothing, even
// when trimming it would name a twin that an overwrite answer would replace.
TEST_F(PaneDockFormTest, ANameWithBlanksGivenBackUnchangedIsNoRename) {
  TPanePrompter prompter;
  prompter.Conflict = TConflictResolution::crOverwrite;
  int row = 0;
  for (const std::string name : {"twin ", " twin", "twin\n", "\ttwin.txt ", "twin.txt\n"}) {
    SCOPED_TRACE(name);
    const std::string folder = D("row" + std::to_string(++row));
    test::WriteTextFile(folder + "/twin", "twin");
    test::WriteTextFile(folder + "/twin.txt", "twin");
    test::WriteTextFile(folder + "/" + name, "blank");
    const auto before = test::LocalTreeListing(folder);
    auto pane = MakePane(folder);
    pane->SetPrompter(&prompter);
    pane->SelectEntryById(folder + "/" + name);
    ASSERT_EQ(pane->SelectedEntryId(), folder + "/" + name);
    EXPECT_FALSE(pane->RenameSelectedEntryToName(name));
    EXPECT_EQ(test::LocalTreeListing(folder), before);
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneDockFormTest, TheShownTextOfANameThatIsNotUtf8NamesNoOtherFile) {
  const std::string folder = D("dir/caf\xe9");
  test::WriteTextFile(folder + "/n\xe9.txt", "content");
  ForceDirectories(folder + "/sub");
  const auto shown = [](const std::string& bytes) { return QString::fromStdString(bytes).toStdString(); };
  auto pane = MakePane(folder);
  pane->SelectEntryById(folder + "/n\xe9.txt");
  EXPECT_FALSE(pane->RenameSelectedEntryToName(shown("n\xe9.txt")));
  EXPECT_FALSE(pane->RenameSelectedEntryToName(shown("n\xe9-2.txt")));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(test::LocalTreeListing(folder), (std::vector<std::string>{"n\xe9.txt=content", "sub/"}));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("plain.txt"));
  EXPECT_EQ(test::LocalTreeListing(folder), (std::vector<std::string>{"plain.txt=content", "sub/"}));

  pane->ShowPathEditMode();
  QLineEdit* path = pane->HeaderWidget()->findChild<QLineEdit*>();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text().toStdString(), shown(folder));
  path->setText(path->text() + "/sub");
  pane->HidePathEditMode(true);
  EXPECT_EQ(pane->CurrentPath(), folder + "/sub");
}
