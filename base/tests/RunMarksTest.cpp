#include "base/AsideFolders.h"
#include "base/Base64.h"
#include "base/EntryMoves.h"
#include "base/FileAsRead.h"
#include "base/FileIo.h"
#include "base/FileTimes.h"
#include "base/FolderEntries.h"
#include "base/InterruptedCopies.h"
#include "base/ItemIdentity.h"
#include "base/PartFile.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/RunsTemporary.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/KilledTreeCopy.h"
#include "base/testsupport/LoopDisk.h"
#include "base/testsupport/Ramfs.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvon;

namespace {
// The names in folder, in byte order; none when it is missing.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (!PathExists(folder)) return names;
  for (const TFolderEntry& entry : ReadFolderEntries(folder)) names.push_back(entry.Name);
  return names;
}

timespec Later() {
  ::usleep(20000);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}
}  // namespace

// A sweep removes a working folder only while it bears the mark of a process
// that has ended; a person's entries of the same shape of name, marked or
// not, and the working folder of a run still going stay as they are.
TEST(MarkedWorkFolder, TheSweepRemovesOnlyTheFoldersOfRunsThatHaveEnded) {
  test::TTempDir dir;
  const std::string prefix = ".tarvon-work-";
  std::string dead;
  const pid_t child = test::StartChild([&] {
    TMarkedWorkFolder work(dir.Path(), prefix, "owner");
    test::WriteTextFile(work.Path() + "/half.tmp", "partial");
    work.Release();  // as a kill leaves it
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(child), 0);
  for (const std::string& name : Names(dir.Path()))
    if (name.rfind(prefix, 0) == 0) dead = name;
  ASSERT_FALSE(dead.empty());

  TMarkedWorkFolder live(dir.Path(), prefix, "owner");
  // A person's folders and files of the shape of our names.
  test::WriteTextFile(dir / (prefix + "Ab12Cd/owner"), "a person's notes");
  test::WriteTextFile(dir / (prefix + "Ef34Gh/notes.txt"), "a person's");
  test::WriteTextFile(dir / (prefix + "Ij56Kl"), "a person's file");
  ASSERT_EQ(::symlink((dir / dead).c_str(), (dir / (prefix + "Mn78Op")).c_str()), 0);

  RemoveDeadRunsWorkFolders(dir.Path(), prefix, "owner", Later());
  EXPECT_FALSE(PathExists(dir / dead));
  EXPECT_TRUE(PathExists(live.Path() + "/owner"));
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ab12Cd/owner")), "a person's notes");
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ef34Gh/notes.txt")), "a person's");
  EXPECT_EQ(test::ReadTextFile(dir / (prefix + "Ij56Kl")), "a person's file");
  struct stat st {};
  EXPECT_EQ(::lstat((dir / (prefix + "Mn78Op")).c_str(), &st), 0);

  // A folder made after the sweep's start time belongs to a run of now.
  const timespec before = Later();
  const pid_t late = test::StartChild([&] {
    TMarkedWorkFolder(dir.Path(), prefix, "owner").Release();
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(late), 0);
  const std::size_t count = Names(dir.Path()).size();
  RemoveDeadRunsWorkFolders(dir.Path(), prefix, "owner", before);
  EXPECT_EQ(Names(dir.Path()).size(), count);
}

namespace {
std::vector<std::string> PartNames(const std::string& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : Names(folder))
    if (name.find(".part-") != std::string::npos) parts.push_back(name);
  return parts;
}

}  // namespace

// On a file system without extended attributes a copy's temporaries carry
// no mark: the run's journal names them (device, inode, path), and after a
// kill -9 the next sweep removes exactly those, while a person's file of a
// temporary's shape, one put where a temporary was, the files of a run still
// going and a finished copy stay.
TEST(RunJournal, AKilledCopyOnAFileSystemWithoutAttributesLeavesNoTemporaries) {
  test::TTempDir dir;
  test::TRamfs ramfs(dir / "ramfs");
  ASSERT_EQ(ramfs.Problem, "");
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  const std::string source = dir / "src", target = ramfs.Path + "/dst";
  ASSERT_TRUE(ForceDirectories(source));
  char name[16];
  for (int i = 0; i < 50; ++i) {
    std::snprintf(name, sizeof name, "f%02d", i);
    // Past 1 MiB: a smaller file's copy has no name until it is whole.
    test::WriteTextFile(source + "/" + name, std::string((1 << 20) + 4096 + i, 'x'));
  }
  ASSERT_TRUE(ForceDirectories(target));
  test::WriteTextFile(target + "/.f00.part-Pe4son", "a person's file of a temporary's shape");

  // The copy holds its durable files unnamed until a batch is full; once 20
  // of them wait under their temporary names, the copying process is killed.
  int status = test::KillTreeCopyWhen(source, target, [&] { return PartNames(target).size(); }, 21);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed: " << status;
  std::vector<std::string> left = PartNames(target);
  ASSERT_GE(left.size(), 21u);  // the person's file and 20 or more temporaries
  EXPECT_EQ(::getxattr((target + "/" + left.back()).c_str(), "user.tarvon.run", nullptr, 0), -1);

  // Another program put a file of its own where one temporary was.
  const std::string taken = target + "/" + (left.front() == ".f00.part-Pe4son" ? left.back() : left.front());
  ASSERT_EQ(::unlink(taken.c_str()), 0);
  test::WriteTextFile(taken, "put there by another program");
  // A run still going (this process) has a journaled temporary of its own.
  const std::string live = target + "/.live.part-Ab12Cd";
  test::WriteTextFile(live, "this run's");
  {
    const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    JournalRunsFile(fd, folder, ".live.part-Ab12Cd");
    ::close(fd);
    ::close(folder);
  }
  // A copy that finished in a process that has ended since: its file stays.
  const pid_t finished = test::StartChild([&] {
    SafeCopyFile(source + "/f01", ramfs.Path + "/done", false);
    return 0;
  });
  ASSERT_EQ(::waitpid(finished, &status, 0), finished);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  RemoveInterruptedCopies(source, target, Later());
  EXPECT_EQ(PartNames(target), (std::vector<std::string>{".f00.part-Pe4son", ExtractFileName(taken), ".live.part-Ab12Cd"}));
  EXPECT_EQ(ReadFileBytes(taken), "put there by another program");
  EXPECT_EQ(ReadFileBytes(ramfs.Path + "/done"), std::string((1 << 20) + 4097, 'x'));
  // The ended runs' journals went with their files; this run's stays.
  EXPECT_EQ(Names(dir / "appdata/Tarvon/run-journals").size(), 1u);
}

// A download's sibling is named in the run's journal whatever its file
// system keeps: one a killed transfer left goes at the next sweep, a person's
// file of that shape stays.
TEST(RunJournal, AKilledDownloadsSiblingIsSweptByItsJournal) {
  test::TTempDir dir;
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  test::WriteTextFile(dir / ".tarvon-part-Pe4son", "a person's file of a sibling's shape");
  const pid_t child = test::StartChild([&] {
    TPartFile part(dir / "download.bin");
    // Written in place, as curl and psftp write their output.
    AppendToFile(part.Path(), "half a download");
    ::raise(SIGKILL);
    return 0;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(Names(dir.Path()).size(), 3u);  // appdata, the person's file, the sibling
  RemoveDeadRunsJournaledFiles();
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{".tarvon-part-Pe4son", "appdata"}));
  // A committed download carries no entry a later sweep could act on.
  const pid_t committed = test::StartChild([&] {
    TPartFile part(dir / "download.bin");
    test::WriteTextFile(part.Path(), "whole");
    part.Commit();
    return 0;
  });
  ASSERT_EQ(::waitpid(committed, &status, 0), committed);
  RemoveDeadRunsJournaledFiles();
  EXPECT_EQ(ReadFileBytes(dir / "download.bin"), "whole");
}

// A download's sibling takes its target's name only while the name is free,
// or in place of the very item that stood there when the transfer began (a
// link replaced itself, never written through): what another program put
// or changed there meanwhile stays, and so does a folder.
TEST(PartFile, CommitTakesAFreeNameOrTheVeryItemThatStoodThere) {
  enum TAt { Nothing, File, Link, Folder };
  struct TRow {
    TAt Before;          // at the target when the transfer began
    const char* During;  // another program: "" none, "write" a file, "rewrite" it under a new inode
    bool Commits;
  } rows[] = {
      {Nothing, "", true},  {Nothing, "write", false}, {File, "", true},   {File, "rewrite", false},
      {Link, "", true},     {Link, "write", false},    {Folder, "", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Before) + " " + row.During);
    test::TTempDir dir;
    const std::string target = dir / "got \xff it ", elsewhere = dir / "elsewhere";
    test::WriteTextFile(elsewhere, "elsewhere");
    if (row.Before == File) test::WriteTextFile(target, "old");
    if (row.Before == Link) ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);
    if (row.Before == Folder) ForceDirectories(target);
    if (row.Before == File) ::chmod(target.c_str(), 0640);
    TItemIdentity left;
    {
      TPartFile part(target);
      AppendToFile(part.Path(), "new");
      if (std::string(row.During) == "write") {
        ::unlink(target.c_str());
        AppendToFile(target, "theirs");
      }
      if (std::string(row.During) == "rewrite") test::WriteTextFile(target, "old");
      left = LocalItemIdentity(target);
      if (row.Commits) {
        part.Commit();
      } else if (row.Before == Folder) {
        EXPECT_THROW(part.Commit(), EError);
      } else if (row.Before == Nothing) {
        EXPECT_THROW(part.Commit(), ETargetExists);
      } else {
        EXPECT_THROW(part.Commit(), EOverwriteTargetChanged);
      }
    }
    if (row.Commits) {
      EXPECT_EQ(ReadFileBytes(target), "new");
      EXPECT_EQ(LocalItemIdentity(target).Type, TItemIdentity::TType::File);
      if (row.Before == File) EXPECT_EQ(test::FileModeBits(target), 0640u);
    } else {
      EXPECT_EQ(LocalItemIdentity(target), left);
    }
    EXPECT_EQ(ReadFileBytes(elsewhere), "elsewhere");
    EXPECT_EQ(Names(dir.Path()).size(), 2u);  // the target and elsewhere: no sibling is left
  }
}

