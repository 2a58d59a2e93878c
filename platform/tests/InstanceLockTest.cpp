#include "platform/InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using namespace tarvon::platform;

TEST(InstanceLock, OneHolderAtATime) {
  test::TTempDir dir;
  const std::string folder = dir / "workspace/nested";
  auto first = TInstanceLock::TryAcquire(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->LockFilePath(), folder + "/" + kInstanceLockFileName);
  struct stat st {};
  ASSERT_EQ(::stat(first->LockFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(TInstanceLock::TryAcquire(folder));  // a second open in this process

  // Another process is refused as well.
  pid_t child = ::fork();
  if (child == 0) ::_exit(TInstanceLock::TryAcquire(folder) ? 1 : 0);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.reset();
  EXPECT_TRUE(TInstanceLock::TryAcquire(folder));
}

// The lock file is deleted or replaced while its holder lives: no one else
// (another process, another window of this one) becomes a holder, and the
// holder's next look makes the file and locks it again.
TEST(InstanceLock, ADeletedLockFileMakesNoSecondHolder) {
  test::TTempDir dir;
  auto first = TInstanceLock::TryAcquire(dir.Path());
  ASSERT_TRUE(first);
  const std::string file = first->LockFilePath();
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    if (replaced) test::WriteTextFile(file, "");
    EXPECT_FALSE(TInstanceLock::TryAcquire(dir.Path()));
    pid_t child = ::fork();
    if (child == 0) ::_exit(TInstanceLock::TryAcquire(dir.Path()) ? 1 : 0);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(first->KeepHolding());
    EXPECT_EQ(TLockFile::Probe(file), TLockFile::TProbe::Held);
  }
  first.reset();
  EXPECT_TRUE(TInstanceLock::TryAcquire(dir.Path()));
}

TEST(InstanceLock, TheSystemReleasesTheLockOfAKilledHolder) {
  test::TTempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = TInstanceLock::TryAcquire(dir.Path());
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(TInstanceLock::TryAcquire(dir.Path()));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(TInstanceLock::TryAcquire(dir.Path()));
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnError) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "file", "x");
  EXPECT_THROW(TInstanceLock::TryAcquire(dir / "file/below"), EError);
}

