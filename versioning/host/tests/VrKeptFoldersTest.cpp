#include "VrFolderWriter.h"
#include "VrWorkerFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

enum class TShape { Beside, InPlace, FileOverFolder, InNewFolder };

// Whether every entry of before stands in after with the same content.
::testing::AssertionResult HoldsAll(const std::map<std::string, std::string>& after,
                                    const std::map<std::string, std::string>& before) {
  for (const auto& [name, content] : before) {
    const auto now = after.find(name);
    if (now == after.end()) return ::testing::AssertionFailure() << name << " is gone";
    if (now->second != content) return ::testing::AssertionFailure() << name << " changed";
  }
  return ::testing::AssertionSuccess();
}

// The restore of the version whose arguments are given, paused at every step
// it has of steps, where the program writing writes more first.
TStepRun RestoreWhileItWrites(TWorker& w, const std::vector<std::string>& arguments, TWriter& writer,
                              const std::vector<std::string>& steps, const std::string& killAt = "") {
  TSteppedRun run(w, arguments, [steps, killAt](const char* step) {
    if (step == killAt) return TStepAct::Kill;
    return std::find(steps.begin(), steps.end(), step) != steps.end() ? TStepAct::Pause : TStepAct::Go;
  });
  for (std::string step; !(step = run.Paused()).empty(); run.Resume()) EXPECT_TRUE(writer.WriteDraftAndMore(2)) << step;
  return run.Finish();
}

// F in a shape, with a version of F, then its sub with a version of its
// own (made where F's version has none), both changed since.
struct TShapedFolder {
  std::unique_ptr<TDocsFolder> Mounted;
  std::string Folder, Sub;
  TVrVersionCreateResponse OfFolder, OfSub;
};
void MakeShapedFolder(TWorker& w, TShape shape, TShapedFolder& made) {
  const bool fileFirst = shape == TShape::FileOverFolder;
  if (shape == TShape::InPlace) made.Mounted = std::make_unique<TDocsFolder>(w, true, "F");
  made.Folder = w.Home / "F";
  made.Sub = made.Folder + (shape == TShape::InNewFolder ? "/a/sub" : "/sub");
  if (fileFirst) File(made.Folder, "F was a file");
  else File(made.Folder + "/top.txt", "top v1");
  if (shape == TShape::Beside || shape == TShape::InPlace) File(made.Sub + "/a.txt", "a v1");
  made.OfFolder = w.Create(Request("1", {made.Folder}));
  ASSERT_TRUE(made.OfFolder.Success) << made.OfFolder.Message;
  if (fileFirst) ASSERT_EQ(::unlink(made.Folder.c_str()), 0);
  File(made.Sub + "/a.txt", "a v1");
  made.OfSub = w.Create(Request("2", {made.Sub}));
  ASSERT_TRUE(made.OfSub.Success) << made.OfSub.Message;
  File(made.Sub + "/a.txt", "a v2");
  File(made.Folder + "/top.txt", "top v2");
}

// The one result of the restore whose response file is at path.
TVrRestoreTargetResult OnlyResult(const std::string& path) {
  const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(path);
  EXPECT_EQ(response.Results.size(), 1u);
  return response.Results.empty() ? TVrRestoreTargetResult{} : response.Results[0];
}

}  // namespace