namespace {
// A child process replaces item with incoming (after first, when given) on a
// file system that cannot exchange two names and is killed -9 once it has
// moved item into its aside folder: whether it ended so.
bool ReplacementKilledAfterSettingAside(const std::string& incoming, const std::string& item,
                                        const std::function<void()>& first = {}) {
  const TItemIdentity kept = LocalItemIdentity(item);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (first) first();
    PretendFileSystemLacks(RENAME_EXCHANGE);
    RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
    ReplaceEntryIfStill(incoming, item, kept);
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
}  // namespace

// A replacement on a file system that cannot exchange two names, killed -9
// after it moved the person's item into its aside folder and before the new
// item took the name: the next start puts the item back, or, where another
// item has taken the name by then, keeps it there and names it; where the
// person has moved the folder since, it does so where the folder is now. A
// folder of the same shape that no run recorded, and a recorded one replaced
// by another folder since, stay as they are. One killed in the instant after
// it made its aside folder, before it recorded it as made, leaves no empty
// folder.
TEST(RunJournal, AReplacementKilledAfterSettingAsideIsPutBackAtTheNextStart) {
  enum class TThen { Nothing, NameTaken, AsideReplaced, KilledBeforeRecorded, FolderMoved, FolderMovedNameTaken };
  for (const std::string& name : {std::string(" -a\\\n[1-2]{a,b}..\xff "), std::string(255, 'o')})
  for (const TThen then : {TThen::Nothing, TThen::NameTaken, TThen::AsideReplaced, TThen::KilledBeforeRecorded,
                           TThen::FolderMoved, TThen::FolderMovedNameTaken}) {
    SCOPED_TRACE(static_cast<int>(then));
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    const std::string folder = dir / "f";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string item = folder + "/" + name, incoming = folder + "/new";
    test::WriteTextFile(item, "the person's");
    test::WriteTextFile(incoming, "the copy's");
    const std::string unrecorded = folder + "/.x.aside-abc123";
    ASSERT_TRUE(ForceDirectories(unrecorded));
    test::WriteTextFile(unrecorded + "/x", "a person's folder");
    const std::function<void()> killedOnceMade = [] { RunOnceWhenAsideFolderMade([] { ::kill(::getpid(), SIGKILL); }); };
    ASSERT_TRUE(ReplacementKilledAfterSettingAside(
        incoming, item, then == TThen::KilledBeforeRecorded ? killedOnceMade : std::function<void()>()));
    std::string aside;
    for (const std::string& entry : Names(folder))
      if (entry.rfind(".", 0) == 0 && entry != ".x.aside-abc123") aside = folder + "/" + entry;
    ASSERT_FALSE(aside.empty());
    ASSERT_EQ(FileExists(item), then == TThen::KilledBeforeRecorded);
    if (then == TThen::NameTaken) test::WriteTextFile(item, "written since");
    if (then == TThen::AsideReplaced) {
      ASSERT_EQ(::rename(aside.c_str(), (folder + "/moved").c_str()), 0);
      ASSERT_TRUE(ForceDirectories(aside));
    }
    const std::string movedTo = dir / "elsewhere/f moved";
    const bool folderMoved = then == TThen::FolderMoved || then == TThen::FolderMovedNameTaken;
    if (folderMoved) {
      ASSERT_TRUE(ForceDirectories(dir / "elsewhere"));
      ASSERT_EQ(::rename(folder.c_str(), movedTo.c_str()), 0);
      if (then == TThen::FolderMovedNameTaken) test::WriteTextFile(movedTo + "/" + name, "written since");
    }
    const std::string now = folderMoved ? movedTo : folder;
    const std::vector<std::string> named = RestoreDeadRunsAsides();
    EXPECT_EQ(ReadFileBytes(now + "/.x.aside-abc123/x"), "a person's folder");
    EXPECT_EQ(ReadFileBytes(now + "/new"), "the copy's");
    switch (then) {
      case TThen::FolderMoved:
        EXPECT_EQ(ReadFileBytes(now + "/" + name), "the person's");
        EXPECT_TRUE(named.empty()) << named.at(0);
        EXPECT_FALSE(DirectoryExists(now + "/" + ExtractFileName(aside)));
        break;
      case TThen::FolderMovedNameTaken:
        EXPECT_EQ(ReadFileBytes(now + "/" + name), "written since");
        EXPECT_EQ(named, std::vector<std::string>{now + "/" + ExtractFileName(aside) + "/" + name});
        EXPECT_EQ(ReadFileBytes(now + "/" + ExtractFileName(aside) + "/" + name), "the person's");
        break;
      case TThen::Nothing:
        EXPECT_EQ(ReadFileBytes(item), "the person's");
        EXPECT_TRUE(named.empty());
        EXPECT_FALSE(DirectoryExists(aside));
        break;
      case TThen::NameTaken:
        EXPECT_EQ(ReadFileBytes(item), "written since");
        EXPECT_EQ(named, std::vector<std::string>{aside + "/" + name});
        EXPECT_EQ(ReadFileBytes(aside + "/" + name), "the person's");
        break;
      case TThen::KilledBeforeRecorded:
        // Made, and killed before it was recorded as made: empty, and gone.
        EXPECT_EQ(ReadFileBytes(item), "the person's");
        EXPECT_TRUE(named.empty());
        EXPECT_FALSE(DirectoryExists(aside));
        break;
      case TThen::AsideReplaced:
        EXPECT_FALSE(FileExists(item));
        EXPECT_TRUE(named.empty());
        EXPECT_TRUE(DirectoryExists(aside));
        EXPECT_EQ(ReadFileBytes(folder + "/moved/" + name), "the person's");
        break;
    }
    // The record is spent: a second start finds nothing more to do.
    EXPECT_TRUE(RestoreDeadRunsAsides().empty());
  }
}

namespace {
// The run's mark on the file at path, "" when it bears none.
std::string RunsMark(const std::string& path) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), "user.tarvon.run", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : "";
}
}  // namespace

