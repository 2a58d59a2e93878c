// Links that take a target's place between its version and its restore, or
// while a version is made, and another program writing while a restore runs.

#include "VrWorkerFixture.h"
#include "base/FolderEntries.h"
#include "versioning/host/VrHostRestoreCarryOver.h"
#include "versioning/host/VrHostRestoreInPlace.h"
#include "versioning/host/VrHostTreeCopy.h"

#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

using P = TVrRestoreConflictPolicy;

// The version's entry list as a version made before targets and links were
// recorded has it.
void ForgetRecordedLinks(const std::string& versionFolder) {
  const std::string list = versionFolder + "/.vr_snapshot_entries.txt";
  std::string older;
  for (const std::string& line : Split(ReadFileBytes(list), '\n'))
    if (!line.empty() && line[0] != 'l' && line[0] != 't') older += line + "\n";
  WriteFileAtomic(list, older, 0644);
}

// Holds the child run that start() starts at a read of the file stored
// (each read of it waits for this test's answer) once copying() holds, runs
// act() there and lets the run go on. The run cannot get past that read
// whatever the machine's load, where a look from outside could miss a copy
// that went by between two looks; and the reads are watched from before the
// run starts, since on a busy machine the run can read the whole file (in
// one call) before a watch begun after its start. False when the run ended
// first or the ceiling of a hung program passed.
bool HoldAtReadOf(const std::function<pid_t()>& start, const std::string& stored,
                  const std::function<bool()>& copying, const std::function<void()>& act) {
  const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (group < 0) throw std::runtime_error("fanotify_init: " + Reason());
  if (::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD, stored.c_str()) != 0) {
    ::close(group);
    throw std::runtime_error("fanotify_mark " + stored + ": " + Reason());
  }
  const pid_t run = start();
  bool held = false;
  const auto deadline = test::HungDeadline();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(run), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run) break;
    pollfd ready{group, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    alignas(fanotify_event_metadata) char buffer[4096];
    ssize_t length = ::read(group, buffer, sizeof buffer);
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, length);
         event = FAN_EVENT_NEXT(event, length)) {
      if (!held && event->pid == run && copying()) {
        act();
        held = true;
      }
      const fanotify_response answer{event->fd, FAN_ALLOW};
      (void)!::write(group, &answer, sizeof answer);
      if (event->fd >= 0) ::close(event->fd);
    }
  }
  ::close(group);  // every later read goes on unasked
  return held;
}

// The one file of the version's store that holds content of this size.
std::string StoredFileOfSize(TWorker& w, std::size_t size) {
  for (const auto& entry : fs::recursive_directory_iterator(w.Store))
    if (entry.is_regular_file() && entry.file_size() == size) return entry.path().string();
  throw std::runtime_error("no stored file of " + std::to_string(size) + " bytes");
}

}  // namespace