// A restore of F/sub while a program working there writes: what it wrote
// after the restore had taken the folder's place is kept in the restore's
// work folder in F, marked kept and named. Then F itself is restored, the
// program still writing into the kept folder: the kept folder is the
// person's, and stays at the place the first result named, with everything
// it held, whatever the version of F holds; what the program writes meanwhile
// is in it or in a place the second result names. The shapes: F swapped
// beside itself; F replaced where it stands (a mount's root); a file restored
// where F stands (the kept folder stays in the old folder, named); the kept
// folder in a folder F's version does not hold (made again around it); and
// the run of F's restore killed after its swap, finished by the next run.
TEST(KeptByRestore, ALaterRestoreOfTheFolderAroundAKeptFolderKeepsItAtItsPlace) {
  const struct {
    const char* Case;
    TShape Shape;
    std::string KillAt;
  } rows[] = {
      {"swapped beside itself", TShape::Beside, ""},
      {"replaced where it stands", TShape::InPlace, ""},
      {"a file restored where it stands", TShape::FileOverFolder, ""},
      {"in a folder its version does not hold", TShape::InNewFolder, ""},
      {"killed just after the swap", TShape::Beside, "restore: swapped"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const bool fileFirst = row.Shape == TShape::FileOverFolder;
    TShapedFolder shaped;
    ASSERT_NO_FATAL_FAILURE(MakeShapedFolder(w, row.Shape, shaped));
    const std::string &folder = shaped.Folder, &sub = shaped.Sub;
    const TVrVersionCreateResponse &ofFolder = shaped.OfFolder, &ofSub = shaped.OfSub;

    // The restore of sub, the program writing there before and after its swap.
    TWriter writer(sub, "");
    ASSERT_TRUE(writer.WriteDraftAndMore(2));
    std::string kept;
    std::size_t keptFrom = 0;  // what the program wrote from here on is kept, not removed with the old folder
    {
      TSteppedRun restore(w, RestoreArguments(w, ofSub.Snapshot.Id), PauseAt({"restore: removal recorded"}));
      ASSERT_EQ(restore.Paused(), "restore: removal recorded");
      ASSERT_TRUE(writer.WriteDraftAndMore(3));
      keptFrom = writer.Written().size() - 4;
      const std::vector<std::string> work = RestoreWorkFolders(ExtractFileDir(sub));
      ASSERT_EQ(work.size(), 1u);
      kept = work[0];
      // Names of every shape, written into the old folder meanwhile.
      for (const std::string name : {std::string("line\nbreak.txt"), std::string("\xff\xfe-not-utf8"),
                                     std::string(255, 'n'), std::string("-"), std::string("{a,b}")})
        File(kept + "/sub/" + name, "kept: " + name);
      restore.Resume();
      ASSERT_EQ(restore.Finish().ExitCode, 0);
    }
    const TVrRestoreTargetResult first = OnlyResult(w.Home / "restore-response.json");
    ASSERT_NE(first.Message.find(" kept in " + kept + "/sub: "), std::string::npos) << first.Message;
    ASSERT_TRUE(FileExists(kept + "/.vr-kept"));
    // Read while the program writes there: a file it had made but not yet
    // written is held as it writes it, once it has told of it.
    std::map<std::string, std::string> keptBefore = Contents(kept);
    ASSERT_TRUE(writer.WriteDraftAndMore(0));
    for (const std::string& name : writer.Written())
      if (const auto at = keptBefore.find("sub/" + name); at != keptBefore.end()) at->second = "written as " + name;

    const std::vector<std::string> arguments = RestoreArguments(w, ofFolder.Snapshot.Id);
    const std::vector<std::string> steps{"restore: carried", "restore: looked last", "restore: swapped",
                                         "restore: placed", "restore: removal recorded"};
    const TStepRun run = RestoreWhileItWrites(w, arguments, writer, steps, row.KillAt);
    std::string message;
    if (run.Killed) {
      ASSERT_EQ(run.Step, row.KillAt);
      // The next restore finishes what the killed one left, then restores again.
      const TStepRun again = RestoreWhileItWrites(w, arguments, writer, steps);
      ASSERT_EQ(again.ExitCode, 0);
    } else {
      ASSERT_EQ(run.ExitCode, 0);
    }
    // Its folder stands after the restore: the program goes on writing there.
    EXPECT_TRUE(writer.WriteDraftAndMore(2)) << "after the restore";
    const std::vector<std::string> written = writer.Stop();
    const TVrRestoreTargetResult result = OnlyResult(w.Home / "restore-response.json");
    message = result.Message;
    EXPECT_EQ(result.Status, TVrRestoreTargetStatus::vrtsRestored) << message;

    // Where the kept folder is now: at its place, or (where a file took the
    // folder's place) in the work folder that keeps the old folder, named.
    std::string keptNow = kept;
    if (fileFirst) {
      EXPECT_EQ(test::ReadTextFile(folder), "F was a file");
      const std::vector<std::string> work = RestoreWorkFolders(w.Home.Path());
      ASSERT_EQ(work.size(), 1u) << message;
      keptNow = work[0] + "/F/" + ExtractFileName(kept);
      EXPECT_NE(message.find(" it stays in " + work[0] + "/F: " + ExtractFileName(kept)), std::string::npos)
          << message;
    } else {
      EXPECT_EQ(test::ReadTextFile(folder + "/top.txt"), "top v1");
      if (row.Shape != TShape::InNewFolder) EXPECT_EQ(test::ReadTextFile(sub + "/a.txt"), "a v1");
      if (row.Shape != TShape::InPlace && !run.Killed)
        EXPECT_NE(message.find(" stays where it was in " + folder + ": " + kept.substr(folder.size() + 1)),
                  std::string::npos)
            << message;
    }
    ASSERT_TRUE(FileExists(keptNow + "/.vr-kept")) << message;
    EXPECT_TRUE(HoldsAll(Contents(keptNow), keptBefore)) << message;
    // Everything the program wrote after the first restore's last look is in
    // the kept folder, or where the second result names it.
    const std::vector<std::string> others = RestoreWorkFolders(w.Home.Path());
    for (std::size_t i = keptFrom; i < written.size(); ++i) {
      const std::string& name = written[i];
      SCOPED_TRACE(name);
      const std::string content = "written as " + name;
      if (FileExists(keptNow + "/sub/" + name)) {
        EXPECT_EQ(test::ReadTextFile(keptNow + "/sub/" + name), content);
        continue;
      }
      bool named = false;
      for (const std::string& other : others) {
        const std::string old = other + "/F/" + kept.substr(folder.size() + 1) + "/sub/" + name;
        if (FileExists(old) && test::ReadTextFile(old) == content && message.find(other) != std::string::npos)
          named = true;
      }
      EXPECT_TRUE(named) << "lost, or not named: " << message;
    }
  }
}

// A version made while a kept folder stands in its folder holds it, as any
// folder of the person's: when the person has lost it since, restoring the
// version brings it back, still marked kept, and the next restore in that
// folder names it and leaves it as it is.
TEST(KeptByRestore, AVersionHoldsAKeptFolderAndItsRestoreBringsItBack) {
  TWorker w;
  const std::string folder = w.Home / "F", sub = folder + "/sub";
  File(sub + "/a.txt", "a v1");
  const TVrVersionCreateResponse ofSub = w.Create(Request("1", {sub}));
  ASSERT_TRUE(ofSub.Success) << ofSub.Message;
  std::string kept;
  {
    TSteppedRun restore(w, RestoreArguments(w, ofSub.Snapshot.Id), PauseAt({"restore: removal recorded"}));
    ASSERT_EQ(restore.Paused(), "restore: removal recorded");
    const std::vector<std::string> work = RestoreWorkFolders(folder);
    ASSERT_EQ(work.size(), 1u);
    kept = work[0];
    File(kept + "/sub/draft.txt", "written after the swap");
    restore.Resume();
    ASSERT_EQ(restore.Finish().ExitCode, 0);
  }
  ASSERT_TRUE(FileExists(kept + "/.vr-kept"));
  const std::map<std::string, std::string> keptFiles = Contents(kept);

  const TVrVersionCreateResponse ofFolder = w.Create(Request("2", {folder}));
  ASSERT_TRUE(ofFolder.Success) << ofFolder.Message;
  std::error_code error;
  fs::remove_all(kept, error);
  ASSERT_FALSE(error) << error.message();
  const TVrRestoreResponse back = w.Restore(RestoreRequest(ofFolder.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(back.RestoredCount, 1) << Statuses(back).at(0);
  EXPECT_EQ(Contents(kept), keptFiles);

  const TVrRestoreResponse next = w.Restore(RestoreRequest(ofSub.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
  EXPECT_NE(Statuses(next).at(0).find(kept + "/sub; it is kept"), std::string::npos) << Statuses(next).at(0);
  EXPECT_EQ(Contents(kept), keptFiles);
}

namespace {

// A restore of the version whose arguments are given (of F/sub), run by user
// (0: root), that keeps in its work folder what is written into the folder it
// replaced after its last look ("draft.txt"): the work folder, marked kept.
std::string KeptByARestore(TWorker& w, const std::vector<std::string>& arguments, const std::string& parent,
                           const std::string& old, uid_t user = 0) {
  TSteppedRun restore(w, arguments, PauseAt({"restore: removal recorded"}), user);
  EXPECT_EQ(restore.Paused(), "restore: removal recorded");
  const std::vector<std::string> work = RestoreWorkFolders(parent);
  EXPECT_EQ(work.size(), 1u);
  if (work.size() != 1) return "";
  File(work[0] + "/" + old + "/draft.txt", "written after the look");
  if (user != 0) EXPECT_EQ(::lchown((work[0] + "/" + old + "/draft.txt").c_str(), user, user), 0);
  restore.Resume();
  EXPECT_EQ(restore.Finish().ExitCode, 0);
  EXPECT_TRUE(FileExists(work[0] + "/.vr-kept"));
  return work[0];
}

}  // namespace

// What meets a kept folder now that more doors read its mark: a second
// restore started while the folder around it is being restored is refused by
// name and changes nothing; a kept folder the person's own run made is
// carried by root's restore and stays theirs; one root's run made (root's,
// 0711) cannot be read by the person, whose restore of the folder around it
// fails naming it and changes nothing; one on another file system (in a
// folder that is a mount's root) keeps the folder around it from being
// replaced, as every mount inside it does.
TEST(KeptByRestore, ASecondRestoreAnotherOwnerAndAnotherDiskLeaveAKeptFolderAsItIs) {
  enum class TSeam { SecondRestore, PersonsKeptRootRestores, RootsKeptPersonRestores, OnAnotherDisk };
  const struct {
    const char* Case;
    TSeam Seam;
  } rows[] = {
      {"a second restore at once", TSeam::SecondRestore},
      {"kept by the person's run, root restores", TSeam::PersonsKeptRootRestores},
      {"kept by root's run, the person restores", TSeam::RootsKeptPersonRestores},
      {"kept on another file system", TSeam::OnAnotherDisk},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string folder = w.Home / "F", sub = folder + "/sub";
    std::unique_ptr<TDocsFolder> mounted;
    if (row.Seam == TSeam::OnAnotherDisk) mounted = std::make_unique<TDocsFolder>(w, true, "F/sub");
    File(folder + "/top.txt", "top v1");
    File(sub + "/a.txt", "a v1");
    const TVrVersionCreateResponse ofFolder = w.Create(Request("1", {folder}));
    ASSERT_TRUE(ofFolder.Success) << ofFolder.Message;
    const TVrVersionCreateResponse ofSub = w.Create(Request("2", {sub}));
    ASSERT_TRUE(ofSub.Success) << ofSub.Message;
    File(folder + "/top.txt", "top v2");
    const bool person = row.Seam == TSeam::PersonsKeptRootRestores || row.Seam == TSeam::RootsKeptPersonRestores;
    if (person) {
      ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);
      test::GiveTo(w.Home.Path(), kPerson);
    }
    const std::vector<std::string> subArguments = RestoreArguments(w, ofSub.Snapshot.Id);
    const bool inPlace = row.Seam == TSeam::OnAnotherDisk;
    const std::string kept = KeptByARestore(w, subArguments, inPlace ? sub : folder, inPlace ? ".vr-spent" : "sub",
                                            row.Seam == TSeam::PersonsKeptRootRestores ? kPerson : 0);
    ASSERT_FALSE(kept.empty());
    const std::map<std::string, std::string> keptFiles = Contents(kept);
    const std::map<std::string, std::string> before = Contents(folder);

    std::string result;
    const std::vector<std::string> arguments = RestoreArguments(w, ofFolder.Snapshot.Id);
    if (row.Seam == TSeam::SecondRestore) {
      TSteppedRun restore(w, arguments, PauseAt({"restore: carried"}));
      ASSERT_EQ(restore.Paused(), "restore: carried");
      const TProcessResult second = test::RunProgram("VorrelWorker", subArguments, w.Home.Path());
      ASSERT_EQ(second.ExitCode, 0) << second.StdErr;
      const std::vector<std::string> said = Statuses(TVrHostContract::LoadRestoreResponseFromFile(subArguments[4]));
      EXPECT_EQ(said, std::vector<std::string>{"failed:Cannot restore " + folder +
                                               ": another restore of this folder, or a version of it, is running."});
      restore.Resume();
      ASSERT_EQ(restore.Finish().ExitCode, 0);
      result = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4])).at(0);
      EXPECT_TRUE(StartsWith(result, "restored:")) << result;
    } else {
      const uid_t user = row.Seam == TSeam::RootsKeptPersonRestores ? kPerson : 0;
      if (user != 0) {
        // What root's runs made beside the person's database and requests is given to them, the kept folder not.
        test::GiveTo(w.Home / "data", user);
        for (const std::string& file : {arguments[2], arguments[4]}) {
          ::unlink(file.c_str());
          File(file, "");
          test::GiveTo(file, user);
        }
        RestoreArguments(w, ofFolder.Snapshot.Id);
      }
      const TProcessResult ran = user != 0 ? test::RunProgramAs(user, "VorrelWorker", arguments, w.Home.Path())
                                           : test::RunProgram("VorrelWorker", arguments, w.Home.Path());
      ASSERT_EQ(ran.ExitCode, 0) << ran.StdErr;
      result = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4])).at(0);
      if (row.Seam == TSeam::PersonsKeptRootRestores) {
        EXPECT_TRUE(StartsWith(result, "restored:")) << result;
        struct stat st {};
        ASSERT_EQ(::lstat((kept + "/sub/draft.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kPerson) << "still the person's";
        ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kPerson) << "still the person's";
      } else {
        EXPECT_TRUE(StartsWith(result, "failed:Cannot restore " + folder + ": ")) << result;
        EXPECT_NE(result.find(row.Seam == TSeam::OnAnotherDisk ? sub : kept + " holds what an earlier restore kept"),
                  std::string::npos)
            << result;
        EXPECT_EQ(Contents(folder), before) << result;
      }
    }
    EXPECT_EQ(Contents(kept), keptFiles) << result;
    if (HasFailure()) return;
  }
}

