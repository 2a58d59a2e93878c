#include "HttpTestServer.h"

#include <sstream>

namespace tarvon::test {

THttpTestServer::THttpTestServer() {
  std::istringstream ports(StartPythonTestServer(FProcess, "HTTP test server", "http_test_server.py",
                                                 {{"user", FUserName}, {"password", FPassword}}, FFolder.Path()));
  int port = 0, other = 0;
  ports >> port >> other;
  FBase = "http://127.0.0.1:" + std::to_string(port);
  FOtherBase = "http://127.0.0.1:" + std::to_string(other);
}

}  // namespace tarvon::test