// p/T (a folder) and p/f.txt (a file) are versioned as they are; then each
// is replaced by a link to something the version never held. No restore
// follows such a link: overwrite replaces the link itself and says so, skip
// leaves it, rename puts the version beside it, and what it leads to is
// never touched. A link the version recorded at a target (read through it)
// but pointed elsewhere since is no longer the person's link either. A
// version that recorded nothing of its targets' links refuses overwrite by name.
TEST(LaterLinks, ALinkThatTookATargetsPlaceIsNeverFollowedByARestore) {
  struct TCase {
    const char* Name;
    P Policy;
    bool ThroughLink;   // the targets were links to real/ at the version
    bool OlderVersion;  // made before targets' links were recorded
    std::vector<std::string> Statuses;
    bool Dangling = false;  // the recorded links stay, and lead nowhere now
  };
  const std::string replaced = "restored:Restored. The link that had taken its place (to ";
  const std::string kept = "; what it leads to was left as it was.";
  const std::string skipped = "skipped:Destination exists; skipped by policy.";
  const std::vector<TCase> cases = {
      {"overwrite", P::vrcpOverwrite, false, false, {replaced + "PRECIOUS) was replaced" + kept,
                                                     replaced + "PRECIOUS/gold.txt) was replaced" + kept}},
      {"skip", P::vrcpSkip, false, false, {skipped, skipped}},
      {"rename", P::vrcpRename, false, false, {"restored:Restored.", "restored:Restored."}},
      {"overwrite, pointed elsewhere", P::vrcpOverwrite, true, false,
       {replaced + "PRECIOUS) was replaced" + kept, replaced + "PRECIOUS/gold.txt) was replaced" + kept}},
      {"overwrite, older version", P::vrcpOverwrite, false, true,
       {"failed:Cannot restore HOME/p/T: it is a link to PRECIOUS now, and this version does not record whether it "
        "was one when the version was made; restore to another folder, or remove the link first.",
        "failed:Cannot restore HOME/p/f.txt: it is a link to PRECIOUS/gold.txt now, and this version does not "
        "record whether it was one when the version was made; restore to another folder, or remove the link first."}},
      {"skip, older version", P::vrcpSkip, false, true, {skipped, skipped}},
      {"overwrite, the recorded links lead nowhere now", P::vrcpOverwrite, true, false,
       {"restored:Restored. The link there (to HOME/real/T) leads to no folder now and was replaced.",
        "restored:Restored. The link there (to HOME/real/f.txt) leads to no file now and was replaced."},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    const std::string p = w.Home / "p", precious = w.Home / "precious";
    File(precious + "/gold.txt", "gold");
    File(precious + "/sub/silver.txt", "silver");
    if (c.ThroughLink) {
      File(w.Home / "real/T/a.txt", "a v1");
      File(w.Home / "real/f.txt", "f v1");
      ForceDirectories(p);
      ASSERT_EQ(::symlink((w.Home / "real/T").c_str(), (p + "/T").c_str()), 0);
      ASSERT_EQ(::symlink((w.Home / "real/f.txt").c_str(), (p + "/f.txt").c_str()), 0);
    } else {
      File(p + "/T/a.txt", "a v1");
      File(p + "/f.txt", "f v1");
    }
    TVrVersionCreateResponse version = w.Create(Request("1", {p + "/T", p + "/f.txt"}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string stored = w.Store + "/" + version.Snapshot.StoragePath;
    if (c.OlderVersion) ForgetRecordedLinks(stored);
    if (c.Dangling) {
      ASSERT_EQ(RunProcess("rm", {"-rf", w.Home / "real"}).ExitCode, 0);
    } else {
      ASSERT_EQ(RunProcess("rm", {"-rf", p + "/T", p + "/f.txt"}).ExitCode, 0);
      ASSERT_EQ(::symlink(precious.c_str(), (p + "/T").c_str()), 0);
      ASSERT_EQ(::symlink((precious + "/gold.txt").c_str(), (p + "/f.txt").c_str()), 0);
    }
    const std::map<std::string, std::string> untouched = Contents(precious);

    TVrRestoreResponse response = w.Restore(RestoreRequest(version.Snapshot.Id, c.Policy));
    std::vector<std::string> expected;
    for (std::string status : c.Statuses) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"PRECIOUS", precious}, {"HOME", w.Home.Path()}})
        for (std::size_t at = status.find(from); at != std::string::npos; at = status.find(from, at + to.size()))
          status.replace(at, from.size(), to);
      expected.push_back(status);
    }
    EXPECT_EQ(Statuses(response), expected);
    EXPECT_EQ(Contents(precious), untouched) << "what the link leads to is never written";
    if (c.ThroughLink && !c.Dangling) {
      EXPECT_EQ(test::ReadTextFile(w.Home / "real/T/a.txt"), "a v1");
    }
    if (c.Policy == P::vrcpOverwrite && !c.OlderVersion) {
      EXPECT_FALSE(fs::is_symlink(p + "/T"));
      EXPECT_FALSE(fs::is_symlink(p + "/f.txt"));
      EXPECT_EQ(test::ReadTextFile(p + "/T/a.txt"), "a v1");
      EXPECT_EQ(test::ReadTextFile(p + "/f.txt"), "f v1");
    } else {
      EXPECT_EQ(fs::read_symlink(p + "/T"), precious);
      EXPECT_EQ(fs::read_symlink(p + "/f.txt"), precious + "/gold.txt");
    }
    if (c.Policy == P::vrcpRename) {
      EXPECT_EQ(test::ReadTextFile(p + "/T (1)/a.txt"), "a v1");
      EXPECT_EQ(test::ReadTextFile(p + "/f (1).txt"), "f v1");
    }
  }
}

// The folder holding a target is replaced by a link to another folder that
// has an entry of the target's name: overwrite would replace that entry,
// which the version never held, so it is refused by name; rename puts the
// version beside it.
TEST(LaterLinks, ALinkThatTookTheTargetsFolderIsNeverReplacedThrough) {
  TWorker w;
  const std::string p = w.Home / "p", elsewhere = w.Home / "elsewhere";
  File(p + "/T/a.txt", "a v1");
  File(elsewhere + "/T/mine.txt", "another T");
  TVrVersionCreateResponse version = w.Create(Request("1", {p + "/T"}));
  ASSERT_TRUE(version.Success) << version.Message;
  ASSERT_EQ(std::rename(p.c_str(), (w.Home / "p.moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
  const std::map<std::string, std::string> untouched = Contents(elsewhere);

  EXPECT_EQ(Statuses(w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite))),
            std::vector<std::string>{"failed:Cannot restore " + p + "/T: its folder leads to " + elsewhere +
                                     " now, where it led to " + p + " when the version was made; restore to another "
                                     "folder."});
  EXPECT_EQ(Contents(elsewhere), untouched);
  EXPECT_EQ(Statuses(w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpRename))),
            std::vector<std::string>{"restored:Restored."});
  EXPECT_EQ(test::ReadTextFile(elsewhere + "/T/mine.txt"), "another T");
  EXPECT_EQ(test::ReadTextFile(elsewhere + "/T (1)/a.txt"), "a v1");
}

