#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

#include "VrUiTestSupport.h"
#include "base/WheelFocus.h"
#include "versioning/sharedcore/VrHostContract.h"
#include "versioning/ui/VrUiCredentialProfileDialog.h"
#include "versioning/ui/VrUiTrackedSetEditor.h"

namespace tarvon::vrtest {
namespace {

using namespace tarvon::vr;

bool ContainsText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TVrTrackedSet Stored(const TDesk& desk, const std::string& name) {
  TVrWorkerClient client(desk.Form->WorkerOptions());
  for (const TVrTrackedSet& set : client.ListTrackedSets({}).TrackedSets)
    if (set.Name == name) return set;
  ADD_FAILURE() << "no tracked set " << name;
  return {};
}

void ExpectBothKeysStored(const TDesk& desk, std::int64_t profileId) {
  TVrWorkerClient client(desk.Form->WorkerOptions());
  TVrCredentialProfileLoadRequest request;
  request.CredentialProfileId = profileId;
  const TVrCredentialProfileResponse loaded = client.LoadCredentialProfile(request);
  ASSERT_TRUE(loaded.Success) << loaded.Message;
  EXPECT_TRUE(loaded.CredentialProfile.HasAccessKey);
  EXPECT_TRUE(loaded.CredentialProfile.HasSecretKey);
}

TEST(TrackedSetEditor, SavingTheEditorsSetTwiceChangesOnlyThatSet) {
  TDesk desk;
  desk.Home.WriteFile("a/one.txt", "1");
  desk.Home.WriteFile("b/two.txt", "2");
  for (const char* name : {"a", "b"}) {
    desk.SetPaths({desk.Home / name});
    desk.Press("New");
    EXPECT_EQ(TDesk::Text(desk.Form->FTrackedSetEditor->FMembersMemo), desk.Home / name + "\n");
    desk.Form->FTrackedSetEditor->FNameEdit->setText(name);
    desk.Press("Save");
    ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  }
  // After the reload the first row is highlighted while the editor still holds b.
  EXPECT_EQ(desk.Form->FTrackedSetListBox->count(), 2);
  EXPECT_EQ(desk.Form->FTrackedSetEditor->FNameEdit->text().toStdString(), "b");
  desk.Form->FTrackedSetEditor->FDescriptionEdit->setText("second save");
  desk.Form->FTrackedSetEditor->FDebounceEdit->setText("abc");
  desk.Press("Save");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  EXPECT_EQ(desk.Form->FTrackedSetListBox->count(), 2);
  EXPECT_EQ(Stored(desk, "a").Description, "");
  EXPECT_EQ(Stored(desk, "b").Description, "second save");
  EXPECT_EQ(Stored(desk, "b").AutoVersionDebounceSec, 10);
  // A number the field cannot hold is refused, never saved as 10.
  for (const char* number : {"2147483648", "9223372036854775807", "1e300", "2.5"}) {
    SCOPED_TRACE(number);
    desk.Form->FTrackedSetEditor->FDebounceEdit->setText(number);
    desk.Errors.clear();
    desk.Press("Save");
    ASSERT_EQ(desk.Errors.size(), 1u);
    EXPECT_EQ(desk.Errors[0].second,
              "Auto-version debounce must be a whole number of seconds from 0 to 2147483647: " + std::string(number));
    EXPECT_EQ(Stored(desk, "b").AutoVersionDebounceSec, 10);
  }
  desk.Errors.clear();

  // Versioning and deactivating act on the editor's set too.
  desk.Form->FVersionEdit->setText("tracked-1");
  desk.Press("Create Version", 1);
  EXPECT_EQ(desk.Status().substr(0, 7), "Loaded ");
  EXPECT_NE(desk.Status().find("history stream(s)"), std::string::npos);
  desk.Press("Deactivate");
  EXPECT_EQ(TDesk::Rows(desk.Form->FTrackedSetListBox).size(), 1u);
  EXPECT_EQ(Stored(desk, "a").Name, "a");
  EXPECT_TRUE(desk.Errors.empty());
}

TEST(TrackedSetEditor, AChosenCredentialProfileStaysChosenAcrossAReloadAndLinksTheSet) {
  TDesk desk;
  desk.Form->OnAskProfileName = [](std::string& name) {
    name = " spaces ";
    return true;
  };
  desk.Form->FTrackedSetEditor->FS3AccessKeyEdit->setText("AKIA1");
  desk.Press("Save New Credential Profile");
  ASSERT_EQ(desk.Errors.size(), 1u);
  EXPECT_EQ(desk.Errors[0].second, "Type a new access key and secret key in the tracked-set editor first.");
  desk.Form->FTrackedSetEditor->FS3SecretKeyEdit->setText("secret1");
  desk.Press("Save New Credential Profile");
  ASSERT_EQ(desk.Errors.size(), 1u) << desk.Errors.back().second;
  QComboBox* chooser = desk.Form->FTrackedSetEditor->FProfileCombo;
  ASSERT_EQ(chooser->count(), 2);
  EXPECT_EQ(chooser->itemText(1).toStdString().substr(0, 8), "spaces [");
  EXPECT_EQ(chooser->currentIndex(), 0);
  EXPECT_EQ(desk.Form->FTrackedSetEditor->FS3AccessKeyEdit->text().toStdString(), "AKIA1");

  chooser->setCurrentIndex(1);
  desk.Press("Reload Credential Profiles");
  EXPECT_EQ(chooser->currentIndex(), 1);

  desk.Home.WriteFile("linked/x.txt", "x");
  desk.SetPaths({desk.Home / "linked"});
  desk.Press("New");
  desk.Form->FTrackedSetEditor->FNameEdit->setText("linked");
  chooser->setCurrentIndex(1);
  desk.Press("Save");
  ASSERT_EQ(desk.Errors.size(), 1u) << desk.Errors.back().second;
  const TVrTrackedSet linked = Stored(desk, "linked");
  EXPECT_GT(linked.CredentialProfileId, 0);
  EXPECT_EQ(linked.CredentialProfileName, "spaces");
  EXPECT_FALSE(linked.HasS3AccessKey);

  // A rotation (a new profile counts as its first) replaces only the key that is
  // typed, and the profile stays chosen.
  desk.Form->FTrackedSetEditor->FS3AccessKeyEdit->clear();
  desk.Form->FTrackedSetEditor->FS3SecretKeyEdit->setText("secret2");
  desk.Press("Rotate Selected Credential Profile");
  ASSERT_EQ(desk.Errors.size(), 1u) << desk.Errors.back().second;
  EXPECT_EQ(desk.Status(), "Saved credential profile and recorded rotation state.");
  EXPECT_EQ(chooser->itemText(1).toStdString(), "spaces [2 rotation(s)]");
  EXPECT_EQ(chooser->currentIndex(), 1);
  EXPECT_EQ(desk.Form->FTrackedSetEditor->FS3SecretKeyEdit->text().toStdString(), "");
  ExpectBothKeysStored(desk, linked.CredentialProfileId);
}

TEST(CredentialProfileDialog, ARotationReplacesOnlyTheTypedKey) {
  TDesk desk;
  TVrUiCredentialProfileDialog dialog(desk.Form->WorkerOptions());
  dialog.OnShowError = [](const std::string& message) { ADD_FAILURE() << message; };
  dialog.FProfileNameEdit->setText("store");
  dialog.FAccessKeyEdit->setText("AKIA1");
  dialog.FSecretKeyEdit->setText("secret1");
  dialog.HandleSave();
  ASSERT_EQ(dialog.FProfileListBox->count(), 1);
  ASSERT_NE(dialog.CurrentCredentialProfile(), nullptr);
  const std::int64_t id = dialog.CurrentCredentialProfile()->Id;
  dialog.FSecretKeyEdit->setText("secret2");
  dialog.HandleRotate();
  EXPECT_EQ(dialog.FStatusLabel->text().toStdString(), "Loaded credential profiles.");
  EXPECT_EQ(dialog.FProfileListBox->item(0)->text().toStdString(), "store [2 rotation(s)]");
  ExpectBothKeysStored(desk, id);
}

// The desk's editor open on a set while another window's editor renames it
// and rewrites its description, and Tarvon3 switches its automatic
// versioning on: the desk's save of its own name and description is
// refused naming the name; the editor keeps the person's name, shows both
// descriptions and the switch as stored, and Save again stores that. A set
// another window deactivated meanwhile is not saved back.
TEST(TrackedSetEditor, AnotherWindowsChangeIsNeverSavedOver) {
  TDesk desk;
  desk.Home.WriteFile("a/one.txt", "1");
  desk.SetPaths({desk.Home / "a"});
  desk.Press("New");
  TVrUiTrackedSetEditor& editor = *desk.Form->FTrackedSetEditor;
  editor.FNameEdit->setText("s");
  desk.Press("Save");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;

  QWidget window;
  auto* list = new QListWidget(&window);
  TVrUiTrackedSetEditor other(&window, {"", "", "", "", "", "", [](const TVrTrackedSet& set) { return set.Name; }},
                              desk.Form->WorkerOptions(), list);
  ASSERT_TRUE(other.LoadSets().Success);
  ASSERT_TRUE(other.ShowHighlighted().has_value());
  other.FNameEdit->setText("theirs");
  other.FDescriptionEdit->setText("their words");
  ASSERT_TRUE(other.Save().Success);
  {
    // Tarvon3's switch, through the worker's default database as Tarvon3 runs it.
    TVrTrackedSetAutoVersionRequest request;
    request.TrackedSetId = editor.Shown()->Id;
    request.AutoVersionEnabled = true;
    TVrHostContract::SaveTrackedSetAutoVersionRequestToFile(request, desk.Home / "auto.json");
    const TProcessResult r = test::RunProgram(
        "VorrelWorker", {"tracked-set-auto-version-set", "--request", desk.Home / "auto.json", "--response",
                         desk.Home / "auto-response.json"},
        desk.Home.Home.Path(), {{"LOCALAPPDATA", desk.Home / "data"}});
    ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    ASSERT_TRUE(TVrHostContract::LoadTrackedSetResponseFromFile(desk.Home / "auto-response.json").Success)
        << ReadFileBytes(desk.Home / "auto-response.json");
  }
  editor.FNameEdit->setText("mine");
  editor.FDescriptionEdit->setText("my words");
  desk.Press("Save");
  ASSERT_EQ(desk.Errors.size(), 1u);
  EXPECT_EQ(desk.Errors[0].first, "Tracked set save");
  EXPECT_EQ(desk.Errors[0].second, "Tracked set \"s\": Name is now \"theirs\" (it was \"s\" when this was opened)\n"
                                   "Save again to replace what is named with yours.");
  EXPECT_EQ(editor.FNameEdit->text(), "mine");
  EXPECT_EQ(editor.FDescriptionEdit->text(), "their words\nmy words");
  EXPECT_TRUE(editor.FAutoCheck->isChecked());
  desk.Errors.clear();
  desk.Press("Save");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  const TVrTrackedSet saved = Stored(desk, "mine");
  EXPECT_EQ(saved.Description, "their words\nmy words");
  EXPECT_TRUE(saved.AutoVersionEnabled);

  // Deactivated by the other window meanwhile: refused, and it stays so.
  other.LoadSets();
  other.ShowHighlighted();
  ASSERT_TRUE(other.DeactivateShown()->Success);
  editor.FDescriptionEdit->setText("after it went");
  desk.Press("Save");
  ASSERT_EQ(desk.Errors.size(), 1u);
  EXPECT_EQ(desk.Errors[0].second, "Tracked set \"mine\" was deactivated since it was opened; nothing was saved.");
  TVrWorkerClient client(desk.Form->WorkerOptions());
  EXPECT_TRUE(client.ListTrackedSets({}).TrackedSets.empty());
}

// Two credential-profile dialogs, VorrelDesk's and Tarvon3's, on one
// profile: notes both changed are joined; a name both changed refuses the
// later save naming it, the dialog then shows the stored profile where the
// person changed nothing, and Save again replaces the name; keys typed into
// a dialog that listed the profile before another rotated its keys are
// refused, never replacing keys it did not see.
TEST(CredentialProfileDialog, AnotherDialogsChangeIsNeverSavedOver) {
  TDesk desk;
  TVrUiCredentialProfileDialog first(desk.Form->WorkerOptions());
  std::vector<std::string> errors;
  // As a button runs a handler: a refusal becomes the dialog's error.
  const auto press = [&](TVrUiCredentialProfileDialog& dialog, void (TVrUiCredentialProfileDialog::*handler)()) {
    try {
      (dialog.*handler)();
    } catch (const std::exception& e) {
      dialog.OnShowError(e.what());
    }
  };
  using D = TVrUiCredentialProfileDialog;
  first.OnShowError = [&](const std::string& message) { errors.push_back(message); };
  first.FProfileNameEdit->setText("store");
  first.FAccessKeyEdit->setText("AKIA1");
  first.FSecretKeyEdit->setText("secret1");
  press(first, &D::HandleSave);
  ASSERT_EQ(first.FProfileListBox->count(), 1);
  first.FProfileListBox->setCurrentRow(0);
  TVrUiCredentialProfileDialog second(desk.Form->WorkerOptions(), nullptr, TVrUiCredentialProfileDialogKind::Tarvon);
  second.OnShowError = [&](const std::string& message) { errors.push_back("Tarvon3: " + message); };
  second.FProfileListBox->setCurrentRow(0);
  second.FNotesMemo->setPlainText("their notes");
  second.FProfileNameEdit->setText("theirs");
  press(second, &D::HandleSave);
  ASSERT_TRUE(errors.empty()) << errors[0];

  first.FNotesMemo->setPlainText("my notes");
  first.FProfileNameEdit->setText("mine");
  press(first, &D::HandleSave);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Credential profile \"store\": Name is now \"theirs\" (it was \"store\" when this was opened)\n"
                       "Save again to replace what is named with yours.");
  EXPECT_EQ(first.FProfileNameEdit->text(), "mine");
  EXPECT_EQ(first.FNotesMemo->toPlainText(), "their notes\nmy notes");
  press(first, &D::HandleSave);
  ASSERT_EQ(errors.size(), 1u) << errors.back();
  TVrWorkerClient client(desk.Form->WorkerOptions());
  const TVrCredentialProfile stored = client.ListCredentialProfiles({}).CredentialProfiles.at(0);
  EXPECT_EQ(stored.ProfileName, "mine");
  EXPECT_EQ(stored.Notes, "their notes\nmy notes");

