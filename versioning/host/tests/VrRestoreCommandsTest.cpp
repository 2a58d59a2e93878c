/*
 * Restores stored versions of files and folders and checks both the answer and the disk
 * afterwards. A test first captures a version, through w.Create or ready-made in TRestoreFixture,
 * then changes the live files, the store or the database, and only then calls Restore. The
 * response is compared target by target, in the order the targets were captured, and the disk is
 * compared through Contents or Attributes maps or a diff against the stored copy. The maps have to
 * be taken before the restore they judge. Each test, and each case of a table, builds its own
 * fixture or worker, so a restore in one case doesn't feed the next.
 */
#include "VrRestoreFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

using P = TVrRestoreConflictPolicy;
using St = TVrRestoreTargetStatus;

// diff -r of two trees (links compared as links).
std::string Diff(const std::string& a, const std::string& b) {
  // Works for two plain files as well as for two trees, which lets callers compare whichever kind
  // of target they restored. Without --no-dereference a link would compare equal to a copy of the
  // file it leads to.
  TProcessResult r = RunProcess("diff", {"-r", "--no-dereference", a, b});
  // diff exits with 0 only when nothing differs; 1 means differences and 2 means trouble, such as
  // a missing path, so a missing tree counts as a difference too. Callers compare the result with
  // "", and a failing check then prints the full listing.
  return r.ExitCode == 0 ? "" : "diff -r " + a + " " + b + ":\n" + r.StdOut + r.StdErr;
}

}  // namespace

// The fixture's live folder has moved on since its version: report.docx now holds "report v2" and
// docs has gained added.txt. Overwrite has to undo both, and the message for docs has to name the
// entry it removed.
TEST(RestoreCommands, OverwriteToTheOriginalPlaceReplacesEachTargetEntirely) {
  TRestoreFixture f;
  TVrRestoreResponse response = f.Restore(P::vrcpOverwrite);
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_EQ(response.Message, "Restore completed: 2 restored, 0 skipped.");
  EXPECT_EQ(Statuses(response),
            (std::vector<std::string>{"restored:Restored.",
                                      "restored:Restored. Removed 1 entry that this version does not hold: added.txt."}));
  // The assertion ends the test here if a result is missing, so that the index below can't run
  // past the end.
  ASSERT_EQ(response.Results.size(), 2u);
  const TVrRestoreTargetResult& docs = response.Results[1];
  EXPECT_EQ(docs.DestinationPath, f.Work + "/docs");
  EXPECT_EQ(docs.NormalizedPath, f.Work + "/docs");
  // The stored path joins the number of the item in the version to the last name of the target:
  // the second target, docs, lies under item_002.
  EXPECT_EQ(docs.StoredPath, "item_002/docs");
  EXPECT_EQ(docs.SourceKind, TVrSourceKind::vrskDirectory);
  EXPECT_EQ(Diff(f.Stored(1), f.Work + "/docs"), "") << "added.txt is gone, the empty folder is back";
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v1");
  // Counts the entries left under Work, so a staging folder forgotten next to report.docx or docs
  // would raise the number.
  EXPECT_EQ(Contents(f.Work).size(), 6u) << "no temporary folder is left beside the targets";
}

