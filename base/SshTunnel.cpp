#include "SshTunnel.h"

#include "Errors.h"
#include "FileIo.h"
#include "Process.h"
#include "ProcessSockets.h"
#include "Strings.h"
#include "TempFiles.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarvon {

namespace {

struct TRunningTunnel {
  std::string Key;
  std::vector<std::string> Arguments;
  pid_t Process = 0;
  TTempPath ErrorFile;  // ssh's error output
};

std::mutex gTunnelsMutex;
std::vector<TRunningTunnel>& Tunnels() {
  static std::vector<TRunningTunnel> tunnels;
  return tunnels;
}

// The registry's ssh is a child of this program (it ends with it), reaped here
// once it has ended.
bool ProcessRuns(pid_t pid) {
  int exitCode = 0;
  return pid > 0 && !ChildProcessEnded(pid, exitCode);
}

TRunningTunnel* FindTunnel(const std::string& key) {
  for (TRunningTunnel& tunnel : Tunnels())
    if (EqualsIgnoreCase(tunnel.Key, key)) return &tunnel;
  return nullptr;
}

}  // namespace

std::vector<std::string> SshTunnelArguments(const TSshTunnelSpec& spec) {
  std::vector<std::string> args = {"-N",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "ExitOnForwardFailure=yes",
                                   // A server that stops answering ends the
                                   // tunnel, which the next use starts again,
                                   // rather than leaving a forward to nowhere.
                                   "-o",
                                   "ConnectTimeout=15",
                                   "-o",
                                   "ServerAliveInterval=15",
                                   "-o",
                                   "ServerAliveCountMax=3",
                                   "-L",
                                   "127.0.0.1:" + std::to_string(spec.LocalPort) + ":" + spec.TargetHost + ":" +
                                       std::to_string(spec.TargetPort),
                                   "-p",
                                   std::to_string(spec.SshPort < 1 ? 22 : spec.SshPort)};
  if (!Trim(spec.PrivateKeyPath).empty()) {
    args.push_back("-i");
    args.push_back(spec.PrivateKeyPath);
  }
  // "--" keeps a user or host name that starts with "-" from being read as an option.
  args.push_back("--");
  args.push_back(spec.SshUserName + "@" + spec.SshHost);
  return args;
}

namespace {

bool HasBlankOrControl(const std::string& text) {
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f) return true;
  return false;
}

