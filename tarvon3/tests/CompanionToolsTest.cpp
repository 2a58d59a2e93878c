#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"
#include "CompanionProgramsTestEnv.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "tarvon3/integrations/TarvonVersioningIntegration.h"

namespace tarvon::t3 {
namespace {

using Strings = std::vector<std::string>;
using tarvon::test::ErrorOf;

// Sets the path fields alone and leaves the rest as constructed, so what the tests expect has to
// come from the path and the disk, not from a kind or size in the entry.
TFileEntry FileEntryAt(const std::string& path) {
  TFileEntry entry;
  entry.Id = entry.FullPath = path;
  return entry;
}

// Runs a table of selections through both entry points. A row whose Expected is a JSON object must
// start the desk with that launch file; one whose Expected is a string must be refused with that
// text.
TEST(CompanionTools, SearchDeskGetsALaunchRequestForMetadataOrSearch) {
  test::TCompanionPrograms programs;
  programs.Home.WriteFile("docs/a.txt", "a");
  // Two bytes are no readable archive, so the row that expects docs for a place inside pack.zip
  // cannot rest on listing the archive.
  programs.Home.WriteFile("docs/pack.zip", "PK");
  programs.Home.WriteFile("docs /b.txt", "b");
  const std::string docs = programs.Home / "docs";
  struct Row {
    bool Metadata;
    TFileEntryArray Entries;
    std::string Folder;
    Json Expected;  // the launch file; an error text when a string
  };
  const Row rows[] = {
      // Nothing selected: the folder is what metadata edits, and where a search starts.
      {true, {}, docs, Json{{"mode", "metadata"}, {"basePath", ""}, {"nameQueryText", ""}, {"contentQueryText", ""},
                            {"paths", Json::array({docs})}}},
      {false, {}, docs, Json{{"mode", "search"}, {"basePath", docs}, {"nameQueryText", ""}, {"contentQueryText", ""},
                             {"paths", Json::array()}}},
      // A folder whose name ends in a blank is its own scope, not its twin's.
      {false, {}, docs + " ", Json{{"mode", "search"}, {"basePath", docs + " "}, {"nameQueryText", ""},
                                   {"contentQueryText", ""}, {"paths", Json::array()}}},
      // Inside an archive the search starts at the archive's folder; blank entries drop out.
      {false, {FileEntryAt(" "), FileEntryAt(docs + "/pack.zip::zip::x.txt")}, docs + "/pack.zip::zip::sub",
       Json{{"mode", "search"}, {"basePath", docs}, {"nameQueryText", ""}, {"contentQueryText", ""},
            {"paths", Json::array({docs + "/pack.zip::zip::x.txt"})}}},
      {true, {}, "::drives", "Select one or more files or folders first."},
      {false, {}, "::drives", "Select a file or folder, or open a real directory first."},
      {false, {FileEntryAt("s3:/bucket/a")}, "s3:/bucket", "Select a file or folder, or open a real directory first."},
  };
  for (const Row& row : rows) {
    // Arguments returns as soon as the args file exists. Without this the next row would read the
    // launch of the row before, and a refusal would look like a start.
    programs.Forget("SorvaneDesk");
    const std::string error = ErrorOf([&] {
      if (row.Metadata) TTarvonFileSearchIntegration::EditMetadata(row.Entries, row.Folder);
      else TTarvonFileSearchIntegration::SearchInFileSearch(row.Entries, row.Folder);
    });
    if (row.Expected.is_string()) {
      EXPECT_EQ(error, row.Expected.get<std::string>());
      EXPECT_FALSE(programs.Started("SorvaneDesk"));
      continue;
    }
    ASSERT_EQ(error, "") << row.Folder;
    const Strings args = programs.Arguments("SorvaneDesk");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--tarvon-request");
    EXPECT_EQ(ExtractFileDir(args[1]), PrivateTempDir()) << "the launch file stays in the private folder";
    EXPECT_EQ(DumpJson(ReadJsonObjectFile(programs.Bin + "/SorvaneDesk.launch")), DumpJson(row.Expected)) << row.Folder;
  }
  std::remove((programs.Bin + "/SorvaneDesk").c_str());
  EXPECT_EQ(ErrorOf([&] { TTarvonFileSearchIntegration::EditMetadata({}, docs); }),
            "SorvaneDesk executable not found: " + programs.Home / "app/filesearch/ui/SorvaneDesk");
}

TEST(CompanionTools, CompareToolGetsTwoPathsOfOneKind) {
  test::TCompanionPrograms programs;
  // The names b.txt and "b.txt " differ by one trailing blank and hold different text, so a
  // trimmed path would still find a file, but the wrong one.
  programs.Home.WriteFile("w/a.txt", "a");
  programs.Home.WriteFile("w/b.txt", "b");
  programs.Home.WriteFile("w/b.txt ", "b with a blank");
  programs.Home.WriteFile("w/d1/x", "x");
  programs.Home.WriteFile("w/d2/x", "y");
  const std::string w = programs.Home / "w";
  // The missing entry in the middle drops out, which leaves two: a.txt goes left and b.txt right,
  // in the order of the selection.
  TTarvonDiffIntegration::CompareSelection({FileEntryAt(w + "/a.txt"), FileEntryAt(w + "/gone"), FileEntryAt(w + "/b.txt")}, w);
  EXPECT_EQ(programs.Arguments("Twainer"),
            (Strings{"--left", w + "/a.txt", "--right", w + "/b.txt", "--mode", "file"}));
  programs.Forget("Twainer");
  // A listed name keeps its blanks: "b.txt " is compared, not its twin.
  TTarvonDiffIntegration::CompareSelection({FileEntryAt(w + "/b.txt "), FileEntryAt(w + "/a.txt")}, w);
  EXPECT_EQ(programs.Arguments("Twainer"),
            (Strings{"--left", w + "/b.txt ", "--right", w + "/a.txt", "--mode", "file"}));
  programs.Forget("Twainer");
  // The trailing slash of d1/ is dropped before the path is passed on, and the last argument,
  // true, is what adds --focus-first-diff, which the selection compares above do not have.
  TTarvonDiffIntegration::ComparePaths(w + "/d1/", w + "/d2", true);
  EXPECT_EQ(programs.Arguments("Twainer"),
            (Strings{"--left", w + "/d1", "--right", w + "/d2", "--mode", "folder", "--focus-first-diff"}));
  programs.Forget("Twainer");

  // Calls that must fail before a program starts: an empty path, a missing left or right side, a
  // file against a folder, the same file written two ways (which does not count as two), and a
  // compare without a loaded snapshot.
  const std::pair<std::function<void()>, const char*> refusals[] = {
      {[&] { TTarvonDiffIntegration::ComparePaths("", w + "/a.txt", true); },
       "Two valid paths are required for comparison."},
      {[&] { TTarvonDiffIntegration::ComparePaths(w + "/gone", w + "/a.txt", true); },
       "Left comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(w + "/a.txt", w + "/gone", true); },
       "Right comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(w + "/a.txt", w + "/d1", true); },
       "Compare either two files or two folders."},
      {[&] { TTarvonDiffIntegration::CompareSelection({FileEntryAt(w + "/a.txt"), FileEntryAt(w + "/a.txt/")}, w); },
       "Select exactly two files or two folders to compare in Twainer."},
      {[&] { TTarvonDiffIntegration::CompareSelectionWithSnapshot({FileEntryAt(w + "/a.txt")}, w, nullptr); },
       "Load a snapshot before starting a compare."},
  };
  for (const auto& [call, message] : refusals) EXPECT_EQ(ErrorOf(call), message);
  // Forget ran before the table and not between its rows, so this one look covers all the
  // refusals.
  EXPECT_FALSE(programs.Started("Twainer"));
  std::remove((programs.Bin + "/Twainer").c_str());
  EXPECT_EQ(ErrorOf([&] { TTarvonDiffIntegration::CompareSelection({FileEntryAt(w + "/a.txt"), FileEntryAt(w + "/b.txt")}, w); }),
            "Twainer executable not found: " + programs.Home / "twainer/Twainer");
}

TEST(CompanionTools, ComparingWithAVersionRestoresIntoAPrivateFolder) {
  test::TCompanionPrograms programs;
  // The file is stored as "old" and overwritten with "new" after the snapshot, so reading "old"
  // later proves that the bytes came from the version and not from the live file.
  programs.Home.WriteFile("w/a.txt", "old");
  programs.Home.WriteFile("w/other.txt", "o");
  const std::string file = programs.Home / "w/a.txt";
  std::string message;
  TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, {FileEntryAt(file)}, "");
  tarvon::test::WriteTextFile(file, "new");

