#include "base/Process.h"
#include "base/testsupport/S3TestServer.h"

#include <gtest/gtest.h>
#include <memory>

using namespace tarvon;
using namespace tarvon::test;

namespace {

std::unique_ptr<TS3TestServer> GServer;

class TS3ServerEnvironment : public ::testing::Environment {
public:
  void SetUp() override { GServer = std::make_unique<TS3TestServer>(std::vector<std::string>{"media"}); }
  void TearDown() override { GServer.reset(); }
};

const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TS3ServerEnvironment);

// curl signs with its own Signature Version 4 code; the credentials reach it
// on standard input, never on its command line.
TProcessResult Curl(const std::string& secret, const std::string& payloadHash, const std::vector<std::string>& arguments,
                    const std::string& url) {
  TProcessOptions options;
  options.StdIn = "user = \"" + GServer->AccessKey() + ":" + secret + "\"\n";
  std::vector<std::string> all = {"-s", "-K", "-", "-o", "/dev/null", "-w", "%{http_code}",
                                  "--aws-sigv4", "aws:amz:" + GServer->Region() + ":s3",
                                  "-H", "x-amz-content-sha256: " + payloadHash};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back(url);
  return RunProcess("curl", all, options);
}

}  // namespace

TEST(S3TestServer, AcceptsRightSignaturesAndRefusesWrongOnes) {
  ASSERT_TRUE(GServer);
  TTempDir dir;
  WriteTextFile(dir / "a.txt", "hello");
  const std::string url = GServer->Endpoint() + "/media/a%20b.txt";
  const std::string helloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct TRow {
    std::string Secret, PayloadHash;
    std::vector<std::string> Arguments;
    std::string Status;
  } rows[] = {
      {GServer->SecretKey(), helloHash, {"-T", dir / "a.txt"}, "200"},
      {GServer->SecretKey(), emptyHash, {}, "200"},
      {GServer->SecretKey() + "x", emptyHash, {}, "403"},
      {GServer->SecretKey() + "x", helloHash, {"-T", dir / "a.txt"}, "403"},
      // A body that is not the one whose hash was signed.
      {GServer->SecretKey(), emptyHash, {"-T", dir / "a.txt"}, "403"},
  };
  for (const TRow& row : rows) {
    TProcessResult r = Curl(row.Secret, row.PayloadHash, row.Arguments, url);
    EXPECT_EQ(r.StdOut, row.Status) << r.StdErr;
  }
}
