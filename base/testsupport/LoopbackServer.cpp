/*
 * Runs test servers as detached processes and supplies what they need: certificates, free ports
 * and a small HTTP client. TPythonHttpsService makes a folder and a certificate, then calls
 * StartPythonTestServer, which writes the configuration and hands over to
 * TLoopbackServerProcess::Start. That polls for the ready file, whose text travels back to the
 * caller. FPid is the process's only handle: it is positive from the launch until Stop() clears
 * it.
 */
#include "LoopbackServer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/SshTunnel.h"
#include "base/Strings.h"
#include "Waits.h"
#include <algorithm>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarvon::test {

namespace {

// Detached children are reaped by whoever adopted them; until then a dead one
// is a zombie that kill(pid, 0) still finds.
bool ProcessAlive(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the pid exists.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The stat line reads like "123 (name) S 1". The name may itself hold spaces or brackets, so the
  // state is found two characters after the last ')'. A line that cannot be read counts as alive.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Polls every 20 ms; false when the process is still there after limit.
bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (ProcessAlive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

std::string LogTail(const std::string& logFile) {
  std::string text;
  try {
    text = ReadFileBytes(logFile);
  } catch (...) {
    return "(no log)";
  }
  // Keeps the last 2000 bytes, so the text may begin in the middle of a line: of 5000 bytes, those
  // from 3000 on.
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

void TLoopbackServerProcess::Start(const std::string& title, const std::string& program,
                                   const std::vector<std::string>& arguments, const std::string& readyFile,
                                   const std::string& logFile) {
  if (FPid > 0) throw std::logic_error(title + " was started twice");
  FPid = StartDetachedProcess(program, arguments);
  const auto end = HungDeadline();
  // A ready file left from an earlier run would end this wait at once, so readyFile must not exist
  // before the start.
  while (!FileExists(readyFile)) {
    std::string reason;
    if (!ProcessAlive(FPid)) reason = "it exited";
    else if (std::chrono::steady_clock::now() > end)
      reason = "it was not ready within " + std::to_string(kHungAfter.count() / 1000) + " s";
    if (!reason.empty()) {
      // Stopped before the log is read, so the message also has what the server wrote on its way
      // out.
      Stop();
      throw std::runtime_error(title + " could not start: " + reason + "\n" + LogTail(logFile));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string StartPythonTestServer(TLoopbackServerProcess& process, const std::string& title, const std::string& script,
                                  nlohmann::json config, const std::string& folder) {
  const std::string python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0)
    throw std::runtime_error(title + " could not start: Debian's python3 is missing (" + python + ")");
  const std::string ready = folder + "/ready";
  const std::string log = folder + "/server.log";
  // config is a copy, so these keys do not reach the caller's object; they replace any of the same
  // name.
  config["ready_file"] = ready;
  config["log_file"] = log;
  config["owner_pid"] = ::getpid();
  WriteFileAtomic(folder + "/config.json", config.dump(), 0600);
  process.Start(title, python, {"-B", std::string(TARVON_TEST_SERVER_SCRIPTS) + "/" + script, folder + "/config.json"},
                ready, log);
  return ReadFileBytes(ready);
}

TPythonHttpsService::TPythonHttpsService(const std::string& title, const std::string& script,
                                         const std::string& namePart) {
  std::string folder = "/tmp/tarvon-" + namePart + "-XXXXXX";
  if (!::mkdtemp(folder.data())) throw EError(title + " could not start: no folder of its own in /tmp");
  FFolder = folder;
  try {
    // Must come before the start: the service is told only the folder and finds its certificate
    // there.
    MakeLoopbackCertificate(FFolder);
    FReadyText = StartPythonTestServer(FProcess, title, script, {{"folder", FFolder}}, FFolder);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder has to be removed here.
    SafeRemoveTree(FFolder);
    throw;
  }
  ::setenv("CURL_CA_BUNDLE", CertificateFile().c_str(), 1);
}

TPythonHttpsService::~TPythonHttpsService() {
  // Stopped first, so that the service no longer uses the folder while it is being removed.
  FProcess.Stop();
  try {
    SafeRemoveTree(FFolder);
  } catch (...) {
  }
}

std::string HeaderValue(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  // The first match wins when a header is repeated.
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

void TLoopbackServerProcess::Stop() {
  // Also keeps kill() from a pid of -1 or 0, which would signal many processes instead of one.
  if (FPid <= 0) return;
  const pid_t pid = FPid;
  // Cleared before the waits, so a second call, such as the destructor's, does nothing.
  FPid = -1;
  ::kill(pid, SIGTERM);
  if (!WaitGone(pid, std::chrono::seconds(10))) {
    ::kill(pid, SIGKILL);
    WaitGone(pid, std::chrono::seconds(5));
  }
}

TLoopbackAnswer PostToLoopback(int port, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  // Closes the socket on every way out, the throws below included.
  const struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closer{fd};
  // The limit holds for a single send or receive, not for the whole exchange: a slow answer may
  // take longer as long as bytes keep coming.
  const timeval silence{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &silence, sizeof silence);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port) + path;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("nothing answers at " + where);
  const std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    // send() may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the service into an error here instead of a SIGPIPE that would end the test
    // program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the request to " + where + " could not be sent");
    sent += static_cast<std::size_t>(n);
  }
  // HTTP/1.0: the answer ends where the service closes the connection.
  std::string answer;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) throw std::runtime_error(where + " stopped answering");
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t head = answer.find("\r\n\r\n");
  const std::size_t code = answer.find(' ');
  // The status follows the first space, which must lie before the blank line that ends the
  // headers. In "HTTP/1.0 200 OK" the space is at 8 and atoi reads 200 from 9 on.
  if (head == std::string::npos || code == std::string::npos || code > head)
    throw std::runtime_error(where + " closed without an answer");
  return {std::atoi(answer.c_str() + code + 1), answer.substr(head + 4)};
}

namespace {

// The ports the system hands to outgoing connections ("32768 60999" unless set).
std::pair<int, int> OutgoingPortRange() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  // An unreadable or senseless range falls back to the usual one.
  if (!(in >> low >> high) || low < 1 || high < low || high > 65535) return {32768, 60999};
  return {low, high};
}

// Binds a socket to 127.0.0.1:port, without SO_REUSEADDR, and closes it:
// the port it got (the kernel's choice for 0), or 0 when the port was had
// (something listens there or a connection uses it as its own end).
int BindLoopbackPort(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname() tells which port the kernel chose when 0 was asked for.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

}  // namespace

int FreeLoopbackPort() {
  // A port from the kernel's own choice for bind(0) lies in the range that
  // outgoing connections take their ends from, so any connection another
  // test opens meanwhile may take it (an ssh tunnel's local port, bound
  // minutes after it was chosen, met "Address already in use" so). Ports
  // outside that range are only ever taken by a program that binds them.
  const auto [low, high] = OutgoingPortRange();
  // With the range 32768 to 60999 the spans are 10000-32767 (22768 ports) and 61000-65535 (4536),
  // so width is 27304.
  std::vector<std::pair<int, int>> spans;
  if (low > 10000) spans.emplace_back(10000, low - 1);
  if (high < 65535) spans.emplace_back(high + 1, 65535);
  int width = 0;
  for (const auto& [first, last] : spans) width += last - first + 1;
  static std::mutex mutex;
  static std::mt19937 pick{std::random_device{}()};
  // Guards the shared generator when several threads ask for ports.
  const std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0; width > 0 && attempt < 1000; ++attempt) {
    // One draw covers both spans as if they were joined: offset 23000 is past the first, so 22768
    // is taken off and 232 is left, which gives port 61232.
    int offset = std::uniform_int_distribution<int>(0, width - 1)(pick);
    for (const auto& [first, last] : spans) {
      if (offset <= last - first) {
        if (BindLoopbackPort(first + offset)) return first + offset;
        // The port is taken: leave the spans and draw again.
        break;
      }
      offset -= last - first + 1;
    }
  }
  // A system whose outgoing connections may take any port leaves only the
  // kernel's own choice.
  if (const int any = BindLoopbackPort(0)) return any;
  throw std::runtime_error("no free loopback port");
}

bool RetryWhileAPortIsTaken(const std::function<bool(const std::function<int()>& freePort)>& attempt,
                            int attempts) {
  for (int run = 1;; ++run) {
    std::vector<int> ports;
    const bool succeeded = attempt([&ports] {
      ports.push_back(FreeLoopbackPort());
      return ports.back();
    });
    // A failure is final when no port of this run accepts connections, and so also when attempt
    // asked for none. The first run takes place whatever attempts is.
    if (succeeded || run >= attempts || std::none_of(ports.begin(), ports.end(), LoopbackPortAccepts)) return succeeded;
  }
}

void MakeLoopbackCertificate(const std::string& folder) {
  const std::string openssl = FindExecutableOnPath("openssl");
  if (openssl.empty()) throw EError("A loopback test certificate needs openssl on PATH.");
  TProcessOptions quiet;
  // openssl's complaints then arrive in StdOut, which the error below quotes.
  quiet.MergeStdErr = true;
  // -nodes leaves the key without a passphrase, so a service can load it unattended. The address
  // is also given as subjectAltName, where clients look for the name they check.
  const TProcessResult cert = RunProcess(
      openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder + "/key.pem",
                "-out", folder + "/cert.pem"},
      quiet);
  if (cert.ExitCode != 0) throw EError("openssl could not make the test certificate: " + cert.StdOut);
}

}  // namespace tarvon::test