// A version of F made while a kept folder stands in it holds that folder;
// the person works on in it since (a file edited, one added, one deleted).
// Restoring that version over F, the kept folder still standing, keeps it
// as the person left it, whatever the version holds of it: beside itself,
// and replaced where it stands (a mount's root).
TEST(KeptByRestore, ARestoreOfAVersionThatHoldsAKeptFolderKeepsItAsThePersonLeftIt) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "replaced where it stands" : "swapped beside itself");
    TWorker w;
    std::unique_ptr<TDocsFolder> mounted;
    if (inPlace) mounted = std::make_unique<TDocsFolder>(w, true, "F");
    const std::string folder = w.Home / "F", sub = folder + "/sub";
    File(folder + "/top.txt", "top v1");
    File(sub + "/a.txt", "a v1");
    const TVrVersionCreateResponse ofSub = w.Create(Request("1", {sub}));
    ASSERT_TRUE(ofSub.Success) << ofSub.Message;
    const std::string kept = KeptByARestore(w, RestoreArguments(w, ofSub.Snapshot.Id), folder, "sub");
    ASSERT_FALSE(kept.empty());
    File(kept + "/sub/gone.txt", "deleted by the person later");
    const TVrVersionCreateResponse ofFolder = w.Create(Request("2", {folder}));
    ASSERT_TRUE(ofFolder.Success) << ofFolder.Message;
    ASSERT_TRUE(FileExists(kept + "/sub/draft.txt"));
    File(kept + "/sub/draft.txt", "edited by the person since");
    File(kept + "/sub/new.txt", "added by the person since");
    ASSERT_EQ(::unlink((kept + "/sub/gone.txt").c_str()), 0);
    const std::map<std::string, std::string> keptNow = Contents(kept);
    File(folder + "/top.txt", "top v2");

    const TVrRestoreResponse back = w.Restore(RestoreRequest(ofFolder.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    ASSERT_EQ(back.RestoredCount, 1) << Statuses(back).at(0);
    EXPECT_EQ(test::ReadTextFile(folder + "/top.txt"), "top v1");
    EXPECT_EQ(Contents(kept), keptNow) << Statuses(back).at(0);
    if (!inPlace)
      EXPECT_NE(Statuses(back).at(0).find(" stays where it was in " + folder + ": " + ExtractFileName(kept) + "."),
                std::string::npos)
          << Statuses(back).at(0);
  }
}

