// The editors of the workspace file (settings with their database
// connections, bookmarks) while another Tarvon window on the same workspace
// saves: two real windows, their real dialogs, the real question box.
#include "MainFormFixture.h"

#include "base/testsupport/QtTestApplication.h"
#include "tarvon3/database/TarvonDbConnectionDialog.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

namespace {

// Answers the next question box Yes or No and keeps its text.
std::shared_ptr<std::string> AnswerNextQuestion(bool yes) {
  auto text = std::make_shared<std::string>();
  WhenModal<QMessageBox>([text, yes](QMessageBox* box) {
    *text = box->windowTitle().toStdString() + ": " + box->text().toStdString();
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
  });
  return text;
}

}  // namespace

// A setting and a database connection changed in one window's settings
// dialog while another window saved its own change of both: the person is
// asked, naming what the other window stored; Yes stores this window's
// values, No keeps the other's; this window's other changes (the
// connection's port, the archive listing) are stored either way.
TEST_F(MainFormTest, TheSettingsDialogAsksAboutWhatAnotherWindowChangedMeanwhile) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "Yes" : "No");
    WriteWorkspace({{"appSettings",
                     {{"databaseConnections",
                       {{{"connectionKey", "db1"}, {"displayName", "db1"}, {"engine", "mysql"}, {"host", "h0"},
                         {"port", 3306}, {"databaseName", "d"}, {"userName", "u"}}}}}}});
    auto a = Start();
    auto b = Start();
    const bool archives = a->AppSettings().ListArchivesAsDirectories;
    std::shared_ptr<std::string> asked;
    std::shared_ptr<bool> shown = WhenModal<TSettingsDialogForm>([&](TSettingsDialogForm* dialog) {
      TTarvonAppSettings theirs = b->AppSettings();
      theirs.ShellOutputLineLimit = 77;
      theirs.DatabaseConnections.at(0).Host = "h-b";
      b->ApplyConfirmedAppSettings(theirs);

      dialog->FShellOutputLineLimitEdit->setText("123");
      dialog->FArchiveListModeCheckBox->setChecked(!archives);
      dialog->FDatabaseConnectionsListBox->setCurrentRow(0);
      WhenModal<TDatabaseConnectionDialogForm>([](TDatabaseConnectionDialogForm* connection) {
        connection->FHostEdit->setText("h-a");
        connection->FPortEdit->setText("3307");
        for (QPushButton* button : connection->findChildren<QPushButton*>())
          if (QString(button->text()).remove('&') == "OK") button->click();
      });
      dialog->EditClick(dialog->FDatabaseConnectionsListBox);
      asked = AnswerNextQuestion(replace);
      dialog->accept();
    });
    a->FindPaneControl("pane_local_left")->TriggerSettings("");
    ASSERT_TRUE(*shown);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, "Settings: Another Tarvon window changed these settings since this window read them:\n"
                      "Shell output lines to retain is now 77 (it was 500 when this was opened)\n"
                      "Database connection \"db1\": host is now \"h-b\" (it was \"h0\" when this was opened)\n\n"
                      "Replace them with yours? No keeps theirs; your other changes are saved either way.");
    const TTarvonAppSettings stored = TTarvonWorkspaceStorage::LoadAppSettings();
    EXPECT_EQ(stored.ShellOutputLineLimit, replace ? 123 : 77);
    EXPECT_EQ(stored.DatabaseConnections.at(0).Host, replace ? "h-a" : "h-b");
    EXPECT_EQ(stored.DatabaseConnections.at(0).Port, 3307);
    EXPECT_EQ(stored.ListArchivesAsDirectories, !archives);
    EXPECT_EQ(a->AppSettings().ShellOutputLineLimit, stored.ShellOutputLineLimit);
    EXPECT_EQ(a->StatusText().toStdString(),
              replace ? "Settings updated."
                      : "Settings saved. Another Tarvon window changed these meanwhile, and theirs stay: Shell output "
                        "lines to retain is now 77 (it was 500 when this was opened); Database connection \"db1\": "
                        "host is now \"h-b\" (it was \"h0\" when this was opened)");
    Finish(*a);
    Finish(*b);
    EXPECT_EQ(TTarvonWorkspaceStorage::LoadAppSettings().ShellOutputLineLimit, replace ? 123 : 77);
  }
}

// A bookmark renamed in one window's dialog while another window renamed it
// too: the person is asked, naming the other's name, and Yes stores theirs.
TEST_F(MainFormTest, TheBookmarkDialogAsksAboutABookmarkAnotherWindowRenamed) {
  WriteWorkspace({{"bookmarks", {{{"name", "Old"}, {"path", FDir.Path()}}}}});
  auto a = Start();
  auto b = Start();
  std::shared_ptr<std::string> asked;
  std::shared_ptr<bool> shown = WhenModal<TBookmarkDialogForm>([&](TBookmarkDialogForm* dialog) {
    // The other window's rename, as its own bookmark dialog saves it.
    TTarvonWorkspaceStorage::SaveBookmarkChanges({{"Old", FDir.Path()}}, {{"Theirs", FDir.Path()}});
    dialog->List()->setCurrentRow(0);
    dialog->AskName = [](const std::string&, std::string& value) {
      value = "Mine";
      return true;
    };
    asked = AnswerNextQuestion(true);
    dialog->EditClick();
  });
  a->FindPaneControl("pane_local_left")->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, "Bookmarks: Another Tarvon window changed these bookmarks since this window read them:\n"
                    "Bookmark \"Old\": Name is now \"Theirs\" (it was \"Old\" when this was opened)\n\n"
                    "Replace them with yours? No keeps theirs; your other changes are saved either way.");
  EXPECT_EQ(a->StatusText().toStdString(), "Bookmark renamed: Mine");
  ASSERT_EQ(TTarvonWorkspaceStorage::LoadBookmarks().size(), 1u);
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadBookmarks()[0].Name, "Mine");
  Finish(*a);
  Finish(*b);
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadBookmarks()[0].Name, "Mine");
}