// Runs the three policies against three situations: the original place, an empty alternate folder
// and an alternate folder where both names are taken. With nothing in the way, the three policies
// give the same result.
TEST(RestoreCommands, EachPolicyToTheOriginalPlaceAndToAnotherFolder) {
  struct TCase {
    const char* Name;
    P Policy;
    bool Alternate;
    bool AlternateHasBoth;  // the alternate root already holds report.docx and docs
    std::vector<std::string> Statuses;
    // Also filled in for skipped targets, because their results still report the destination that
    // was found occupied.
    std::vector<std::string> Destinations;  // relative to the destination folder
  };
  // The restored text serves twice: as the whole expected status and as a prefix.
  // "restored:Restored. Removed 1 entry ..." starts with it too, so the comparison with the stored
  // copy further down also runs for an overwrite that removed something.
  const std::string restored = "restored:Restored.", skipped = "skipped:Destination exists; skipped by policy.";
  const std::vector<TCase> cases = {
      {"original skip", P::vrcpSkip, false, false, {skipped, skipped}, {"report.docx", "docs"}},
      {"original rename", P::vrcpRename, false, false, {restored, restored}, {"report (1).docx", "docs (1)"}},
      {"alternate new overwrite", P::vrcpOverwrite, true, false, {restored, restored}, {"report.docx", "docs"}},
      {"alternate new skip", P::vrcpSkip, true, false, {restored, restored}, {"report.docx", "docs"}},
      {"alternate new rename", P::vrcpRename, true, false, {restored, restored}, {"report.docx", "docs"}},
      {"alternate taken overwrite", P::vrcpOverwrite, true, true,
       {restored, restored + " Removed 1 entry that this version does not hold: other.txt."}, {"report.docx", "docs"}},
      {"alternate taken skip", P::vrcpSkip, true, true, {skipped, skipped}, {"report.docx", "docs"}},
      {"alternate taken rename", P::vrcpRename, true, true, {restored, restored}, {"report (1).docx", "docs (1)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRestoreFixture f;
    const std::string root = c.Alternate ? f.W.Home / "restored here" : f.Work;
    if (c.AlternateHasBoth) {
      File(root + "/report.docx", "other report");
      File(root + "/docs/other.txt", "other");
    }
    // For an alternate restore the map covers the whole of Home, which holds both the new root and
    // the original work folder, so a skip that touched the originals would show as well.
    const std::map<std::string, std::string> before = Contents(c.Alternate ? f.W.Home.Path() : f.Work);

    // An empty root asks for a restore to the original place.
    TVrRestoreResponse response = f.Restore(c.Policy, c.Alternate ? root : "");
    EXPECT_TRUE(response.Success) << response.Message;
    ASSERT_EQ(Statuses(response), c.Statuses);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string destination = root + "/" + c.Destinations[i];
      EXPECT_EQ(response.Results[i].DestinationPath, destination);
      // Only restored targets are compared with the stored copy; a skipped destination still holds
      // other content.
      if (StartsWith(c.Statuses[i], restored)) {
        EXPECT_EQ(Diff(f.Stored(i), destination), "");
      }
    }
    if (c.Statuses[0] == skipped) {
      EXPECT_EQ(Contents(c.Alternate ? f.W.Home.Path() : f.Work), before) << "skip leaves everything untouched";
    }
    // Picks the rename cases where the name was taken. In "alternate new rename" the first
    // destination is plain report.docx, so there is no earlier file whose survival could be
    // checked.
    if (c.Policy == P::vrcpRename && c.Destinations[0] != "report.docx") {
      // The occupant must keep its own content: "other report" in the alternate folder, the newer
      // "report v2" in the original place.
      EXPECT_EQ(test::ReadTextFile(root + "/report.docx"), c.Alternate ? "other report" : "report v2");
      EXPECT_TRUE(FileExists(root + (c.Alternate ? "/docs/other.txt" : "/docs/added.txt")));
    }
  }
}

// The first rename restore takes "report (1).docx" and "docs (1)", so the second has to go on to
// (2). The test then swaps the kinds of the two live targets to check that overwrite isn't held up
// by a folder where the version has a file, or the reverse.
TEST(RestoreCommands, RenameCountsUpAndOverwriteFollowsTheTypeOfTheVersion) {
  TRestoreFixture f;
  ASSERT_TRUE(f.Restore(P::vrcpRename).Success);
  TVrRestoreResponse second = f.Restore(P::vrcpRename);
  ASSERT_EQ(second.Results.size(), 2u);
  EXPECT_EQ(second.Results[0].DestinationPath, f.Work + "/report (2).docx");
  EXPECT_EQ(second.Results[1].DestinationPath, f.Work + "/docs (2)");

  // The file became a folder and the folder a file since the version.
  SafeRemoveTree(f.Work + "/report.docx");
  // The old file has to be removed first, since report.docx can't be a file and the parent folder
  // of inner.txt at once.
  File(f.Work + "/report.docx/inner.txt", "now a folder");
  SafeRemoveTree(f.Work + "/docs");
  File(f.Work + "/docs", "now a file");
  TVrRestoreResponse overwrite = f.Restore(P::vrcpOverwrite);
  ASSERT_TRUE(overwrite.Success) << overwrite.Message;
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v1");
  // A leftover of the file named docs would make the diff fail, because the stored docs is a
  // folder.
  EXPECT_EQ(Diff(f.Stored(1), f.Work + "/docs"), "");
}

// Narrows a restore to one target by its stored path. The lookup ignores case, but the answer
// gives the path as it was stored.
TEST(RestoreCommands, OneTargetOfTheVersionFoundWhateverTheCaseOfItsStoredPath) {
  TRestoreFixture f;
  TVrRestoreResponse response = f.Restore(P::vrcpOverwrite, "", "ITEM_002/DOCS");
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_EQ(response.Message, "Restore completed: 1 restored, 0 skipped.");
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_EQ(response.Results[0].StoredPath, "item_002/docs");
  EXPECT_EQ(Diff(f.Stored(1), f.Work + "/docs"), "");
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v2") << "the other target is left alone";

  // A path that matches no target refuses the whole request during validation instead of giving a
  // failed result for one target.
  TVrRestoreResponse refused = f.Restore(P::vrcpOverwrite, "", "item_009/x");
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Message, "Restore request failed validation.");
  EXPECT_EQ(refused.ValidationErrors, std::vector<std::string>{"Selected target was not found in the snapshot."});

  // Both errors are expected together: validation goes on to look up the snapshot after it has
  // found the id invalid.
  TVrRestoreRequest none;  // snapshot 0
  TVrRestoreResponse missing = f.W.Restore(none);
  EXPECT_EQ(missing.ValidationErrors,
            (std::vector<std::string>{"A valid snapshot id is required.", "Snapshot was not found."}));
}