  TTarvonVorrelWorkerClient client;
  // Each answer supplies the id for the next question: version set, then its snapshots, then the
  // details of the first snapshot. The compare needs those details.
  const vr::TVrHistoryListResponse histories = client.LoadVersionSets({});
  ASSERT_EQ(histories.VersionSets.size(), 1u);
  vr::TVrVersionListRequest list;
  list.HistoryId = histories.VersionSets[0].Id;
  vr::TVrVersionDetailsRequest request;
  request.SnapshotId = client.LoadSnapshots(list).Snapshots.at(0).Id;
  const vr::TVrVersionDetailsResponse details = client.LoadSnapshotDetails(request);
  ASSERT_TRUE(details.Success);

  // other.txt exists on disk but was not in the snapshot, so it is the snapshot's content that
  // decides here.
  EXPECT_EQ(ErrorOf([&] {
              TTarvonDiffIntegration::CompareSelectionWithSnapshot({FileEntryAt(programs.Home / "w/other.txt")}, "",
                                                                   &details);
            }),
            "The selected snapshot does not contain the current file or folder path.");
  // One of the two entries is in the snapshot, yet the call is refused: the number of entries
  // counts, not whether one would fit.
  EXPECT_EQ(ErrorOf([&] {
              TTarvonDiffIntegration::CompareSelectionWithSnapshot(
                  {FileEntryAt(file), FileEntryAt(programs.Home / "w/other.txt")}, "", &details);
            }),
            "Select exactly one file or folder to compare with the snapshot.");
  // Also makes sure that no args file is left over, so the wait after the next launch cannot end
  // on an old one.
  EXPECT_FALSE(programs.Started("Twainer"));

