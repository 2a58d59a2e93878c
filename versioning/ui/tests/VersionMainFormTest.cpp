/*
 * Drives the version main form by filling its fields and pressing its buttons by caption, then
 * checks what the user would see: the status line, the result and details memos, the lists and the
 * collected errors. The main path is create a version, reload the versions, load the details of
 * one, restore it; a restore without loaded details is refused, so the tests keep to that order.
 * Where the content matters, restored files are compared on disk and not just by the reported
 * counts. Errors pile up in the desk from press to press, so a later count includes earlier
 * refusals.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/JsonPaths.h"
#include "base/PathFields.h"
#include "base/Process.h"
#include "VrUiTestSupport.h"

namespace tarvon::vrtest {

// Stands outside the unnamed namespace because it defines a member of TDesk, which the other test
// sources call as well; they need this definition at link time.
std::string TDesk::Status() const { return Form->FStatusLabel->text().toStdString(); }

namespace {

using namespace tarvon::vr;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VersionMainForm, VersionsAFolderBrowsesItAndRestoresItToAnotherFolder) {
  TDesk desk;
  desk.Home.WriteFile("work/a.txt", "alpha");
  desk.Home.WriteFile("work/sub/b.txt", "beta");
  // The blank and the empty entry must be dropped: the details further down count one target, not
  // three.
  desk.SetPaths({desk.Home / "work", "   ", ""});
  desk.Form->FVersionEdit->setText("v1");
  desk.Press("Create Version");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  const std::string result = TDesk::Text(desk.Form->FResultMemo);
  EXPECT_TRUE(Contains(result, "Version: v1\n")) << result;
  // The / binds tighter than the +, so the home folder is joined to "work [directory] -> " first
  // and the heading is put in front of the result.
  EXPECT_TRUE(Contains(result, "Stored targets:\n" + desk.Home / "work [directory] -> ")) << result;
  EXPECT_FALSE(Contains(result, "Label: "));
  // The histories are reloaded and the first highlighted; the versions wait for a choice.
  EXPECT_EQ(desk.Status(), "Loaded 1 history stream(s). Select one to load versions.");
  ASSERT_EQ(TDesk::Rows(desk.Form->FVersionSetListBox).size(), 1u);
  EXPECT_EQ(desk.Form->FVersionSetListBox->currentRow(), 0);
  EXPECT_EQ(desk.Form->FSnapshotListBox->count(), 0);

  desk.Form->FVersionEdit->setText("v2");
  desk.Press("Create Version");
  desk.Press("Reload Versions");
  // Both versions belong to the one history of the same folder, so v2 adds a row here and no
  // second stream.
  ASSERT_EQ(TDesk::Rows(desk.Form->FSnapshotListBox).size(), 2u);
  EXPECT_EQ(desk.Status(), "Loaded 2 version(s). Select one and load details when needed.");
  EXPECT_TRUE(Contains(TDesk::Text(desk.Form->FSnapshotDetailsMemo), "Load Version Details"));

  // Restoring needs details first.
  desk.Press("Restore Version");
  // This refusal stays in the list, which is why the last error count of the test is still 1 after
  // two good restores.
  ASSERT_EQ(desk.Errors.size(), 1u);
  EXPECT_EQ(desk.Errors[0].second, "Load version details before restoring.");

  ASSERT_TRUE(desk.LoadDetails());
  EXPECT_EQ(desk.Status(), "Loaded version details.");
  const std::string details = TDesk::Text(desk.Form->FSnapshotDetailsMemo);
  EXPECT_TRUE(Contains(details, "Targets: 1 total, 0 files, 1 folders\n\nStored targets:\n")) << details;
  EXPECT_EQ(desk.Form->FSnapshotTargetCombo->currentText().toStdString(), desk.Home / "work [directory]");

  desk.Form->FAlternateDestinationEdit->setText(QString::fromStdString(desk.Home / "restored"));
  desk.Press("Restore Version");
  desk.Press("Restore Target");  // a second block, renamed beside the first
  const std::string restored = TDesk::Text(desk.Form->FSnapshotDetailsMemo);
  EXPECT_TRUE(Contains(restored, "Summary: 1 restored, 0 skipped, 0 failed")) << restored;
  std::size_t blocks = 0;
  // Each restore adds its block to the memo instead of replacing the text, so two presses must
  // leave two headings. The search resumes one character past the last hit, or it would find the
  // same one forever.
  for (std::size_t at = restored.find("Restore result: "); at != std::string::npos;
       at = restored.find("Restore result: ", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u);
  // Takes the line after the first summary and cuts out what lies between " -> " and " | ". In
  // "/h/work -> /h/r/work | x" the arrow is at 7 and the bar at 20, so the destination starts at
  // 11 and is 20 - 7 - 4 = 9 characters long: "/h/r/work".
  const std::string line = restored.substr(restored.find("\n", restored.find("Summary: ")) + 1);
  const std::string destination = line.substr(line.find(" -> ") + 4, line.find(" | ") - line.find(" -> ") - 4);
  // diff ends with 0 only if the trees are equal; -r makes it go down into sub, so b.txt is
  // compared too.
  TProcessResult diff = RunProcess("/usr/bin/diff", {"-r", desk.Home / "work", destination});
  EXPECT_EQ(diff.ExitCode, 0) << destination << "\n" << diff.StdOut;
  EXPECT_EQ(desk.Errors.size(), 1u);
  EXPECT_TRUE(desk.Home.TempFiles().empty());
}

TEST(VersionMainForm, DetailsOfAnOlderSelectionAreDroppedAndEmptyRequestsAreRefusedByTheWorker) {
  TDesk desk;
  // Nothing to version: the worker's refusal lands in the result memo.
  desk.Press("Create Version");
  EXPECT_EQ(desk.Status(), "Version creation failed.");
  EXPECT_TRUE(Contains(TDesk::Text(desk.Form->FResultMemo), "\n\nValidation errors:\n"));

  desk.Home.WriteFile("one.txt", "1");
  desk.SetPaths({desk.Home / "one.txt"});
  // Two versions are needed so that the selection can move to another row while details are
  // loading.
  for (const char* number : {"a", "b"}) {
    desk.Form->FVersionEdit->setText(number);
    desk.Press("Create Version");
  }
  desk.Press("Reload Versions");
  ASSERT_EQ(desk.Form->FSnapshotListBox->count(), 2) << TDesk::Text(desk.Form->FResultMemo) << (desk.Errors.empty() ? "" : desk.Errors[0].second);

  desk.Press("Load Version Details");
  desk.Press("Load Version Details");  // ignored while one runs
  // The row has to change before the event loop is pumped below: the load is still in flight here,
  // and its answer then belongs to a row that is no longer chosen. The targets are cleared at
  // once, not when the answer comes.
  desk.Form->FSnapshotListBox->setCurrentRow(1);
  EXPECT_EQ(desk.Form->FSnapshotTargetCombo->count(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !desk.Form->SnapshotDetailsLoadInFlight(); }));
  EXPECT_EQ(desk.Status(), "Version details loaded for an older selection and were ignored.");
  desk.Press("Restore Target");
  // A count of 1 also shows that the worker's refusal at the start went to the memo and status
  // alone, not to the errors.
  ASSERT_EQ(desk.Errors.size(), 1u);
  EXPECT_EQ(desk.Errors[0].second, "Load version details before restoring.");
  ASSERT_TRUE(desk.LoadDetails());
  EXPECT_EQ(desk.Status(), "Loaded version details.");
  EXPECT_EQ(desk.Form->FSnapshotTargetCombo->count(), 1);
}

TEST(VersionMainForm, AMissingWorkerEndsTheStartUpLoadsWithTheClientsMessage) {
  // The form is built without a desk, so the application object must be made first: Qt allows no
  // widget before it.
  TestApplication();
  TClientHome home;
  TVersionMainForm form(DeskWorkerClientOptions(home / "nowhere/bin"));
  try {
    // Called directly so that the exception reaches the catch below. Without the failure on the
    // next line, a start that throws nothing would pass that check unnoticed.
    form.HandleFormShow();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Host executable not found: " + home / "versioning/host/VorrelWorker");
  }
  EXPECT_EQ(form.FStatusLabel->text().toStdString(), "Ready.");
}

TEST(VersionMainForm, LaunchSwitchAndLaunchFile) {
  struct Row {
    std::vector<std::string> Arguments;
    std::string Expected;
  };
  // The rows cover no switch, a switch with no value after it, a switch in capitals, and a
  // repeated switch, where the first value wins and the unrelated "x" is passed over.
  const Row rows[] = {
      {{}, ""},
      {{"--tarvon-version-request"}, ""},
      {{"--TARVON-VERSION-REQUEST", "a.json"}, "a.json"},
      {{"x", "--tarvon-version-request", "first.json", "--tarvon-version-request", "second.json"}, "first.json"},
  };
  for (const Row& row : rows) EXPECT_EQ(FindTarvonRequestFileName(row.Arguments), row.Expected);

  TDesk desk;
  desk.Home.WriteFile("launch.json", R"({"mode":"history","focusHistoryId":3,"paths":["/a/b","/c d"]})");
  desk.Form->LoadTarvonLaunchRequest(desk.Home / "launch.json");
  EXPECT_EQ(TDesk::Text(desk.Form->FPathsMemo), "/a/b\n/c d");
  EXPECT_EQ(TDesk::Text(desk.Form->FTrackedSetEditor->FMembersMemo), "/a/b\n/c d");
  EXPECT_EQ(desk.Form->FVersionSetEdit->text().toStdString(), "Tarvon selection");
  EXPECT_EQ(desk.Form->FVersionEdit->text().left(7).toStdString(), "tarvon-");
  // The prefix takes 7 of the 22 characters; the other 15 are checked by their number only.
  EXPECT_EQ(desk.Form->FVersionEdit->text().size(), 22);
  EXPECT_EQ(desk.Form->FTrackedSetEditor->FDescriptionEdit->text().toStdString(), "Tracked set handed off from Tarvon.");
  EXPECT_EQ(desk.Status(), "Loaded 2 path(s) from Tarvon.");

  // A bad file changes nothing.
  desk.Home.WriteFile("bad.json", R"({"paths":"not a list"})");
  EXPECT_THROW(desk.Form->LoadTarvonLaunchRequest(desk.Home / "bad.json"), EError);
  // An empty list, unlike a value that is no list, is a valid request: it clears the paths of the
  // earlier launch.
  desk.Home.WriteFile("empty.json", R"({"paths":[]})");
  desk.Form->LoadTarvonLaunchRequest(desk.Home / "empty.json");
  EXPECT_EQ(TDesk::Text(desk.Form->FPathsMemo), "");
  EXPECT_EQ(desk.Status(), "Loaded 0 path(s) from Tarvon.");
}

// Paths handed over from Tarvon keep their bytes through the launch file and
// the path boxes (names that are not UTF-8, two of one display text, a
// leading "-", 255 bytes, a trailing or leading blank beside its twin
// without it), as does a path typed as a box shows it, and the version
// restores them byte for byte into a destination typed that way.
TEST(VersionMainForm, PathsKeepTheirBytesThroughTheLaunchFileAndThePathBoxes) {
  TDesk desk;
  // The last name is the only folder; the code below finds it by names.back(), so new names go
  // before it, and the "7 target(s)" expected later changes with them. A \x escape swallows every
  // hex digit that follows, so the next character must not be one.
  const std::vector<std::string> names = {"caf\xe9.txt", "caf\xe8.txt", "-rf",        std::string(255, 'L'),
                                          "trail ",        " lead",        "r\xe9sum\xe9"};
  // If a blank were trimmed, the path would still name a real file and nothing would be reported
  // missing. The size gives it away: the twin holds 26 bytes, "bytes of trail " only 15.
  desk.Home.WriteFile("work/trail", "the twin without the blank");
  desk.Home.WriteFile("work/lead", "the twin without the blank");
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    desk.Home.WriteFile("work/" + name + (name == names.back() ? "/in.txt" : ""), "bytes of " + name);
    paths.push_back(desk.Home / ("work/" + name));
  }
  Json launch = Json::object();
  // JSON text is UTF-8 and cannot carry a lone byte such as 0xE9 as it stands, so the paths go in
  // through this helper and not as plain strings.
  SetJsonPathList(launch, "paths", paths);
  desk.Home.WriteFile("launch.json", launch.dump());
  desk.Form->LoadTarvonLaunchRequest(desk.Home / "launch.json");
  EXPECT_EQ(desk.Form->CollectPaths(), paths);
  std::vector<std::string> members;
  for (const auto& member : desk.Form->FTrackedSetEditor->BuildSaveRequest().TrackedSet.Members)
    members.push_back(member.OriginalPath);
  EXPECT_EQ(members, paths);

  // Typed (or given by a file dialog) as the box shows it.
  const QString shown = PathDisplayText(paths.back());
  ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));
  desk.Form->FPathsMemo->setPlainText(shown + "\n");
  EXPECT_EQ(desk.Form->CollectPaths(), (std::vector<std::string>{paths.back()}));

  SetPathLines(desk.Form->FPathsMemo, paths);
  desk.Form->FVersionEdit->setText("v1");
  desk.Press("Create Version");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  ASSERT_TRUE(Contains(TDesk::Text(desk.Form->FResultMemo), "Created version v1 on branch main for 7 target(s)."))
      << TDesk::Text(desk.Form->FResultMemo);
  desk.Press("Reload Versions");
  desk.Form->FSnapshotListBox->setCurrentRow(0);
  ASSERT_TRUE(desk.LoadDetails());
  const std::string destination = desk.Home / "back\xff";
  // The folder is made before its display text is typed, as that text no longer holds the byte
  // 0xFF.
  ASSERT_TRUE(ForceDirectories(destination));
  desk.Form->FAlternateDestinationEdit->setText(PathDisplayText(destination));
  desk.Form->FDestinationModeCombo->setCurrentText("Alternate location");
  desk.Press("Restore Version");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  // Prints each file as its path below the destination, "=" and its size. No shell is involved, so
  // the raw bytes of the destination pass through unchanged.
  const std::string found = RunProcess("/usr/bin/find", {destination, "-type", "f", "-printf", "%P=%s\n"}).StdOut;
  for (const std::string& name : names) {
    const std::string file = name + (name == names.back() ? "/in.txt" : "");
    // For the first name this looks for "caf\xe9.txt=17", 9 bytes of "bytes of " and 8 of the
    // name. The "caf" files are equally long, so there the name bytes make the difference.
    EXPECT_TRUE(Contains(found, file + "=" + std::to_string(("bytes of " + name).size()) + "\n")) << name << "\n" << found;
  }
}

// The status of a restore says what it did beyond the counts, and the
// alternate root is refused before the worker is asked unless it is
// absolute (a typed "~" is the home folder): a relative one would land below
// the worker's working folder, which is the program's.
TEST(VersionMainForm, ARestoreSaysWhatItDidAndTakesOnlyAnAbsoluteRoot) {
  TDesk desk;
  desk.Home.WriteFile("work/a.txt", "alpha");
  desk.SetPaths({desk.Home / "work"});
  desk.Form->FVersionEdit->setText("v1");
  desk.Press("Create Version");
  desk.Press("Reload Versions");
  desk.Form->FSnapshotListBox->setCurrentRow(0);
  ASSERT_TRUE(desk.LoadDetails());
  // Made after v1, so overwriting the original folder has to remove it and say so in the status.
  desk.Home.WriteFile("work/extra.txt", "made since");

  desk.Form->FDestinationModeCombo->setCurrentText("Original location");
  desk.Form->FConflictPolicyCombo->setCurrentText("Overwrite");
  desk.Press("Restore Version");
  ASSERT_TRUE(desk.Errors.empty()) << desk.Errors[0].second;
  EXPECT_EQ(desk.Status(), "Restore completed: 1 restored, 0 skipped. " + desk.Home / "work" +
                               ": Removed 1 entry that this version does not hold: extra.txt.");

  desk.Form->FDestinationModeCombo->setCurrentText("Alternate location");
  desk.Form->FConflictPolicyCombo->setCurrentText("Rename");
  const std::string before = TDesk::Text(desk.Form->FSnapshotDetailsMemo);
  // A bare name, a dotted one and another user's home: only a "~" standing for one's own home is
  // expanded, so "~user/x" counts as relative.
  for (const char* root : {"my-restore", "./my-restore", "~user/x"}) {
    desk.Form->FAlternateDestinationEdit->setText(root);
    desk.Press("Restore Version");
    ASSERT_FALSE(desk.Errors.empty());
    EXPECT_EQ(desk.Errors.back().second, std::string("Alternate destination root must be an absolute path: ") + root);
  }
  EXPECT_EQ(TDesk::Text(desk.Form->FSnapshotDetailsMemo), before) << "nothing was sent to the worker";

  const QByteArray home = qgetenv("HOME");
  // HOME belongs to the whole process: it points into the test's folder so that "~" cannot reach
  // the real home, and is put back before the check so that later tests see the old value.
  qputenv("HOME", QByteArray::fromStdString(desk.Home / "home"));
  desk.Form->FAlternateDestinationEdit->setText("~/restored");
  desk.Press("Restore Version");
  qputenv("HOME", home);
  EXPECT_EQ(ReadFileBytes(desk.Home / "home/restored/work/a.txt"), "alpha");
}

}  // namespace
}  // namespace tarvon::vrtest