namespace {
// A holder of its own process, as another window is: it takes the folder,
// then answers each byte sent on ask with its holding after KeepHolding
// ('1' holds, '0' lost), and lets go when ask closes.
// The runtime folder a process is started with ("" none).
void StartedWithRuntimeFolder(const std::optional<std::string>& runtime) {
  if (!runtime) return;
  if (runtime->empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
}

struct THolderProcess {
  explicit THolderProcess(const std::string& folder, const std::optional<std::string>& runtime = std::nullopt) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(::pipe(toChild), 0);
    EXPECT_EQ(::pipe(fromChild), 0);
    Pid = ::fork();
    if (Pid == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      StartedWithRuntimeFolder(runtime);
      auto lock = TInstanceLock::TryAcquire(folder);
      char answer = lock ? '1' : '0';
      (void)!::write(fromChild[1], &answer, 1);
      char byte;
      while (::read(toChild[0], &byte, 1) == 1) {
        answer = lock && lock->KeepHolding() ? '1' : '0';
        (void)!::write(fromChild[1], &answer, 1);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    Ask = toChild[1];
    Answer = fromChild[0];
    Holds = Read();
  }
  ~THolderProcess() {
    ::close(Ask);
    ::waitpid(Pid, nullptr, 0);
    ::close(Answer);
  }
  bool Read() {
    char answer = 0;
    return ::read(Answer, &answer, 1) == 1 && answer == '1';
  }
  // One tick of the holder.
  bool Tick() {
    (void)!::write(Ask, "t", 1);
    return Read();
  }
  pid_t Pid = -1;
  int Ask = -1, Answer = -1;
  bool Holds = false;
};

bool OtherProcessTakes(const std::string& folder, const std::optional<std::string>& runtime = std::nullopt) {
  const pid_t child = ::fork();
  if (child == 0) {
    StartedWithRuntimeFolder(runtime);
    ::_exit(TInstanceLock::TryAcquire(folder) ? 1 : 0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
}  // namespace

// The folder is moved away and made anew while its holder lives (a settings
// folder put back from a backup): no other window takes the new one, before
// or after the holder's next tick, and the holder holds the new one then;
// once it ends, the new one is free.
TEST(InstanceLock, AFolderReplacedUnderItsHolderMakesNoSecondHolder) {
  test::TTempDir dir;
  const std::string folder = dir / "ws";
  std::optional<THolderProcess> holder(std::in_place, folder);
  ASSERT_TRUE(holder->Holds);
  ASSERT_EQ(::rename(folder.c_str(), (dir / "ws.old").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  test::WriteTextFile(folder + "/bookmarks.json", "{}");
  EXPECT_FALSE(OtherProcessTakes(folder)) << "before the holder's tick";
  EXPECT_FALSE(TInstanceLock::TryAcquire(folder));
  EXPECT_TRUE(holder->Tick());
  EXPECT_EQ(TLockFile::Probe(folder + "/" + kInstanceLockFileName), TLockFile::TProbe::Held);
  EXPECT_EQ(TLockFile::Probe(dir / "ws.old/" + kInstanceLockFileName), TLockFile::TProbe::Free);
  EXPECT_FALSE(OtherProcessTakes(folder)) << "after the holder's tick";
  holder.reset();
  EXPECT_TRUE(OtherProcessTakes(folder));
}

// The same when the two windows were started one with a runtime folder and
// one without (a window of the desktop's and one started by sudo or over
// ssh): the waiting one never takes the new folder from the living one.
TEST(InstanceLock, WindowsStartedWithAndWithoutARuntimeFolderMeet) {
  test::TTempDir runtime;
  for (const auto& [holding, waiting] : std::vector<std::pair<std::string, std::string>>{{runtime.Path(), ""},
                                                                                         {"", runtime.Path()}}) {
    SCOPED_TRACE("holder's runtime folder [" + holding + "], waiting one's [" + waiting + "]");
    test::TTempDir dir;
    const std::string folder = dir / "ws";
    std::optional<THolderProcess> holder(std::in_place, folder, holding);
    ASSERT_TRUE(holder->Holds);
    ASSERT_FALSE(OtherProcessTakes(folder, waiting));
    ASSERT_EQ(::rename(folder.c_str(), (dir / "ws.old").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_FALSE(OtherProcessTakes(folder, waiting)) << "before the holder's tick";
    EXPECT_TRUE(holder->Tick());
    EXPECT_FALSE(OtherProcessTakes(folder, waiting)) << "after the holder's tick";
    EXPECT_TRUE(holder->Tick());
    holder.reset();
    EXPECT_TRUE(OtherProcessTakes(folder, waiting));
  }
}

// The first window makes the workspace folder through a link on its way; a
// second names it by its real path once the folder was moved away and made
// anew: the path is one, and the second takes nothing while the first lives.
TEST(InstanceLock, AFolderMadeThroughALinkIsOnePathWithItsRealOne) {
  test::TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir / "real", 0700));
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  THolderProcess holder(dir / "link/ws");
  ASSERT_TRUE(holder.Holds);
  ASSERT_EQ(::rename((dir / "real/ws").c_str(), (dir / "real/ws.old").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "real/ws").c_str(), 0700), 0);
  EXPECT_FALSE(OtherProcessTakes(dir / "real/ws"));
}

// A holder whose folder was replaced, when another holder already has the new
// one (another user's window, which registers on the folder alone), holds it
// no more.
TEST(InstanceLock, AHolderWhoseNewFolderIsTakenHoldsItNoMore) {
  test::TTempDir dir;
  const std::string folder = dir / "ws";
  THolderProcess holder(folder);
  ASSERT_TRUE(holder.Holds);
  ASSERT_EQ(::rename(folder.c_str(), (dir / "ws.old").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // What such a holder leaves on the new folder: its lock file locked and
  // its registration on the folder.
  auto other = TLockFile::TryAcquire(folder + "/" + kInstanceLockFileName);
  ASSERT_TRUE(other);
  EXPECT_FALSE(holder.Tick());
}

// A folder, a link or a device at the lock file's name is named, and stays:
// the folder is nobody's to take until it goes. (A FIFO there is only
// locked, without waiting: it holds nothing up.)
TEST(InstanceLock, WhatStandsAtTheLockFilesNameIsNamed) {
  for (const std::string kind : {"folder", "link", "device", "fifo"}) {
    SCOPED_TRACE(kind);
    test::TTempDir dir;
    const std::string lock = dir / kInstanceLockFileName;
    if (kind == "device") {
      ASSERT_EQ(test::MakeSpecialItem(lock, "device"), lock) << "a device node needs root";
    } else {
      const int made = kind == "folder" ? ::mkdir(lock.c_str(), 0700)
                       : kind == "fifo" ? ::mkfifo(lock.c_str(), 0600)
                                        : ::symlink("elsewhere", lock.c_str());
      ASSERT_EQ(made, 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
    std::unique_ptr<TInstanceLock> holder;
    const std::string error = test::ErrorOf([&] { holder = TInstanceLock::TryAcquire(dir.Path()); });
    if (kind == "fifo") {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(holder);
    } else {
      EXPECT_EQ(error, "Cannot open the lock file " + lock + ": a " + kind + " stands in its place");
    }
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(PathExists(dir / "elsewhere"));
  }
}
