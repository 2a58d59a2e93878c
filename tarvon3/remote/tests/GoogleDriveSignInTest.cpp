#include "tarvon3/remote/GoogleDrivePaneMenu.h"
#include "tarvon3/remote/TarvonGoogleDriveSignIn.h"
#include "tarvon3/tests/TestApplication.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

TTarvonAppSettings TwoAccounts() {
  TTarvonAppSettings settings;
  settings.GoogleDriveClientId = "test-client";
  settings.GoogleDriveClientSecret = "test-secret";
  settings.GoogleDriveAccounts = {{"firstexample.com", "first@example.com", "r1"}, {"item", "", "r2"}};
  return settings;
}

}  // namespace

TEST(GoogleDrivePaneMenu, OneItemPerAccountOpensItsRoot) {
  TestApplication();
  QWidget owner;
  QMenu paneMenu;
  TTarvonAppSettings settings;
  std::vector<std::string> opened;
  TDatabasePaneHooks hooks;
  hooks.Settings = [&] { return settings; };
  hooks.OpenPath = [&](const std::string& path) { opened.push_back(path); };
  QMenu* menu = AddGoogleDrivePaneMenu(&paneMenu, &owner, hooks);
  EXPECT_EQ(menu->title(), "Google Drive");

  emit menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Connect in Settings first");
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  const auto box = AnswerNextMessageBox([&] { GoogleDriveMenuClick(&owner, hooks, 1); });
  EXPECT_EQ(box.first, "Google Drive");
  EXPECT_EQ(box.second, "Connect Google Drive in Settings first.");
  EXPECT_TRUE(opened.empty());

  settings = TwoAccounts();
  emit menu->aboutToShow();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "first@example.com");
  EXPECT_EQ(menu->actions()[1]->text(), "item");
  menu->actions()[1]->trigger();
  GoogleDriveMenuClick(&owner, hooks, 0);
  EXPECT_EQ(opened, (std::vector<std::string>{"gdrive:/item/root", "gdrive:/firstexample.com/root"}));
}
