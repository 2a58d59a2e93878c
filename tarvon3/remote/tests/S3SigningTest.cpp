/*
 * Checks S3 request addressing and signing without contacting a server. The first test compares
 * encoded paths, queries, URLs and host names with literals written out here. The second signs a
 * table of requests, hands the same requests as JSON to a Python script in one run, and compares
 * canonical requests and Authorization values row by row. Both build their location through one
 * helper, so bucket, region and keys are the same throughout.
 */
#include "tarvon3/remote/S3Signing.h"

#include "base/Process.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// The region carries blanks on purpose: the reference is given "eu-west-2" without them, so the
// signatures agree only if signing trims it.
TS3LocationEntry Location(const std::string& endpoint, bool pathStyle) {
  TS3LocationEntry entry;
  entry.Endpoint = endpoint;
  entry.Bucket = "media";
  entry.Region = " eu-west-2 ";
  entry.AccessKey = "AKIDEXAMPLE";
  entry.SecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  entry.UsePathStyle = pathStyle;
  return entry;
}

}  // namespace

TEST(S3Signing, EncodingAndAddressing) {
  // Non-ASCII text is encoded byte by byte, a blank becomes %20 rather than +, and the slash
  // between folders stays.
  EXPECT_EQ(S3ObjectPath("a b/\xC3\xBC.txt"), "/a%20b/%C3%BC.txt");
  // The pairs go in unsorted and must come out ordered by name. Unlike in a path, a slash in a
  // value is encoded.
  EXPECT_EQ(S3CanonicalQuery({{"prefix", "photos/"}, {"list-type", "2"}, {"delimiter", "/"}, {"continuation-token", "1/x=+"}}),
            "continuation-token=1%2Fx%3D%2B&delimiter=%2F&list-type=2&prefix=photos%2F");
  // Url keeps the endpoint's port as written, while Host is the name that gets signed: https on
  // 443 drops the port, 9000 stays, and letters become lower case. An endpoint without a scheme is
  // taken as https.
  struct TRow {
    std::string Endpoint;
    bool PathStyle;
    std::string Url, Host;
  } rows[] = {
      {"http://h.test:9000", true, "http://h.test:9000/media/a.txt", "h.test:9000"},
      {"http://h.test:9000/", false, "http://media.h.test:9000/a.txt", "media.h.test:9000"},
      {"https://h.test:443", true, "https://h.test:443/media/a.txt", "h.test"},
      {"https://h.test:443", false, "https://media.h.test:443/a.txt", "media.h.test"},
      {"h.test", true, "https://h.test/media/a.txt", "h.test"},
      {"http://h.test/base/", true, "http://h.test/base/media/a.txt", "h.test"},
      // An IPv6 host is signed as the Host header names it, in brackets.
      {"http://[::1]:9000", true, "http://[::1]:9000/media/a.txt", "[::1]:9000"},
      {"https://[FD00::10]/", true, "https://[FD00::10]/media/a.txt", "[fd00::10]"},
      // An address names no host a bucket can go in front of: by path.
      {"http://127.0.0.1:9000", false, "http://127.0.0.1:9000/media/a.txt", "127.0.0.1:9000"},
      {"http://[::1]:9000/", false, "http://[::1]:9000/media/a.txt", "[::1]:9000"},
      {"https://[fe80::1%25eth0]", false, "https://[fe80::1%25eth0]/media/a.txt", "[fe80::1%25eth0]"},
      {"http://10.1.2.3.example/", false, "http://media.10.1.2.3.example/a.txt", "media.10.1.2.3.example"},
  };
  for (const TRow& row : rows) {
    const TS3LocationEntry location = Location(row.Endpoint, row.PathStyle);
    EXPECT_EQ(BuildRequestUrl(location, "/a.txt", ""), row.Url) << row.Endpoint;
    EXPECT_EQ(EndpointHost(location.Endpoint, row.PathStyle, "media"), row.Host) << row.Endpoint;
  }
  // The last second of January 2024 in UTC; one second more would give 20240201T000000Z.
  EXPECT_EQ(DateToAmz(1706745599), "20240131T235959Z");
}