// Two targets, a folder and a file, are both called notes and so want the same place in an
// alternate root. Results follow the order of the request, so the folder comes first and the file
// is the one that meets a conflict.
TEST(RestoreCommands, TargetsWithOneLastNameMeetInTheAlternateFolder) {
  TWorker w;
  File(w.Home / "a/notes/n.txt", "folder notes");
  File(w.Home / "b/notes", "file notes");
  TVrVersionCreateResponse version = w.Create(Request("1", {w.Home / "a/notes", w.Home / "b/notes"}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string root = w.Home / "root";
  TVrRestoreRequest request = RestoreRequest(version.Snapshot.Id, P::vrcpRename, root);
  TVrRestoreResponse renamed = w.Restore(request);
  ASSERT_EQ(renamed.Results.size(), 2u);
  EXPECT_EQ(renamed.Results[1].DestinationPath, root + "/notes (1)");
  EXPECT_EQ(test::ReadTextFile(root + "/notes/n.txt"), "folder notes");
  EXPECT_EQ(test::ReadTextFile(root + "/notes (1)"), "file notes");

  // Clearing the root leaves the two targets of this restore as the only possible conflict. Under
  // skip the first places notes, and the second finds it there and is skipped.
  SafeRemoveTree(root);
  request.ConflictPolicy = P::vrcpSkip;
  EXPECT_EQ(w.Restore(request).Message, "Restore completed: 1 restored, 1 skipped.");

  // Overwrite replaces what was there before the restore, never what the
  // restore itself placed: the second target takes a numbered name.
  SafeRemoveTree(root);
  // Puts a file where the first target, a folder, will go. It was there before the restore and may
  // be replaced; the second target then meets the folder just placed and has to become "notes
  // (1)".
  File(root + "/notes", "there before the restore");
  request.ConflictPolicy = P::vrcpOverwrite;
  TVrRestoreResponse overwritten = w.Restore(request);
  EXPECT_EQ(overwritten.Message, "Restore completed: 2 restored, 0 skipped.");
  ASSERT_EQ(overwritten.Results.size(), 2u);
  EXPECT_EQ(overwritten.Results[0].DestinationPath, root + "/notes");
  EXPECT_EQ(overwritten.Results[1].DestinationPath, root + "/notes (1)");
  EXPECT_EQ(test::ReadTextFile(root + "/notes/n.txt"), "folder notes");
  EXPECT_EQ(test::ReadTextFile(root + "/notes (1)"), "file notes");
}

// Three folders, two of one name and a case twin, restored whole to another
// folder under overwrite: each arrives, none over another.
TEST(RestoreCommands, OverwriteNeverReplacesWhatTheSameRestorePlaced) {
  TWorker w;
  File(w.Home / "x/a/src/a.txt", "a");
  File(w.Home / "x/b/src/b.txt", "b");
  File(w.Home / "x/c/Src/c.txt", "c");
  TVrVersionCreateResponse version =
      w.Create(Request("1", {w.Home / "x/a/src", w.Home / "x/b/src", w.Home / "x/c/Src"}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string alt = w.Home / "alt";
  // The second round runs into a folder that already holds src, Src and "src (1)", which separates
  // copies of an earlier restore from copies of the running one.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "into an empty folder" : "over the first round's copies");
    TVrRestoreResponse response = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite, alt));
    EXPECT_EQ(response.Message, "Restore completed: 3 restored, 0 skipped.");
    ASSERT_EQ(response.Results.size(), 3u);
    EXPECT_EQ(response.Results[0].DestinationPath, alt + "/src");
    // src and Src are expected side by side, so the test needs a file system that tells upper and
    // lower case apart.
    EXPECT_EQ(response.Results[2].DestinationPath, alt + "/Src");
    EXPECT_EQ(test::ReadTextFile(alt + "/src/a.txt"), "a");
    // The path is taken from the response because the number changes: "src (1)" in the first round
    // and "src (2)" in the second.
    EXPECT_EQ(test::ReadTextFile(response.Results[1].DestinationPath + "/b.txt"), "b");
    EXPECT_EQ(test::ReadTextFile(alt + "/Src/c.txt"), "c");
  }
  // The second round replaced the first round's src, and numbered b anew.
  EXPECT_EQ(test::LocalTreeListing(alt),
            (std::vector<std::string>{"Src/", "Src/c.txt=c", "src (1)/", "src (1)/b.txt=b", "src (2)/",
                                      "src (2)/b.txt=b", "src/", "src/a.txt=a"}));
}

// With the local version folder deleted, the restore has to fall back to the mirror folder and
// still report plain success.
TEST(RestoreCommands, AMissingLocalVersionComesFromTheFolderMirror) {
  test::TTempDir elsewhere;
  TRestoreFixture f(elsewhere / "mirror");
  // The / operator binds tighter than +, so the slash at the end of "mirror/" is what separates it
  // from the storage path; without it the two names would run together.
  const std::string mirrored = elsewhere / "mirror/" + f.Version.Snapshot.StoragePath;
  // Makes sure the mirror is complete before the local copy is deleted; otherwise a failure below
  // could come from the capture rather than from the restore.
  ASSERT_EQ(Diff(f.VersionFolder(), mirrored), "");
  SafeRemoveTree(f.VersionFolder());

  TVrRestoreResponse response = f.Restore(P::vrcpOverwrite);
  ASSERT_TRUE(response.Success) << response.Message;
  // Compares with the mirror's copy, since the local one that f.Stored points to was just deleted.
  EXPECT_EQ(Diff(mirrored + "/item_002/docs", f.Work + "/docs"), "");
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v1");
}

// Overwrite must not clear a destination before it has a source to fill it from. With both copies
// of the version deleted, each target fails by itself and the live files stay as they were.
TEST(RestoreCommands, WhenEverySourceIsGoneTheCurrentFilesSurviveAndTheResponseSaysWhy) {
  test::TTempDir elsewhere;
  TRestoreFixture f(elsewhere / "mirror");
  SafeRemoveTree(f.VersionFolder());
  SafeRemoveTree(elsewhere / "mirror/" + f.Version.Snapshot.StoragePath);
  const std::map<std::string, std::string> before = Contents(f.Work);

  // One fixture can serve both policies because a failed restore changes nothing, so the map taken
  // once still holds for the second pass.
  for (P policy : {P::vrcpOverwrite, P::vrcpRename}) {
    TVrRestoreResponse response = f.Restore(policy);
    EXPECT_FALSE(response.Success);
    EXPECT_EQ(response.Message, "Restore completed with failures: 0 restored, 0 skipped, 2 failed.");
    EXPECT_EQ(Statuses(response),
              (std::vector<std::string>{
                  "failed:Captured file was not found locally or in remote storage: " + f.Stored(0),
                  "failed:Captured directory was not found locally or in remote storage: " + f.Stored(1)}));
    EXPECT_EQ(Contents(f.Work), before) << "nothing replaced, nothing left behind";
  }

  // A version said to be mirrored to S3, with no S3 settings recorded.
  f.W.Sql("UPDATE vr_version_remote_storage SET remote_backend_kind = 's3_compatible'");
  TVrRestoreResponse s3 = f.Restore(P::vrcpOverwrite);
  ASSERT_EQ(s3.Results.size(), 2u);
  // The message now names the missing setting instead of saying that the file was not found, and
  // it's reported per target, not as a refusal of the request.
  EXPECT_EQ(s3.Results[0].Message, "S3 endpoint is required.");
  EXPECT_EQ(Contents(f.Work), before);
}

// Each case rewrites one recorded path of the first target in the database, so that a plain join
// would lead out of the version folder or the destination. That target has to fail with its own
// message while the second is still restored.
TEST(RestoreCommands, AManifestPathLeadingOutsideFailsItsTargetAndWritesNothingOutside) {
  struct TCase {
    const char* Sql;
    bool Alternate;
    std::string Message;  // of the first target; the second is restored
  };
  // The LIKE 'item_001/%' condition limits each change to the first target. The cases cover
  // climbing with "..", climbing after a valid first part, an absolute stored path and two broken
  // destination paths, one used in place and one only for its last name.
  const std::vector<TCase> cases = {
      {"UPDATE vr_version_target SET stored_path = '../x' WHERE stored_path LIKE 'item_001/%'", true,
       "The stored path of this target does not lie inside its version folder: ../x"},
      {"UPDATE vr_version_target SET stored_path = 'item_001/../../../../x' WHERE stored_path LIKE 'item_001/%'",
       false, "The stored path of this target does not lie inside its version folder: item_001/../../../../x"},
      {"UPDATE vr_version_target SET stored_path = '/etc/hostname' WHERE stored_path LIKE 'item_001/%'", true,
       "The stored path of this target does not lie inside its version folder: /etc/hostname"},
      {"UPDATE vr_version_target SET normalized_path = normalized_path || '/../../x' WHERE stored_path LIKE "
       "'item_001/%'",
       false, "The recorded path of this target is not a normalized absolute path: "},
      {"UPDATE vr_version_target SET normalized_path = normalized_path || '/..' WHERE stored_path LIKE 'item_001/%'",
       true, "The recorded path of this target has no usable last name: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TRestoreFixture f;
    f.W.Sql(c.Sql);
    // What an escaping path would reach.
    File(f.W.Store + "/x", "outside the version");
    // A file named x is planted inside Home so that an escaping write would change a known entry
    // instead of passing unseen.
    File(f.W.Home / "x", "outside the version");
    const std::string root = f.W.Home / "restore-root";
    // Created before the map is taken; otherwise the appearance of the root itself would count as
    // a change.
    ForceDirectories(root);
    const std::map<std::string, std::string> before = Contents(f.W.Home.Path());

    TVrRestoreResponse response = f.Restore(P::vrcpOverwrite, c.Alternate ? root : "");
    EXPECT_EQ(response.Message, "Restore completed with failures: 1 restored, 0 skipped, 1 failed.");
    ASSERT_EQ(response.Results.size(), 2u);
    EXPECT_EQ(response.Results[0].Status, St::vrtsFailed);
    // Compared as a prefix because some of the messages go on with the recorded path, which
    // depends on the temporary folder.
    EXPECT_TRUE(StartsWith(response.Results[0].Message, c.Message)) << response.Results[0].Message;
    EXPECT_EQ(response.Results[1].Status, St::vrtsRestored);

    // Only the second target's destination changed.
    const std::string second = c.Alternate ? "restore-root/docs" : "work/docs";
    // Drops the entries of the second target, the ones that are meant to change, from a copy of
    // the map. What remains has to be equal before and after, including both x and the first
    // target's live file.
    auto others = [&second](std::map<std::string, std::string> entries) {
      std::erase_if(entries, [&second](const auto& entry) { return StartsWith(entry.first, second); });
      return entries;
    };
    EXPECT_EQ(others(Contents(f.W.Home.Path())), others(before));
  }

  TRestoreFixture f;
  // Here the folder name of the version itself is bad, not the path of one target, so both targets
  // fail.
  f.W.Sql("UPDATE vr_version SET storage_path = '..'");
  TVrRestoreResponse folder = f.Restore(P::vrcpOverwrite);
  EXPECT_EQ(folder.FailedCount, 2);
  EXPECT_EQ(folder.Results[0].Message,
            "The version folder name recorded for this version is not a plain folder name: ..");
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v2");
}

// The capture reads a target through a link at its path, so an in-place
// restore writes where the link leads and keeps the link; elsewhere the
// restored copy is a plain folder or file.
TEST(RestoreCommands, AnInPlaceRestoreThroughALinkRestoresWhereItLeadsAndKeepsTheLink) {
  struct TCase {
    const char* Name;
    P Policy;
    bool Alternate;
  };
  // The same captured links are restored under three conditions: in place with overwrite, in place
  // with rename and into another folder.
  for (const TCase& c : std::vector<TCase>{{"overwrite", P::vrcpOverwrite, false},
                                           {"rename", P::vrcpRename, false},
                                           {"another folder", P::vrcpOverwrite, true}}) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    File(w.Home / "real/docs/a.txt", "a v1");
    File(w.Home / "real/notes.txt", "notes v1");
    // One link is absolute and the other relative, so the checks below also show that the link
    // text is kept as written and not rewritten into the other form.
    ASSERT_EQ(::symlink((w.Home / "real/docs").c_str(), (w.Home / "docs-link").c_str()), 0);
    ASSERT_EQ(::symlink("real/notes.txt", (w.Home / "notes-link").c_str()), 0);
    TVrVersionCreateResponse version = w.Create(Request("1", {w.Home / "docs-link", w.Home / "notes-link"}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(w.Home / "real/docs/a.txt", "a v2");
    File(w.Home / "real/docs/added.txt", "added after the version");
    File(w.Home / "real/notes.txt", "notes v2");

    const std::string root = c.Alternate ? w.Home / "elsewhere" : "";
    TVrRestoreResponse response = w.Restore(RestoreRequest(version.Snapshot.Id, c.Policy, root));
    ASSERT_TRUE(response.Success) << response.Message;
    // Checked before the cases part ways, because the two links must survive whichever policy and
    // destination were used.
    EXPECT_EQ(fs::read_symlink(w.Home / "docs-link"), w.Home / "real/docs");
    EXPECT_EQ(fs::read_symlink(w.Home / "notes-link"), "real/notes.txt");
    ASSERT_EQ(response.Results.size(), 2u);
    if (c.Alternate) {
      // In another folder the copy takes the name of the link, docs-link, not docs, the name of
      // the folder it leads to.
      EXPECT_EQ(response.Results[0].DestinationPath, root + "/docs-link");
      EXPECT_FALSE(fs::is_symlink(root + "/docs-link"));
      EXPECT_EQ(test::ReadTextFile(root + "/docs-link/a.txt"), "a v1");
      EXPECT_EQ(test::ReadTextFile(root + "/notes-link"), "notes v1");
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/docs/a.txt"), "a v2");
    } else if (c.Policy == P::vrcpRename) {
      // In place, the numbered name is formed from the path the link leads to, so the copy lands
      // beside real/docs as "docs (1)" and not beside the link as "docs-link (1)".
      EXPECT_EQ(response.Results[0].DestinationPath, w.Home / "real/docs (1)");
      EXPECT_EQ(response.Results[1].DestinationPath, w.Home / "real/notes (1).txt");
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/docs (1)/a.txt"), "a v1");
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/notes (1).txt"), "notes v1");
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/docs/a.txt"), "a v2");
    } else {
      EXPECT_EQ(response.Results[0].DestinationPath, w.Home / "real/docs");
      EXPECT_EQ(response.Results[1].DestinationPath, w.Home / "real/notes.txt");
      // The stored path comes from the capture's own answer, so the check doesn't depend on how
      // the store names a target captured through a link.
      EXPECT_EQ(Diff(w.Store + "/" + version.Snapshot.StoragePath + "/" + version.Targets[0].StoredPath,
                     w.Home / "real/docs"),
                "")
          << "added.txt is gone";
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/notes.txt"), "notes v1");
    }
  }
}

// Names are bytes: a line break or a carriage return in a name, or a
// backslash, is versioned and restored as it is.
TEST(RestoreCommands, NamesWithLineBreaksAreVersionedAndRestoredExactly) {
  TWorker w;
  const std::string work = w.Home / "work";
  File(work + "/src/line\nbreak.txt", "line break");
  File(work + "/src/cr\r", "carriage return");
  File(work + "/src/\r\n/inner\n", "inside a folder named CR LF");
  File(work + "/src/\\lead\\n", "backslashes");
  File(work + "/src/plain.txt", "plain");
  // Here the line break is in the name of a target, which also travels through the request and the
  // recorded paths, not just through a folder listing.
  File(work + "/top\nfile", "a target whose own name holds a line break");
  TVrVersionCreateResponse version = w.Create(Request("1", {work + "/src", work + "/top\nfile"}));
  ASSERT_TRUE(version.Success) << version.Message;

  TVrRestoreResponse elsewhere = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite, w.Home / "back"));
  EXPECT_EQ(elsewhere.Message, "Restore completed: 2 restored, 0 skipped.");
  EXPECT_EQ(Diff(work + "/src", w.Home / "back/src"), "");
  EXPECT_EQ(Diff(work + "/top\nfile", w.Home / "back/top\nfile"), "");

  // Taken while the tree still equals the version, so it serves as the expected state after the
  // restore in place.
  const std::map<std::string, std::string> before = Contents(work);
  // Changes one odd name, deletes another and changes the target with the line break, so that the
  // restore has to write these names again and can't pass by leaving things alone.
  File(work + "/src/line\nbreak.txt", "changed");
  SafeRemoveTree(work + "/src/cr\r");
  File(work + "/top\nfile", "changed");
  TVrRestoreResponse inPlace = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  EXPECT_EQ(inPlace.Message, "Restore completed: 2 restored, 0 skipped.");
  EXPECT_EQ(Contents(work), before);
}

// Targets whose own names are not UTF-8, or are 255 bytes long, go through
// the request, the store, the answer and a rename restore byte for byte; the
// numbered name of a 255-byte one is cut to fit, its extension kept.
TEST(RestoreCommands, TargetsNamedInBytesThatAreNotUtf8OrOf255BytesComeBackUnderNumberedNames) {
  TWorker w;
  // 251 letters and the four bytes of ".txt" make 255, the longest name that common Linux file
  // systems accept.
  const std::string longName = std::string(251, 'L') + ".txt";
  // Neither name is valid UTF-8: \xE9 opens a sequence of several bytes that never follows, and
  // \xFF can't occur in UTF-8 at all.
  const std::vector<std::string> targets{w.Home / "caf\xE9", w.Home / "d\xFF", w.Home / longName};
  File(targets[0], "latin-1 name");
  File(targets[1] + "/r\xE9sum\xE9.txt", "inside");
  {  // written directly: a temporary beside a 255-byte name cannot be longer
    // O_EXCL makes the call fail if the file is already there, so the content is certain to be the
    // nine bytes written next.
    const int fd = ::open(targets[2].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << Reason();
    ASSERT_EQ(::write(fd, "255 bytes", 9), 9);
    ::close(fd);
  }
  TVrVersionCreateResponse version = w.Create(Request("1", targets));
  ASSERT_TRUE(version.Success) << version.Message;
  ASSERT_EQ(version.Targets.size(), 3u);
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(version.Targets[i].NormalizedPath, targets[i]);

  // The originals still stand in place, so each target meets a conflict and needs a numbered name.
  TVrRestoreResponse renamed = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpRename));
  EXPECT_EQ(renamed.Message, "Restore completed: 3 restored, 0 skipped.") << Statuses(renamed)[2];
  ASSERT_EQ(renamed.Results.size(), 3u);
  EXPECT_EQ(renamed.Results[0].DestinationPath, w.Home / "caf\xE9 (1)");
  EXPECT_EQ(renamed.Results[1].DestinationPath, w.Home / "d\xFF (1)");
  // The number " (1)" needs four bytes, so four letters are cut: 247 + 4 + 4 = 255. Adding the
  // number without the cut would give 259 bytes, too long to create.
  EXPECT_EQ(renamed.Results[2].DestinationPath, w.Home / (std::string(247, 'L') + " (1).txt"));
  EXPECT_EQ(test::ReadTextFile(w.Home / "caf\xE9 (1)"), "latin-1 name");
  EXPECT_EQ(test::ReadTextFile(w.Home / "d\xFF (1)/r\xE9sum\xE9.txt"), "inside");
  EXPECT_EQ(test::ReadTextFile(renamed.Results[2].DestinationPath), "255 bytes");
  TVrRestoreResponse again = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpRename));
  ASSERT_EQ(again.Results.size(), 3u);
  // The shortened " (1)" name is now taken as well, so counting has to go on from the shortened
  // form and reach " (2)" at the same length.
  EXPECT_EQ(again.Results[2].DestinationPath, w.Home / (std::string(247, 'L') + " (2).txt"));
}

