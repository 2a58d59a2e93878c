/*
 * Starts real PostgreSQL, MariaDB, sshd and FTP servers for tests, each with its files in a fresh
 * temporary folder, and writes ODBC data sources that can point at the two databases. The first
 * three prepare their folder, then hand LaunchOnFreePort a function that makes the command line
 * for a given port; it forks, waits until the child itself listens, and tries another port when
 * the first was taken. Their process ids are kept in one map under one mutex, entered after the
 * fork and taken out when the server is stopped. The FTP server runs through a separate Python
 * helper and is steered by control files written into its folders.
 */
#include "TestServers.h"

#include "TestSupport.h"
#include "Waits.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/SshTunnel.h"
#include "base/Strings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/close_range.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvon::test {

namespace {

// Servers still running when the test program ends. A test environment whose
// set-up throws never reaches its tear-down, so without this a server it had
// already started would outlive the program (and hold whatever it inherited).
std::mutex& RunningLock() {
  static std::mutex lock;
  return lock;
}
std::map<pid_t, std::string>& RunningServers() {
  static std::map<pid_t, std::string> servers;
  return servers;
}

void StopServersLeftRunning() {
  std::lock_guard<std::mutex> guard(RunningLock());
  for (const auto& [pid, folder] : RunningServers()) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    try {
      SafeRemoveTree(folder);
    } catch (...) {
    }
  }
  RunningServers().clear();
}

void NoteRunning(pid_t pid, const std::string& folder) {
  // The initialiser of a function's static runs once, so the exit handler is registered once
  // however many servers start.
  static const bool registered = std::atexit(StopServersLeftRunning) == 0;
  (void)registered;
  std::lock_guard<std::mutex> guard(RunningLock());
  RunningServers()[pid] = folder;
}

void NoteStopped(pid_t pid) {
  std::lock_guard<std::mutex> guard(RunningLock());
  RunningServers().erase(pid);
}

std::string MakeServerFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With prefix "tarvon-pg" the template is then
  // "/tmp/tarvon-pg-XXXXXX"; mkdtemp replaces the six X in place, so the string returned names the
  // folder really made. mkdtemp gives it mode 0700, which the chmod widens so that other users can
  // enter and read it.
  std::string tmpl = std::string((tmp && *tmp) ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0755);
  return tmpl;
}

// Servers refuse to run as root; when the tests run as root, the server's
// files belong to the package's own system user and the server runs as it.
const passwd* ServiceUser(const std::string& name) {
  // Null means that the server runs as whoever runs the tests: AsUser then leaves the command
  // alone, ChownTree does nothing and the forked child keeps its identity.
  if (::geteuid() != 0 || name.empty()) return nullptr;
  // The result points into storage the C library reuses at the next user lookup, so it must be
  // used before another name is looked up.
  const passwd* pw = ::getpwnam(name.c_str());
  if (!pw) throw std::runtime_error("system user " + name + " is missing; install the server package");
  return pw;
}

// Call this after the folder's files are written: what root adds later stays root's. The entries
// below the folder are changed with lchown, so a symbolic link changes owner itself and its target
// is left as it is.
void ChownTree(const std::string& folder, const passwd* pw) {
  if (!pw) return;
  ::chown(folder.c_str(), pw->pw_uid, pw->pw_gid);
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    ::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
}

TProcessResult RunChecked(const std::vector<std::string>& argv, const std::string& what,
                          const TProcessOptions& options = {}) {
  // argv must hold at least the program, which is split off from its arguments here. On a non-zero
  // exit both output streams go into the exception, so the message is there whichever of them the
  // tool used.
  TProcessResult r = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  if (r.ExitCode != 0) throw std::runtime_error(what + " failed: " + r.StdOut + r.StdErr);
  return r;
}

std::vector<std::string> AsUser(const std::string& user, std::vector<std::string> argv) {
  if (!ServiceUser(user)) return argv;
  // The "--" ends runuser's own options, so that switches such as initdb's -D reach the program
  // behind it.
  argv.insert(argv.begin(), {"runuser", "-u", user, "--"});
  return argv;
}