// While a version is made, another program puts a link to a folder outside
// (holding files of the same names) in the place of a folder the walk has
// listed. Just-written files are copied only once they hold still, a moment
// after the walk, so the link is there before any of them is read: each is
// read in the folder the walk opened, never through the link.
TEST(LaterLinks, ACaptureReadsEachFileInTheFolderItsWalkOpened) {
  test::TTempDir dir;
  const std::string tree = dir / "T", outside = dir / "outside";
  for (int i = 0; i < 50; ++i) {
    File(tree + "/sub/file-" + std::to_string(i), "inside");
    File(outside + "/file-" + std::to_string(i), "outside");
  }
  ForceDirectories(dir / "copy");
  TVrTreeCopyOptions options;
  options.CaptureRespectGitIgnore = false;
  TVrHostTreeCopy capture(std::move(options));
  capture.CopyFolder(tree, dir / "copy/T", "T");
  ASSERT_EQ(std::rename((tree + "/sub").c_str(), (tree + "/sub.aside").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub").c_str()), 0);
  EXPECT_EQ(capture.Finish().size(), 50u);
  std::map<std::string, std::string> expected{{"sub", "/"}};
  for (int i = 0; i < 50; ++i) expected["sub/file-" + std::to_string(i)] = "inside";
  EXPECT_EQ(Contents(dir / "copy/T"), expected);
}

// A restore replacing a folder holds it exclusively; a capture of it takes
// its lock shared: each refuses the other by name instead of versioning a
// folder half old, half restored.
TEST(LaterLinks, ACaptureIsRefusedByNameWhileARestoreReplacesItsFolder) {
  TWorker w;
  const std::string docs = w.Home / "docs";
  File(docs + "/a.txt", "a");
  const int fd = ::open(docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string responseFile;
  const TProcessResult refused =
      w.Run("version-create", Request("1", {docs}), &TVrHostContract::SaveVersionCreateRequestToFile, responseFile);
  ::close(fd);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.StdErr, "VorrelWorker error: Cannot make a version of " + docs +
                                ": a restore of this folder is running; make the version once it has finished.\n");
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
  EXPECT_TRUE(w.Create(Request("1", {docs})).Success) << "once the restore is done";
}

// Git goes on writing in a folder while a restore replaces it: a new object,
// its index replaced by a rename, its lock file removed, and a file of the
// person's own. After the swap (beside the folder, or entry by entry inside
// it) what was written since the first carry is carried as well, what was
// removed goes from the restored folder too, a carried entry the restored
// folder has lost since stays lost (another program removed it there), and
// what the version does not hold is named.
TEST(LaterLinks, WhatAnotherProgramWritesDuringARestoreIsCarriedAfterTheSwap) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "swapped beside");
    test::TTempDir dir;
    const std::string docs = dir / "docs";
    File(docs + "/src/a.c", "a v2");
    File(docs + "/.git/HEAD", "ref: main");
    File(docs + "/.git/index", "index v1");
    File(docs + "/.git/index.lock", "lock");
    File(docs + "/.git/refs/main", "abc");
    File(docs + "/added.txt", "made since the version");
    std::optional<restore::TInPlaceReplace> inside;
    std::string staged = dir / "staging/docs";
    if (inPlace) {
      const TItemIdentity seen = LocalItemIdentity(docs);
      inside.emplace(docs, std::make_pair(seen.Device, seen.Inode));
      staged = inside->Staged();
    }
    File(staged + "/src/a.c", "a v1");  // the version's copy: Git internals were never in it
    ForceDirectories(staged + "/.git");
    restore::TCarryOver carry(docs, staged, inPlace ? inside->StagingName() : "", false);
    carry.Run();

    File(docs + "/.git/objects/ab/cd", "object written during the restore");
    File(docs + "/.git/index.new", "index v2");
    ASSERT_EQ(std::rename((docs + "/.git/index.new").c_str(), (docs + "/.git/index").c_str()), 0);
    ASSERT_EQ(::unlink((docs + "/.git/index.lock").c_str()), 0);
    std::string old;
    if (inPlace) {
      inside->Place();
      old = inside->PreviousFolder();
    } else {
      ASSERT_EQ(::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, docs.c_str(), RENAME_EXCHANGE), 0);
      old = staged;
    }
    ASSERT_EQ(::unlink((docs + "/.git/refs/main").c_str()), 0) << "Git removes it in the restored folder";
    carry.Again(old, docs, inPlace ? carry.DestinationIdentity() : carry.StagedIdentity());
    if (inPlace) inside->Finish(carry);

    EXPECT_EQ(Contents(docs), (std::map<std::string, std::string>{{".git", "/"},
                                                                   {".git/HEAD", "ref: main"},
                                                                   {".git/index", "index v2"},
                                                                   {".git/objects", "/"},
                                                                   {".git/objects/ab", "/"},
                                                                   {".git/objects/ab/cd", "object written during the restore"},
                                                                   {".git/refs", "/"},
                                                                   {"src", "/"},
                                                                   {"src/a.c", "a v1"}}));
    EXPECT_EQ(carry.Dropped(), std::vector<std::string>{"added.txt"});
  }
}

