// An upload's last step on an FTP or SFTP server: its sent copy, whole at a
// fresh name beside the target, takes the target's name. Another writer that
// acts at the target in the instant before that keeps what it wrote, and a
// run killed in the middle leaves nothing lost.
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferAsideDelete.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tests/PanePrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// The task the queue runs to copy or move source into folder, planned as the
// pane plans it, with Overwrite as the answer to a conflict.
TTaskEntry PlannedTask(TTaskKind kind, const TFileEntry& source, const std::string& folder) {
  TPanePrompter prompter;
  prompter.Conflict = TConflictResolution::crOverwrite;
  const TFileOperationPlan plan = PlanCopyOrMove(kind == TTaskKind::tkMove, {source}, folder, prompter, {});
  TTaskEntry task;
  task.Id = "task-placing";
  task.Kind = kind;
  task.TargetPath = folder;
  task.TotalItems = plan.Items.size();
  task.ItemPaths = plan.Items;
  task.ResolvedTargetPaths = plan.ResolvedTargetPaths;
  task.ConflictChoices = plan.ConflictChoices;
  task.OverwriteTargets = plan.OverwriteTargets;
  task.SourcePath = task.ItemPaths.at(0);
  return task;
}

// The names in a server folder (on the server's disk) that start with prefix.
std::vector<std::string> NamesStarting(const std::string& disk, const std::string& prefix) {
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ReadFolderEntries(disk))
    if (StartsWith(entry.Name, prefix)) names.push_back(entry.Name);
  return names;
}

constexpr const char* kAside = ".tarvon3-aside-";

}  // namespace

// The sent copy takes only a target as the task read it, on every route:
// another writer that rewrites the file the person chose to overwrite after
// the last look, that makes a file at its name in the instant the file is
// set aside, or that makes a file at a name that was free, keeps its bytes
// under the name, and the item fails naming it; the file chosen stays (back
// under its name, or, where the other's file took that, aside and named),
// no sent copy is left on the server, and a move keeps its source. An upload
// from a local folder, a move, and a copy from another folder of the server
// (through a local stage) each take this step. Nobody writing: the sent
// copy takes the name.
TEST_P(TransferRoutes, AnUploadsSentCopyTakesOnlyTheTargetAsRead) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/src/x.txt", "ours, from the server");
  enum class TWriter { None, AfterTheLook, WhenSetAside };
  struct TRow {
    const char* Name;
    TTaskKind Kind;
    bool FromServer;
    bool Overwrite;  // a file stands at the target, and the person chose to overwrite it
    TWriter Writer;
    bool Folder = false;  // the writer makes a folder at the name (psftp's rename would go into it)
  };
  const TRow rows[] = {
      {"overwrite, rewritten after the last look", TTaskKind::tkCopy, false, true, TWriter::AfterTheLook},
      {"overwrite by a move, rewritten after the last look", TTaskKind::tkMove, false, true, TWriter::AfterTheLook},
      {"overwrite from the server, rewritten after the last look", TTaskKind::tkCopy, true, true, TWriter::AfterTheLook},
      {"overwrite, its name taken once it is set aside", TTaskKind::tkCopy, false, true, TWriter::WhenSetAside},
      {"free, taken after the last look", TTaskKind::tkCopy, false, false, TWriter::AfterTheLook},
      {"free by a move, taken after the last look", TTaskKind::tkMove, false, false, TWriter::AfterTheLook},
      {"free from the server, taken after the last look", TTaskKind::tkCopy, true, false, TWriter::AfterTheLook},
      {"free, a folder made at it after the last look", TTaskKind::tkCopy, false, false, TWriter::AfterTheLook, true},
      {"overwrite, a folder made at its name once it is set aside", TTaskKind::tkCopy, false, true,
       TWriter::WhenSetAside, true},
      {"overwrite, nobody writes", TTaskKind::tkCopy, false, true, TWriter::None},
      {"overwrite by a move, nobody writes", TTaskKind::tkMove, false, true, TWriter::None},
      {"free from the server, nobody writes", TTaskKind::tkCopy, true, false, TWriter::None},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = "p" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + folder;
    const std::string target = disk + "/x.txt";
    const std::string server = (GetParam() == TRoute::FtpCurl ? "/" + FLogical : FDisk) + "/" + folder + "/x.txt";
    ForceDirectories(disk);
    if (row.Overwrite) WriteTextFile(target, "the person's chosen file");
    const std::string local = FLocal / (folder + "/x.txt");
    WriteTextFile(local, "ours, from the local disk");
    const TFileEntry source = SourceX(FLocal / folder, row.FromServer);
    const TTaskEntry task = PlannedTask(row.Kind, source, Dir(folder));
    ASSERT_EQ(task.ConflictChoices, TConflictChoiceArray{row.Overwrite ? TConflictChoice::ccOverwrite
                                                                       : TConflictChoice::ccNoConflict});
    // The writer acts once the sent copy is whole on the server.
    bool sent = false;
    const std::string theirs = row.Folder ? target + "/in.txt" : target;
    const auto write = [&] {
      sent = NamesStarting(disk, ".x.txt.part-").size() == 1;
      WriteTextFile(theirs, "the second writer's");
    };
    if (row.Writer == TWriter::AfterTheLook) RunOnceAfterTheLook(write);
    if (row.Writer == TWriter::WhenSetAside) RunOnceWhenSetAside(write);
    const TTaskProgressReport report = RunWorker(task);
    RunOnceAfterTheLook(nullptr);
    RunOnceWhenSetAside(nullptr);
    EXPECT_TRUE(NamesStarting(disk, ".x.txt.part-").empty()) << "a sent copy stayed on the server";
    const std::string ours = row.FromServer ? "ours, from the server" : "ours, from the local disk";
    if (row.Writer == TWriter::None) {
      EXPECT_EQ(report.Status, TTaskStatus::tsCompleted) << report.LastError;
      EXPECT_EQ(LocalTreeListing(disk), std::vector<std::string>{"x.txt=" + ours});
      EXPECT_EQ(PathExists(local), row.Kind != TTaskKind::tkMove);
      continue;
    }
    ASSERT_TRUE(sent) << "the writer did not act between the send and the placing";
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    const std::vector<std::string> left =
        row.Folder ? std::vector<std::string>{"x.txt/", "x.txt/in.txt=the second writer's"}
                   : std::vector<std::string>{"x.txt=the second writer's"};
    EXPECT_EQ(ReadFileBytes(theirs), "the second writer's");
    EXPECT_TRUE(row.FromServer || ReadFileBytes(local) == ours) << "the source stays";
    const std::vector<std::string> asides = NamesStarting(disk, kAside);
    if (row.Writer == TWriter::WhenSetAside) {
      ASSERT_EQ(asides.size(), 1u);
      EXPECT_EQ(ReadFileBytes(disk + "/" + asides[0]), "the person's chosen file");
      std::vector<std::string> listed = LocalTreeListing(disk);
      listed.erase(std::remove_if(listed.begin(), listed.end(), [](const std::string& entry) { return StartsWith(entry, kAside); }),
                   listed.end());
      EXPECT_EQ(listed, left);
      EXPECT_EQ(report.LastError, AppearedAfterQueuedText(server) + " The file it was to replace was kept as \"" +
                                      ExtractFileDir(server) + "/" + asides[0] + "\".");
      continue;
    }
    EXPECT_EQ(asides, std::vector<std::string>{});
    EXPECT_EQ(LocalTreeListing(disk), left);
    EXPECT_EQ(report.LastError,
              row.Overwrite ? std::string(EOverwriteTargetChanged(server, "").what()) : AppearedAfterQueuedText(server));
  }
}