// A replacement by an exchange of two names (a copy's marked temporary, or a
// person's own item renamed over another), killed -9 at each of its steps,
// then the next start: the item replaced, found exactly as it was under the
// incoming item's old name, goes when the incoming item holds the name,
// goes back while the name is free, and is kept and named otherwise; one
// written in the instant of the exchange is kept and named beside the
// incoming one; before the exchange nothing is touched. The item under the
// name never keeps a run's mark, a second start has nothing to do, and what
// was kept and named stays through the start's other sweeps.
TEST(RunJournal, AnExchangeKilledAtEachStepIsSettledAtTheNextStart) {
  enum class TKill { BeforeTheExchange, AfterTheExchange, WrittenInTheExchange };
  enum class TThen { Nothing, IncomingDeleted, IncomingWritten, NameTakenSince, KeptMadeAgain };
  const struct {
    const char* Case;
    TKill Kill;
    TThen Then;
    const char* AtName;      // what the name holds afterwards
    const char* AtOldName;   // what the incoming item's old name holds ("" nothing)
    bool Named;              // the item at the old name is named to the person
  } rows[] = {
      {"killed before the exchange", TKill::BeforeTheExchange, TThen::Nothing, "the person's", "incoming", false},
      {"killed after the exchange", TKill::AfterTheExchange, TThen::Nothing, "incoming", "", false},
      {"killed after the exchange, the incoming item deleted since", TKill::AfterTheExchange, TThen::IncomingDeleted,
       "the person's", "", false},
      {"killed after the exchange, the incoming item written into since", TKill::AfterTheExchange,
       TThen::IncomingWritten, "incoming, edited", "the person's", true},
      {"killed after the exchange, the name taken since", TKill::AfterTheExchange, TThen::NameTakenSince,
       "written since", "the person's", true},
      {"written in the instant of the exchange", TKill::WrittenInTheExchange, TThen::Nothing, "incoming",
       "the person's, written", true},
      {"killed after the exchange, a file made since where the item set aside was, under its number, size and time",
       TKill::AfterTheExchange, TThen::KeptMadeAgain, "incoming", "another file", true},
  };
  for (const bool marked : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (marked ? ", a marked temporary" : ", a person's item"));
      test::TTempDir dir;
      const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
      const std::string folder = dir / "f -[1-2]{a,b}";
      const std::string item = folder + "/ a\\\n..\xff ", incoming = folder + (marked ? "/.x.part-Ab12Cd" : "/new");
      test::WriteTextFile(item, "the person's");
      test::WriteTextFile(incoming, "incoming");
      const TItemIdentity kept = LocalItemIdentity(item);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (marked) {
          const int fd = ::open(incoming.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0 || !MarkRunsFile(fd)) ::_exit(2);
        }
        const auto die = [] { ::kill(::getpid(), SIGKILL); };
        if (row.Kill == TKill::BeforeTheExchange) RunOnceAfterTheLook(die);
        if (row.Kill == TKill::AfterTheExchange) RunOnceWhenExchanged(die);
        if (row.Kill == TKill::WrittenInTheExchange)
          RunOnceWhenExchanged([&] {
            AppendToFile(incoming, ", written");  // the person's file, under the old name now
            ::kill(::getpid(), SIGKILL);
          });
        ReplaceEntryIfStill(incoming, item, kept);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      if (row.Then == TThen::IncomingDeleted) {
        ASSERT_EQ(::unlink(item.c_str()), 0);
      }
      if (row.Then == TThen::IncomingWritten) AppendToFile(item, ", edited");
      if (row.Then == TThen::NameTakenSince) {
        ASSERT_EQ(::unlink(item.c_str()), 0);
        test::WriteTextFile(item, "written since");
      }
      if (row.Then == TThen::KeptMadeAgain) {
        // Made again until the file system gives it the old number, as ext4
        // does at once; where it will not, the record is made to name the
        // new one's number (the rule is the same).
        struct stat old {}, made {};
        ASSERT_EQ(::lstat(incoming.c_str(), &old), 0);
        for (int attempt = 0; attempt < 1000 && made.st_ino != old.st_ino; ++attempt) {
          ASSERT_EQ(::unlink(incoming.c_str()), 0);
          test::WriteTextFile(incoming, "another file");  // as long as the person's
          ASSERT_EQ(::lstat(incoming.c_str(), &made), 0);
        }
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, incoming.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        const std::string number = " :" + Base64Encode(std::to_string(old.st_ino)) + " ";
        for (const std::string& name : Names(dir / "appdata/Tarvon/run-journals")) {
          const std::string lines = JoinPath(dir / "appdata/Tarvon/run-journals", name);
          std::string text = test::ReadTextFile(lines);
          if (made.st_ino == old.st_ino || !EndsWith(name, ".lines") || text.find(number) == std::string::npos) continue;
          text.replace(text.find(number), number.size(), " :" + Base64Encode(std::to_string(made.st_ino)) + " ");
          test::WriteTextFile(lines, text);
        }
      }
      const std::vector<std::string> named = RestoreDeadRunsAsides();
      EXPECT_EQ(test::ReadTextFile(item), row.AtName);
      ASSERT_EQ(PathExists(incoming), !std::string(row.AtOldName).empty());
      if (PathExists(incoming)) {
        EXPECT_EQ(test::ReadTextFile(incoming), row.AtOldName);
      }
      EXPECT_EQ(named, row.Named ? std::vector<std::string>{incoming} : std::vector<std::string>{});
      EXPECT_EQ(RunsMark(item), "");
      EXPECT_EQ(Names(folder).size(), PathExists(incoming) ? 2u : 1u);
      EXPECT_TRUE(RestoreDeadRunsAsides().empty());
      if (row.Named) {
        // Kept and named, the person's from now on: the start's other sweeps
        // (the journals', a killed copy's of a file "x" into that folder,
        // whose temporaries take the shape of that name) leave it.
        RemoveDeadRunsJournaledFiles();
        RemoveInterruptedCopies(item, folder + "/x", ChangeMomentNowTime());
        EXPECT_EQ(PathExists(incoming) ? test::ReadTextFile(incoming) : "", row.AtOldName);
      }
    }
}