// Folders keep their modes and times in the store and come back with them,
// a read-only one included, wherever they are restored.
TEST(RestoreCommands, FoldersAndFilesComeBackWithTheModesAndTimesTheVersionStored) {
  TWorker w;
  const std::string tree = w.Home / "work/tree";
  MakeModesTree(tree);
  // Recorded before the capture, so that one map can judge the stored copy, the source after it
  // was read and both restores.
  const std::map<std::string, std::string> original = Attributes(tree);
  TVrVersionCreateResponse version = w.Create(Request("1", {tree}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string stored = w.Store + "/" + version.Snapshot.StoragePath + "/item_001/tree";
  EXPECT_EQ(Attributes(stored), original);
  EXPECT_EQ(Attributes(tree), original) << "the capture changes nothing it reads";

  // The folder back holds no tree yet, so even under rename the copy keeps its plain name.
  TVrRestoreResponse elsewhere = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpRename, w.Home / "back"));
  ASSERT_TRUE(elsewhere.Success) << elsewhere.Message;
  EXPECT_EQ(Attributes(w.Home / "back/tree"), original);

  ::chmod((tree + "/ro").c_str(), 0755);
  // The folder had to be made writable before this. Adding an entry also moves the folder's own
  // modification time, so the restore has to put back its mode and time and not just its list of
  // files.
  File(tree + "/ro/added.txt", "added");
  ::chmod((tree + "/run.sh").c_str(), 0600);
  // With the empty folder gone, the restore has to create it again from the version, as no file
  // inside would bring it back.
  SafeRemoveTree(tree + "/empty");
  TVrRestoreResponse inPlace = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  ASSERT_TRUE(inPlace.Success) << inPlace.Message;
  // The stray file, the changed modes and the missing folder all have to be undone for the two
  // maps to match.
  EXPECT_EQ(Attributes(tree), original);
}