  // A compare tool that stays open until it is told to end.
  tarvon::test::WriteTextFile(programs.Bin + "/Twainer",
                              "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/Twainer.args.tmp\"\n"
                              "mv \"$d/Twainer.args.tmp\" \"$d/Twainer.args\"\n"
                              "while [ ! -e \"$d/Twainer.end\" ]; do sleep 0.05; done\n");
  ::chmod((programs.Bin + "/Twainer").c_str(), 0755);
  TTarvonDiffIntegration::CompareSelectionWithSnapshot({FileEntryAt(file)}, "", &details);
  const Strings args = programs.Arguments("Twainer");
  // Seven arguments: --left, the live file, --right, the restored file, --mode, file and
  // --focus-first-diff. The two paths are therefore at 1 and 3.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[1], file) << "the live file is on the left";
  const std::string restored = args[3];
  // Must be read while the tool is still held open, because the copy goes away once the tool ends.
  EXPECT_EQ(ReadFileBytes(restored), "old");
  EXPECT_EQ((Strings{args[4], args[5], args[6]}), (Strings{"--mode", "file", "--focus-first-diff"}));
  // The restore folder is a fresh private folder of the temporary area.
  std::string folder = restored;
  while (ExtractFileDir(folder) != PrivateTempDir()) folder = ExtractFileDir(folder);
  // The loop has climbed from the restored file to the direct child of the private temporary
  // folder, however deep the file lies below it.
  EXPECT_TRUE(StartsWith(ExtractFileName(folder), "tarvon-snapshot-compare-"));
  EXPECT_EQ(tarvon::test::FileModeBits(folder), 0700u);
  // Once the tool has ended the restored copy is removed.
  tarvon::test::WriteTextFile(programs.Bin + "/Twainer.end", "");
  // The removal follows the end of another process, so it is waited for rather than checked at
  // once.
  EXPECT_TRUE(tarvon::test::WaitUntil([&] { return !PathExists(folder); }));
}

}  // namespace
}  // namespace tarvon::t3
