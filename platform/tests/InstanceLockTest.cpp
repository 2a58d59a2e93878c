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