// Replacing data would delete the store the restore reads from, so the target has to be refused
// before anything in it changes.
TEST(RestoreCommands, OverwriteNeverReplacesAFolderThatHoldsTheStoredVersions) {
  TWorker w;
  File(w.Home / "data/notes.txt", "v1");  // data/ also holds the database and the snapshot store
  TVrVersionCreateResponse version = w.Create(Request("1", {w.Home / "data"}));
  ASSERT_TRUE(version.Success) << version.Message;
  File(w.Home / "data/notes.txt", "v2");

  TVrRestoreResponse response = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  EXPECT_FALSE(response.Success);
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_TRUE(StartsWith(response.Results[0].Message,
                         "Destination directory could not be replaced: " + w.Home / "data" + " holds the stored versions"))
      << response.Results[0].Message;
  // The newer text shows that the refusal came before the file was written, not after part of the
  // work.
  EXPECT_EQ(test::ReadTextFile(w.Home / "data/notes.txt"), "v2");
  EXPECT_TRUE(DirectoryExists(w.Store + "/" + version.Snapshot.StoragePath));
}

// Overwrite replaces what the version covers, but must carry over what the capture left out: Git's
// own folder and the ignored files. Otherwise a restore would destroy data that the version can't
// give back.
TEST(RestoreCommands, OverwriteKeepsWhatTheVersionNeverCaptured) {
  TWorker w;
  const std::string project = w.Home / "project";
  // These rules exclude build/x.o and run.log from the capture once the request asks for them to
  // be respected.
  File(project + "/.gitignore", "build/\n*.log\n");
  File(project + "/.git/HEAD", "ref: main");
  File(project + "/.git/objects/ab/cdef", "object");
  File(project + "/build/x.o", "object code v1");
  File(project + "/run.log", "log v1");
  File(project + "/src/a.c", "a v1");
  ASSERT_EQ(::symlink("src/a.c", (project + "/latest").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (project + "/dangling").c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer appears, so a capture or restore
  // that treated it as a regular file could hang here.
  ASSERT_EQ(::mkfifo((project + "/pipe").c_str(), 0600), 0);
  TVrVersionCreateRequest request = Request("1", {project});
  request.RespectGitIgnore = true;
  TVrVersionCreateResponse version = w.Create(request);
  ASSERT_TRUE(version.Success) << version.Message;

  File(project + "/src/a.c", "a v2");
  File(project + "/src/added.c", "added after the version");
  // Changed after the capture along with build/x.o, so that keeping the live entry can be told
  // apart from restoring an old copy.
  File(project + "/.git/HEAD", "ref: next");
  File(project + "/build/x.o", "object code v2");

  TVrRestoreResponse response = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_EQ(test::ReadTextFile(project + "/src/a.c"), "a v1");
  EXPECT_FALSE(PathExists(project + "/src/added.c")) << "what the version covers is replaced";
  const std::map<std::string, std::string> kept = {
      {".git/HEAD", "ref: next"}, {".git/objects/ab/cdef", "object"}, {"build/x.o", "object code v2"},
      {"run.log", "log v1"}};
  for (const auto& [name, text] : kept) {
    ASSERT_TRUE(FileExists(project + "/" + name)) << name;
    EXPECT_EQ(test::ReadTextFile(project + "/" + name), text) << name;
  }
  // The links are read as links; dangling leads nowhere, so a check that followed it would fail
  // even when it was kept.
  EXPECT_EQ(fs::read_symlink(project + "/latest"), "src/a.c");
  EXPECT_EQ(fs::read_symlink(project + "/dangling"), "nowhere");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(project + "/pipe")));
}