// An Overwrite killed -9 once the file it replaces is set aside and before
// its sent copy took the name loses nothing: the next start puts the file
// back under its name, still free, and the sent copy stays at its fresh name
// (listed in the task's journal, for the task's next run to take back), as
// the source stays on the local disk.
TEST_P(TransferRoutes, AnOverwriteKilledBeforeItsSentCopyTookTheNameIsPutBackAtTheNextStart) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string target = FDisk + "/k/x.txt";
  WriteTextFile(target, "the person's chosen file");
  const std::string local = FLocal / "k/x.txt";
  WriteTextFile(local, "ours, from the local disk");
  const TTaskEntry task = PlannedTask(TTaskKind::tkMove, LocalFileEntry(FLocal / "k", "x.txt"), Dir("k"));
  ASSERT_EQ(task.ConflictChoices, TConflictChoiceArray{TConflictChoice::ccOverwrite});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
    RunWorker(task);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed when it set the file aside";
  EXPECT_FALSE(PathExists(target));
  const std::vector<std::string> asides = NamesStarting(FDisk + "/k", kAside);
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(ReadFileBytes(FDisk + "/k/" + asides[0]), "the person's chosen file");

  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(target), "the person's chosen file");
  EXPECT_EQ(NamesStarting(FDisk + "/k", kAside), std::vector<std::string>{});
  const std::vector<std::string> parts = NamesStarting(FDisk + "/k", ".x.txt.part-");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(ReadFileBytes(FDisk + "/k/" + parts[0]), "ours, from the local disk");
  EXPECT_EQ(ReadFileBytes(local), "ours, from the local disk");
}

// A link another writer puts at a free target's name after the last look
// takes nothing: the sent copy neither goes where the link leads (a file of
// the same name in another folder, one of another name, a folder) nor
// replaces the link, which stays as it was, and the item fails naming it.
TEST_P(TransferRoutes, AnUploadsSentCopyGoesNowhereALinkAtAFreeNameLeads) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string elsewhere = FDisk + "/elsewhere";
  ForceDirectories(elsewhere + "/folder");
  const struct {
    const char* Name;
    std::string Leads;
  } rows[] = {{"to nothing, by the target's name in another folder", elsewhere + "/x.txt"},
              {"to nothing, by another name", elsewhere + "/y.txt"},
              {"to a folder", elsewhere + "/folder"}};
  int counter = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = "lk" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + folder;
    const std::string server = (GetParam() == TRoute::FtpCurl ? "/" + FLogical : FDisk) + "/" + folder + "/x.txt";
    ForceDirectories(disk);
    WriteTextFile(FLocal / (folder + "/x.txt"), "ours, from the local disk");
    const TTaskEntry task =
        PlannedTask(TTaskKind::tkCopy, LocalFileEntry(FLocal / folder, "x.txt"), Dir(folder));
    bool linked = false;
    RunOnceAfterTheLook([&] { linked = ::symlink(row.Leads.c_str(), (disk + "/x.txt").c_str()) == 0; });
    const TTaskProgressReport report = RunWorker(task);
    RunOnceAfterTheLook(nullptr);
    ASSERT_TRUE(linked) << "the link was not made between the look and the placing";
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(report.LastError, AppearedAfterQueuedText(server));
    EXPECT_EQ(LocalTreeListing(elsewhere), std::vector<std::string>{"folder/"}) << "the sent copy went where the link leads";
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ReadFolderEntries(disk)) names.push_back(entry.Name);
    EXPECT_EQ(names, std::vector<std::string>{"x.txt"}) << "a sent copy stayed, or the link went";
    char leads[4096] = {};
    EXPECT_EQ(std::string(leads, std::max<ssize_t>(0, ::readlink((disk + "/x.txt").c_str(), leads, sizeof leads))),
              row.Leads);
  }
}