// What Tarvon3 and Pagelume kept for the person beside their files (a folder
// a killed rename set aside and kept, a file a killed replacement kept under
// its temporary's name, an AI answer saved beside the file it answers) is
// an entry of theirs to the versioning: a version holds it, so restoring
// that version brings it back, and an overwrite restore of an older version
// that does not hold it removes it only naming it.
TEST(KeptByRestore, WhatTheProgramsKeptBesideAFileIsVersionedAndNamedWhereARestoreRemovesIt) {
  TWorker w;
  const std::string folder = w.Home / "F";
  File(folder + "/top.txt", "top");
  const TVrVersionCreateResponse before = w.Create(Request("1", {folder}));
  ASSERT_TRUE(before.Success) << before.Message;
  const std::map<std::string, std::string> kept = {{".tarvon-replaced-4242-old/in.txt", "set aside by a rename"},
                                                   {".x.txt.part-Ab12Cd", "kept by a replacement"},
                                                   {"x (AI).txt", "an answer"}};
  for (const auto& [name, text] : kept) File(folder + "/" + name, text);
  const TVrVersionCreateResponse with = w.Create(Request("2", {folder}));
  ASSERT_TRUE(with.Success) << with.Message;

  const TRestoreRun older = RestoreOverOriginals(w, before.Snapshot.Id);
  EXPECT_EQ(older.Ended.ExitCode, 0);
  for (const char* name : {".tarvon-replaced-4242-old", ".x.txt.part-Ab12Cd", "x (AI).txt"}) {
    EXPECT_FALSE(PathExists(folder + "/" + name)) << name;
    EXPECT_NE(older.Result.find(name), std::string::npos) << name << ": " << older.Result;
  }
  const TRestoreRun back = RestoreOverOriginals(w, with.Snapshot.Id);
  EXPECT_EQ(back.Ended.ExitCode, 0) << back.Result;
  EXPECT_TRUE(HoldsAll(Contents(folder), kept));
}