  // Keys: the Tarvon3 dialog, which changed nothing else, rotates them; the
  // desk's, still on the keys it listed, is refused.
  second.FSecretKeyEdit->setText("secret2");
  press(second, &D::HandleRotate);
  ASSERT_EQ(errors.size(), 1u) << errors.back();
  EXPECT_EQ(client.ListCredentialProfiles({}).CredentialProfiles.at(0).ProfileName, "mine");
  first.FSecretKeyEdit->setText("secret3");
  press(first, &D::HandleRotate);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1],
            "Credential profile \"mine\": its keys were replaced since this was opened (rotation 2, it was 1 "
            "when this was opened)\nSave again to replace what is named with yours.");
  EXPECT_EQ(client.ListCredentialProfiles({}).CredentialProfiles.at(0).RotationCount, 2);
}

TEST(RuntimePanel, StartsAndStopsTheRuntime) {
  TDesk desk;
  desk.Press("Start RT");
  EXPECT_EQ(desk.Status(), "Background version monitoring start requested.");
  EXPECT_TRUE(desk.Form->FRuntimePollTimer->isActive());
  auto refreshUntil = [&](const std::string& part) {
    return PumpUntil([&] {
      if (desk.Form->RuntimeRefreshInFlight()) return false;
      if (ContainsText(TDesk::Text(desk.Form->FRuntimeStatusMemo), part)) return true;
      desk.Press("Refresh Runtime");
      return false;
    });
  };
  ASSERT_TRUE(refreshUntil("Active=True")) << TDesk::Text(desk.Form->FRuntimeStatusMemo);
  EXPECT_TRUE(desk.Form->FRuntimePollTimer->isActive());
  desk.Press("Stop RT");
  EXPECT_FALSE(desk.Form->FRuntimePollTimer->isActive());
  ASSERT_TRUE(refreshUntil("Active=False")) << TDesk::Text(desk.Form->FRuntimeStatusMemo);
  EXPECT_FALSE(desk.Form->FRuntimePollTimer->isActive());
  EXPECT_TRUE(desk.Errors.empty());
}

