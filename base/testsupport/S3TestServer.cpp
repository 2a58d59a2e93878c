#include "S3TestServer.h"

#include "base/FileIo.h"
#include "base/Process.h"

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace tarvon::test {

namespace {

std::string RandomSecret() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 40; ++i) secret += alphabet[device() % 64];
  return secret;
}

std::string Required(const std::string& path, const std::string& what) {
  if (path.empty() || ::access(path.c_str(), R_OK) != 0)
    throw std::runtime_error("S3 test server could not start: " + what + " is missing (" + path +
                             "); run scripts/test-servers.sh");
  return path;
}

}  // namespace

TS3TestServer::TS3TestServer(const std::vector<std::string>& buckets, int pageSize) : FSecretKey(RandomSecret()) {
  const std::string python = Required("/usr/bin/python3", "Debian's python3");
  const std::string node = Required(FindExecutableOnPath("node"), "node");
  const std::string s3rver =
      Required(std::string(TARVON_TEST_SERVERS_DIR) + "/node_modules/s3rver/bin/s3rver.js", "s3rver");
  const std::string script = Required(std::string(TARVON_TEST_SERVER_SCRIPTS) + "/s3_test_server.py", "the proxy");
  const std::string ready = FFolder / "ready";
  const std::string log = FFolder / "server.log";
  ForceDirectories(FFolder / "store");
  nlohmann::json config = {{"root", FFolder / "store"},
                           {"s3rver", s3rver},
                           {"node", node},
                           {"access_key", FAccessKey},
                           {"secret_key", FSecretKey},
                           {"region", FRegion},
                           {"buckets", buckets},
                           {"ready_file", ready},
                           {"log_file", log},
                           {"owner_pid", ::getpid()},
                           {"page_size", pageSize}};
  const std::string configFile = FFolder / "config.json";
  WriteFileAtomic(configFile, config.dump(), 0600);
  FProcess.Start("S3 test server", python, {script, configFile}, ready, log);
  FEndpoint = "http://127.0.0.1:" + ReadFileBytes(ready);
}

TS3TestServer::~TS3TestServer() { FProcess.Stop(); }

}  // namespace tarvon::test
