#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "LoopbackServer.h"
#include "TestSupport.h"

namespace tarvon::test {

// An S3-compatible store on 127.0.0.1 for tests: s3rver (installed into the
// build tree by scripts/test-servers.sh) behind our proxy that checks every
// request's Signature Version 4 with botocore and answers 403
// "SignatureDoesNotMatch" to a wrong one. Buckets are addressed path-style.
//
// Start it once per test program (a GoogleTest environment or a suite's
// SetUpTestSuite): the constructor blocks until both servers answer and
// throws std::runtime_error with the reason and the server log when they
// cannot start; the test must then fail, not skip. The destructor stops the
// servers by pid and removes their data folder.
//
// A GET of a key containing "cut-mid-transfer" is answered with its full
// Content-Length but only half of the body, then the connection closes. A
// GET of a key containing "held-mid-transfer" is answered with half of the
// body at once and the rest once ReleaseHeldTransfer is called (at the latest
// after the ceiling of a hung program, Waits.h), so a test can act while the
// transfer runs. A PUT of a key containing "held-put" reaches the store only
// once ReleaseHeldTransfer is called, so a test can act while an upload runs.
// Conditional writes, which s3rver ignores, are honoured as a real store
// honours them: an upload or copy with If-None-Match: *, an upload or delete
// with If-Match, a copy with x-amz-copy-source-if-match.
// Listings show every "__dotdot__" in a key as "..", a name s3rver cannot
// store but a real store can. Like a real store, a request whose signature
// does not cover an x-amz-content-sha256 header is refused.
class TS3TestServer {
public:
  // One request as the proxy saw it: method, decoded path ("/bucket/key"),
  // the status it answered and the x-amz-content-sha256 header ("" when absent).
  struct TRequest {
    std::string Method;
    std::string Path;
    int Status = 0;
    std::string PayloadHash;
  };

  // pageSize > 0 answers listings in pages of that many keys.
  explicit TS3TestServer(const std::vector<std::string>& buckets, int pageSize = 0);
  ~TS3TestServer();
  TS3TestServer(const TS3TestServer&) = delete;
  TS3TestServer& operator=(const TS3TestServer&) = delete;

  // "http://127.0.0.1:<port>", the proxy.
  const std::string& Endpoint() const { return FEndpoint; }
  const std::string& AccessKey() const { return FAccessKey; }
  const std::string& SecretKey() const { return FSecretKey; }
  const std::string& Region() const { return FRegion; }
  pid_t Pid() const { return FProcess.Pid(); }
  // The next count requests of method whose decoded path contains pathPart
  // are answered with status (signatures still checked). Replaces earlier rules.
  void InjectFailures(const std::string& method, const std::string& pathPart, int status, int count);
  struct TFault {
    std::string Method;
    std::string PathPart;
    int Status = 500;
    int Count = 0;
  };
  // Several such rules at once; replaces earlier rules.
  void InjectFailures(const std::vector<TFault>& faults);
  // From now on every listing of prefix (the whole prefix after the bucket)
  // also shows keys, as a store that matches prefixes in any letter case
  // shows a prefix's case twins. Replaces earlier forged listings.
  void ForgeListing(const std::string& prefix, const std::vector<std::string>& keys);
  // The keys of a bucket that begin with prefix, sorted (a signed listing
  // through the proxy, made with curl; logged like any other request).
  std::vector<std::string> ListKeys(const std::string& bucket, const std::string& prefix = "") const;
  // Lets the held transfer under way (or the next one) send its rest, or the
  // held upload reach the store.
  void ReleaseHeldTransfer() const;
  // Stores an object as a client would (signed PUT through the proxy).
  void PutObject(const std::string& bucket, const std::string& key, const std::string& data) const;
  // Every request answered so far, oldest first.
  std::vector<TRequest> Requests() const;
  // The end of the servers' log, for the message of a failing test.
  std::string Log() const { return LogTail(FFolder / "server.log"); }

private:
  TTempDir FFolder;
  TLoopbackServerProcess FProcess;
  std::string FEndpoint;
  std::string FAccessKey = "TARVONTESTKEY";
  std::string FSecretKey;
  std::string FRegion = "us-test-1";
};

// The S3 test server of one test program: started before its first case and
// stopped after its last. While it runs, the private temporary folder (curl's
// header files, downloads) is one of this run's own, and a failing case
// prints the end of the server's log. A server that cannot start throws from
// SetUp, which fails the program, and so does every case that asks for it.
// Add one with AddS3TestEnvironment, or derive to configure the program's
// clients once the server runs.
class TS3TestEnvironment : public ::testing::Environment {
public:
  explicit TS3TestEnvironment(std::vector<std::string> buckets, int pageSize = 0);
  void SetUp() override;
  void TearDown() override;
  bool Running() const { return FServer != nullptr; }
  // The running server; throws std::runtime_error when it is not running.
  TS3TestServer& Server() const;

private:
  std::vector<std::string> FBuckets;
  int FPageSize;
  std::unique_ptr<TTempDir> FHome;
  std::unique_ptr<TScopedEnvironment> FEnvironment;
  std::unique_ptr<TS3TestServer> FServer;
};

// Registers environment with GoogleTest (which owns it from now on) and
// returns it; call before RUN_ALL_TESTS, at most once per program.
TS3TestEnvironment* AddS3TestEnvironment(TS3TestEnvironment* environment);

}  // namespace tarvon::test