// A replacement by an exchange (a copy's marked temporary over a person's
// file) is killed once the names are exchanged; before the next start the
// person moves the folder away, or the folder becomes read-only (a disk
// mounted read-only since), or both, or deletes it. A folder moved is found
// where it is now and the exchange is settled there, as it would have been
// at once (the person's old file goes, the new one under the name loses the
// run's mark). Where the start can neither reach nor remove the item set
// aside, it names it, by the path it has now and saying why it stays, once;
// later starts say nothing more, and the first after the folder is writable
// again settles the exchange. A folder deleted is named by the path it had,
// also where a folder made since has its number (what it holds is not what
// the record names).
TEST(RunJournal, AnExchangeWhoseFolderWasMovedIsNamedOnceAndSettledWhenItIsBack) {
  const struct {
    const char* Case;
    bool Moved, ReadOnly, Deleted;
    const char* Says;  // what the name of the item set aside is followed by ("" none is named)
    bool NumberTaken = false;  // deleted, and a folder made since under its number
  } rows[] = {
      {"moved away", true, false, false, ""},
      {"made read-only", false, true, false,
       " (the item that stood as f.bin could not be removed after a replacement there was stopped: "},
      {"moved away and made read-only", true, true, false,
       " (the item that stood as f.bin could not be removed after a replacement there was stopped: "},
      {"deleted", false, false, true, " (the folder {folder} is no longer where it was"},
      {"deleted, its number given to a new folder", false, false, true,
       " (the folder {folder} is no longer where it was", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    const std::string folder = dir / "d", moved = dir / "elsewhere/moved";
    const std::string item = folder + "/f.bin", incoming = folder + "/.f.bin.part-Ab12Cd";
    test::WriteTextFile(item, "the person's old");
    test::WriteTextFile(incoming, "incoming");
    ASSERT_TRUE(ForceDirectories(dir / "elsewhere"));
    const TItemIdentity kept = LocalItemIdentity(item);
    const pid_t child = test::StartChild([&] {
      const int fd = ::open(incoming.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || !MarkRunsFile(fd)) return 2;
      RunOnceWhenExchanged([] { ::kill(::getpid(), SIGKILL); });
      ReplaceEntryIfStill(incoming, item, kept);
      return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (row.Moved) ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
    if (row.Deleted) {
      struct stat old {}, made {};
      ASSERT_EQ(::lstat(folder.c_str(), &old), 0);
      SafeRemoveTree(folder);
      const std::string other = dir / "elsewhere/new";
      for (int attempt = 0; row.NumberTaken && attempt < 1000 && made.st_ino != old.st_ino; ++attempt) {
        ::rmdir(other.c_str());
        ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
        ASSERT_EQ(::lstat(other.c_str(), &made), 0);
      }
      // Where the disk will not give the number again at once (other programs
      // take it), the record is made to name the new folder's (the rule is the same).
      if (row.NumberTaken && made.st_ino != old.st_ino)
        for (const std::string& name : Names(dir / "appdata/Tarvon/run-journals")) {
          if (!EndsWith(name, ".lines")) continue;
          const std::string lines = dir / ("appdata/Tarvon/run-journals/" + name);
          test::WriteTextFile(lines, ReplaceAll(test::ReadTextFile(lines), " :" + Base64Encode(std::to_string(old.st_ino)) + " ",
                                                " :" + Base64Encode(std::to_string(made.st_ino)) + " "));
        }
    }
    const std::string where = row.Moved ? moved : folder;
    std::optional<test::TReadOnlyFolder> readOnly;
    if (row.ReadOnly) {
      readOnly.emplace(where);
      ASSERT_EQ(readOnly->Problem(), "");
    }

    const std::vector<std::string> named = RestoreDeadRunsAsides();
    if (std::string(row.Says).empty()) {
      EXPECT_TRUE(named.empty()) << named.at(0);
    } else {
      ASSERT_EQ(named.size(), 1u);
      std::string says = row.Says;
      if (const std::size_t at = says.find("{folder}"); at != std::string::npos) says.replace(at, 8, folder);
      EXPECT_TRUE(StartsWith(named[0], where + "/.f.bin.part-Ab12Cd" + says)) << named[0];
      EXPECT_NE(named[0].find("in that folder under the name .f.bin.part-Ab12Cd"), std::string::npos) << named[0];
      EXPECT_TRUE(RestoreDeadRunsAsides().empty()) << "named once";
    }
    if (row.Deleted) continue;
    if (row.ReadOnly) {
      EXPECT_EQ(ReadFileBytes(where + "/.f.bin.part-Ab12Cd"), "the person's old");
      readOnly.reset();
      EXPECT_TRUE(RestoreDeadRunsAsides().empty());
    }
    EXPECT_EQ(Names(where), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(ReadFileBytes(where + "/f.bin"), "incoming");
    EXPECT_EQ(RunsMark(where + "/f.bin"), "");
    EXPECT_EQ(Names(dir / "appdata/Tarvon/run-journals"), std::vector<std::string>{}) << "settled, the record goes";
  }
}

// The data folder's disk is full, so the record of an exchange cannot be
// written: the copy over the person's chosen file replaces nothing and says
// why, and leaves nothing of its own beside the file.
TEST(RunJournal, AnExchangeWhoseRecordCannotBeWrittenReplacesNothing) {
  test::TTempDir dir;
  const test::TOtherFileSystemDir full(dir.Path(), 1 << 20);
  ASSERT_EQ(full.Problem(), "");
  const test::TScopedEnvironment data("LOCALAPPDATA", full / "appdata");
  ASSERT_TRUE(ForceDirectories(full / "appdata/Tarvon/run-journals"));
  ASSERT_TRUE(test::FillFileSystem(full / "filler"));
  const std::string target = dir / "f -[1-2].txt";
  test::WriteTextFile(dir / "src.txt", "new");
  test::WriteTextFile(target, "the person's");
  std::string error;
  try {
    SafeCopyFileInPlaceOf(dir / "src.txt", target, LocalItemIdentity(target));
  } catch (const EError& e) {
    error = e.what();
  }
  EXPECT_EQ(error.rfind("Cannot replace " + target + ": the replacement could not be recorded first (", 0), 0u) << error;
  EXPECT_EQ(test::ReadTextFile(target), "the person's");
  EXPECT_EQ(Names(dir.Path()).size(), 2u);
}

// The records of asides elsewhere (a server file renamed aside) share the
// run's journal with the local ones: a kill leaves them; each start's
// restore of one kind leaves the other kind's records, and a record its kind
// cannot settle yet (a server out of reach), for the next start; a record
// restated counts as last stated, and a struck one is not handed out.
TEST(RunJournal, RecordsOfAsidesElsewhereWaitForTheirKindsRestore) {
  test::TTempDir dir;
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  const std::string folder = dir / "f";
  ASSERT_TRUE(ForceDirectories(folder));
  const std::string item = folder + "/a.txt", incoming = folder + "/new";
  test::WriteTextFile(item, "the person's");
  test::WriteTextFile(incoming, "the copy's");
  ASSERT_TRUE(ReplacementKilledAfterSettingAside(incoming, item, [] {
    const std::string first = RecordOtherAside("server", {"key", "/f", "a b", ""});
    RestateOtherAside(first, "server", {"key", "/f", "a b", "seen"});
    DropOtherAside(RecordOtherAside("server", {"struck"}));
    RecordOtherAside("other", {"\n\xff"});
  }));
  std::vector<std::vector<std::string>> handed;
  const auto restore = [&](const std::string& kind, bool spent) {
    handed.clear();
    RestoreDeadRunsOtherAsides(kind, [&](const std::vector<std::string>& fields) {
      handed.push_back(fields);
      return spent;
    });
  };
  restore("server", false);
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"key", "/f", "a b", "seen"}}));
  EXPECT_FALSE(FileExists(item));  // the local record waits for its own restore
  EXPECT_TRUE(RestoreDeadRunsAsides().empty());
  EXPECT_EQ(test::ReadTextFile(item), "the person's");
  restore("server", true);
  EXPECT_EQ(handed.size(), 1u);
  restore("server", true);
  EXPECT_TRUE(handed.empty());
  restore("other", true);
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"\n\xff"}}));
  // Everything of the ended run is settled: its journal and mark are gone.
  const std::string journals = dir / "appdata/Tarvon/run-journals";
  const int held = ::open(journals.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  for (const std::string& name : Names(journals)) EXPECT_FALSE(IsDeadRunsMark(held, name)) << name;
  ::close(held);
}

