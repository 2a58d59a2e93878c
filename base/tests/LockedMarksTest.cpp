#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/PartFile.h"
#include "base/RunLocks.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvon;

// A folder two machines share (a network home) holds what runs on both make.
// A mark names a process of its own boot only; what tells a live run on the
// other machine is the lock it holds on its item, or on the item's mark.
namespace {

// The boot of a machine that is not this one.
constexpr const char* kOtherBoot = "0f0f0f0f-1111-4222-8333-444455556666";

std::string ThisBoot() {
  std::string text = ReadFileBytes("/proc/sys/kernel/random/boot_id");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A run's mark as it stands on the disk.
std::string MarkText(pid_t pid, const std::string& boot) {
  return "Made by process " + std::to_string(pid) + " of boot " + boot + "; it goes once that process has ended.\n";
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

timespec AMomentLater() {
  ::usleep(20000);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// What a child run does once it has made its item and told the test where.
enum class TThen { HoldOn, End, Die };

struct TMade {
  pid_t Pid;
  test::TStartedChild Child;  // while it holds on
  std::string Path;
};

// Runs make (which returns the path of what it made) in a child of this
// process. The child holds on until killed, ends at once (its locks let go
// as any ending lets them go, its item left), or kills itself.
TMade MakeInChild(const std::function<std::string()>& make, TThen then) {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = test::StartChild([&] {
    ::close(pipe[0]);
    const std::string said = make() + "\n";
    if (::write(pipe[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(71);
    if (then == TThen::End) ::_exit(0);
    if (then == TThen::Die) ::raise(SIGKILL);
    for (;;) ::pause();
    return 0;
  });
  ::close(pipe[1]);
  std::string path;
  char c = 0;
  while (::read(pipe[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(pipe[0]);
  if (then == TThen::HoldOn) return {pid, test::TStartedChild(pid), path};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {pid, test::TStartedChild(-1), path};
}

void Rewrite(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// How each kind of item carries its mark, is made by a run, has its mark
// put in another boot's words, and is swept.
struct TKind {
  const char* Name;
  std::function<std::string(const test::TTempDir&)> Make;
  // Gives the item of the run pid a mark of boot naming process named.
  std::function<void(const test::TTempDir&, const std::string& item, pid_t pid, const std::string& boot, pid_t named)>
      Remark;
  std::function<void(const test::TTempDir&)> Sweep;
};

std::string JournalOf(const test::TTempDir& dir, pid_t pid, const std::string& boot) {
  return dir / ("appdata/Tarvon/run-journals/" + std::to_string(pid) + "-" + boot + ".journal");
}

const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = {
      {"a working folder's mark",
       [](const test::TTempDir& dir) { return TMarkedWorkFolder(dir.Path(), ".tarvon-work-", "owner").Release(); },
       [](const test::TTempDir&, const std::string& item, pid_t, const std::string& boot, pid_t named) {
         Rewrite(item + "/owner", MarkText(named, boot));
       },
       [](const test::TTempDir& dir) { RemoveDeadRunsWorkFolders(dir.Path(), ".tarvon-work-", "owner", AMomentLater()); }},
      {"a copy's staged file, closed and waiting for its name",
       [](const test::TTempDir& dir) {
         // Past 1 MiB: a smaller file's copy has no name until it is whole.
         test::WriteTextFile(dir / "large.bin", std::string((1 << 20) + 1, 'x'));
         staged::TStagedCopy* copy = new staged::TStagedCopy(staged::StageCopy(dir / "large.bin", dir / "copy.txt", false, false));
         staged::CloseStaged(*copy, true);
         return copy->Temporary;
       },
       [](const test::TTempDir&, const std::string& item, pid_t, const std::string& boot, pid_t named) {
         const std::string text = MarkText(named, boot);
         ASSERT_EQ(::setxattr(item.c_str(), "user.tarvon.run", text.data(), text.size(), 0), 0);
       },
       [](const test::TTempDir& dir) { RemoveInterruptedCopies(dir / "large.bin", dir / "copy.txt", AMomentLater(), false); }},
      {"a download's part file, named in its run's journal",
       [](const test::TTempDir& dir) {
         TPartFile* part = new TPartFile(dir / "download.bin");
         AppendToFile(part->Path(), "half a download");
         return part->Path();
       },
       [](const test::TTempDir& dir, const std::string&, pid_t pid, const std::string& boot, pid_t named) {
         ASSERT_EQ(::rename(JournalOf(dir, pid, ThisBoot()).c_str(), JournalOf(dir, named, boot).c_str()), 0);
       },
       [](const test::TTempDir&) { RemoveDeadRunsJournaledFiles(); }},
  };
  return kinds;
}

}  // namespace

// Beside the item of a run still going on another machine (its mark names
// another boot, its lock is held) lie the item of a run that ended there
// (another boot, no lock; its mark names a process id that lives here) and
// the item of a run killed here. The sweep takes the two leftovers and
// leaves the live run's item; once that run is killed (-9), its lock is
// free and the next sweep takes its item too.
TEST(LockedMarks, ASweepLeavesWhatALiveRunOnAnotherMachineHoldsAndTakesItOnceThatRunIsKilled) {
  for (const TKind& kind : Kinds()) {
    SCOPED_TRACE(kind.Name);
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    test::WriteTextFile(dir / "source.txt", "the bytes of the copy");
    const auto make = [&] { return kind.Make(dir); };

    TMade live = MakeInChild(make, TThen::HoldOn);
    TMade ended = MakeInChild(make, TThen::End);
    TMade killed = MakeInChild(make, TThen::Die);
    ASSERT_TRUE(PathExists(live.Path) && PathExists(ended.Path) && PathExists(killed.Path));
    kind.Remark(dir, live.Path, live.Pid, kOtherBoot, live.Pid);
    // A process id of another machine may name a process that lives here.
    kind.Remark(dir, ended.Path, ended.Pid, kOtherBoot, ::getpid());

    kind.Sweep(dir);
    EXPECT_TRUE(PathExists(live.Path)) << "the live run's item was swept";
    EXPECT_FALSE(PathExists(ended.Path)) << "the ended run's item stayed";
    EXPECT_FALSE(PathExists(killed.Path)) << "the killed run's item stayed";

    ASSERT_TRUE(live.Child.Kill());
    kind.Sweep(dir);
    EXPECT_FALSE(PathExists(live.Path)) << "the item of the run killed since stayed";
  }
}

// A mark's lock is kept past the descriptor that wrote it, for as long as
// the mark is there: it goes when this run removes the mark (by a tree's
// removal, or noticed removed when the next lock is kept), never before.
TEST(LockedMarks, AKeptLockLastsUntilItsMarkIsRemoved) {
  test::TTempDir dir;
  const auto keep = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_TRUE(TakeRunsLock(fd));
    EXPECT_TRUE(KeepRunsLock(fd));
    ::close(fd);
  };
  // Watched through descriptors of their own, opened before anything goes.
  const auto watch = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
  ASSERT_TRUE(ForceDirectories(dir / "work/deeper"));
  keep(dir / "work/deeper/mark");
  keep(dir / "removed");
  const int deep = watch(dir / "work/deeper/mark"), removed = watch(dir / "removed");
  EXPECT_EQ(ProbeRunsLock(deep), TRunsLock::Held);
  EXPECT_EQ(ProbeRunsLockAt(dir / "removed"), TRunsLock::Held);
  // A sweep's lock is refused while a run holds the mark.
  EXPECT_EQ(TakeSweepersLock(removed), TRunsLock::Held);

  ASSERT_EQ(::unlink((dir / "removed").c_str()), 0);
  EXPECT_EQ(ProbeRunsLock(removed), TRunsLock::Held);
  keep(dir / "next");
  EXPECT_EQ(ProbeRunsLock(removed), TRunsLock::Free);
  EXPECT_EQ(ProbeRunsLockAt(dir / "next"), TRunsLock::Held);

  SafeRemoveTree(dir / "work");
  EXPECT_EQ(ProbeRunsLock(deep), TRunsLock::Free);
  EXPECT_EQ(ProbeRunsLockAt(dir / "next"), TRunsLock::Held);
  LetGoOfRunsLocksBelow(dir.Path());
  EXPECT_EQ(ProbeRunsLockAt(dir / "next"), TRunsLock::Free);
  // Nothing holds it now: a sweep may take it.
  const int next = watch(dir / "next");
  EXPECT_EQ(TakeSweepersLock(next), TRunsLock::Free);
  for (const int fd : {deep, removed, next}) ::close(fd);
}

// A long run's journal is written anew once most of its lines are struck;
// the new file is locked before it takes the journal's name, so a sweep never
// finds the journal of a run still going free.
TEST(LockedMarks, ARunsJournalStaysLockedWhenItIsWrittenAnew) {
  test::TTempDir dir;
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  test::WriteTextFile(dir / "kept.part", "the run's");
  TMade run = MakeInChild(
      [&] {
        const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int fd = ::open((dir / "kept.part").c_str(), O_RDONLY | O_CLOEXEC);
        JournalRunsFile(fd, folder, "kept.part");
        struct stat st {};
        ::fstat(fd, &st);
        const std::string journal = JournalOf(dir, ::getpid(), ThisBoot());
        const ino_t first = Lstat(journal).st_ino;
        for (int i = 0; i < 4100; ++i) {
          JournalRunsItem(folder, "gone-" + std::to_string(i), st.st_dev, st.st_ino + 1 + i);
          StrikeRunsItem(st.st_dev, st.st_ino + 1 + i);
        }
        return Lstat(journal).st_ino == first ? std::string("not written anew") : journal;
      },
      TThen::HoldOn);
  ASSERT_EQ(run.Path, JournalOf(dir, run.Pid, ThisBoot()));
  EXPECT_LT(Lstat(run.Path).st_size, 4000);
  EXPECT_EQ(ProbeRunsLockAt(run.Path), TRunsLock::Held);
  // Even as another machine's run: its journal and its file stay.
  const std::string foreign = JournalOf(dir, run.Pid, kOtherBoot);
  ASSERT_EQ(::rename(run.Path.c_str(), foreign.c_str()), 0);
  RemoveDeadRunsJournaledFiles();
  EXPECT_TRUE(PathExists(dir / "kept.part"));
  ASSERT_TRUE(run.Child.Kill());
  RemoveDeadRunsJournaledFiles();
  EXPECT_FALSE(PathExists(dir / "kept.part"));
  EXPECT_FALSE(PathExists(foreign));
}