// Another program acts at a destination while the restore copies a large
// file: a folder appears where nothing stood, the file is written to, the
// folder is replaced by another. Overwrite replaces only what stood there
// when the restore began: what appeared stays and the version goes beside
// it; what changed goes back at once and the target fails naming it.
TEST(LaterLinks, OverwriteReplacesOnlyWhatStoodThereWhenTheRestoreBegan) {
  struct TCase {
    const char* Name;
    bool FileTarget;
    bool ToAnotherFolder;  // to a folder where nothing of the name stands
    std::function<void(const std::string& destination)> Act;
    std::string Status;    // HERE: the destination
    std::map<std::string, std::string> Kept;  // entries below the destination's folder
  };
  const std::string big(48 << 20, 'v');
  const std::vector<TCase> cases = {
      {"a folder appears", false, true, [](const std::string& at) { File(at + "/late.txt", "late"); },
       "restored:Restored. HERE appeared while the restore ran and was left as it is; the version is at HERE (1).",
       {{"T/late.txt", "late"}, {"T (1)/big", "*"}}},
      {"the file is written to", true, false,
       [](const std::string& at) {
         const int fd = ::open(at.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "written meanwhile", 17), 17);
         ::close(fd);
       },
       "failed:Cannot restore HERE: its content was changed while the restore ran; it was left as it is.",
       {{"T", "written meanwhile"}}},
      {"the folder is replaced", false, false,
       [](const std::string& at) {
         ASSERT_EQ(std::rename(at.c_str(), (at + ".moved").c_str()), 0);
         File(at + "/other.txt", "another folder");
       },
       "failed:Cannot restore HERE: another item took its name while the restore ran; it was left as it is.",
       {{"T/other.txt", "another folder"}, {"T.moved/big", "now"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    const std::string p = w.Home / "p";
    File(c.FileTarget ? p + "/T" : p + "/T/big", big);
    TVrVersionCreateResponse version = w.Create(Request("1", {p + "/T"}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(c.FileTarget ? p + "/T" : p + "/T/big", "now");
    const std::string folder = c.ToAnotherFolder ? w.Home / "alt" : p;
    ForceDirectories(folder);
    const std::string requestFile = w.Home / "restore.json";
    TVrHostContract::SaveRestoreRequestToFile(
        RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite, c.ToAnotherFolder ? folder : ""), requestFile);
    std::optional<test::TStartedChild> run;
    const auto start = [&] {
      run.emplace(test::StartProgram("VorrelWorker",
                                     {"restore-execute", "--request", requestFile, "--response",
                                      w.Home / "response.json", "--db", w.Db},
                                     w.Home.Path()));
      return run->Pid();
    };
    // Held as it copies the large file into its staging folder.
    const auto copying = [&] {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string copy = entry.path().string() + (c.FileTarget ? "/T" : "/T/big");
        struct stat st {};
        if (StartsWith(entry.path().filename().string(), ".vr-restore-") && ::lstat(copy.c_str(), &st) == 0)
          return true;
      }
      return false;
    };
    ASSERT_TRUE(HoldAtReadOf(start, StoredFileOfSize(w, big.size()), copying, [&] { c.Act(folder + "/T"); }));
    ASSERT_EQ(run->Wait(), 0);
    std::string status = c.Status;
    for (std::size_t at = status.find("HERE"); at != std::string::npos; at = status.find("HERE", at + 1))
      status.replace(at, 4, folder + "/T");
    EXPECT_EQ(Statuses(TVrHostContract::LoadRestoreResponseFromFile(w.Home / "response.json")),
              std::vector<std::string>{status});
    const std::map<std::string, std::string> now = Contents(folder);
    for (const auto& [name, text] : c.Kept) {
      ASSERT_TRUE(now.count(name)) << name;
      if (text != "*") {
        EXPECT_EQ(now.at(name), text) << name;
      }
    }
    for (const auto& [name, text] : now) EXPECT_FALSE(StartsWith(name, ".vr-")) << name << " is left behind";
  }
}