// Our signatures against botocore's for a table of requests.
TEST(S3Signing, MatchesTheReferenceImplementation) {
  // Key is the plain, unencoded object name, and an empty one asks for the bucket itself.
  // SignedHeaders is in sorted order, which puts x-amz-copy-source between the content hash and
  // the date.
  struct TRow {
    std::string Endpoint;
    bool PathStyle;
    std::string Method, Key;
    THeaderList Query;
    std::string Body;
    THeaderList Extra;
    std::string SignedHeaders;
  } rows[] = {
      {"http://127.0.0.1:9000", true, "GET", "", {{"list-type", "2"}, {"delimiter", "/"}, {"prefix", "photos/2024/"}}, "", {},
       "host;x-amz-content-sha256;x-amz-date"},
      {"http://127.0.0.1:9000", true, "PUT", "docs/report.pdf", {}, "hello world\n", {}, "host;x-amz-content-sha256;x-amz-date"},
      {"https://s3.test", false, "GET", "a b/\xC3\xBC.txt", {}, "", {}, "host;x-amz-content-sha256;x-amz-date"},
      {"http://h.test/base", true, "GET", "", {{"continuation-token", "a/b+c=="}, {"list-type", "2"}, {"prefix", "x y&z/"}}, "", {},
       "host;x-amz-content-sha256;x-amz-date"},
      {"http://127.0.0.1:9000", true, "DELETE", "~tilde_-.x", {}, "", {}, "host;x-amz-content-sha256;x-amz-date"},
      {"http://127.0.0.1:9000", false, "GET", "by/address.txt", {}, "", {}, "host;x-amz-content-sha256;x-amz-date"},
      {"http://127.0.0.1:9000", true, "PUT", "new/a.txt", {}, "", {{"x-amz-copy-source", "/media/old/a%20b.txt"}},
       "host;x-amz-content-sha256;x-amz-copy-source;x-amz-date"},
  };
  nlohmann::json requests = nlohmann::json::array();
  std::vector<TS3Signature> ours;
  for (const TRow& row : rows) {
    const TS3LocationEntry location = Location(row.Endpoint, row.PathStyle);
    const std::string path = row.Key.empty() ? "/" : S3ObjectPath(row.Key);
    const std::string query = S3CanonicalQuery(row.Query);
    const std::string payload = row.Body.empty() ? EmptySha256Hex : Sha256Hex(row.Body);
    // The time is fixed and must equal the amz_date given to the reference below, since the
    // signature depends on it.
    ours.push_back(SignS3Request(location, row.Method, path, query, payload, row.Extra, "20240131T235959Z"));
    nlohmann::json headers = nlohmann::json::object();
    // Authorization is the result under test, so the reference gets only the headers that went
    // into it.
    for (const auto& [name, value] : ours.back().Headers)
      if (name != "Authorization") headers[name] = value;
    requests.push_back({{"method", row.Method},
                        {"url", BuildRequestUrl(location, path, query)},
                        {"headers", headers},
                        {"body", row.Body},
                        {"amz_date", "20240131T235959Z"},
                        {"region", "eu-west-2"},
                        {"access_key", "AKIDEXAMPLE"},
                        {"secret_key", location.SecretKey}});
  }
  TProcessOptions options;
  options.StdIn = requests.dump();
  const TProcessResult r =
      RunProcess("/usr/bin/python3", {test::SourcePath("tarvon3/remote/tests/sigv4_reference.py")}, options);
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  const nlohmann::json answers = nlohmann::json::parse(r.StdOut);
  // The answers are matched to the rows by position alone, so a differing count must stop the test
  // before the indexing.
  ASSERT_EQ(answers.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Compared before the signature: if this differs, the request was put together differently; if
    // only the next check fails, the fault lies in the steps after it.
    EXPECT_EQ(ours[i].CanonicalRequest, answers[i]["canonical"].get<std::string>()) << "row " << i;
    // Relies on the signer appending Authorization as its last header.
    EXPECT_EQ(ours[i].Headers.back().second, answers[i]["authorization"].get<std::string>()) << "row " << i;
    // The closing comma pins the end of the list, so an extra signed header after x-amz-date would
    // not pass.
    EXPECT_NE(ours[i].Headers.back().second.find("SignedHeaders=" + rows[i].SignedHeaders + ","), std::string::npos);
  }
}
