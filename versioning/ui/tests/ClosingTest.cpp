#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "VrUiTestSupport.h"
#include "base/FileIo.h"
#include "base/LastCloseNotes.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/QtEventLoop.h"
#include "versioning/sharedcore/VrAppPaths.h"

namespace tarvon::vrtest {
namespace {

using namespace tarvon::vr;

// The desk's worker, held at its start while a file "hold" stands in its
// folder: a version or a restore is under way for as long as the test needs.
std::string HeldWorkerFolder(const TClientHome& home) {
  const std::string folder = home / "bin";
  ForceDirectories(folder);
  test::WriteTextFile(folder + "/VorrelWorker", "#!/bin/sh\nwhile [ -e '" + folder +
                                                    "/hold' ]; do sleep 0.02; done\n"
                                                    "exec '" +
                                                    TClientHome::BinDir() + "/VorrelWorker' \"$@\"\n");
  ::chmod((folder + "/VorrelWorker").c_str(), 0755);
  return folder;
}

}  // namespace

// A close while a version or a restore runs (the person's, or the system's
// at a logout) waits for it: the window stays, says what it waits for and
// takes no input meanwhile, a second close changes nothing, and once the
// work has ended and its outcome is told (a failure in a box, as the window
// goes next, and a success, which may name what was removed and kept; for
// the system's close, kept for the next start) the window goes. The work is
// never cut short.
TEST(VersionMainForm, ACloseWaitsForTheVersionOrRestoreUnderWay) {
  struct TRow {
    const char* Name;
    const char* Button;
    bool System;
    std::string Waiting;
    bool Fails = false;
  };
  for (const TRow& row :
       {TRow{"a version, the person's close", "Create Version", false, "the new version"},
        TRow{"a restore, the system's close", "Restore Version", true, "the restore"},
        TRow{"a restore that fails, the person's close", "Restore Version", false, "the restore", true}}) {
    SCOPED_TRACE(row.Name);
    TDesk desk;
    const std::string bin = HeldWorkerFolder(desk.Home);
    desk.Form = std::make_unique<TVersionMainForm>(DeskWorkerClientOptions(bin));
    desk.Form->OnShowError = [&](const std::string& caption, const std::string& text) {
      desk.Errors.emplace_back(caption, text);
    };
    desk.Home.WriteFile("work/a.txt", "alpha");
    desk.SetPaths({desk.Home / "work"});
    desk.Form->FVersionEdit->setText("v1");
    if (std::string(row.Button) == "Restore Version") {
      desk.Press("Create Version");
      desk.Press("Reload Versions");
      desk.Form->FSnapshotListBox->setCurrentRow(0);
      ASSERT_TRUE(desk.LoadDetails());
      // A root below a file cannot be made: the restore fails.
      desk.Form->FAlternateDestinationEdit->setText(
          QString::fromStdString(row.Fails ? desk.Home / "work/a.txt/restored" : desk.Home / "restored"));
    }
    desk.Form->show();
    // The start-up loads run through the worker before anything is held.
    ASSERT_TRUE(PumpUntil([&] { return desk.Status().rfind("Version manager ready.", 0) == 0; }));
    test::WriteTextFile(bin + "/hold", "");
    std::vector<bool> closed;
    bool enabled = true;
    QTimer::singleShot(300, [&] {
      if (row.System) BeginSystemClose(TVrAppPaths::ResolveDefaultDataDirectory());
      for (int i = 0; i < 2; ++i) closed.push_back(desk.Form->close());
      enabled = desk.Form->isEnabled();
      EXPECT_EQ(desk.Status(), "Closing once " + row.Waiting + " has finished.");
      std::remove((bin + "/hold").c_str());
    });
    desk.Press(row.Button);
    EXPECT_EQ(closed, (std::vector<bool>{false, false}));
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(PumpUntil([&] { return !desk.Form->isVisible(); }));
    // The person's close is told the outcome in a box, as the memo that
    // shows it goes with the window; the system's keeps it for the next start.
    ASSERT_EQ(desk.Errors.size(), row.System ? 0u : 1u);
    if (!row.System) {
      EXPECT_EQ(desk.Errors[0].first, std::string(row.Button) == "Restore Version" ? "Restore" : "Create version");
      EXPECT_NE(desk.Errors[0].second.find(row.Fails ? "0 restored" : "Version: v1\n"), std::string::npos)
          << desk.Errors[0].second;
    }
    const std::string notesFile = JoinPath(TVrAppPaths::ResolveDefaultDataDirectory(), kLastCloseNotesFileName);
    if (row.System) {
      ForgetSystemCloseForTests();
      const std::string notes = test::ReadTextFile(notesFile);
      EXPECT_EQ(notes, "\"Restore: Restore completed: 1 restored, 0 skipped.\"\n");
      EXPECT_EQ(ReadFileBytes(desk.Home / "restored/work/a.txt"), "alpha");
    } else {
      EXPECT_FALSE(FileExists(notesFile));
    }
    if (std::string(row.Button) == "Create Version") {
      EXPECT_NE(TDesk::Text(desk.Form->FResultMemo).find("Version: v1\n"), std::string::npos);
    }
  }
}

}  // namespace tarvon::vrtest
