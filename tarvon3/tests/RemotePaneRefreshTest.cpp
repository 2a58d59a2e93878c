// The window lists an S3 pane again once a task that wrote into it has
// ended, and an edit session writes back only over what it downloaded,
// through the real S3 location against a loopback store.
#include "tarvon3/MainForm.h"
#include "tarvon3/panes/EditSessionThreads.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// Base set-up runs first, and only then is the S3 scheme registered. The second test fetches that
// scheme through LocationSchemeFor, so registration has to be done before a test body runs.
class TRefreshS3Environment : public TS3TestEnvironment {
public:
  TRefreshS3Environment() : TS3TestEnvironment({"media"}) {}
  void SetUp() override {
    TS3TestEnvironment::SetUp();
    RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  }
};
// Both tests share this one server and its bucket "media". They compare key listings exactly, so
// each keeps to a prefix of its own, docs/ or edit/; a stray object under either would fail the
// comparison.
TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TRefreshS3Environment);

// Answers the window's questions at once, so that no dialog stops the test. Target must be set
// before the key press that starts the copy.
class TTargetPrompter : public IFileOperationPrompter {
public:
  std::string Target;
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string& target) override {
    target = Target;
    return true;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool,
                                                  bool&) override {
    // A name clash cancels the copy instead of overwriting, so an unexpected one shows as a failed
    // test. The copied new.txt is not yet under docs/ when the copy starts.
    return TConflictResolution::crCancel;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return true; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return true; }
};

// A set makes the comparison independent of the pane's sort order. The parent link is left out, so
// a folder holding one object gives exactly one name.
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
  // Set before the form is built: the workspace variable names the folder into which
  // bookmarks.json, with the S3 location, is written below.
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
  // The encoded slash keeps the key prefix in one path segment: docs%2f stands for docs/, so the
  // object docs/old.txt is listed as old.txt.
  right->OpenPath("s3:/media/prefix/docs%2f");
  // Waiting for this first listing matters: the pane has then been filled before the copy, and
  // new.txt can appear in it only through a later listing.
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"old.txt"}; }));
  left->OpenPath(dir / "src");
  left->SelectEntryById(dir / "src/new.txt");
  prompter.Target = right->CurrentPath();
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  ASSERT_FALSE(form->Workspace().Tasks.empty());
  const std::string id = form->Workspace().Tasks.back().Id;
  // Looks the task up by its id on each call. A reference kept across PumpUntil could dangle if
  // the task list changed while events ran.
  auto copy = [&]() -> const TTaskEntry& { return form->Workspace().Tasks[form->Workspace().FindTask(id)]; };
  ASSERT_TRUE(PumpUntil([&] { return copy().Status == TTaskStatus::tsCompleted; })) << copy().LastError;
  // The store is checked apart from the pane, so a failure tells a copy that did not arrive from a
  // pane that was not listed again.
  EXPECT_EQ(server.ListKeys("media", "docs/"), (std::vector<std::string>{"docs/new.txt", "docs/old.txt"}));
  EXPECT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
  EXPECT_EQ(form->StatusText().toStdString(), "File panels refreshed after finished task.");
  // The prompter is declared after the form and is therefore destroyed before it; the form is shut
  // down here while the prompter still exists.
  form->close();
  form->FormDestroy();
}

// Another writer changes the object while the person edits it: the
// write-back leaves that object as the other writer left it and puts the
// edited copy beside it under a free name.
TEST(RemotePaneEdit, AnObjectChangedDuringTheEditIsKeptAndTheEditGoesBesideIt) {
  ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
  TestApplication();
  TTempDir dir;
  TS3TestServer& server = GS3->Server();
  // The loop leaves the last argument in "last", taken as the file to edit. The script then waits
  // until the file "go" exists and appends " edited", so the test decides when the edit ends.
  WriteTextFile(dir / "bin/editor", "#!/bin/sh\nfor f in \"$@\"; do last=\"$f\"; done\nwhile [ ! -e \"" + dir / "go" +
                                        "\" ]; do sleep 0.02; done\nprintf ' edited' >> \"$last\"\n");
  ASSERT_EQ(::chmod((dir / "bin/editor").c_str(), 0755), 0);
  TTarvonAppSettings settings;
  settings.S3Locations = {{"media", "Media", server.Endpoint(), "media", server.Region(), server.AccessKey(),
                           server.SecretKey(), "", true}};
  // No form loads the settings in this test, so the location is configured directly, before the
  // first listing needs it.
  ConfigureS3Locations(settings);
  server.PutObject("media", "edit/notes.txt", "remote");
  const auto store = LocationSchemeFor(TLocationSchemeKind::lskS3);
  // Lists the folder anew on each call, so it also finds an object created since the last one. A
  // name that is not there gives an empty path.
  const auto pathOf = [&](const std::string& name) {
    for (const TFileEntry& entry : store->ListEntries("s3:/media/prefix/edit%2f", nullptr))
      if (entry.Name == name) return entry.FullPath;
    return std::string();
  };
  const std::string notes = pathOf("notes.txt");
  ASSERT_FALSE(notes.empty());
  // Collects confirmations and errors alike, so the later check for exactly one entry also shows
  // that no error was reported beside the question.
  std::vector<std::string> asked;
  TEditSessionQuestions questions;
  questions.Confirm = [&](const std::string& caption, const std::string& text) {
    asked.push_back(caption + ": " + text);
    return true;
  };
  questions.ShowError = [&](const std::string& caption, const std::string& text) { asked.push_back(caption + ": " + text); };
  // The download is an argument and so is complete before Start runs: the session begins from
  // "remote", the content before the other writer's change.
  TStagedEditSessionThread::Start(notes, "notes.txt", store->DownloadPathToTemp(notes), dir / "bin/editor", questions);
  // Differs from "remote" in length as well as content, 14 characters against 6.
  server.PutObject("media", "edit/notes.txt", "theirs, longer");
  // Releases the editor. Created before the other writer's PutObject, it could let the edit be
  // written back over an object that had not changed yet.
  WriteTextFile(dir / "go", "");
  ASSERT_TRUE(PumpUntil([&] { return server.ListKeys("media", "edit/").size() == 2; })) << Join(asked, "\n");
  // The copy comes first because a space sorts before a full stop.
  EXPECT_EQ(server.ListKeys("media", "edit/"), (std::vector<std::string>{"edit/notes (2).txt", "edit/notes.txt"}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked.front().find("was changed by another program or person"), std::string::npos) << asked.front();
  // "remote edited" shows that the edit was made on the downloaded content, not on the other
  // writer's.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"notes.txt", "theirs, longer"}, {"notes (2).txt", "remote edited"}}) {
    TTempPath fetched(store->DownloadPathToTemp(pathOf(name)));
    EXPECT_EQ(ReadFileBytes(fetched.Path()), content) << name;
  }
}

int main(int argc, char** argv) {
  // Qt needs its application object before a widget is built.
  TestApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
