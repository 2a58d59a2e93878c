// The window lists an S3 pane again once a task that wrote into it has
// ended, through the real S3 location against a loopback store.
#include "tarvon3/MainForm.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/Json.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <set>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

class TRefreshS3Environment : public TS3TestEnvironment {
public:
  TRefreshS3Environment() : TS3TestEnvironment({"media"}) {}
  void SetUp() override {
    TS3TestEnvironment::SetUp();
    RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  }
};
TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TRefreshS3Environment);

class TTargetPrompter : public IFileOperationPrompter {
public:
  std::string Target;
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string& target) override {
    target = Target;
    return true;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool,
                                                  bool&) override {
    return TConflictResolution::crCancel;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return true; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return true; }
};

std::set<std::string> EntryNames(const TPaneDockForm& pane) {
  std::set<std::string> names;
  for (const TFileEntry& entry : pane.Entries())
    if (!entry.IsParentLink) names.insert(entry.Name);
  return names;
}

}  // namespace

TEST(RemotePaneRefresh, AFinishedCopyListsTheS3PaneItWroteIntoAgain) {
  ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
  TestApplication();
  TTempDir dir;
  TScopedEnvironment environment({{kWorkspaceDirEnv, dir / "workspace"}, {"LOCALAPPDATA", dir / "appdata"}});
  TS3TestServer& server = GS3->Server();
  Json settings = Json::object();
  settings["s3Locations"] = Json::array({Json{{"locationKey", "media"},
                                              {"displayName", "Media"},
                                              {"endpoint", server.Endpoint()},
                                              {"bucket", "media"},
                                              {"region", server.Region()},
                                              {"accessKey", server.AccessKey()},
                                              {"secretKey", server.SecretKey()},
                                              {"usePathStyle", true}}});
  WriteTextFile(dir / "workspace/bookmarks.json", DumpJson(Json{{"appSettings", settings}}));
  server.PutObject("media", "docs/old.txt", "old");
  WriteTextFile(dir / "src/new.txt", "new");

  auto form = std::make_unique<TMainForm>(QStringList{});
  ASSERT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
  TTargetPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath("s3:/media/prefix/docs%2f");
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"old.txt"}; }, 20000));
  left->OpenPath(dir / "src");
  left->SelectEntryById(dir / "src/new.txt");
  prompter.Target = right->CurrentPath();
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  ASSERT_FALSE(form->Workspace().Tasks.empty());
  const std::string id = form->Workspace().Tasks.back().Id;
  auto copy = [&]() -> const TTaskEntry& { return form->Workspace().Tasks[form->Workspace().FindTask(id)]; };
  ASSERT_TRUE(PumpUntil([&] { return copy().Status == TTaskStatus::tsCompleted; }, 20000)) << copy().LastError;
  EXPECT_EQ(server.ListKeys("media", "docs/"), (std::vector<std::string>{"docs/new.txt", "docs/old.txt"}));
  EXPECT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }, 20000));
  EXPECT_EQ(form->StatusText().toStdString(), "File panels refreshed after finished task.");
  form->close();
  form->FormDestroy();
}

int main(int argc, char** argv) {
  TestApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
