#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvon::test {

// One server program that a test program starts on 127.0.0.1 and stops by its
// process id. The program announces that it answers by creating readyFile
// (whole, by a rename); what it writes there is the starter's business.
class TLoopbackServerProcess {
public:
  TLoopbackServerProcess() = default;
  ~TLoopbackServerProcess() { Stop(); }
  TLoopbackServerProcess(const TLoopbackServerProcess&) = delete;
  TLoopbackServerProcess& operator=(const TLoopbackServerProcess&) = delete;

  // Starts the program detached and waits until readyFile exists. Throws
  // std::runtime_error naming the server, with the end of logFile, when the
  // program exits first or is not ready within the ceiling of a hung program
  // (Waits.h); nothing is left running then. Call once.
  void Start(const std::string& title, const std::string& program, const std::vector<std::string>& arguments,
             const std::string& readyFile, const std::string& logFile);
  // Sends SIGTERM to the pid and waits for it to be gone (SIGKILL after ten
  // seconds). May be called twice.
  void Stop();
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
};

// Starts one of our own Python test servers (servers/<script>, which import
// servers/loopback.py) with Debian's python3 and waits until it answers. Its
// configuration goes to folder/config.json, 0600 as it may hold passwords:
// config plus "ready_file" (folder/ready), "log_file" (folder/server.log) and
// "owner_pid" (this process: the server leaves within a second of it, even
// when it crashes). No bytecode is written beside the scripts. Returns the
// text of the ready file (the server's port or ports). Throws as Start does.
std::string StartPythonTestServer(TLoopbackServerProcess& process, const std::string& title, const std::string& script,
                                  nlohmann::json config, const std::string& folder);

// One of our Python HTTPS services (servers/<script>), started by
// StartPythonTestServer with {"folder": Folder()}. The folder is its own
// under /tmp, not under $TMPDIR: tests point that at folders of their own,
// which are gone long before a service shared by the program is. It holds a
// self-signed certificate for 127.0.0.1, which CURL_CA_BUNDLE of this
// process (and so of the curl runs it starts) names from then on. The
// destructor stops the service and removes the folder.
class TPythonHttpsService {
public:
  // namePart names the folder ("/tmp/tarvon-<namePart>-XXXXXX").
  TPythonHttpsService(const std::string& title, const std::string& script, const std::string& namePart);
  ~TPythonHttpsService();
  TPythonHttpsService(const TPythonHttpsService&) = delete;
  TPythonHttpsService& operator=(const TPythonHttpsService&) = delete;
  const std::string& Folder() const { return FFolder; }
  // What the service wrote to its ready file.
  const std::string& ReadyText() const { return FReadyText; }
  std::string CertificateFile() const { return FFolder + "/cert.pem"; }

private:
  std::string FFolder;
  TLoopbackServerProcess FProcess;
  std::string FReadyText;
};

// One POST of body (JSON) to path on 127.0.0.1:port over plain HTTP/1.0, sent
// from this process: for a test's own calls that steer its loopback
// service, so each costs no curl run and no TLS handshake. The answer's
// status and body; throws std::runtime_error when the service does not
// answer within 30 seconds of silence or closes without an answer.
struct TLoopbackAnswer {
  int Status = 0;
  std::string Body;
};
TLoopbackAnswer PostToLoopback(int port, const std::string& path, const std::string& body);

// The value of the header name in any letter case; "" when absent.
std::string HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name);

// A port number that nothing listens on and no connection uses at this
// moment, chosen at random outside the range the system hands to outgoing
// connections (ip_local_port_range), so that only a program that binds it
// can take it before its user does. For servers that cannot pick their own,
// and ports a test names in settings long before anything binds them.
int FreeLoopbackPort();

// Runs attempt, which takes its ports from freePort (FreeLoopbackPort) and
// says whether it succeeded, and runs it again with new ports when it failed
// while one of them now answers for another program: a port chosen free is
// free only until someone else binds it, and the program that was to bind
// it (ssh for a tunnel) then fails through no fault of its own. At most
// attempts runs; the last one's outcome.
bool RetryWhileAPortIsTaken(const std::function<bool(const std::function<int()>& freePort)>& attempt,
                            int attempts = 5);

// The last lines of a log file, for the message of a server that failed.
std::string LogTail(const std::string& logFile);

// Writes folder/cert.pem and folder/key.pem: a self-signed certificate for
// the address 127.0.0.1, valid for two days. Throws EError when openssl is
// missing or fails.
void MakeLoopbackCertificate(const std::string& folder);

}  // namespace tarvon::test