// Scrolling the tracked-set column over its combo boxes must not change a
// setting unseen: the wheel reaches a box only once it has the focus.
TEST(TrackedSetEditor, TheWheelChangesABoxOnlyWhileItHasTheFocus) {
  // As the programs do: before any window is made.
  InstallWheelFocusFilter(TestApplication());
  TDesk desk;
  QSpinBox spin;
  spin.setRange(0, 10);
  spin.setValue(5);
  struct TCase {
    const char* Name;
    QWidget* Box;
    std::function<int()> Value;
  };
  QComboBox* backend = desk.Form->FTrackedSetEditor->FBackendCombo;
  desk.Form->show();
  spin.show();
  for (const TCase& c : {TCase{"backend combo", backend, [&] { return backend->currentIndex(); }},
                         TCase{"spin box", &spin, [&] { return spin.value(); }}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Box->focusPolicy(), Qt::StrongFocus);
    const auto turn = [&] {
      const QPointF inside(c.Box->width() / 2.0, c.Box->height() / 2.0);
      QWheelEvent wheel(inside, c.Box->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(c.Box, &wheel);
    };
    const int before = c.Value();
    turn();
    EXPECT_EQ(c.Value(), before);
    QApplication::setActiveWindow(c.Box->window());
    c.Box->setFocus();
    ASSERT_TRUE(c.Box->hasFocus());
    turn();
    EXPECT_NE(c.Value(), before);
  }
}

}  // namespace
}  // namespace tarvon::vrtest
