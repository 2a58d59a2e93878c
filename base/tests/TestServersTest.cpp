#include "base/Process.h"
#include "base/testsupport/S3TestServer.h"

#include <gtest/gtest.h>
#include <memory>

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