// A run's own folder that it empties of its mark before removing it is
// named in its journal with its device and inode: killed between the two,
// it goes by the journal while it is that folder and empty; a folder put
// under its name since, or one that holds anything, stays.
TEST(RunJournal, AFolderEmptiedOfItsMarkGoesByItsJournalOnlyWhileItIsThatFolder) {
  test::TTempDir dir;
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  const struct {
    const char* Case;
    std::function<void(const std::string&)> Since;  // what happens at the folder after the kill
    bool Stays;
  } rows[] = {
      {"left as the kill left it", [](const std::string&) {}, false},
      {"another folder moved to its name", [](const std::string& path) {
         ::rename(path.c_str(), (path + "-elsewhere").c_str());
         ::mkdir((path + "-a-person's").c_str(), 0700);
         ::rename((path + "-a-person's").c_str(), path.c_str());
       }, true},
      {"something written into it", [](const std::string& path) { test::WriteTextFile(path + "/new.txt", "new"); },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string folder = dir / ".work-1-Ab12Cd";
    SafeRemoveTree(folder);
    SafeRemoveTree(folder + "-elsewhere");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const pid_t child = test::StartChild([&] {
      if (!JournalRunsFolder(folder)) return 1;
      ::kill(::getpid(), SIGKILL);  // before the folder goes
      return 0;
    });
    ASSERT_EQ(test::WaitProgram(child), -1);
    row.Since(folder);
    RemoveDeadRunsJournaledFiles();
    EXPECT_EQ(PathExists(folder), row.Stays);
    EXPECT_TRUE(Names(dir / "appdata/Tarvon/run-journals").empty());
  }
}

namespace {
std::string gExchangedIn;      // the folder of the replacement killed below
bool gWriteInTheInstant = false;
// Killed right after the names are exchanged; another program has written
// into the file read in that very instant, with that row.
void KillWhenExchanged(TReplaceStep step) {
  if (step != TReplaceStep::Exchanged) return;
  if (gWriteInTheInstant)
    for (const TFolderEntry& entry : ReadFolderEntries(gExchangedIn))
      if (entry.Name != "k.txt") AppendToFile(gExchangedIn + "/" + entry.Name, " and another program's words");
  ::raise(SIGKILL);
}
}  // namespace

// A replacement of a file as read, killed once the names are exchanged,
// leaves the file read under the temporary's name for the next start's
// sweep, which removes it only while it is as read: another program's write
// into it in that instant (which the replacement, left to finish, would have
// put back under the name) is kept.
TEST(RunJournal, AReplacementKilledAfterItsExchangeSweepsOnlyTheFileAsRead) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written in the instant of the exchange" : "left alone");
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    ASSERT_TRUE(ForceDirectories(dir / "w"));
    gExchangedIn = dir / "w";
    gWriteInTheInstant = written;
    const std::string file = dir / "w/k.txt";
    test::WriteTextFile(file, "old");
    const pid_t child = test::StartChild([&] {
      SetReplaceStepHookForTests(KillWhenExchanged);
      ReplaceFileAsRead(ReadFileAsRead(file, 1 << 20), "new");
      return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(Names(dir / "w").size(), 2u);
    RemoveDeadRunsJournaledFiles();
    EXPECT_EQ(ReadFileBytes(file), "new");
    const std::vector<std::string> left = Names(dir / "w");
    if (!written) {
      EXPECT_EQ(left, std::vector<std::string>{"k.txt"});
      continue;
    }
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& name : left)
      if (name != "k.txt") EXPECT_EQ(ReadFileBytes(gExchangedIn + "/" + name), "old and another program's words");
  }
}

