#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The outside programs behind FTP and SFTP locations (curl, psftp and the
// OpenSSH tools) and the one runner every run of them goes through. Nothing
// here keeps state but the probe of curl's SFTP support.
//
// Secrets never reach a command line, where every local user can read them:
// curl takes the login and the key passphrase from a configuration on its
// standard input, psftp its password from a private file.
namespace tarvon::t3 {

// Each program found on the search path (absolute entries only); the bare
// name when it is not there, so the run fails with the launcher's message.
std::string CurlExecutablePath();
std::string PsftpExecutablePath();
std::string PuttygenExecutablePath();
std::string SshKeyscanExecutablePath();
std::string SshKeygenExecutablePath();
std::string SshExecutablePath();

// Runs the program with one argument per element, writes input to its
// standard input (nothing when empty) and captures both outputs. True when it
// ended by itself with exit code 0. timeoutMs 0 waits for ever; a run that
// takes longer is killed and gives false with its own error text, or
// timeoutMessage ("%d" is the time-out in seconds) when it wrote none.
// inheritFds: descriptors the program opens as "/dev/fd/N" (see
// HandedOverFile.h). outputFd (>= 0): a descriptor open for writing that
// takes the program's standard output instead (output then stays empty).
// Throws EError when the program cannot be started. Any thread.
bool RunProcessCapture(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                       std::string& errorOutput, std::uint32_t timeoutMs, const std::string& input = "",
                       const std::string& timeoutMessage = "The remote connection timed out after %d seconds.",
                       const std::vector<int>& inheritFds = {}, int outputFd = -1);

// Bounds that every run RunProcessCapture starts on this thread keeps while
// the object lives, beside the run's own time-out (every such object of the
// thread counts; one thread's objects never bound another thread's runs):
// - a deadline for all of the runs together: a run still going then is
//   ended, and one started after it ends at once, each with deadlineMessage
//   as its error ("%d": the seconds the bound gave);
// - a stall watch: a run that for TransferStallLimitMs() brings no byte on
//   its outputs, reads and writes no byte anywhere (its connection, its
//   files), and whose progress, when given, does not change, is ended with
//   stallMessage ("%d": that limit in seconds). The limit is read anew as
//   the run goes, so a shorter one set meanwhile counts from the last
//   progress.
// - a deadline that also bounds silence (silenceMs > 0): a run that for
//   silenceMs brings nothing, as a stall watch counts, is ended with
//   deadlineMessage ("%d": silenceMs in seconds), and so is every later run
//   under the same bounds, at once: a server found silent is asked nothing
//   more, not once per item.
// A run ended so gives false, as a timed-out run does.
class TRunBounds {
public:
  TRunBounds(std::uint32_t deadlineMs, std::string deadlineMessage, std::uint32_t silenceMs = 0);
  explicit TRunBounds(std::string stallMessage, std::function<std::uint64_t()> progress = {});
  ~TRunBounds();
  TRunBounds(const TRunBounds&) = delete;
  TRunBounds& operator=(const TRunBounds&) = delete;

private:
  friend struct TRunBoundsAccess;
  std::uint32_t FDeadlineMs = 0;
  std::uint64_t FDeadline = 0;  // steady clock, ms; 0: none
  std::string FDeadlineMessage;
  bool FWatched = false;
  std::function<std::uint64_t()> FProgress;
  std::string FStallMessage;
  std::uint32_t FSilenceMs = 0;
  mutable bool FSilenced = false;  // a run under these bounds was ended by its silence
};

// The message of the innermost stall watch living on this thread; "" when
// none does. A walk that hands its work to threads of its own gives them a
// watch of the same message (TRunBounds bounds one thread's runs only).
std::string StallWatchMessage();

// How long a transfer may bring nothing before it is ended (a minute), and
// how long a session that puts files back on a server after a failure may
// take at most (15 seconds and a tenth of a second a file): settings of the
// process, which a test may shorten. 0 sets the default again.
std::uint32_t TransferStallLimitMs();
void SetTransferStallLimitMs(std::uint32_t ms);
std::uint32_t PutBackLimitMs(std::size_t files);
void SetPutBackLimitMs(std::uint32_t ms);

// Host and user name reach the programs as arguments of their own; one that
// begins with "-" would be read as an option, and blanks, "/", "@" or control
// characters in a host would change the URL; a ":" belongs only to an IPv6
// address (a port has a field of its own). Throws EError naming the field.
void CheckTransferEndpoint(const TTransferLocationEntry& location);

// A location's host as a URL writes it (curl): an IPv6 address in brackets,
// its zone id's "%" escaped ("fe80::1%eth0" and "[fe80::1%25eth0]" give
// "[fe80::1%25eth0]"); any other host trimmed.
std::string TransferUrlHost(const std::string& host);
// The host as ssh, ssh-keyscan, psftp and the resolver take it: an IPv6
// address bare, its zone id raw ("[fe80::1%25eth0]" gives "fe80::1%eth0").
std::string TransferToolHost(const std::string& host);

// Whether the installed curl speaks SFTP; probed once per process (a curl
// that cannot be started throws and leaves it unprobed). Any thread.
bool CurlSupportsSftp();
// Pins the answer of the probe (-1 probes again). For tests of the psftp route.
void OverrideCurlSftpSupport(int value);

// The arguments every curl run of the location starts with. The login and
// the key passphrase are not among them: "--config -" reads them from
// CurlCredentialConfig on standard input. An SFTP run adds its pinned host
// key with CurlHostKeyArguments.
std::vector<std::string> BuildCurlBaseArguments(const TTransferLocationEntry& location);
// Those of them that each operation of a run carries (key file, FTP data
// connection, "--insecure").
std::vector<std::string> CurlOperationArguments(const TTransferLocationEntry& location);
// What an FTP operation whose transfers follow one another in one folder
// carries so that none waits a second before its data connection: curl
// (7.88) that finds the server's reply to PASV already there when it first
// looks, right after asking, opens the data connection only at its next
// wake-up, a second later. A server on this machine answers that fast (one
// across a network never does), so there each transfer is preceded by a
// NOOP, after whose reply curl looks again; elsewhere nothing is added.
std::vector<std::string> CurlPromptDataConnectionArguments(const TTransferLocationEntry& location);
// The "user" (and "pass") lines of a curl configuration; empty when none.
std::string CurlCredentialConfig(const TTransferLocationEntry& location);
// "--hostpubsha256"/"--hostpubmd5" and the digest of a fingerprint curl can
// check; empty when curl cannot check this form (the run then goes through
// psftp).
std::vector<std::string> CurlHostKeyArguments(const std::string& fingerprint);
// curl with the location's credentials on standard input. handedFds: as
// RunProcessCapture's inheritFds (a converted key, TransferKeys.h); outputFd
// as its outputFd.
bool RunCurl(const TTransferLocationEntry& location, const std::vector<std::string>& arguments, std::string& output,
             std::string& errorOutput, std::uint32_t timeoutMs = 0, const std::vector<int>& handedFds = {},
             int outputFd = -1);
// Operations in one curl run, so one sign-in serves them all (curl keeps the
// connection from one to the next). Each list holds an operation's own
// options and URLs; the location's operation arguments go in front of each.
// The credentials reach each through a configuration without a name
// (base/HandedOverFile.h) read between two operations, or on standard input
// for a single one. output holds what every operation printed, in their
// order; true when curl ended well, which after several transfers says how
// the last went (--write-out's %{exitcode} tells each its own).
bool RunCurlOperations(const TTransferLocationEntry& location, const std::vector<std::vector<std::string>>& operations,
                       std::string& output, std::string& errorOutput, std::uint32_t timeoutMs = 0,
                       const std::vector<int>& handedFds = {});

// scheme://host[:port] and the percent-encoded absolute path; with the
// directory hint a trailing "/" makes curl list the folder.
std::string RemoteUrl(const TTransferLocationEntry& location, const std::string& remotePath, bool directoryHint);

}  // namespace tarvon::t3
