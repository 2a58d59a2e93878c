#pragma once
#include <string>

#include "LoopbackServer.h"
#include "TestSupport.h"

namespace tarvon::test {

// A plain HTTP server on 127.0.0.1 for download tests, with a second
// listener as another origin and a third on [::1] (see servers/http_test_server.py for the
// routes: files of a given size, a route behind Basic sign-in, a
// Content-Disposition echo, redirects, an Authorization echo, a body cut
// short, a large body). Start it once per test program; the constructor
// throws std::runtime_error when it cannot start, and the test must then
// fail. The destructor stops it by pid.
class THttpTestServer {
public:
  THttpTestServer();
  ~THttpTestServer() { FProcess.Stop(); }
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  // "http://127.0.0.1:<port>" + path, on the first or the second listener.
  std::string Url(const std::string& path) const { return FBase + path; }
  std::string OtherUrl(const std::string& path) const { return FOtherBase + path; }
  // "http://[::1]:<port>" + path, on a third listener; "" where the system
  // has no IPv6 loopback (a test that needs it then fails).
  std::string V6Url(const std::string& path) const { return FV6Base.empty() ? "" : FV6Base + path; }
  const std::string& UserName() const { return FUserName; }
  const std::string& Password() const { return FPassword; }
  std::string Log() const { return LogTail(FFolder / "server.log"); }

private:
  TTempDir FFolder;
  TLoopbackServerProcess FProcess;
  std::string FBase, FOtherBase, FV6Base;
  std::string FUserName = "reader";
  std::string FPassword = "p\xC3\xA4ss word";
};

}  // namespace tarvon::test
