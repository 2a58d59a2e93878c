/*
 * Starts the Python server in the object's own folder and turns the ports read from its ready text
 * into base addresses.
 */
#include "HttpTestServer.h"

#include <sstream>

namespace tarvon::test {

THttpTestServer::THttpTestServer() {
  std::istringstream ports(StartPythonTestServer(FProcess, "HTTP test server", "http_test_server.py",
                                                 {{"user", FUserName}, {"password", FPassword}}, FFolder.Path()));
  int port = 0, other = 0, v6 = 0;
  ports >> port >> other >> v6;
  FBase = "http://127.0.0.1:" + std::to_string(port);
  FOtherBase = "http://127.0.0.1:" + std::to_string(other);
  // A third port of 0 or none leaves FV6Base empty.
  if (v6 > 0) FV6Base = "http://[::1]:" + std::to_string(v6);
}

}  // namespace tarvon::test
