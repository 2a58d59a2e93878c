#pragma once
#include "TempFiles.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Local port forwards through the system's ssh client, kept running for the
// life of the program and shared by every operation that reaches the same
// connection. Used by Tarvon3's database connections and by the file-search
// worker's database roots; nothing here knows either of them.
namespace tarvon {

struct TSshTunnelSpec {
  std::string Key;             // who the tunnel serves (a connection key); compared without ASCII case
  std::string SshHost;
  int SshPort = 22;            // below 1: 22
  std::string SshUserName;
  std::string PrivateKeyPath;  // handed to ssh with -i when not blank
  int LocalPort = 0;           // 127.0.0.1 port that forwards
  std::string TargetHost;      // as the ssh server sees it
  int TargetPort = 0;
};

// The arguments of the ssh run, each one separate. A password is never among
// them: ssh runs without a console and never prompts (BatchMode), and it ends
// when the forward cannot be set up, so a failed tunnel is started again on
// the next use instead of being taken for a working one.
std::vector<std::string> SshTunnelArguments(const TSshTunnelSpec& spec);

// Starts the tunnel of the key unless one with the same arguments still runs;
// a tunnel of the key whose arguments changed is stopped and started anew.
// Then waits until ssh listens on the local port (ProcessListensOnPort), at
// most half a minute (ssh's own connect time and a login on a busy machine).
// Throws EError when "ssh" is not on the search path or cannot be started,
// with ssh's own message ("SSH tunnel failed: ...") when ssh ends before the
// forward is open, and when the port stays closed that long (ssh is stopped
// then); the next use starts the tunnel again. A tunnel that fails once open
// shows up as the connection's own failure to reach 127.0.0.1. Any thread; at
// most one ssh per key.
void EnsureSshTunnel(const TSshTunnelSpec& spec);

// True when a tunnel of the key was started and its ssh still runs. Any thread.
bool HasRunningSshTunnel(const std::string& key);
// The process id of the key's running ssh, or 0.
pid_t RunningSshTunnelProcess(const std::string& key);

// Refuses an ssh host or user name that starts with "-" or holds blanks or
// control characters: ssh would take the one for an option and split the
// other. Throws EError naming the field.
void CheckSshDestination(const TSshTunnelSpec& spec);

// A tunnel for one piece of work, owned by the object: Start brings it up,
// Stop (or the destructor) ends it and reaps ssh. The key of the spec plays
// no part. One thread.
class TSshTunnelRun {
public:
  TSshTunnelRun() = default;
  ~TSshTunnelRun();
  TSshTunnelRun(const TSshTunnelRun&) = delete;
  TSshTunnelRun& operator=(const TSshTunnelRun&) = delete;

  // Checks the destination, refuses a local port that something already
  // answers on (the database login would go to a stranger), starts ssh and
  // waits until ssh itself listens on the local port (ProcessListensOnPort).
  // A port another program takes before ssh binds it ends ssh
  // (ExitOnForwardFailure), with its "Address already in use". Throws EError with
  // ssh's own message when ssh ends first, and stops ssh when the port stays
  // closed for timeoutMs. Call once.
  void Start(const TSshTunnelSpec& spec, int timeoutMs = 15000);
  // Ends ssh when it runs; may be called again.
  void Stop();
  pid_t Process() const { return FProcess; }

private:
  pid_t FProcess = 0;
  TTempPath FErrorFile;  // ssh's error output
};

// True when something accepts TCP connections on 127.0.0.1 at the port.
bool LoopbackPortAccepts(int port);
// True when the process itself holds a socket listening on the TCP port (on
// 127.0.0.1 or every address). A tunnel counts as open only then: a port
// that answers may belong to another program that took it between the check
// and ssh's bind, and a database login must never go to it.
bool ProcessListensOnPort(pid_t pid, int port);

// Ends every tunnel this process started (SIGTERM to each ssh, then reaped).
// Each ends with the program anyway, a kill included.
// For tests and for programs that must not leave children behind.
void StopAllSshTunnels();

}  // namespace tarvon
