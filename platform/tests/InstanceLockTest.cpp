#include "platform/InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    EXPECT_TRUE(first->KeepLockFile());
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
