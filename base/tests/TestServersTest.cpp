#include "base/Process.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestServers.h"

#include <gtest/gtest.h>
#include <fstream>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::test;

namespace {

TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TS3TestEnvironment({"media"}));

// curl signs with its own Signature Version 4 code; the credentials reach it
// on standard input, never on its command line.
TProcessResult Curl(const std::string& secret, const std::string& payloadHash, const std::vector<std::string>& arguments,
                    const std::string& url) {
  TProcessOptions options;
  options.StdIn = "user = \"" + GS3->Server().AccessKey() + ":" + secret + "\"\n";
  std::vector<std::string> all = {"-s", "-K", "-", "-o", "/dev/null", "-w", "%{http_code}",
                                  "--aws-sigv4", "aws:amz:" + GS3->Server().Region() + ":s3",
                                  "-H", "x-amz-content-sha256: " + payloadHash};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back(url);
  return RunProcess("curl", all, options);
}

}  // namespace

TEST(S3TestServer, AcceptsRightSignaturesAndRefusesWrongOnes) {
  ASSERT_TRUE(GS3->Running());
  TTempDir dir;
  WriteTextFile(dir / "a.txt", "hello");
  const std::string url = GS3->Server().Endpoint() + "/media/a%20b.txt";
  const std::string helloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct TRow {
    std::string Secret, PayloadHash;
    std::vector<std::string> Arguments;
    std::string Status;
  } rows[] = {
      {GS3->Server().SecretKey(), helloHash, {"-T", dir / "a.txt"}, "200"},
      {GS3->Server().SecretKey(), emptyHash, {}, "200"},
      {GS3->Server().SecretKey() + "x", emptyHash, {}, "403"},
      {GS3->Server().SecretKey() + "x", helloHash, {"-T", dir / "a.txt"}, "403"},
      // A body that is not the one whose hash was signed.
      {GS3->Server().SecretKey(), emptyHash, {"-T", dir / "a.txt"}, "403"},
  };
  for (const TRow& row : rows) {
    TProcessResult r = Curl(row.Secret, row.PayloadHash, row.Arguments, url);
    EXPECT_EQ(r.StdOut, row.Status) << r.StdErr;
  }
}

// A port chosen free is free only until another program binds it: the server
// then starts on another port, and never takes the other program's listener
// for its own.
TEST(SshTestServer, StartsOnAnotherPortWhenItsPortWasTaken) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int taken = ntohs(address.sin_port);
  int offered = 0;
  TSshServerOptions options;
  options.ChoosePort = [&] { return ++offered == 1 ? taken : FreeLoopbackPort(); };
  {
    TSshServer server(options);
    EXPECT_EQ(offered, 2);
    EXPECT_NE(server.Port(), taken);
    // sshd itself answers on its port.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval bound {60, 0};  // a listener that never answers fails the test rather than hanging it
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    char banner[8] = {};
    EXPECT_EQ(::recv(client, banner, 7, MSG_WAITALL), 7);
    EXPECT_EQ(std::string(banner), "SSH-2.0");
    ::close(client);
  }
  ::close(listener);
}

// A port a test chooses may be bound minutes later (a tunnel's local port in
// a connection's settings); an outgoing connection must not be able to take
// it meanwhile, so it lies outside the range connections take their ends from.
TEST(FreeLoopbackPort, IsNeverOneAnOutgoingConnectionCouldTake) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  ASSERT_TRUE(range >> low >> high);
  if (low <= 10000 && high >= 65535) GTEST_SKIP() << "outgoing connections may take any port here";
  for (int i = 0; i < 50; ++i) {
    const int port = FreeLoopbackPort();
    EXPECT_TRUE(port < low || port > high) << port << " lies in " << low << "-" << high;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
    ::close(fd);
  }
}
