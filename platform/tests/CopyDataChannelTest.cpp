/*
 * Tests the message channel between processes over a real Unix socket, with server and sender in
 * one process. The server needs the event loop of the test's thread, so a send that expects an
 * answer runs on a second thread while the loop turns. A send gives true or false as the
 * receiver's handler answered, and nullopt when no receiver took the message. Raw socket writes
 * cover input that the sending function would not produce.
 */
#include "platform/CopyDataChannel.h"

#include "base/FileIo.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::platform;

namespace {
// Runs the event loop while fn runs on another thread, as a sender in another process would.
template <class F>
auto WhileServing(F fn) {
  auto result = std::async(std::launch::async, fn);
  QElapsedTimer timer;
  timer.start();
  // A zero wait only polls the future, so this thread keeps handling events; blocking here would
  // leave the sender without an answer.
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && timer.elapsed() < test::kHungAfterMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return result.get();
}

class CopyDataChannel : public ::testing::Test {
protected:
  void SetUp() override { TestCoreApplication(); }
  test::TTempDir FDir;
  // Declared after FDir because it takes that folder's path; it is also destroyed first, so the
  // environment is restored while the folder still exists.
  test::TScopedEnvironment FEnv{{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", FDir.Path()}}};
};
}  // namespace

TEST_F(CopyDataChannel, DeliversMessagesAndAnswers) {
  std::vector<TCopyDataMessage> received;
  TCopyDataServer server([&](const TCopyDataMessage& m) {
    received.push_back(m);
    return m.Data != "refuse";
  });
  server.Listen();
  const std::string path = server.ChannelPath();
  EXPECT_EQ(path, CopyDataChannelPath(::getpid()));
  EXPECT_EQ(ExtractFileName(path), "tarvon3-" + std::to_string(::getpid()) + ".sock");
  EXPECT_EQ(ListCopyDataChannelProcessIds(), std::vector<pid_t>{::getpid()});

  // The explicit length keeps all four bytes; without it the string would end at the embedded
  // zero, after "a".
  const std::string binary("a\0b\xff", 4);
  EXPECT_EQ(WhileServing([&] { return SendCopyData(path, {0x54465352, "/tmp/x.json"}); }), std::optional<bool>(true));
  EXPECT_EQ(WhileServing([&] { return SendCopyData(path, {7, "refuse"}); }), std::optional<bool>(false));
  EXPECT_EQ(WhileServing([&] { return SendCopyData(path, {1, binary}); }), std::optional<bool>(true));
  EXPECT_EQ(WhileServing([&] { return SendCopyData(path, {2, ""}); }), std::optional<bool>(true));
  // Stops the test on a wrong count, since the indexes below would otherwise run past the end.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].Tag, 0x54465352u);
  EXPECT_EQ(received[0].Data, "/tmp/x.json");
  EXPECT_EQ(received[2].Data, binary);
  EXPECT_EQ(received[3].Data, "");

  server.Close();
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(ListCopyDataChannelProcessIds().empty());
  // Needs no event loop: with the server closed there is nobody to wait for.
  EXPECT_EQ(SendCopyData(path, {1, "x"}), std::nullopt);
  // Closing a second time must be harmless.
  server.Close();
}

TEST_F(CopyDataChannel, OversizedAndStalledSendersGetNothingThrough) {
  int calls = 0;
  // Answers true each time and counts the messages that reach the handler.
  TCopyDataServer server([&](const TCopyDataMessage&) { return ++calls > 0; });
  server.Listen();
  // A length above the limit is refused before anything is read.
  auto raw = [&](const std::string& bytes, bool waitForAnswer) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.ChannelPath().c_str());
    int answer = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      (void)!::write(fd, bytes.data(), bytes.size());
      char byte = 0;
      timeval timeout{waitForAnswer ? test::kHungAfterMs / 1000 : 0, 200000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      // The answer stays -1 when connecting fails, the server closes without a byte or the timeout
      // passes, which keeps those cases apart from a refusal byte of 0.
      if (::recv(fd, &byte, 1, 0) == 1) answer = byte;
    }
    ::close(fd);
    return answer;
  };
  EXPECT_EQ(WhileServing([&] { return raw(std::string("TFSR\x7f\xff\xff\xff", 8), true); }), 0);
  // Half a header, then silence: no answer, and the receiver keeps serving others.
  EXPECT_EQ(WhileServing([&] { return raw("TFS", false); }), -1);
  EXPECT_EQ(WhileServing([&] { return SendCopyData(server.ChannelPath(), {1, "next"}); }), std::optional<bool>(true));
  // Only "next" got through; neither raw write may reach the handler.
  EXPECT_EQ(calls, 1);
  // One byte over the limit. No loop is running here, so the nullopt has to come without the
  // server's help.
  EXPECT_EQ(SendCopyData(server.ChannelPath(), {1, std::string(kCopyDataMaxBytes + 1, 'x')}), std::nullopt);
}

TEST_F(CopyDataChannel, AStaleSocketFileIsReplaced) {
  {
    TCopyDataServer first([](const TCopyDataMessage&) { return false; });
    first.Listen();
  }
  // A socket file left by a dead process with our id: a sender gets no receiver.
  test::WriteTextFile(CopyDataChannelPath(::getpid()), "");
  EXPECT_EQ(SendCopyData(CopyDataChannelPath(::getpid()), {1, "x"}), std::nullopt);
  TCopyDataServer second([](const TCopyDataMessage&) { return true; });
  // Has to succeed although a file already stands at the socket's path; the send below proves that
  // the new socket is reachable there.
  second.Listen();
  EXPECT_EQ(WhileServing([&] { return SendCopyData(second.ChannelPath(), {1, "x"}); }), std::optional<bool>(true));
}
