/*
 * Drives the versioning integration through its static calls against the real worker in a
 * throwaway home, with a shell script in place of the desk. The integration finds both programs
 * through ProgramDir(), which TPrograms sets and clears, so a test makes its TPrograms before the
 * first call that needs them. What a call stored is checked by asking the worker again through a
 * separate client, and what the desk was given is checked in the launch file the script copied.
 * Refused calls are checked by their error text and by what they leave behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/JsonPaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "tarvon3/integrations/TarvonVersioningIntegration.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "versioning/client/tests/VrClientTestEnv.h"

namespace tarvon::t3 {
namespace {

namespace stdfs = std::filesystem;
using vrtest::TClientHome;

// A program folder with the real worker and a stand-in desk that records
// its arguments and a copy of its launch file.
struct TPrograms {
  // Home stands before Bin because members are built in order of declaration and Bin's initializer
  // uses Home.
  TClientHome Home;
  std::string Bin = Home / "app/bin";
  TPrograms() {
    ForceDirectories(Bin);
    stdfs::create_symlink(test::ProgramPath("VorrelWorker"), Bin + "/VorrelWorker");
    // The script copies the launch file first and writes desk-args last, so once desk-args exists,
    // launch.json is complete.
    test::WriteTextFile(Bin + "/VorrelDesk",
                        "#!/bin/sh\ncp \"$2\" \"$(dirname \"$0\")/launch.json\"\n"
                        "echo \"$1\" > \"$(dirname \"$0\")/desk-args\"\n");
    ::chmod((Bin + "/VorrelDesk").c_str(), 0755);
    TTarvonVersioningIntegration::ProgramDir() = Bin;
  }
  // ProgramDir() keeps its value beyond this object, so it is cleared before Home, which it points
  // into, is destroyed.
  ~TPrograms() { TTarvonVersioningIntegration::ProgramDir().clear(); }
  // The launch file the stand-in desk received, once it has run.
  Json Launch() const {
    // The desk runs as its own process, so its mark is awaited instead of being read straight
    // after the call.
    tarvon::test::WaitUntil([&] { return FileExists(Bin + "/desk-args"); });
    return ReadJsonObjectFile(Bin + "/launch.json");
  }
};

TFileEntry Entry(const std::string& path, bool parent = false) {
  TFileEntry entry;
  entry.FullPath = path;
  entry.IsParentLink = parent;
  return entry;
}

TEST(VersioningIntegration, VersionsTheSelectionAndOpensTheDeskOnItsHistory) {
  TPrograms programs;
  programs.Home.WriteFile("work/a.txt", "a");
  const std::string work = programs.Home / "work";
  // Repeats and names that are not on disk drop out.
  const TFileEntryArray entries{Entry(work + "/"), Entry(work), Entry("s3:/bucket/x"), Entry("  " + work + " ")};
  std::string message;
  TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, entries, "");
  EXPECT_FALSE(message.empty());

  TTarvonVorrelWorkerClient client(programs.Bin);
  vr::TVrHistoryListResponse histories = client.LoadVersionSets({});
  ASSERT_EQ(histories.VersionSets.size(), 1u);
  EXPECT_EQ(histories.VersionSets[0].DisplayName, "Tarvon history");

  TTarvonVersioningIntegration::OpenVersionHistory(entries, "");
  const Json launch = programs.Launch();
  // Of the four entries one path is left: the trailing slash and the outer blanks go, which makes
  // three spellings equal, and the s3 name drops out. The focus is the history's id; the tracked
  // set stays 0 because none was saved.
  EXPECT_EQ(DumpJson(launch), DumpJson(Json{{"mode", "history"},
                                            {"focusHistoryId", histories.VersionSets[0].Id},
                                            {"focusTrackedSetId", 0},
                                            {"paths", Json::array({work})}}));
  EXPECT_TRUE(programs.Home.TempFiles().size() == 1u) << "only the launch file stays";
}

// Names are bytes: a file and a folder whose names are not UTF-8 are
// versioned and tracked by those bytes, not by a replaced text that names
// nothing.
TEST(VersioningIntegration, NamesThatAreNotUtf8AreVersionedAndTrackedByTheirBytes) {
  TPrograms programs;
  programs.Home.WriteFile("caf\xE9", "latin-1 name");
  // A hex escape takes in every hex digit that follows it. Here 's' and '.' end it, so \xE9 stays
  // a single byte.
  programs.Home.WriteFile("d\xFF/r\xE9sum\xE9.txt", "inside");
  const std::vector<std::string> paths{programs.Home / "caf\xE9", programs.Home / "d\xFF"};
  const TFileEntryArray entries{Entry(paths[0]), Entry(paths[1])};
  std::string message;
  TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, entries, "");
  // The text between the two checked ends is left open. The folder counts as one target and the
  // file inside it is not counted, hence 2.
  EXPECT_TRUE(StartsWith(message, "Created version ") && EndsWith(message, " on branch main for 2 target(s)."))
      << message;

  TTarvonVorrelWorkerClient client(programs.Bin);
  const vr::TVrHistoryListResponse histories = client.LoadVersionSets({});
  ASSERT_EQ(histories.VersionSets.size(), 1u);
  const vr::TVrVersionListResponse versions = client.LoadSnapshots({.HistoryId = histories.VersionSets[0].Id});
  ASSERT_EQ(versions.Snapshots.size(), 1u);
  const vr::TVrVersionDetailsResponse details = client.LoadSnapshotDetails({.SnapshotId = versions.Snapshots[0].Id});
  ASSERT_EQ(details.Targets.size(), 2u);
  // Selection order and byte order agree here, "caf" before "d", so these indexes hold under
  // either.
  EXPECT_EQ(details.Targets[0].NormalizedPath, paths[0]);
  EXPECT_EQ(details.Targets[1].NormalizedPath, paths[1]);

  TTarvonVersioningIntegration::CreateTrackedSetFromSelection(message, {Entry(paths[1])}, "");
  EXPECT_EQ(message, "Saved tracked history.");
  const vr::TVrTrackedSetListResponse sets = client.ListTrackedSets({});
  ASSERT_EQ(sets.TrackedSets.size(), 1u);
  const vr::TVrTrackedSetResponse set = client.LoadTrackedSet({.TrackedSetId = sets.TrackedSets[0].Id});
  ASSERT_EQ(set.TrackedSet.Members.size(), 1u);
  EXPECT_EQ(set.TrackedSet.Members[0].NormalizedPath, paths[1]);

  // A refusal says why, not only that it failed.
  programs.Home.WriteFile("plain.txt", "plain");
  // The slash binds tighter than the plus, so the path is joined first and then set between the
  // two raw strings. The request has a branch and a target but no version number, which is what
  // the refusal must report.
  programs.Home.WriteFile("refused.json",
                          R"({"branchName": "main", "targets": [")" + programs.Home / "plain.txt" + R"("]})");
  EXPECT_EQ(test::ErrorOf([&] {
              TTarvonVersioningIntegration::ExecuteHostCommand(message, "version-create", programs.Home / "refused.json",
                                                               programs.Home / "refused-response.json");
            }),
            "Version request failed validation.\nVersion number is required.");
}

TEST(VersioningIntegration, RefusalsComeBeforeAnythingStarts) {
  TPrograms programs;
  programs.Home.WriteFile("loose.txt", "x");
  const TFileEntryArray loose{Entry(programs.Home / "loose.txt")};
  std::string message;
  EXPECT_EQ(test::ErrorOf([&] { TTarvonVersioningIntegration::OpenVersionHistory(loose, ""); }),
            "No matching version history or tracked set was found for the current selection.");
  EXPECT_FALSE(FileExists(programs.Bin + "/desk-args"));
  EXPECT_EQ(test::ErrorOf([&] { TTarvonVersioningIntegration::EnableAutoVersioningForSelection(message, loose, ""); }),
            "No tracked set matches the current selection.");
  // Neither the selected name nor the folder given as the third argument exists, so there is
  // nothing to fall back on.
  EXPECT_EQ(test::ErrorOf([&] {
              TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, {Entry(programs.Home / "gone")},
                                                                      programs.Home / "gone too");
            }),
            "Select one or more files or folders first.");
  // The three refusals above came before any request or launch file was left in the home.
  EXPECT_TRUE(programs.Home.TempFiles().empty());

  // A parent link alone stands for the pane's own folder; "open" starts the desk whatever matched.
  TTarvonVersioningIntegration::OpenVorrelDesk({Entry(programs.Home / "..", true)}, programs.Home.Home.Path());
  const Json launch = programs.Launch();
  EXPECT_EQ(launch["mode"], "open");
  EXPECT_EQ(launch["focusHistoryId"], 0);
  // The path is the folder passed as the second argument, not the ".." spelling the entry carries.
  EXPECT_EQ(launch["paths"], Json::array({programs.Home.Home.Path()}));
  // A path that is not UTF-8 reaches the desk as its bytes.
  programs.Home.WriteFile("caf\xe9.txt", "x");
  // The mark of the first launch would end the wait in Launch() at once and hand back the old
  // launch.json.
  stdfs::remove(programs.Bin + "/desk-args");
  TTarvonVersioningIntegration::OpenVorrelDesk({Entry(programs.Home / "caf\xe9.txt")}, "");
  // JSON text is Unicode, so the list is compared as JsonPathList decodes it, not against a JSON
  // array as above.
  EXPECT_EQ(JsonPathList(programs.Launch(), "paths"), (std::vector<std::string>{programs.Home / "caf\xe9.txt"}));

  // This removes the link and leaves the real worker alone. Bin is Home/app/bin, so the path in
  // the message starts two levels above it.
  stdfs::remove(programs.Bin + "/VorrelWorker");
  EXPECT_EQ(test::ErrorOf([&] { TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, loose, ""); }),
            "VorrelWorker executable not found: " + programs.Home / "lib/vorrel-worker/VorrelWorker");
}

TEST(VersioningIntegration, TrackedSetNames) {
  struct Row {
    std::vector<std::string> Paths;
    std::string Expected;
  };
  // A trailing slash does not empty the name, and the root, which has no last part, gets a fixed
  // one.
  const Row rows[] = {{{"/home/p/project"}, "project"}, {{"/home/p/project/"}, "project"}, {{"/"}, "Tarvon tracked set"}};
  for (const Row& row : rows) EXPECT_EQ(TTarvonVersioningIntegration::BuildTrackedSetName(row.Paths), row.Expected);
  const std::string several = TTarvonVersioningIntegration::BuildTrackedSetName({"/a", "/b"});
  // The prefix is 17 characters long. Of the 15 that follow only the number is checked, 32 in
  // total, not their content.
  EXPECT_EQ(several.substr(0, 17), "Tarvon selection ");
  EXPECT_EQ(several.size(), 17u + 15u);
}

}  // namespace
}  // namespace tarvon::t3