// Removes a single file from a stored folder whose other files remain. The gap has to be filled
// from the mirror, or the whole target has to fail; a partial folder must not replace the live
// one.
TEST(RestoreCommands, FilesMissingFromTheStoredVersionComeFromTheMirrorOrFailTheTarget) {
  struct TCase {
    const char* Name;
    bool Mirrored;
    bool MirrorDamagedToo;
  };
  for (const TCase& c : std::vector<TCase>{{"mirror intact", true, false},
                                           {"mirror damaged too", true, true},
                                           {"no mirror", false, false}}) {
    SCOPED_TRACE(c.Name);
    test::TTempDir elsewhere;
    TRestoreFixture f(c.Mirrored ? elsewhere / "mirror" : "");
    SafeRemoveTree(f.Stored(1) + "/sub/b.txt");
    if (c.MirrorDamagedToo)
      SafeRemoveTree(elsewhere / "mirror/" + f.Version.Snapshot.StoragePath + "/item_002/docs/sub/b.txt");
    const std::map<std::string, std::string> before = Contents(f.Work);

    TVrRestoreResponse response = f.Restore(P::vrcpOverwrite);
    ASSERT_EQ(response.Results.size(), 2u);
    // Only an intact mirror can supply b.txt. The other two cases, a damaged mirror and none,
    // share the expectations below the continue.
    if (c.Mirrored && !c.MirrorDamagedToo) {
      ASSERT_TRUE(response.Success) << response.Results[1].Message;
      EXPECT_EQ(test::ReadTextFile(f.Work + "/docs/sub/b.txt"), "b v1");
      EXPECT_EQ(test::ReadTextFile(f.Work + "/docs/a.txt"), "a v1");
      continue;
    }
    EXPECT_EQ(response.Message, "Restore completed with failures: 1 restored, 0 skipped, 1 failed.");
    EXPECT_EQ(response.Results[1].Message,
              "The stored version is incomplete; 1 file(s) of its manifest are missing: item_002/docs/sub/b.txt");
    std::map<std::string, std::string> after = Contents(f.Work);
    EXPECT_EQ(after["report.docx"], "report v1");
    // report.docx was rightly restored, so its old text is put back into the copy of the map. The
    // comparison that follows then covers the rest, above all docs, which has to be unchanged.
    after["report.docx"] = before.at("report.docx");
    EXPECT_EQ(after, before) << "the damaged target's destination is untouched";
  }
}

