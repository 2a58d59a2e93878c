#include "VrFolderWriter.h"
#include "VrWorkerFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

// A program whose working folder is being restored (a shell, an editor,
// Git) goes on writing there while an overwrite restore replaces the
// folder, and after: once the folder is swapped for the restored one (or,
// for a folder restored where it stands, its entries are), it writes into
// the old one. Nothing it wrote is lost: Git's objects are carried into the
// restored folder, a draft the restore's last look saw is named among what
// went with the old folder, and what came after that look stays in the old
// folder, which is kept and named, also by the next restore. The moments
// are the run's own steps: the restore waits there until the program has
// written.
TEST(RestoreWhileWritten, AProgramWorkingInTheFolderLosesNothingItWritesWhileTheFolderIsReplaced) {
  const struct {
    const char* Case;
    bool InPlace;
    std::string WorkingIn;  // the program's working folder, below the target
    std::string Prefix;     // where it writes Git objects from there
  } rows[] = {
      {"swapped beside itself, working in the folder", false, "", ".git/"},
      {"replaced where it stands, working in its .git", true, "/.git", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TDocsFolder folder(w, row.InPlace, "docs");
    const std::string& docs = folder.Path;
    File(docs + "/a.txt", "a v1");
    File(docs + "/src/b.txt", "b v1");
    File(docs + "/.git/HEAD", "ref: main");
    File(docs + "/.git/objects/aa/old", "old object");
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(docs + "/a.txt", "a v2");

    TWriter writer(docs + row.WorkingIn, row.Prefix);
    ASSERT_TRUE(writer.WriteDraftAndMore(3));
    TSteppedRun restore(w, RestoreArguments(w, version.Snapshot.Id),
                        PauseAt({"restore: swapped", "restore: placed", "restore: removal recorded"}));
    // Once the old folder has left its place, and again once the last look
    // at it is recorded: the program writes a draft and Git objects there.
    // After the last look another program also puts a link to a person's
    // folder where the old folder's "src" was: it is never followed.
    File(w.Home / "precious/b.txt", "a person's own b");
    for (const std::string expected : {row.InPlace ? "restore: placed" : "restore: swapped", "restore: removal recorded"}) {
      ASSERT_EQ(restore.Paused(), expected);
      ASSERT_TRUE(writer.WriteDraftAndMore(4));
      if (expected == "restore: removal recorded") {
        const std::vector<std::string> work = RestoreWorkFolders(row.InPlace ? docs : w.Home.Path());
        ASSERT_EQ(work.size(), 1u);
        const std::string src = work[0] + (row.InPlace ? "/.vr-spent" : "/docs") + "/src";
        ASSERT_EQ(::rename(src.c_str(), (src + "-aside").c_str()), 0) << Reason();
        ASSERT_EQ(::symlink((w.Home / "precious").c_str(), src.c_str()), 0) << Reason();
      }
      restore.Resume();
    }
    ASSERT_EQ(restore.Finish().ExitCode, 0);
    const std::vector<std::string> written = writer.Stop();
    const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
    ASSERT_EQ(response.Results.size(), 1u);
    const std::string& message = response.Results[0].Message;
    EXPECT_EQ(response.RestoredCount, 1) << message;
    EXPECT_EQ(test::ReadTextFile(docs + "/a.txt"), "a v1");
    EXPECT_EQ(test::ReadTextFile(w.Home / "precious/b.txt"), "a person's own b");

    // Where the old folder is kept, if it is: in the restore's work folder.
    const std::vector<std::string> work = RestoreWorkFolders(row.InPlace ? docs : w.Home.Path());
    ASSERT_LE(work.size(), 1u);
    const std::string kept = work.empty() ? "" : work[0] + (row.InPlace ? "/.vr-spent" : "/docs");
    struct stat link {};
    EXPECT_TRUE(::lstat((kept + "/src").c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        << "the link put there is kept with the old folder, as it is";
    for (const std::string& name : written) {
      SCOPED_TRACE(name);
      const std::string relative = row.WorkingIn + "/" + name;
      const std::string content = "written as " + name;
      if (FileExists(docs + relative)) {
        EXPECT_EQ(test::ReadTextFile(docs + relative), content) << "carried into the restored folder";
      } else if (!kept.empty() && FileExists(kept + relative)) {
        EXPECT_EQ(test::ReadTextFile(kept + relative), content);
        EXPECT_NE(message.find(" kept in " + kept + ": "), std::string::npos) << message;
      } else {
        const std::size_t named = message.find(" that this version does not hold: ");
        EXPECT_TRUE(StartsWith(name, "draft-") && named != std::string::npos &&
                    message.find(relative.substr(1), named) != std::string::npos)
            << "lost, and not named: " << message;
      }
    }
    if (!kept.empty()) {
      // The next restore leaves the kept folder as it is, and names it.
      const std::map<std::string, std::string> keptFiles = Contents(kept);
      const TVrRestoreResponse next = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
      ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
      EXPECT_NE(Statuses(next).at(0).find(work[0]), std::string::npos) << Statuses(next).at(0);
      EXPECT_EQ(Contents(kept), keptFiles);
    }
  }
}

namespace {

// Everything mounted below folder is unmounted when the object goes, wherever
// a restore may have carried it.
struct TUnmountBelow {
  std::string Folder;
  ~TUnmountBelow() {
    std::vector<std::string> mounts = MountPointsBelow(Folder);
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
};

}  // namespace

// A folder inside which another file system is mounted (a tmpfs, a bind
// mount of a folder elsewhere) is not replaced: swapping it beside itself
// would carry the mount away into the restore's work folder, and replacing
// its entries where it stands would take the mount's files for its own. The
// restore fails naming the mount before anything moves: the folder, the
// mount and what is on it stay as they are, and no work folder is left.
TEST(RestoreWhileWritten, AFolderHoldingAMountIsRefusedNamingItBeforeAnythingMoves) {
  const struct {
    const char* Case;
    bool InPlace;           // the folder is itself the root of a mount
    std::string MountedAt;  // below the folder
    bool Bind;              // a bind mount of a folder elsewhere, else a tmpfs
  } rows[] = {
      {"a tmpfs inside a folder swapped beside itself", false, "cache", false},
      {"a bind mount deep inside a folder that is a mount point", true, "deep/er/bound", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TUnmountBelow unmount{w.Home.Path()};
    const TDocsFolder folder(w, row.InPlace, "docs");
    const std::string& docs = folder.Path;
    File(docs + "/a.txt", "a v1");
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(docs + "/a.txt", "a v2");
    const std::string mount = docs + "/" + row.MountedAt;
    ForceDirectories(mount);
    File(w.Home / "elsewhere/theirs.txt", "theirs");
    const int mounted = row.Bind ? ::mount((w.Home / "elsewhere").c_str(), mount.c_str(), nullptr, MS_BIND, nullptr)
                                 : ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m");
    ASSERT_EQ(mounted, 0) << "cannot mount at " << mount << ": " << Reason();
    File(mount + "/on-the-mount.txt", "on the mount");
    const std::map<std::string, std::string> before = Contents(w.Home / "docs");

    const TVrRestoreResponse restored =
        w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    EXPECT_EQ(Statuses(restored), std::vector<std::string>{"failed:Cannot restore " + docs +
                                                           ": another file system is mounted inside it, at " + mount +
                                                           "; a restore would move it away with the folder. Unmount "
                                                           "it first, or restore to another folder."});
    EXPECT_TRUE(IsMountRoot(mount));
    EXPECT_EQ(Contents(w.Home / "docs"), before) << "nothing moved";
    EXPECT_TRUE(RestoreWorkFolders(w.Home.Path()).empty());
    EXPECT_TRUE(RestoreWorkFolders(docs).empty());
  }
}

// A file system mounted on the item itself, where the version is of another
// type (a file over a tmpfs's folder, a folder over a file bind-mounted on a
// file) or both are files, cannot be replaced, since no name moves over a
// mount: the restore fails saying so before anything moves, and the item,
// the mount and what is on it stay as they are, with no work folder left.
TEST(RestoreWhileWritten, AnItemAFileSystemIsMountedOnIsRefusedSayingSo) {
  const struct {
    const char* Case;
    bool VersionIsFolder;
    bool NowFolder;  // a tmpfs on a folder there, else a file bind-mounted on a file
  } rows[] = {
      {"a file bind-mounted on the file", false, false},
      {"a tmpfs on the folder that took the file's place", false, true},
      {"a file bind-mounted on what was a folder", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TUnmountBelow unmount{w.Home.Path()};
    const std::string item = w.Home / "item";
    if (row.VersionIsFolder) File(item + "/a.txt", "a v1");
    else File(item, "v1");
    TVrVersionCreateResponse version = w.Create(Request("1", {item}));
    ASSERT_TRUE(version.Success) << version.Message;
    fs::remove_all(item);
    File(w.Home / "elsewhere.txt", "theirs");
    int mounted = -1;
    if (row.NowFolder) {
      ForceDirectories(item);
      mounted = ::mount("tmpfs", item.c_str(), "tmpfs", 0, "size=1m");
      File(item + "/on-the-mount.txt", "on the mount");
    } else {
      File(item, "now");
      mounted = ::mount((w.Home / "elsewhere.txt").c_str(), item.c_str(), nullptr, MS_BIND, nullptr);
    }
    ASSERT_EQ(mounted, 0) << "cannot mount at " << item << ": " << Reason();
    const auto now = [&] {
      return row.NowFolder ? Contents(item) : std::map<std::string, std::string>{{"", test::ReadTextFile(item)}};
    };
    const std::map<std::string, std::string> before = now();

    const TVrRestoreResponse restored =
        w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
    EXPECT_EQ(Statuses(restored), std::vector<std::string>{"failed:Cannot restore " + item +
                                                           ": a file system is mounted there, and a restore cannot "
                                                           "put the version in its place. Unmount it first, or "
                                                           "restore to another folder."});
    EXPECT_TRUE(IsMountRoot(item));
    EXPECT_EQ(now(), before);
    EXPECT_TRUE(RestoreWorkFolders(w.Home.Path()).empty());
  }
}

// The disk is full when the restore is to record what its last look saw in
// the folder it replaced: nothing of that folder is removed unrecorded. The
// restored folder is in place, the old one is kept whole in the restore's
// work folder and named, and the next restore names it again.
TEST(RestoreWhileWritten, AFullDiskKeepsTheReplacedFolderWholeAndNamesIt) {
  TWorker w;
  const TUnmountBelow unmount{w.Home.Path()};
  const std::string disk = w.Home / "disk";
  ForceDirectories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0) << "cannot mount a small tmpfs: " << Reason();
  const std::string docs = disk + "/docs";
  File(docs + "/a.txt", "a v1");
  File(docs + "/.git/HEAD", "ref: main");
  TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
  ASSERT_TRUE(version.Success) << version.Message;
  File(docs + "/a.txt", "a v2");
  File(docs + "/made-since.txt", "made since the version");
  const std::map<std::string, std::string> old = Contents(docs);

  TSteppedRun restore(w, RestoreArguments(w, version.Snapshot.Id), PauseAt({"restore: carried again"}));
  ASSERT_EQ(restore.Paused(), "restore: carried again");
  {
    // Another program fills the disk just then.
    const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << Reason();
    const std::string block(65536, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  restore.Resume();
  ASSERT_EQ(restore.Finish().ExitCode, 0);
  const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
  const std::vector<std::string> work = RestoreWorkFolders(disk);
  ASSERT_EQ(work.size(), 1u);
  ASSERT_EQ(response.Results.size(), 1u);
  const std::string& message = response.Results[0].Message;
  EXPECT_EQ(response.RestoredCount, 1) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  EXPECT_NE(message.find("kept whole in " + work[0] + "/docs "), std::string::npos) << message;
  EXPECT_EQ(message.find("/.vr-"), message.find("/.vr-restore-")) << "a record of the run's own is named: " << message;
  EXPECT_EQ(test::ReadTextFile(docs + "/a.txt"), "a v1");
  EXPECT_EQ(Contents(work[0] + "/docs"), old) << "the folder it replaced, whole";

  ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
  const TVrRestoreResponse next = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpOverwrite));
  ASSERT_EQ(next.RestoredCount, 1) << Statuses(next).at(0);
  EXPECT_NE(Statuses(next).at(0).find(work[0]), std::string::npos) << Statuses(next).at(0);
  EXPECT_EQ(Contents(work[0] + "/docs"), old);
}

// A program that holds a file open (a log, a database) goes on writing to
// it while an overwrite restore puts the version's file in its place: what
// it writes after the swap lands in the old file, aside in the restore's
// work folder. That file is kept there and named, never deleted unread; run
// by root over a person's folder, the person can read it where it is named.
TEST(RestoreWhileWritten, AFileWrittenThroughAnOpenHandleAfterTheSwapIsKeptAndNamed) {
  constexpr uid_t kPerson = 65534;
  TWorker w;
  const std::string file = w.Home / "docs/log.txt";
  File(file, "log v1\n");
  TVrVersionCreateResponse version = w.Create(Request("1", {file}));
  ASSERT_TRUE(version.Success) << version.Message;
  File(file, "log v1\nmore\n");
  test::GiveTo(w.Home / "docs", kPerson);
  ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);  // where the person's folder lies
  const int held = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0) << Reason();

  TSteppedRun restore(w, RestoreArguments(w, version.Snapshot.Id), PauseAt({"restore: swap checked"}));
  // Once the restore has looked at what it took out of the file's place.
  ASSERT_EQ(restore.Paused(), "restore: swap checked");
  const std::string line = "written after the swap\n";
  ASSERT_EQ(::write(held, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(held);
  restore.Resume();
  ASSERT_EQ(restore.Finish().ExitCode, 0);

  const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
  const std::vector<std::string> work = RestoreWorkFolders(w.Home / "docs");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(Statuses(response), std::vector<std::string>{"restored:Restored. What it replaced was written to after the "
                                                         "restore had taken its place; it is kept in " +
                                                         work[0] + "/log.txt."});
  EXPECT_EQ(test::ReadTextFile(file), "log v1\n");
  EXPECT_EQ(test::ReadTextFile(work[0] + "/log.txt"), "log v1\nmore\nwritten after the swap\n");
  const std::string kept = work[0] + "/log.txt";
  const pid_t person = test::StartChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kPerson) != 0 || ::setuid(kPerson) != 0) return 2;
    return ::access(kept.c_str(), R_OK | W_OK) == 0 ? 0 : 1;
  });
  EXPECT_EQ(test::WaitProgram(person), 0) << "the person cannot reach " << kept;
}

// A person whose folder root restores (a desk started with sudo) puts a link
// to another folder at a name the restore goes on to use, once the restore
// has placed its copy: at the restored folder's (moved away just after the
// swap, while a program working in the old folder writes a Git object there),
// or at the restore's work folder's, which sits among the person's entries
// (moved away just before the run removes it). Nothing is carried or removed
// through the link: the folder behind it is as it was. A restored folder
// that is not the one placed gets nothing, and the old folder is kept whole
// and named, never deleted unread.
TEST(RestoreWhileWritten, ALinkPutAtANameTheRestoreUsesLeadsItNowhere) {
  for (const bool atRestoredFolder : {true, false}) {
    SCOPED_TRACE(atRestoredFolder ? "at the restored folder" : "at the work folder");
    TWorker w;
    const std::string docs = w.Home / "docs", moved = w.Home / "moved", elsewhere = w.Home / "elsewhere";
    File(docs + "/a.txt", "a v1");
    File(docs + "/.git/HEAD", "ref: main");
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    File(docs + "/a.txt", "a v2");
    File(elsewhere + "/.git/objects/aa/theirs", "not the restore's");
    File(elsewhere + "/keep.txt", "theirs");
    const std::map<std::string, std::string> behind = Contents(elsewhere);

    const std::string step = atRestoredFolder ? "restore: swapped" : "run folder: removing";
    TSteppedRun restore(w, RestoreArguments(w, version.Snapshot.Id), PauseAt({step}));
    ASSERT_EQ(restore.Paused(), step);
    const std::vector<std::string> work = RestoreWorkFolders(w.Home.Path());
    ASSERT_EQ(work.size(), 1u);
    std::map<std::string, std::string> old;
    if (atRestoredFolder) {
      File(work[0] + "/docs/.git/objects/cc/written", "written after the swap");
      old = Contents(work[0] + "/docs");
    }
    const std::string linked = atRestoredFolder ? docs : work[0];
    ASSERT_EQ(std::rename(linked.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
    restore.Resume();
    ASSERT_EQ(restore.Finish().ExitCode, 0);

    EXPECT_EQ(Contents(elsewhere), behind) << "nothing carried or removed through the link";
    EXPECT_EQ(test::ReadTextFile((atRestoredFolder ? moved : docs) + "/a.txt"), "a v1");
    if (!atRestoredFolder) continue;
    EXPECT_EQ(Contents(work[0] + "/docs"), old) << "the folder it replaced, whole";
    const TVrRestoreResponse response = TVrHostContract::LoadRestoreResponseFromFile(w.Home / "restore-response.json");
    ASSERT_EQ(response.Results.size(), 1u);
    EXPECT_NE(response.Results[0].Message.find("kept whole in " + work[0] + "/docs."), std::string::npos)
        << response.Results[0].Message;
  }
}