// A folder an earlier restore kept for the person outlives every later
// restore of the folder around it, that restore killed at any of its steps
// and finished by the next run: a program still in it (a shell idle there,
// its working folder held) finds it standing, marked kept, with everything
// it held, and goes on writing there; it stands at its place or where the
// result names. Nothing is written meanwhile, so nothing newer keeps the
// folder from being emptied. The shapes of the test above.
TEST(KeptByRestore, AKeptFolderAProgramIsInOutlivesALaterRestoreKilledAtAnyStep) {
  const struct {
    const char* Case;
    TShape Shape;
  } rows[] = {
      {"swapped beside itself", TShape::Beside},
      {"replaced where it stands", TShape::InPlace},
      {"a file restored where it stands", TShape::FileOverFolder},
      {"in a folder its version does not hold", TShape::InNewFolder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    for (int step = 1;; ++step) {
      TWorker w;
      TShapedFolder shaped;
      ASSERT_NO_FATAL_FAILURE(MakeShapedFolder(w, row.Shape, shaped));
      const std::string kept =
          KeptByARestore(w, RestoreArguments(w, shaped.OfSub.Snapshot.Id), ExtractFileDir(shaped.Sub), "sub");
      ASSERT_FALSE(kept.empty());
      const std::map<std::string, std::string> keptBefore = Contents(kept);
      const TFolderRef held = TFolderHandle::OpenChosen(kept + "/sub");  // the program's working folder
      const int in = held->Fd();

      const std::vector<std::string> arguments = RestoreArguments(w, shaped.OfFolder.Snapshot.Id);
      const TStepRun run = RunKilledAt(w, arguments, AtStep(step));
      SCOPED_TRACE("killed at step " + std::to_string(step) + " (" + run.Step + ")");
      if (run.Killed) ASSERT_EQ(RunKilledAt(w, arguments, [](const char*) { return false; }).ExitCode, 0);
      else ASSERT_EQ(run.ExitCode, 0);
      const TVrRestoreTargetResult result = OnlyResult(w.Home / "restore-response.json");
      EXPECT_EQ(result.Status, TVrRestoreTargetStatus::vrtsRestored) << result.Message;

      // The very folder the program is in stands, marked kept, where the
      // kept folder stands now or in a work folder the result names.
      struct stat st {};
      ASSERT_EQ(::fstat(in, &st), 0);
      ASSERT_GT(st.st_nlink, 0u) << "the folder the program works in was removed: " << result.Message;
      const std::string now = fs::read_symlink("/proc/self/fd/" + std::to_string(in)).string();
      const std::string keptNow = ExtractFileDir(now);
      EXPECT_TRUE(FileExists(keptNow + "/.vr-kept")) << now;
      EXPECT_TRUE(HoldsAll(Contents(keptNow), keptBefore)) << now;
      const std::vector<std::string> work = RestoreWorkFolders(w.Home.Path());
      const bool named = std::any_of(work.begin(), work.end(), [&](const std::string& other) {
        return StartsWith(now, other + "/") && result.Message.find(other) != std::string::npos;
      });
      EXPECT_TRUE(now == kept + "/sub" || named) << now << " is not named: " << result.Message;
      const int written = ::openat(in, "after.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_GE(written, 0) << "the program can no longer write there: " << Reason();
      if (written >= 0) ::close(written);
      if (HasFailure() || !run.Killed) break;
    }
    if (HasFailure()) return;
  }
}