// The local version is complete, so the S3 settings recorded for it aren't needed and trouble with
// their keys must not reach the response. Compare the earlier test where the local copy is gone
// and the S3 settings do decide the message.
TEST(RestoreCommands, KeysThatCannotBeUnlockedDoNotStopARestoreThatNeedsNoS3) {
  TRestoreFixture f;
  f.W.Sql(
      "UPDATE vr_version_remote_storage SET remote_backend_kind = 's3_compatible', s3_endpoint = "
      "'http://127.0.0.1:9', s3_bucket = 'b', s3_region = 'r', s3_access_key_protected = "
      "'c2VhbGVkIGVsc2V3aGVyZQ==', s3_secret_key_protected = 'c2VhbGVkIGVsc2V3aGVyZQ=='");
  TVrRestoreResponse response = f.Restore(P::vrcpOverwrite);
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_EQ(test::ReadTextFile(f.Work + "/report.docx"), "report v1");
}

// Names read from a folder are carried exactly through a version and its
// restores: a trailing or leading blank, a line break, "{a,b}", "[1-2]",
// "*", "\", bytes that are not UTF-8, 255 bytes, "-" first. Each is its own
// target beside a twin that differs only by what a text rule would strip,
// and the twin is never touched by the other's restore.
TEST(RestoreCommands, HostileNamesGoThroughVersionsAndRestoresByteForByte) {
  TWorker w;
  const std::string work = w.Home / "work";
  // The last name fills the full 255 bytes, and the one made only of blanks would be left empty by
  // trimming.
  const std::vector<std::string> names = {"trail ",   " lead",      "   ",          "nl\n",        "{a,b}",
                                          "[1-2]",    "*",          "back\\slash", "\xff\xfe-bytes", "-dash",
                                          std::string(255, 'n')};
  // If trimming took place, "trail " would turn into trail and its restore would replace this
  // file.
  File(work + "/trail", "the twin without the blank");
  File(work + "/lead", "the twin without the blank");
  File(work + "/nl", "the twin without the line break");
  std::vector<std::string> targets;
  for (const std::string& name : names) {
    // Each name is used twice, for the target folder and for the file inside it, so it passes both
    // through the request and through the reading of a folder.
    File(work + "/" + name + "/" + name, "v1 of " + name);
    targets.push_back(work + "/" + name);
  }
  TVrVersionCreateResponse version = w.Create(Request("1", targets));
  ASSERT_TRUE(version.Success) << version.Message;
  ASSERT_EQ(version.Targets.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(version.Targets[i].NormalizedPath, targets[i]) << i;
  const std::map<std::string, std::string> versioned = Contents(work);

  for (const std::string& name : names) File(work + "/" + name + "/" + name, "v2");
  // The twins are changed after the capture but are not part of it, so a restore that hit one of
  // them would remove or replace this new text.
  for (const char* twin : {"trail", "lead", "nl"}) File(work + "/" + twin, "the twin, changed");
  const std::map<std::string, std::string> twins = {
      {"trail", "the twin, changed"}, {"lead", "the twin, changed"}, {"nl", "the twin, changed"}};

  TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  EXPECT_EQ(restored.RestoredCount, static_cast<int>(names.size())) << ::testing::PrintToString(Statuses(restored));
  // The expected state is the captured one with only the twins in their later form; names that
  // were added or lost would show in the comparison too.
  std::map<std::string, std::string> expected = versioned;
  for (const auto& [twin, text] : twins) expected[twin] = text;
  EXPECT_EQ(Contents(work), expected);

  // Nothing stands in the new folder yet, so rename gives no numbers and the names must arrive
  // unchanged.
  restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpRename, w.Home / "back"));
  EXPECT_EQ(restored.RestoredCount, static_cast<int>(names.size())) << ::testing::PrintToString(Statuses(restored));
  for (const std::string& name : names)
    EXPECT_EQ(test::ReadTextFile(w.Home / ("back/" + name + "/" + name)), "v1 of " + name) << name;
}