// The last lines ssh wrote, enough to say why it ended.
std::string SshMessage(const std::string& errorFile) {
  std::string text;
  try {
    text = Trim(ReadFileBytes(errorFile));
  } catch (const EError&) {
  }
  if (text.size() > 600) text = text.substr(text.size() - 600);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Long enough for ssh's own connect time-out (ConnectTimeout) and a login
// on a busy machine: a tunnel that is merely slow is waited for.
constexpr int kForwardWaitMs = 30000;

// Waits until ssh, the child pid, listens on the local port. Throws EError
// with ssh's own message (its error output in errorFile) when ssh ends
// first, or when the port stays closed for timeoutMs (ssh is left running
// then: the caller stops it).
void AwaitForward(pid_t pid, int port, const std::string& errorFile, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ProcessListensOnPort(pid, port)) {
    int exitCode = 0;
    if (ChildProcessEnded(pid, exitCode)) {
      std::string message = SshMessage(errorFile);
      if (message.empty()) message = "ssh ended with exit code " + std::to_string(exitCode) + ".";
      throw EError("SSH tunnel failed: " + message);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw EError("SSH tunnel did not open local port " + std::to_string(port) + " in time.");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Ends a tunnel's ssh (when it runs) and removes its error output.
void StopSsh(pid_t& process, TTempPath& errorFile) {
  if (process > 0) StopChildProcess(process);
  process = 0;
  errorFile = TTempPath();
}

}  // namespace

void CheckSshDestination(const TSshTunnelSpec& spec) {
  if (StartsWith(spec.SshHost, "-") || HasBlankOrControl(spec.SshHost))
    throw EError("SSH host must not start with \"-\" or contain blanks: " + spec.SshHost);
  if (StartsWith(spec.SshUserName, "-") || HasBlankOrControl(spec.SshUserName))
    throw EError("SSH user must not start with \"-\" or contain blanks: " + spec.SshUserName);
}

void EnsureSshTunnel(const TSshTunnelSpec& spec) {
  const std::vector<std::string> args = SshTunnelArguments(spec);
  pid_t started = 0;
  std::string errorFile;
  {
    std::lock_guard<std::mutex> lock(gTunnelsMutex);
    TRunningTunnel* tunnel = FindTunnel(spec.Key);
    if (tunnel && tunnel->Arguments == args && ProcessRuns(tunnel->Process)) {
      started = tunnel->Process;
      errorFile = tunnel->ErrorFile.Path();
    } else {
      if (tunnel) StopSsh(tunnel->Process, tunnel->ErrorFile);
      const std::string ssh = FindExecutableOnPath("ssh");
      if (ssh.empty()) throw EError("Cannot start the SSH tunnel: ssh was not found on the search path.");
      TTempPath made(CreateTempFile("ssh-tunnel-", ".log"));
      errorFile = made.Path();
      started = StartChildProcess(ssh, args, errorFile);
      if (!tunnel) {
        Tunnels().push_back({spec.Key, {}, 0, {}});
        tunnel = &Tunnels().back();
      }
      tunnel->Arguments = args;
      tunnel->Process = started;
      tunnel->ErrorFile = std::move(made);
    }
  }
  // ssh needs a moment to log in and open the forward; every use waits for
  // it instead of failing with "connection refused". A tunnel that never
  // opens says why; the next use starts it again.
  bool open = false;
  std::string failure;
  try {
    AwaitForward(started, spec.LocalPort, errorFile, kForwardWaitMs);
    open = true;
  } catch (const EError& e) {
    failure = e.what();
  }
  std::lock_guard<std::mutex> lock(gTunnelsMutex);
  if (TRunningTunnel* tunnel = FindTunnel(spec.Key); tunnel && tunnel->Process == started) {
    // Only a tunnel that fails to open is explained by ssh's own words (ssh
    // may go on writing to the open file).
    if (!open) StopSsh(tunnel->Process, tunnel->ErrorFile);
    else tunnel->ErrorFile = TTempPath();
  }
  if (!open) throw EError(failure);
}

TSshTunnelRun::~TSshTunnelRun() { Stop(); }

void TSshTunnelRun::Start(const TSshTunnelSpec& spec, int timeoutMs) {
  CheckSshDestination(spec);
  if (LoopbackPortAccepts(spec.LocalPort))
    throw EError("SSH local port " + std::to_string(spec.LocalPort) + " is already in use.");
  const std::string ssh = FindExecutableOnPath("ssh");
  if (ssh.empty()) throw EError("Cannot start the SSH tunnel: ssh was not found on the search path.");
  FErrorFile = TTempPath(CreateTempFile("ssh-tunnel-", ".log"));
  FProcess = StartChildProcess(ssh, SshTunnelArguments(spec), FErrorFile.Path());
  try {
    AwaitForward(FProcess, spec.LocalPort, FErrorFile.Path(), timeoutMs);
  } catch (const EError&) {
    Stop();
    throw;
  }
}

void TSshTunnelRun::Stop() { StopSsh(FProcess, FErrorFile); }

bool LoopbackPortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool ProcessListensOnPort(pid_t pid, int port) {
  if (port <= 0) return false;
  for (const TTcpSocket& socket : TcpSocketsOf(pid))
    if (socket.Listening && socket.LocalPort == port) return true;
  return false;
}

bool HasRunningSshTunnel(const std::string& key) { return RunningSshTunnelProcess(key) != 0; }

pid_t RunningSshTunnelProcess(const std::string& key) {
  std::lock_guard<std::mutex> lock(gTunnelsMutex);
  const TRunningTunnel* tunnel = FindTunnel(key);
  return tunnel && ProcessRuns(tunnel->Process) ? tunnel->Process : 0;
}

void StopAllSshTunnels() {
  std::lock_guard<std::mutex> lock(gTunnelsMutex);
  for (TRunningTunnel& tunnel : Tunnels()) StopSsh(tunnel.Process, tunnel.ErrorFile);
  Tunnels().clear();
}

}  // namespace tarvon