namespace {

// The one journal of a run in the data folder dir/appdata.
std::string OnlyJournal(const test::TTempDir& dir) {
  std::vector<std::string> found;
  const std::string folder = dir / "appdata/Tarvon/run-journals";
  for (const std::string& name : Names(folder))
    if (EndsWith(name, ".journal")) found.push_back(folder + "/" + name);
  return found.size() == 1 ? found[0] : "";
}

// The journal's text with edit applied to each of its lines.
void EditJournal(const std::string& journal, const std::function<std::string(const std::string&)>& edit) {
  std::string text;
  for (const std::string& line : Split(ReadFileBytes(journal), '\n'))
    if (!line.empty()) text += edit(line) + "\n";
  test::WriteTextFile(journal, text);
}

}  // namespace

// Each kind of item a run names in its journal by device and inode (a
// temporary it made, a person's file an exchange took out of its place, a
// folder emptied of its mark) goes at the sweep after the run was killed
// only while it is that very item. A new one made at its hidden name that
// took its number (ext4 gives a freed number again at once) stays, though it
// has the size and the time the old one had: its birth time tells it apart.
// A line without a birth time, as an older build wrote them on this disk,
// names an item that goes only while it bears the mark of a run that has
// ended.
TEST(RunJournal, AnItemMadeAgainAtAHiddenNameUnderTheSameNumberIsNeverSwept) {
  enum class TKind { Temporary, SetAside, Folder };
  const struct {
    const char* Case;
    TKind Kind;
    bool MadeAgain;  // removed, and another made at its name under its number
    bool OlderLine;  // the line has no birth time
    bool Marked;     // the run marked its temporary as its own
    bool Swept;
  } rows[] = {
      {"a temporary, made again", TKind::Temporary, true, false, false, false},
      {"a file set aside by an exchange, made again with its size and time", TKind::SetAside, true, false, false,
       false},
      {"a folder emptied of its mark, made again", TKind::Folder, true, false, false, false},
      {"a temporary as the run left it", TKind::Temporary, false, false, false, true},
      {"a file set aside as the run left it", TKind::SetAside, false, false, false, true},
      {"a folder as the run left it", TKind::Folder, false, false, false, true},
      {"a temporary an older build named, unmarked", TKind::Temporary, false, true, false, false},
      {"a temporary an older build named, bearing its dead run's mark", TKind::Temporary, false, true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    const std::string name = ".k.png.part-xV8fY4", path = dir / name;
    const pid_t child = test::StartChild([&] {
      const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (row.Kind == TKind::Folder) {
        if (::mkdir(path.c_str(), 0700) != 0 || !JournalRunsFolder(path)) return 2;
      } else {
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "the run's", 9) != 9) return 2;
        if (row.Marked && !MarkRunsFile(fd)) return 2;
        struct stat st {};
        timespec born{};
        if (::fstat(fd, &st) != 0 || !BirthTimeAt(fd, "", born)) return 2;
        if (row.Kind == TKind::Temporary) JournalRunsFile(fd, folder, name);
        else JournalRunsItem(folder, name, st.st_dev, st.st_ino, st.st_size, st.st_mtim, &born);
      }
      ::raise(SIGKILL);
      return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string journal = OnlyJournal(dir);
    ASSERT_FALSE(journal.empty());
    struct stat old {};
    ASSERT_EQ(::lstat(path.c_str(), &old), 0);
    if (row.OlderLine)
      EditJournal(journal, [](const std::string& line) {
        const std::size_t born = line.find(" born ");
        return born == std::string::npos ? line : line.substr(0, born);
      });
    if (row.MadeAgain) {
      // Made again until the file system gives it the old number, as ext4
      // does at once; where it will not, the line names the new one's number
      // (the rule is the same).
      struct stat made {};
      for (int attempt = 0; attempt < 1000 && made.st_ino != old.st_ino; ++attempt) {
        ASSERT_EQ(row.Kind == TKind::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str()), 0) << Reason();
        if (row.Kind == TKind::Folder) ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else test::WriteTextFile(path, "a new one");  // as long as the run's
        ASSERT_EQ(::lstat(path.c_str(), &made), 0);
      }
      if (made.st_ino != old.st_ino)
        EditJournal(journal, [&](const std::string& line) {
          const std::string number = " " + std::to_string(old.st_ino) + " ";
          const std::size_t at = line.find(number);
          return at == std::string::npos ? line
                                         : line.substr(0, at) + " " + std::to_string(made.st_ino) + " " +
                                               line.substr(at + number.size());
        });
      if (row.Kind == TKind::SetAside) {
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
    RemoveDeadRunsJournaledFiles();
    EXPECT_EQ(PathExists(path), !row.Swept);
    if (row.MadeAgain && row.Kind != TKind::Folder) {
      EXPECT_EQ(ReadFileBytes(path), "a new one");
    }
    EXPECT_TRUE(OnlyJournal(dir).empty()) << "the ended run's journal goes";
  }
}

// The same on a disk that keeps no birth times and gives a freed number to
// the next item made at once (ext4 with small inodes, as ext3): a line then
// names its item by the run's mark on it, or by the size and time it
// records, and a new file at a leftover's hidden name that took its number
// stays, empty or not. (A new file of the very size and second the line
// records cannot be told from the item there.) An empty folder the run made
// goes.
TEST(RunJournal, OnADiskWithoutBirthTimesANewFileAtALeftoversNameAndNumberStays) {
  enum class TKind { Temporary, SetAside, Folder };
  const struct {
    const char* Case;
    TKind Kind;
    bool MadeAgain;  // removed, and another made at its name under its number
    bool Swept;
  } rows[] = {
      {"a temporary bearing its run's mark, as the run left it", TKind::Temporary, false, true},
      {"a temporary, a new file made at its name", TKind::Temporary, true, false},
      {"a file set aside, as the run left it", TKind::SetAside, false, true},
      {"a file set aside, a new file of another size made at its name", TKind::SetAside, true, false},
      {"a folder emptied of its mark", TKind::Folder, false, true},
  };
  test::TTempDir dir;
  const test::TLoopDisk disk("ext4-128");
  ASSERT_TRUE(disk.Problem().empty()) << disk.Problem();
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / ("appdata-" + std::to_string(++n)));
    const std::string folderPath = disk / std::to_string(n);
    ASSERT_TRUE(ForceDirectories(folderPath));
    const std::string name = ".k.png.part-xV8fY4", path = folderPath + "/" + name;
    const pid_t child = test::StartChild([&] {
      const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (row.Kind == TKind::Folder) {
        if (::mkdir(path.c_str(), 0700) != 0 || !JournalRunsFolder(path)) return 2;
      } else {
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "the run's", 9) != 9) return 2;
        struct stat st {};
        timespec born{};
        if (::fstat(fd, &st) != 0 || BirthTimeAt(fd, "", born)) return 3;  // a disk that keeps birth times
        if (row.Kind == TKind::Temporary) {
          if (!MarkRunsFile(fd)) return 4;
          JournalRunsFile(fd, folder, name);
        } else {
          JournalRunsItem(folder, name, st.st_dev, st.st_ino, st.st_size, st.st_mtim);
        }
      }
      ::raise(SIGKILL);
      return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    struct stat old {}, made {};
    ASSERT_EQ(::lstat(path.c_str(), &old), 0);
    if (row.MadeAgain) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      test::WriteTextFile(path, "a person's new file");
      ASSERT_EQ(::lstat(path.c_str(), &made), 0);
      ASSERT_EQ(made.st_ino, old.st_ino) << "the disk gives the freed number again";
    }
    RemoveDeadRunsJournaledFiles();
    EXPECT_EQ(PathExists(path), !row.Swept);
    if (row.MadeAgain) EXPECT_EQ(ReadFileBytes(path), "a person's new file");
  }
}

