/*
 * Drives the tracked-set, credential-profile and restore dialogs by filling their fields and
 * calling their handlers directly, then reads the outcome back from list rows, labels and result
 * memos. Every test first calls TestApplication() and works in a TCompanionPrograms, whose Home
 * holds the files that the sets and versions refer to. Refusals are checked as the text ErrorOf
 * returns for a call, as text in the result memo, or as both. The restore tests share
 * VersionOfOneFile, which stores a version and returns the details the dialog is opened with. The
 * last test also holds the worker back, so that a close arrives in the middle of a restore.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/QtTestApplication.h"
#include "CompanionProgramsTestEnv.h"
#include "tarvon3/integrations/TarvonRestoreDialog.h"
#include "tarvon3/integrations/TarvonTrackedSetDialog.h"
#include "tarvon3/integrations/TarvonVersioningIntegration.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "TestApplication.h"
#include "versioning/ui/VrUiCredentialProfileDialog.h"

#include <sys/stat.h>

namespace tarvon::t3 {
namespace {

using tarvon::test::ErrorOf;

std::string Text(const QPlainTextEdit* memo) { return memo->toPlainText().toStdString(); }

TEST(VersioningDialogs, TrackedSetManagerStartsFromTheSeedPathsAndSavesWhatTheEditorShows) {
  TestApplication();
  test::TCompanionPrograms programs;
  programs.Home.WriteFile("w/a.txt", "a");
  const std::string w = programs.Home / "w";
  TTarvonTrackedSetDialog dialog(nullptr, {w, "  ", w + "/a.txt"});
  // Seed paths only fill the editor; the list stays empty until HandleSave stores a set.
  EXPECT_EQ(dialog.FSetListBox->count(), 0);
  EXPECT_EQ(Text(dialog.FEditor->FMembersMemo), w + "\n" + w + "/a.txt") << "blank seeds are dropped";
  EXPECT_EQ(dialog.FEditor->FModeCombo->currentText().toStdString(), "selection");

  // Untidy input on purpose: " Work " must come out as "Work", "soon" as a debounce of 10, and a
  // padded path followed by an empty line as one member.
  dialog.FEditor->FNameEdit->setText(" Work ");
  dialog.FEditor->FDebounceEdit->setText("soon");
  dialog.FEditor->FMembersMemo->setPlainText(QString::fromStdString("  " + w + "  \n\n"));
  const vr::TVrTrackedSetSaveRequest request = dialog.FEditor->BuildSaveRequest();
  EXPECT_EQ(request.TrackedSet.Name, "Work");
  EXPECT_EQ(request.TrackedSet.AutoVersionDebounceSec, 10) << "a debounce that is not a number";
  ASSERT_EQ(request.TrackedSet.Members.size(), 1u);
  EXPECT_EQ(request.TrackedSet.Members[0].OriginalPath, w);
  dialog.HandleSave();
  ASSERT_EQ(dialog.FSetListBox->count(), 1);
  EXPECT_EQ(dialog.FSetListBox->item(0)->text().toStdString(), "Work [local]");
  // The saved set must be left selected, because the snapshot steps below pick no row themselves.
  EXPECT_EQ(dialog.FSetListBox->currentRow(), 0);

  // A version of the set on demand: a refusal stays in the result memo.
  const std::string status = dialog.FStatusLabel->text().toStdString();
  // Called without ErrorOf, since this refusal must not escape as an error; the status label has
  // to keep the text read just before.
  dialog.HandleSnapshot();
  EXPECT_EQ(Text(dialog.FResultMemo), "Tracked-set snapshot request failed validation.\nVersion number is required.");
  EXPECT_EQ(dialog.FStatusLabel->text().toStdString(), status);
  dialog.FSnapshotVersionEdit->setText("v1");
  dialog.HandleSnapshot();
  EXPECT_EQ(dialog.FStatusLabel->text().toStdString(), "Tracked-set snapshot created.") << Text(dialog.FResultMemo);
  // No credential profile was saved or chosen in this test, so there is nothing to rotate.
  EXPECT_EQ(ErrorOf([&] { dialog.HandleRotateProfile(); }), "Select a credential profile first.");
  dialog.HandleNewFromSelection();
  EXPECT_EQ(dialog.FEditor->FNameEdit->text().toStdString(), "");
  // Deactivating right after New must raise no error. The row is then selected explicitly, so that
  // the next call has a set to act on and empties the list.
  EXPECT_EQ(ErrorOf([&] { dialog.HandleDeactivate(); }), "");
  dialog.FSetListBox->setCurrentRow(0);
  dialog.HandleDeactivate();
  EXPECT_EQ(dialog.FSetListBox->count(), 0);
}

TEST(VersioningDialogs, TrackedSetManagerKeepsTheSetsProfileAcrossAProfileReload) {
  TestApplication();
  test::TCompanionPrograms programs;
  programs.Home.WriteFile("w/a.txt", "a");
  TTarvonTrackedSetDialog dialog(nullptr, {programs.Home / "w"});
  // Answers the request for a profile name in code, so nobody has to type one during the test.
  dialog.OnAskProfileName = [](std::string& name) {
    name = "store";
    return true;
  };
  dialog.FEditor->FS3AccessKeyEdit->setText("AKIA1");
  dialog.FEditor->FS3SecretKeyEdit->setText("secret1");
  dialog.HandleSaveNewProfile();
  QComboBox* chooser = dialog.FEditor->FProfileCombo;
  // One saved profile gives two entries: the new one sits at index 1, below an entry that does not
  // come from this save.
  ASSERT_EQ(chooser->count(), 2);
  chooser->setCurrentIndex(1);
  dialog.FEditor->FNameEdit->setText("Linked");
  dialog.HandleSave();
  ASSERT_EQ(dialog.FSetListBox->count(), 1);
  EXPECT_EQ(chooser->currentIndex(), 1) << "the saved set shows its profile";

  // Saving after a reload must not drop the link the editor shows.
  dialog.HandleReloadProfiles();
  // If the reload left the chooser at index 0, the save below would write the set with that entry
  // in place of "store".
  EXPECT_EQ(chooser->currentIndex(), 1);
  dialog.HandleSave();
  EXPECT_EQ(chooser->currentIndex(), 1) << "the set as stored again";
}

// Tarvon3's tracked-set manager open on a set while VorrelDesk renames it and
// rewrites its description: Tarvon3's save of its own rename is refused,
// naming VorrelDesk's name in the result memo; the dialog shows both
// descriptions, and Save again stores its name with both.
TEST(VersioningDialogs, TrackedSetManagerNeverSavesOverWhatVorrelDeskChanged) {
  TestApplication();
  test::TCompanionPrograms programs;
  programs.Home.WriteFile("w/a.txt", "a");
  TTarvonTrackedSetDialog dialog(nullptr, {programs.Home / "w"});
  dialog.FEditor->FNameEdit->setText("Work");
  dialog.HandleSave();
  // The save must leave the editor on the stored set, because its id is what lets the second
  // client load the same record.
  ASSERT_TRUE(dialog.FEditor->Shown().has_value());
  const std::int64_t id = dialog.FEditor->Shown()->Id;
  {
    // VorrelDesk's editor, through its own run of the worker.
    const vr::TVrWorkerClient desk(TarvonWorkerClientOptions());
    vr::TVrTrackedSetLoadRequest load;
    load.TrackedSetId = id;
    vr::TVrTrackedSetSaveRequest save;
    // Loaded keeps the set as it was read and TrackedSet starts as a copy of it, so the name and
    // description are the only differences this save brings.
    save.Loaded = desk.LoadTrackedSet(load).TrackedSet;
    save.TrackedSet = *save.Loaded;
    save.TrackedSet.Name = "Desk's";
    save.TrackedSet.Description = "desk words";
    ASSERT_TRUE(desk.SaveTrackedSet(save).Success);
  }
  dialog.FEditor->FNameEdit->setText("Tarvon's");
  dialog.FEditor->FDescriptionEdit->setText("tarvon words");
  // The dialog still works from the set named "Work" while the stored one is now "Desk's". Both
  // sides changed the name, so the save stops instead of choosing between them.
  EXPECT_EQ(ErrorOf([&] { dialog.HandleSave(); }), "Tracked set was changed since it was opened; nothing was saved.");
  EXPECT_EQ(Text(dialog.FResultMemo), "Tracked set \"Work\": Name is now \"Desk's\" (it was \"Work\" when this was "
                                      "opened)\nSave again to replace what is named with yours.");
  // The description was empty when the set was opened and both sides then filled it, so the two
  // texts are joined, the stored one first.
  EXPECT_EQ(dialog.FEditor->FDescriptionEdit->text().toStdString(), "desk words\ntarvon words");
  // The same call succeeds once the refusal has shown the other side's changes. A single row
  // proves that the rename replaced the set and did not add a second one.
  dialog.HandleSave();
  ASSERT_EQ(dialog.FSetListBox->count(), 1);
  EXPECT_EQ(dialog.FSetListBox->item(0)->text().toStdString(), "Tarvon's [local]");
  EXPECT_EQ(dialog.FEditor->Shown()->Description, "desk words\ntarvon words");
}

TEST(VersioningDialogs, TarvonsCredentialProfileDialogKeepsARefusalInItsResultMemo) {
  TestApplication();
  test::TCompanionPrograms programs;
  vr::TVrUiCredentialProfileDialog dialog(TarvonWorkerClientOptions(), nullptr,
                                          vr::TVrUiCredentialProfileDialogKind::Tarvon);
  EXPECT_EQ(Text(dialog.FResultMemo), "Credential-profile host results will appear here.");
  dialog.FProfileNameEdit->setText("store");
  // The name is filled in but both keys are empty, so the access key is the first thing found
  // missing.
  EXPECT_EQ(ErrorOf([&] { dialog.HandleSave(); }), "Enter an access key for the stored-credential profile.");
  dialog.FAccessKeyEdit->setText("AK");
  dialog.FSecretKeyEdit->setText("SK");
  dialog.HandleSave();
  ASSERT_EQ(dialog.FProfileListBox->count(), 1);
  EXPECT_TRUE(StartsWith(dialog.FProfileListBox->item(0)->text().toStdString(), "store ["));
  // A profile without a name is refused by the worker.
  dialog.HandleNew();
  // Both keys are filled in, so the blank name is the only reason left to refuse.
  dialog.FProfileNameEdit->setText(" ");
  dialog.FAccessKeyEdit->setText("AK2");
  dialog.FSecretKeyEdit->setText("SK2");
  // The worker's wording is not pinned down: it is enough that an error comes back, that the memo
  // no longer shows its opening text and that no second profile is listed.
  const std::string refusal = ErrorOf([&] { dialog.HandleSave(); });
  EXPECT_NE(refusal, "");
  EXPECT_NE(Text(dialog.FResultMemo), "Credential-profile host results will appear here.");
  EXPECT_EQ(dialog.FProfileListBox->count(), 1);
}

// Versions w/a.txt ("old") of the home and returns the version's details.
vr::TVrVersionDetailsResponse VersionOfOneFile(test::TCompanionPrograms& programs) {
  programs.Home.WriteFile("w/a.txt", "old");
  TFileEntry entry;
  entry.FullPath = programs.Home / "w/a.txt";
  std::string message;
  TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, {entry}, "");
  TTarvonVorrelWorkerClient client;
  vr::TVrVersionListRequest list;
  // Ids are followed step by step: a version set gives the history id, and that history's
  // snapshots give the snapshot id. Taking the first entry relies on a home where nothing else was
  // versioned, and at(0) throws on an empty list, so a version that was not stored stops the test
  // here.
  list.HistoryId = client.LoadVersionSets({}).VersionSets.at(0).Id;
  vr::TVrVersionDetailsRequest request;
  request.SnapshotId = client.LoadSnapshots(list).Snapshots.at(0).Id;
  return client.LoadSnapshotDetails(request);
}

TEST(VersioningDialogs, RestoreDialogRestoresATargetBelowTheAlternateRoot) {
  TestApplication();
  test::TCompanionPrograms programs;
  const std::string w = programs.Home / "w";
  const vr::TVrVersionDetailsResponse details = VersionOfOneFile(programs);

  // Null details are refused while the dialog is being constructed, before any handler can run.
  EXPECT_EQ(ErrorOf([&] { TTarvonRestoreDialog(nullptr, nullptr, w); }), "Load snapshot details before restoring.");
  // The / binds tighter than +, so the path is joined first and then padded with a space on each
  // side. The alternate root field must show it without the padding.
  TTarvonRestoreDialog dialog(nullptr, &details, " " + programs.Home / "out" + " ");
  const std::string summary = Text(dialog.FSummaryMemo);
  EXPECT_EQ(summary.find("Label: "), summary.find("Label: Tarvon version"));
  EXPECT_NE(summary.find("\n\nCaptured targets:\n" + w + "/a.txt [file] -> "), std::string::npos) << summary;
  EXPECT_EQ(dialog.FAlternateRootEdit->text().toStdString(), programs.Home / "out");
  // No target is picked here. The version holds only w/a.txt, hence the expected count of 1
  // restored.
  dialog.HandleRestore(vr::TVrRestoreScope::vrrsSingleTarget);
  const std::string result = Text(dialog.FResultMemo);
  EXPECT_NE(result.find("Summary: 1 restored, 0 skipped, 0 failed"), std::string::npos) << result;
  EXPECT_TRUE(StartsWith(result, "Restore result: "));
}

// A close while the restore dialog's restore runs, of the dialog (Alt+F4,
// its title bar's) or of the main window below it, waits for the restore:
// what was closed stays and says so, a second close changes nothing, the
// outcome is told in a box once the restore has ended (the memo that shows
// it goes with the dialog; a success names what the restore removed and
// kept), and then what was closed goes.
TEST(VersioningDialogs, ACloseWaitsForTheRestoreDialogsRestoreAndTellsItsOutcome) {
  TestApplication();
  struct TMainWindow : QWidget {
    TCloseHold Hold{*this, [this](const std::string& text) { Said = text; }};
    std::string Said;
    void closeEvent(QCloseEvent* event) override {
      // The base handler runs only when the hold lets the window go. Said collects the hold's
      // message for the check further down.
      if (Hold.MayClose(event)) QWidget::closeEvent(event);
    }
  };
  // The rows vary which window is closed and whether the restore can succeed.
  const struct {
    const char* Case;
    bool MainWindow;  // the main window is closed, else the dialog
    bool Fails;
  } rows[] = {
      {"the dialog's close", false, false},
      {"the main window's close", true, false},
      {"the dialog's close, a restore that fails", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    test::TCompanionPrograms programs;
    const std::string w = programs.Home / "w";
    const vr::TVrVersionDetailsResponse details = VersionOfOneFile(programs);
    // The worker waits at its start while the file "hold" stands.
    const std::string worker = programs.Bin + "/VorrelWorker", hold = programs.Bin + "/hold";
    std::remove(worker.c_str());
    // The script replaces the worker program and polls every 0.02 s. Its exec then turns the same
    // process into the real worker with the same arguments, so the caller sees that worker's own
    // output and exit status.
    tarvon::test::WriteTextFile(worker, "#!/bin/sh\nwhile [ -e '" + hold + "' ]; do sleep 0.02; done\nexec '" +
                              tarvon::test::ProgramPath("VorrelWorker") + "' \"$@\"\n");
    ::chmod(worker.c_str(), 0755);

    TMainWindow main;
    main.show();
    // A root below a file cannot be made: the restore fails.
    TTarvonRestoreDialog dialog(&main, &details, row.Fails ? w + "/a.txt/restored" : programs.Home / "out");
    dialog.show();
    // The cast gives both branches the type QWidget&, so closed refers to the window itself.
    QWidget& closed = row.MainWindow ? static_cast<QWidget&>(main) : dialog;
    // Created only after the version was stored, since a worker started while this file stands
    // waits until it is removed.
    tarvon::test::WriteTextFile(hold, "");
    std::vector<bool> closes;
    std::string said;
    // Queued before HandleRestore, because the closes must happen while that call is still
    // running. The last step removes the hold file; without it the worker would wait forever.
    QTimer::singleShot(300, [&] {
      for (int i = 0; i < 2; ++i) closes.push_back(closed.close());
      // The main window's hold reports through its callback, the dialog's through the status
      // label.
      said = row.MainWindow ? main.Said : dialog.FStatusLabel->text().toStdString();
      std::remove(hold.c_str());
    });
    std::pair<QString, QString> told;
    // Set up in advance, since the box opens before HandleRestore returns; accepting it here lets
    // that call go on.
    const auto shown = WhenModal<QMessageBox>([&](QMessageBox* box) {
      told = {box->windowTitle(), box->text()};
      box->accept();
    });
    dialog.HandleRestore(vr::TVrRestoreScope::vrrsSingleTarget);
    EXPECT_EQ(closes, (std::vector<bool>{false, false}));
    EXPECT_EQ(said, "Closing once the restore has finished.");
    EXPECT_TRUE(*shown);
    EXPECT_EQ(told.first.toStdString(), "Restore");
    // The leading space makes the count match as a whole number: " 0 restored" is not found in "10
    // restored".
    EXPECT_NE(told.second.toStdString().find(row.Fails ? " 0 restored, 0 skipped, 1 failed" : " 1 restored, 0 skipped, 0 failed"),
              std::string::npos)
        << told.second.toStdString();
    // The held close is carried out later, so events are pumped until the window has gone.
    EXPECT_TRUE(PumpUntil([&] { return !closed.isVisible(); }));
  }
}

}  // namespace
}  // namespace tarvon::t3
