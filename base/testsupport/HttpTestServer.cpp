#include "HttpTestServer.h"

#include "base/FileIo.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace tarvon::test {

THttpTestServer::THttpTestServer() {
  const std::string script = std::string(TARVON_TEST_SERVER_SCRIPTS) + "/http_test_server.py";
  const std::string ready = FFolder / "ready";
  const std::string log = FFolder / "server.log";
  const nlohmann::json config = {{"ready_file", ready}, {"log_file", log}, {"owner_pid", ::getpid()},
                                 {"user", FUserName},   {"password", FPassword}};
  const std::string configFile = FFolder / "config.json";
  WriteFileAtomic(configFile, config.dump(), 0600);
  FProcess.Start("HTTP test server", "/usr/bin/python3", {script, configFile}, ready, log);
  std::istringstream ports(ReadFileBytes(ready));
  int port = 0, other = 0;
  ports >> port >> other;
  FBase = "http://127.0.0.1:" + std::to_string(port);
  FOtherBase = "http://127.0.0.1:" + std::to_string(other);
}

}  // namespace tarvon::test
