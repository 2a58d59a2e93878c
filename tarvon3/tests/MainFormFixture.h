/*
 * Lets tests run a real main window without touching the user's files or waiting for a person. The
 * fixture points the environment at a temporary folder, a test puts its workspace files there, and
 * Start then builds the window and runs the event loop until startup is complete. Finish closes
 * the window and tears it down. The scripted prompter stands in for the file-operation dialogs and
 * logs questions for later checks.
 */
#pragma once

#include "tarvon3/MainForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <functional>
#include <QApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvon::t3::mainform {

// Answers the file-operation dialogs from a script and records what was asked.
class TScriptedPrompter : public IFileOperationPrompter {
public:
  std::string Target;
  // Used up from the front, one for each conflict. Once it is empty, further conflicts are
  // answered with cancel, so an unplanned question stops the operation.
  std::vector<TConflictResolution> Answers;
  bool ApplyToAll = false;
  // Conflicts, notices and confirmations are logged as "caption: message", target questions by
  // their label alone. Text questions are not logged.
  std::vector<std::string> Asked;
  // Runs as each conflict is asked about, before its answer: another writer's turn.
  std::function<void()> WhileAsking;
  bool PromptForTargetPath(const std::string& label, const TStringArray&, const TStringArray& choices,
                           std::string& target) override {
    Asked.push_back(label);
    // Holds the choices of the latest target question only; an earlier set is overwritten.
    Choices = choices;
    target = Target;
    return true;
  }
  TConflictResolution PromptForConflictResolution(const std::string& caption, const std::string& message, bool,
                                                  bool, bool& applyToAll) override {
    Asked.push_back(caption + ": " + message);
    if (WhileAsking) WhileAsking();
    // Set before the check for an empty script, so a cancel carries the ApplyToAll value too.
    applyToAll = ApplyToAll;
    if (Answers.empty()) return TConflictResolution::crCancel;
    const TConflictResolution answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  // What the person types into a text question, in order; the offered text stays once none is left.
  std::vector<std::string> Texts;
  bool PromptForText(const std::string&, const std::string&, std::string& text) override {
    if (!Texts.empty()) {
      text = Texts.front();
      Texts.erase(Texts.begin());
    }
    return true;
  }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
  }
  bool Confirm(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
    return true;
  }
  TStringArray Choices;
};

inline QApplication& App() { return TestApplication(); }

inline std::set<std::string> EntryNames(const TPaneDockForm& pane) {
  std::set<std::string> names;
  // The link to the parent folder is left out, so an empty folder gives an empty set. A set also
  // makes comparisons independent of the pane's sort order.
  for (const TFileEntry& entry : pane.Entries())
    if (!entry.IsParentLink) names.insert(entry.Name);
  return names;
}

// A main window on a workspace, data folder and temporary folder of the
// test's own, with the return inbox and the workspace file at hand.
class MainFormTest : public ::testing::Test {
protected:
  // Qt needs its application object before the first widget is built, so it is fetched before a
  // test body can call Start.
  void SetUp() override { App(); }

  test::TTempDir FDir;
  // Declared after FDir because it uses its paths. Being a member, it is in force before SetUp and
  // until the fixture is destroyed.
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"},
                                 {"LOCALAPPDATA", FDir / "appdata"},
                                 {"XDG_RUNTIME_DIR", ""},
                                 {"TMPDIR", FDir.Path()}}};

  std::string WorkspaceFile() const { return FDir / "workspace/bookmarks.json"; }
  std::string RuntimeInfoFile() const { return FDir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json"; }
  std::string InboxFile(const std::string& name) const { return FDir / ("appdata/Tarvon3/FileSearch/return-inbox/" + name); }
  void WriteWorkspace(const Json& root) { test::WriteTextFile(WorkspaceFile(), DumpJson(root)); }
  // Reads the file anew on each call, so it shows what has been saved so far. A missing key gives
  // a default-constructed Json.
  Json Member(const char* key) const { return ReadJsonFile(WorkspaceFile()).value(key, Json()); }

  std::unique_ptr<TMainForm> Start(const QStringList& arguments = {}) {
    auto form = std::make_unique<TMainForm>(arguments);
    // A failed wait is reported but does not end the test, and the form is still returned.
    EXPECT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
    return form;
  }
  // FormDestroy runs even if the window refuses to close. The object itself still belongs to the
  // caller's unique_ptr.
  static void Finish(TMainForm& form) {
    form.close();
    form.FormDestroy();
  }
  std::string WriteRequest(const std::string& name, const Json& request) {
    const std::string path = InboxFile(name);
    test::WriteTextFile(path, DumpJson(request));
    return path;
  }
};

}  // namespace tarvon::t3::mainform