// Run as root (as a desk started with sudo runs the worker), an overwrite
// restore of a person's folder leaves it theirs: the folder, every entry the
// restore puts into it and every entry it carries over (Git's internals),
// links and folders included, have the owner and group of the folder it
// replaced, and files keep the version's modes.
TEST(RestoreCommands, ARestoreRunAsRootOverAPersonsFolderLeavesEveryEntryTheirs) {
  constexpr uid_t kPerson = 65534;
  // Both ways of replacing a folder are tried, since each has its own steps in which an entry
  // could be left belonging to root.
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "replaced where it stands" : "swapped beside itself");
    TWorker w;
    const TDocsFolder folder(w, inPlace, "docs");
    const std::string& docs = folder.Path;
    File(docs + "/a.txt", "a v1");
    File(docs + "/run.sh", "#!/bin/sh\n");
    ::chmod((docs + "/run.sh").c_str(), 0755);
    File(docs + "/src/b.txt", "b v1");
    File(docs + "/.git/HEAD", "ref: main");
    File(docs + "/.git/objects/aa/old", "old object");
    ASSERT_EQ(::symlink("a.txt", (docs + "/latest").c_str()), 0);
    test::GiveTo(docs, kPerson);
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(docs + "/a.txt", "a v2");
    File(docs + "/.git/objects/bb/new", "new object");
    // Seen from objects/bb, "../HEAD" means objects/HEAD, which doesn't exist. A change of owner
    // that followed this link would fail or miss it, so the link itself has to be handled.
    ASSERT_EQ(::symlink("../HEAD", (docs + "/.git/objects/bb/head").c_str()), 0);
    // Repeated because the entries written since the first call belong to the user running the
    // test, not to the person.
    test::GiveTo(docs, kPerson);

    const TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
    ASSERT_EQ(restored.RestoredCount, 1) << Statuses(restored).at(0);
    EXPECT_EQ(test::ReadTextFile(docs + "/a.txt"), "a v1");
    EXPECT_EQ(test::ReadTextFile(docs + "/.git/objects/bb/new"), "new object");
    // The iterator lists what lies inside the folder but not the folder itself, so that is added
    // by hand.
    std::vector<std::string> paths{docs};
    for (const auto& entry : fs::recursive_directory_iterator(docs)) paths.push_back(entry.path());
    for (const std::string& path : paths) {
      struct stat st {};
      // lstat looks at a link itself, where stat would report the owner of the file it leads to
      // and fail on the dangling one.
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_TRUE(st.st_uid == kPerson && st.st_gid == kPerson) << path << " is " << st.st_uid << ":" << st.st_gid;
    }
    struct stat script {};
    ASSERT_EQ(::stat((docs + "/run.sh").c_str(), &script), 0);
    // The mask drops the file type bits and keeps the permission bits, along with the setuid,
    // setgid and sticky bits, so an unexpected one of those would fail the check too.
    EXPECT_EQ(script.st_mode & 07777, 0755u);
  }
}
