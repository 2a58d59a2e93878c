#include "SshTunnel.h"

#include "Errors.h"
#include "FileIo.h"
#include "Process.h"
#include "Strings.h"
#include "TempFiles.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarvon {

namespace {

struct TRunningTunnel {
  std::string Key;
  std::vector<std::string> Arguments;
  pid_t Process = 0;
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

void EnsureSshTunnel(const TSshTunnelSpec& spec) {
  const std::vector<std::string> args = SshTunnelArguments(spec);
  pid_t started = 0;
  {
    std::lock_guard<std::mutex> lock(gTunnelsMutex);
    TRunningTunnel* tunnel = FindTunnel(spec.Key);
    if (tunnel && tunnel->Arguments == args && ProcessRuns(tunnel->Process)) {
      started = tunnel->Process;
    } else {
      if (tunnel) StopChildProcess(tunnel->Process);
      const std::string ssh = FindExecutableOnPath("ssh");
      if (ssh.empty()) throw EError("Cannot start the SSH tunnel: ssh was not found on the search path.");
      started = StartChildProcess(ssh, args, "/dev/null");
      if (tunnel) {
        tunnel->Arguments = args;
        tunnel->Process = started;
      } else {
        Tunnels().push_back({spec.Key, args, started});
      }
    }
  }
  // ssh needs a moment to log in and open the forward; every use waits for
  // it instead of failing with "connection refused".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && ProcessRuns(started) &&
         !ProcessListensOnPort(started, spec.LocalPort))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

}  // namespace

void CheckSshDestination(const TSshTunnelSpec& spec) {
  if (StartsWith(spec.SshHost, "-") || HasBlankOrControl(spec.SshHost))
    throw EError("SSH host must not start with \"-\" or contain blanks: " + spec.SshHost);
  if (StartsWith(spec.SshUserName, "-") || HasBlankOrControl(spec.SshUserName))
    throw EError("SSH user must not start with \"-\" or contain blanks: " + spec.SshUserName);
}

TSshTunnelRun::~TSshTunnelRun() { Stop(); }

void TSshTunnelRun::Start(const TSshTunnelSpec& spec, int timeoutMs) {
  CheckSshDestination(spec);
  if (LoopbackPortAccepts(spec.LocalPort))
    throw EError("SSH local port " + std::to_string(spec.LocalPort) + " is already in use.");
  const std::string ssh = FindExecutableOnPath("ssh");
  if (ssh.empty()) throw EError("Cannot start the SSH tunnel: ssh was not found on the search path.");
  FErrorFile = CreateTempFile("ssh-tunnel-", ".log");
  FProcess = StartChildProcess(ssh, SshTunnelArguments(spec), FErrorFile);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ProcessListensOnPort(FProcess, spec.LocalPort)) {
    int exitCode = 0;
    if (ChildProcessEnded(FProcess, exitCode)) {
      FProcess = 0;
      std::string message = SshMessage(FErrorFile);
      Stop();
      if (message.empty()) message = "ssh ended with exit code " + std::to_string(exitCode) + ".";
      throw EError("SSH tunnel failed: " + message);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Stop();
      throw EError("SSH tunnel did not open local port " + std::to_string(spec.LocalPort) + " in time.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TSshTunnelRun::Stop() {
  if (FProcess > 0) StopChildProcess(FProcess);
  FProcess = 0;
  if (!FErrorFile.empty()) ::unlink(FErrorFile.c_str());
  FErrorFile.clear();
}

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

namespace {

// The inodes of the TCP sockets listening on the port, from the system's
// table of one address family ("/proc/net/tcp" or "/proc/net/tcp6").
void AddListeningInodes(const char* table, int port, std::set<std::string>& inodes) {
  std::string text;
  try {
    text = ReadFileBytes(table);
  } catch (const EError&) {
    return;
  }
  for (const std::string& line : Split(text, '\n')) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const std::size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
  }
}

}  // namespace

bool ProcessListensOnPort(pid_t pid, int port) {
  if (pid <= 0 || port <= 0) return false;
  std::set<std::string> inodes;
  AddListeningInodes("/proc/net/tcp", port, inodes);
  AddListeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    // "socket:[12345]"
    if (StartsWith(link, "socket:[") && inodes.count(link.substr(8, link.size() - 9))) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool HasRunningSshTunnel(const std::string& key) { return RunningSshTunnelProcess(key) != 0; }

pid_t RunningSshTunnelProcess(const std::string& key) {
  std::lock_guard<std::mutex> lock(gTunnelsMutex);
  const TRunningTunnel* tunnel = FindTunnel(key);
  return tunnel && ProcessRuns(tunnel->Process) ? tunnel->Process : 0;
}

void StopAllSshTunnels() {
  std::lock_guard<std::mutex> lock(gTunnelsMutex);
  for (TRunningTunnel& tunnel : Tunnels()) StopChildProcess(tunnel.Process);
  Tunnels().clear();
}

}  // namespace tarvon