namespace {

// Where a run makes its temporaries: a disk that keeps their marks, or a
// ramfs that keeps none (the run's journal names them there); with unnamed
// files, or on a file system that makes none (pretended, as that of a
// network share is).
struct TPlace {
  bool Ramfs, Unnamed;
  std::string Text() const {
    return std::string(Ramfs ? "ramfs" : "disk") + (Unnamed ? ", unnamed files" : ", no unnamed files");
  }
};
constexpr TPlace kPlaces[] = {{false, true}, {false, false}, {true, true}, {true, false}};

// The folder of a test's place, on a ramfs mounted below dir where asked.
struct TPlaceFolder {
  std::unique_ptr<test::TRamfs> Ramfs;
  std::string Path;
  TPlaceFolder(const test::TTempDir& dir, const TPlace& place) {
    if (place.Ramfs) Ramfs = std::make_unique<test::TRamfs>(dir / "ramfs");
    Path = place.Ramfs ? dir / "ramfs" : dir / "disk";
    ForceDirectories(Path);
  }
  std::string Problem() const { return Ramfs ? Ramfs->Problem : ""; }
};

// Runs make in a child process at place, killed -9 at its step-th step
// (RunStep): true when it was killed there, false when it finished first.
bool KilledAtStep(int step, const TPlace& place, const std::function<void()>& make) {
  const pid_t child = test::StartChild([&] {
    PretendUnnamedFilesRefused(!place.Unnamed);
    int steps = 0;
    SetRunStepHook([&](const char*) {
      if (++steps == step) ::raise(SIGKILL);
    });
    make();
    return 0;
  });
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return false;
}

}  // namespace