std::string PostgresBinDir() {
  // The paths are compared as text, so with the folders 15 and 17 both installed the one ending in
  // 17 wins. A folder without bin/postgres, such as one left by client tools, is passed over.
  std::string best;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql"))
    if (std::filesystem::exists(e.path() / "bin/postgres") && e.path().string() > best) best = e.path().string();
  if (best.empty()) throw std::runtime_error("PostgreSQL server is not installed (postgresql)");
  return best + "/bin";
}

}  // namespace

TTestServer::TTestServer() = default;

// The base is complete before a derived constructor's body begins, so this runs also when that
// body throws. If initdb fails, for instance, FPid is still 0 and there is only the folder to
// remove.
TTestServer::~TTestServer() {
  if (FPid > 0) {
    // Taken off the list before the process is reaped, because the system may give a reaped id to
    // another process.
    NoteStopped(FPid);
    ::kill(FPid, FStopSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // With WNOHANG waitpid gives 0 while the server still runs; the call that sees it ended also
    // reaps it. A server that ignores its stop signal for 20 seconds is killed, so a test program
    // does not hang at its end.
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The folder goes last, when the server no longer writes into it. A failure to remove it is
  // swallowed, since an exception that leaves a destructor ends the program.
  if (!FFolder.empty()) {
    try {
      SafeRemoveTree(FFolder);
    } catch (...) {
    }
  }
}

// Returns only with FPid and FPort naming a server that listens. FFolder must exist before the
// call, because the log is opened in it. Each attempt chooses a port, forks, waits for the exec
// and then for the listening socket; a port conflict leads to the next attempt, and other failures
// throw.
void TTestServer::LaunchOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor,
                                   const std::string& runAsUser, int stopSignal, const std::function<int()>& choosePort) {
  FStopSignal = stopSignal;
  const passwd* pw = ServiceUser(runAsUser);
  const std::string log = FFolder + "/server.log";
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    FPort = choosePort ? choosePort() : FreeLoopbackPort();
    // argvFor is called anew for each attempt, so it may also rewrite configuration files that
    // name the port. The strings must outlive args, which only points into them, and the list is
    // complete before the fork so that the child has nothing to build.
    const std::vector<std::string> argv = argvFor(FPort);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    struct stat logStat {};
    // The log is appended to across attempts, so only the part behind this offset belongs to the
    // present one. If the first attempt left 300 bytes with a conflict message in them, the second
    // is searched from byte 300 and does not see it. Without a log the offset is 0.
    const off_t logStart = ::stat(log.c_str(), &logStat) == 0 ? logStat.st_size : 0;
    // Closed by the child's exec: only then are the descriptors it had from
    // this process gone, and a socket among them no longer passes for its own.
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(execed[0]);
      ::close(execed[1]);
      throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
      // Opened before the child gives up root, so the log can be created whatever the server's
      // user may write; the server then uses the inherited descriptor. O_APPEND keeps the output
      // of earlier attempts.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // Nothing of this process's own reaches the server (a listening
      // socket it held would pass for the server's).
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      if (pw) {
        // The groups go first and the user last: after setuid the process no longer has the right
        // to change its groups. If a step fails the child leaves with 126 instead of running the
        // server as root, and the parent sees it end before it listens.
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(126);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    FPid = pid;
    // Noted right after the fork, before any wait that could throw.
    NoteRunning(pid, FFolder);
    ::close(execed[1]);
    char none;
    // No byte is ever written: read returns 0 when the last write end closes, by the child's exec
    // or its exit. That is why the parent closes its own write end first; otherwise it would wait
    // here for itself. Only an interrupting signal repeats the read.
    while (::read(execed[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    const auto deadline = HungDeadline();
    bool taken = false;
    while (!ProcessListensOnPort(FPid, FPort)) {
      int status = 0;
      // The wait ends early in two ways, by the child's exit or by the deadline for a server that
      // runs but does not listen.
      if (::waitpid(FPid, &status, WNOHANG) == FPid || std::chrono::steady_clock::now() > deadline) {
        if (status == 0) ::kill(FPid, SIGKILL), ::waitpid(FPid, &status, 0);
        NoteStopped(FPid);
        // Cleared so that the destructor does not signal this id if the next lines throw.
        FPid = 0;
        const std::string said = ReadFileBytes(log);
        taken = said.find("Address already in use", static_cast<std::size_t>(logStart)) != std::string::npos;
        // Only a taken port is worth another attempt. A bad option or an unreadable folder would
        // fail the same way on any port, so it is reported at once with the end of the log, as is
        // the fifth conflict.
        if (!taken || attempt == kAttempts) throw std::runtime_error(argv[0] + " did not start: " + LogTail(log));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server listening on more than one address (sshd on 127.0.0.1 and
    // ::1) goes on when one of them was taken: the port is another
    // program's there, so the server starts again on another.
    if (!taken && FPid > 0 &&
        ReadFileBytes(log).find("Address already in use", static_cast<std::size_t>(logStart)) != std::string::npos) {
      // FPid is still set here, so the destructor stops the server that runs on one address only.
      if (attempt == kAttempts) throw std::runtime_error(argv[0] + " did not start: " + LogTail(log));
      int status = 0;
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      NoteStopped(FPid);
      FPid = 0;
      // Treated from here on like a server that could not bind at all, so the loop goes round with
      // a new port.
      taken = true;
    }
    // False here means that the child listens and its part of the log shows no conflict.
    if (!taken) return;
  }
}

// PostgreSQL -------------------------------------------------------------------------

TPostgresServer::TPostgresServer() {
  FFolder = MakeServerFolder("tarvon-pg");
  const std::string bin = PostgresBinDir();
  const std::string data = FFolder + "/data";
  // Written before ChownTree, so that initdb, run as the postgres user, can read it. The data
  // folder is left for initdb to create.
  WriteTextFile(FFolder + "/pwfile", Password() + "\n");
  ChownTree(FFolder, ServiceUser("postgres"));
  RunChecked(AsUser("postgres", {bin + "/initdb", "-D", data, "-U", User(), "--pwfile=" + FFolder + "/pwfile",
                                 "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"}),
             "initdb");
  // -k keeps the Unix socket in the server's own folder, away from the system's usual place. With
  // fsync off a crash could lose data, which a throwaway database can afford. SIGINT asks
  // PostgreSQL for a fast shutdown that ends open sessions; SIGTERM would wait for the clients to
  // leave.
  LaunchOnFreePort(
      [&](int port) {
        return std::vector<std::string>{bin + "/postgres", "-D", data, "-p", std::to_string(port), "-k", FFolder, "-c",
                                        "listen_addresses=127.0.0.1", "-c", "fsync=off"};
      },
      "postgres", SIGINT);
  // Accepting on the port comes a little before accepting logins.
  for (const auto deadline = HungDeadline();;) {
    try {
      // initdb creates the database "postgres", so it is there to ask before a test has made its
      // own. A refused login arrives as RunChecked's exception and is tried again every 50 ms;
      // past the deadline the last one is passed on.
      Psql("postgres", "select 1");
      break;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

std::string TPostgresServer::Psql(const std::string& database, const std::string& sql) const {
  TProcessOptions options;
  // The password goes through the environment, so it does not show on the command line.
  options.Environment = {{"PGPASSWORD", Password()}};
  // -X ignores the user's own psqlrc, and -t with -A leaves bare values: "select 1" returns "1"
  // and a line break. ON_ERROR_STOP makes a failed statement end psql with a non-zero code, which
  // RunChecked turns into an exception.
  return RunChecked({FindExecutableOnPath("psql"), "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                     "-p", std::to_string(FPort), "-U", User(), "-d", database, "-c", sql},
                    "psql", options)
      .StdOut;
}

// MariaDB -----------------------------------------------------------------------------

TMariaDbServer::TMariaDbServer() {
  FFolder = MakeServerFolder("tarvon-maria");
  const std::string data = FFolder + "/data";
  ForceDirectories(data);
  // Its own temporary folder: in the shared /tmp two servers set up at once
  // collide on the names of their temporary tables.
  const std::string tmp = FFolder + "/tmp";
  ForceDirectories(tmp);
  const passwd* pw = ServiceUser("mysql");
  // Both folders must exist by now, as the install program and the server write into them as the
  // mysql user.
  ChownTree(FFolder, pw);
  // The "normal" method gives root an account without a password, which Client relies on, in place
  // of one tied to the system's root user. --no-defaults has to come first on a MariaDB command
  // line and shuts out the machine's own option files.
  std::vector<std::string> install = {FindExecutableOnPath("mariadb-install-db"), "--no-defaults",
                                      "--datadir=" + data, "--tmpdir=" + tmp,
                                      "--auth-root-authentication-method=normal", "--skip-test-db"};
  // Only root can switch to another user; otherwise the files belong to the present user and so
  // does the server.
  if (pw) install.push_back("--user=mysql");
  RunChecked(install, "mariadb-install-db");
  LaunchOnFreePort(
      [&](int port) {
        return std::vector<std::string>{"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data, "--tmpdir=" + tmp,
                                        "--port=" + std::to_string(port), "--bind-address=127.0.0.1",
                                        "--socket=" + Socket(), "--pid-file=" + FFolder + "/mysqld.pid",
                                        "--skip-log-bin", "--innodb-flush-log-at-trx-commit=0",
                                        "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci"};
      },
      "mysql", SIGTERM);
  const std::string u = "'" + User() + "'";
  for (const auto deadline = HungDeadline();;) {
    try {
      Client("create user " + u + "@'127.0.0.1' identified by '" + Password() + "'; grant all on *.* to " + u +
             "@'127.0.0.1' with grant option; create user " + u + "@'localhost' identified by '" + Password() +
             "'; grant all on *.* to " + u + "@'localhost' with grant option;");
      break;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

std::string TMariaDbServer::Client(const std::string& sql) const {
  // Signs in as root through the socket, not as User(), so it works before that login exists. -N
  // drops the column names and -B separates the values by tabs, which leaves plain text to
  // compare.
  return RunChecked({FindExecutableOnPath("mariadb"), "--no-defaults", "-S", Socket(), "-u", "root", "-N", "-B", "-e",
                     sql},
                    "mariadb")
      .StdOut;
}

// sshd ---------------------------------------------------------------------------------

TSshServer::TSshServer(const TSshServerOptions& options) {
  FFolder = MakeServerFolder("tarvon-sshd");
  const std::string keygen = FindExecutableOnPath("ssh-keygen");
  // An empty passphrase, so that neither ssh-keygen nor ssh stops to ask for one.
  RunChecked({keygen, "-q", "-t", "ed25519", "-N", "", "-f", KeyFile()}, "ssh-keygen");
  // Ed25519 must stay first: HostKeyFingerprint returns the front of the list that this loop fills
  // in order.
  std::vector<std::string> types = {"ed25519"};
  if (options.EveryHostKeyType) types.insert(types.end(), {"ecdsa", "rsa"});
  std::string hostKeyLines, hostKeys;
  for (const std::string& type : types) {
    const std::string file = FFolder + "/host_key_" + type;
    RunChecked({keygen, "-q", "-t", type, "-N", "", "-f", file}, "ssh-keygen");
    ::chmod(file.c_str(), 0600);
    hostKeyLines += "HostKey " + file + "\n";
    hostKeys += ReadFileBytes(file + ".pub");
    const std::string listed = RunChecked({keygen, "-lf", file + ".pub", "-E", "sha256"}, "ssh-keygen").StdOut;
    // The line reads like "256 SHA256:abc comment (ED25519)". Cut from "SHA256:" up to the next
    // blank it leaves "SHA256:abc".
    const auto start = listed.find("SHA256:");
    if (start == std::string::npos) throw std::runtime_error("ssh-keygen printed no fingerprint: " + listed);
    FHostKeyFingerprints.push_back(listed.substr(start, listed.find(' ', start) - start));
  }
  WriteTextFile(FFolder + "/authorized_keys", ReadFileBytes(KeyFile() + ".pub"));
  // Both name the port, which is chosen anew when another program took it.
  const auto writePortFiles = [&](int port) {
    // StrictModes is off because sshd would otherwise reject the key over the owner or mode of the
    // folders above authorized_keys. With UsePAM off sshd checks passwords itself, and
    // prohibit-password still lets root in by key.
    WriteTextFile(FFolder + "/sshd_config",
                  "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nListenAddress ::1\n" + hostKeyLines + "PidFile " + FFolder +
                      "/sshd.pid\nAuthorizedKeysFile " + FFolder + "/authorized_keys\nStrictModes no\n" +
                      "PasswordAuthentication " + (options.PasswordSignIn ? "yes" : "no") +
                      "\nKbdInteractiveAuthentication no\n"
                      "UsePAM no\nPermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
                      "Subsystem sftp internal-sftp\n");
    std::string knownHosts;
    for (const std::string& key : Split(hostKeys, '\n'))
      if (!Trim(key).empty()) knownHosts += "[127.0.0.1]:" + std::to_string(port) + " " + key + "\n";
    WriteTextFile(FFolder + "/known_hosts", knownHosts);
  };
  // With strict checking an unknown or changed host key ends the connection instead of asking,
  // which no test could answer. IdentitiesOnly keeps other keys of the user's agent out of the
  // sign-in.
  WriteTextFile(FFolder + "/ssh_config", "Host *\n  UserKnownHostsFile " + FFolder +
                                             "/known_hosts\n  StrictHostKeyChecking yes\n  IdentitiesOnly yes\n");
  const std::string ssh = FindExecutableOnPath("ssh");
  if (ssh.empty()) throw std::runtime_error("ssh client is not installed (openssh-client)");
  // exec puts ssh in the place of the shell, so the process id and signals a caller uses reach ssh
  // itself. The quoted "$@" passes arguments with blanks on unchanged.
  WriteTextFile(BinFolder() + "/ssh", "#!/bin/sh\nexec " + ssh + " -F " + FFolder + "/ssh_config \"$@\"\n");
  ::chmod((BinFolder() + "/ssh").c_str(), 0755);
  // sshd insists on its privilege-separation folder even for one test server.
  if (::geteuid() == 0) ForceDirectories("/run/sshd", 0755);
  LaunchOnFreePort(
      [&](int port) {
        // Has to run before each start, since sshd reads the port from the file. -D keeps sshd in
        // the foreground, so the forked id remains the listening server's, and -e sends its
        // messages to stderr and so into server.log, where LaunchOnFreePort looks for a conflict.
        writePortFiles(port);
        // -r: each connection is served by a fork of the listening sshd rather
        // than a fresh start of the program, a third less processor time a
        // connection; the transfer suites open one for every step they take.
        return std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-r", "-f", FFolder + "/sshd_config"};
      },
      "", SIGTERM, options.ChoosePort);
}

std::string TSshServer::User() const {
  // sshd is started without a change of user, so the account to sign in to is the one that runs
  // the tests.
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

// FTP -----------------------------------------------------------------------------------

TFtpServer::TFtpServer() {
  FFolder = MakeServerFolder("tarvon-ftpd");
  ForceDirectories(Root(), 0755);
  // The root folder is made before the start because the server is given its path. The helper
  // returns the port as text.
  FPort = std::stoi(StartPythonTestServer(FProcess, "FTP test server", "ftp_test_server.py",
                                          {{"root", Root()}, {"user", User()}, {"password", Password()}}, FFolder));
}

TFtpServer::~TFtpServer() {
  // Stopped before its folder is removed, as it serves files from there and logs into it.
  FProcess.Stop();
  try {
    SafeRemoveTree(FFolder);
  } catch (...) {
  }
}

void TFtpServer::ForgeListing(const std::string& folder, const std::vector<std::string>& names,
                              const std::vector<std::string>& lines) const {
  // The control file lies in the very folder it is about, so each folder can be steered
  // separately.
  WriteTextFile(folder + "/hostile-listing.json", Json{{"names", names}, {"lines", lines}}.dump());
}

void TFtpServer::RefuseRenameOver(const std::string& folder) const {
  WriteTextFile(folder + "/refuse-rename-over", "");
}

void TFtpServer::RefuseRenameFrom(const std::string& folder, const std::string& start) const {
  WriteTextFile(folder + "/refuse-rename-from", start + "\n");
}

void TFtpServer::HoldTransfers(const std::string& folder, int passing) const {
  // The number of bytes is written as plain decimal text, so passing 1000 writes "1000".
  WriteTextFile(folder + "/held-transfers", std::to_string(passing));
}

void TFtpServer::ReleaseTransfers(const std::string& folder) const {
  // A second file beside held-transfers, which stays in place. WaitForBytesBelow knows both names
  // and skips them.
  WriteTextFile(folder + "/release-transfers", "");
}

void TFtpServer::FlickerNames(const std::string& folder, bool once) const {
  WriteTextFile(folder + "/flickering-names", once ? "once" : "always");
}

// ODBC ----------------------------------------------------------------------------------

TOdbcDsns::TOdbcDsns() {
  FFolder = MakeServerFolder("tarvon-odbc");
  // Both files are created empty, because Append and AddDriver read the old text before they write
  // the new. The two variables belong to the whole process and its later children, so only one
  // such object should live at a time.
  WriteTextFile(FFolder + "/odbcinst.ini", "");
  WriteTextFile(FFolder + "/odbc.ini", "");
  ::setenv("ODBCSYSINI", FFolder.c_str(), 1);
  ::setenv("ODBCINI", (FFolder + "/odbc.ini").c_str(), 1);
}

TOdbcDsns::~TOdbcDsns() {
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCINI");
  try {
    SafeRemoveTree(FFolder);
  } catch (...) {
  }
}

void TOdbcDsns::Append(const std::string& text) {
  // Reads the whole file and writes it back longer, so two threads must not add entries at once.
  // Each entry ends with an empty line, which keeps the next section's heading apart.
  WriteTextFile(FFolder + "/odbc.ini", ReadFileBytes(FFolder + "/odbc.ini") + text);
}

void TOdbcDsns::AddSqlite(const std::string& dsn, const std::string& databaseFile) {
  Append("[" + dsn + "]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=" + databaseFile + "\n\n");
}

void TOdbcDsns::AddPostgres(const std::string& dsn, const TPostgresServer& server, const std::string& database) {
  // Neither user nor password is written, here or for MariaDB, so whoever connects has to supply
  // them. ByteaAsLongVarBinary makes the driver report bytea columns as long binary data.
  Append("[" + dsn + "]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=127.0.0.1\nPort=" +
         std::to_string(server.Port()) + "\nDatabase=" + database + "\nByteaAsLongVarBinary=1\n\n");
}

void TOdbcDsns::AddMariaDb(const std::string& dsn, const TMariaDbServer& server, const std::string& database) {
  Append("[" + dsn + "]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\nServer=127.0.0.1\nPort=" +
         std::to_string(server.Port()) + "\nDatabase=" + database + "\n\n");
}

void TOdbcDsns::AddDataSource(const std::string& dsn, const std::vector<std::string>& lines) {
  std::string text = "[" + dsn + "]\n";
  for (const std::string& line : lines) text += line + "\n";
  Append(text + "\n");
}

void TOdbcDsns::AddDriver(const std::string& name, const std::string& library) {
  // The sources made by AddSqlite, AddPostgres and AddMariaDb name their library by path and need
  // no entry here; this is for connections that name a driver.
  WriteTextFile(FFolder + "/odbcinst.ini",
                ReadFileBytes(FFolder + "/odbcinst.ini") + "[" + name + "]\nDriver=" + library + "\n\n");
}

bool WaitForBytesBelow(const std::string& root, const std::string& part) {
  const auto until = HungDeadline();
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    // The tree changes while it is walked, and root may not exist yet. The error code ends such a
    // pass quietly, where the throwing form would fail the test, and the next pass starts 20 ms
    // later.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The held-transfers file holds bytes itself and would end the wait at once. ec is tested
      // last because file_size returns the largest possible number on an error, which would pass
      // as more than 0 for a file that has just vanished.
      if (name != "held-transfers" && name != "release-transfers" && !EndsWith(name, ".mark") && it->path().string().find(part) != std::string::npos &&
          it->is_regular_file(ec) && it->file_size(ec) > 0 && !ec)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tarvon::test