// A save killed at any step (its temporary made, named, whole, or named as
// the file) leaves the old file or the new one, and a temporary that the
// next start's sweep removes: on a disk by the mark the temporary bore from
// the instant it had a name, on a file system without marks by the run's
// journal. A person's files of the temporaries' shape of name stay, empty or
// not.
TEST(AtomicWrite, ASaveKilledAtAnyStepLeavesNoTemporaryAfterTheNextSweep) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Text());
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    const TPlaceFolder folder(dir, place);
    ASSERT_EQ(folder.Problem(), "");
    const std::string file = folder.Path + "/state.json";
    test::WriteTextFile(folder.Path + "/.state.json.Pe4son", "a person's");
    test::WriteTextFile(folder.Path + "/.state.json.Empty0", "");
    const std::vector<std::string> kept = {".state.json.Empty0", ".state.json.Pe4son", "state.json"};
    WriteFileAtomic(file, "old");
    int step = 1;
    for (; KilledAtStep(step, place, [&] { WriteFileAtomic(file, "new"); }); ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      const std::string now = test::ReadTextFile(file);
      EXPECT_TRUE(now == "old" || now == "new") << now;
      RemoveAtomicWriteLeftovers(file);
      EXPECT_EQ(Names(folder.Path), kept);
      EXPECT_EQ(test::ReadTextFile(folder.Path + "/.state.json.Pe4son"), "a person's");
      EXPECT_EQ(Names(dir / "appdata/Tarvon/run-journals"), std::vector<std::string>{});
      WriteFileAtomic(file, "old");
    }
    EXPECT_GE(step, 5) << "made, named, whole and named as the file";
    EXPECT_EQ(test::ReadTextFile(file), "new");
    EXPECT_EQ(Names(folder.Path), kept);
  }
}

// What other runs make for their own use beside a person's files (a copy's
// temporary sibling, a download's sibling, a working folder and its mark, a
// file given up at once for its descriptor alone, a mark standing on its
// own) is theirs from the instant it has a name: a run
// killed at any step leaves nothing the next sweep of its kind cannot tell
// as a dead run's and remove, on a disk or a file system without marks, with
// unnamed files or without; a person's items of the same shape of name stay.
TEST(RunsTemporary, WhatARunKilledAtAnyStepMadeGoesAtTheNextSweep) {
  struct TMaker {
    const char* What;
    std::function<void(const std::string& folder)> Make, Sweep;
    std::string Result;   // what the run makes for good ("" nothing), there or not
    std::string Persons;  // a person's item of the shape of what the run makes for its own use
  };
  // Past 1 MiB, and over a file: a copy by way of a temporary sibling.
  const std::string big((1 << 20) + 10, 'b');
  std::string source;
  const TMaker makers[] = {
      {"a copy over a file",
       [&](const std::string& folder) { SafeCopyFile(source, folder + "/copy.bin", true); },
       [&](const std::string& folder) { RemoveInterruptedCopies(source, folder + "/copy.bin", Later()); },
       "copy.bin",
       ".copy.bin.part-Pe4son"},
      {"a download",
       [](const std::string& folder) {
         TPartFile part(folder + "/download.bin");
         AppendToFile(part.Path(), "new");
         part.Commit();
       },
       // A commit over nothing records the name it takes, as every start settles.
       [](const std::string&) {
         RestoreDeadRunsAsides();
         RemoveDeadRunsJournaledFiles();
       },
       "download.bin",
       ".tarvon-part-Pe4son"},
      {"a working folder",
       [](const std::string& folder) { TMarkedWorkFolder work(folder, ".tarvon-work-", "owner"); },
       [](const std::string& folder) {
         RemoveDeadRunsJournaledFiles();
         RemoveDeadRunsWorkFolders(folder, ".tarvon-work-", "owner", Later());
       },
       "",
       ".tarvon-work-Pe4son/owner"},
      {"a file without a name",
       [](const std::string& folder) { ::close(OpenUnnamedTempFile(folder)); },
       [](const std::string&) { RemoveDeadRunsJournaledFiles(); },
       "",
       "tarvon-unnamed-Pe4son"},
      {"a mark on its own",
       [](const std::string& folder) { CreateRunMarkFile(folder, "marks-"); },
       // As the records of replacements sweep theirs: a dead run's mark goes.
       [](const std::string& folder) {
         RemoveDeadRunsJournaledFiles();
         const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         for (const std::string& name : Names(folder))
           if (name.rfind("marks-", 0) == 0 && IsDeadRunsMark(held, name)) ::unlinkat(held, name.c_str(), 0);
         ::close(held);
       },
       "",
       "marks-Pe4son"},
  };
  for (const TMaker& maker : makers) {
    for (const TPlace& place : kPlaces) {
      SCOPED_TRACE(std::string(maker.What) + ", " + place.Text());
      test::TTempDir dir;
      const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
      const TPlaceFolder folder(dir, place);
      ASSERT_EQ(folder.Problem(), "");
      source = dir / "source.bin";
      test::WriteTextFile(source, big);
      if (!maker.Result.empty()) test::WriteTextFile(folder.Path + "/" + maker.Result, "old");
      // Empty: what a kill just after a run made its file by name leaves.
      test::WriteTextFile(folder.Path + "/" + maker.Persons, "");
      const std::vector<std::string> kept = {maker.Persons.substr(0, maker.Persons.find('/'))};
      const auto left = [&] {
        std::vector<std::string> names = Names(folder.Path);
        names.erase(std::remove(names.begin(), names.end(), maker.Result), names.end());
        return names;
      };
      int step = 1;
      for (; KilledAtStep(step, place, [&] { maker.Make(folder.Path); }); ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        maker.Sweep(folder.Path);
        EXPECT_EQ(left(), kept);
        EXPECT_EQ(Names(dir / "appdata/Tarvon/run-journals"), std::vector<std::string>{});
      }
      EXPECT_GE(step, 2) << "no step was reached";
      maker.Sweep(folder.Path);
      EXPECT_EQ(left(), kept);
    }
  }
}
