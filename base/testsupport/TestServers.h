#pragma once
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "LoopbackServer.h"

// Database and SSH servers from Debian's packages for tests. Unlike the
// programs of LoopbackServer.h they announce nothing but their port, and they
// refuse to run as root, so the starter waits for the port and runs them as
// their package's system user. Each runs on 127.0.0.1 on a free port, with all its files in a fresh temporary folder, and is stopped by
// its process id when the object goes. A test program starts each server once
// (a GoogleTest environment) and shares it between its cases. A server that
// cannot start throws std::runtime_error with its log, so the test fails.
namespace tarvon::test {

class TTestServer {
public:
  virtual ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;
  int Port() const { return FPort; }
  const std::string& Folder() const { return FFolder; }
  pid_t Pid() const { return FPid; }

protected:
  TTestServer();
  // Starts the server program that argvFor makes for a port (writing what
  // else names the port first), as the user when not empty and this process
  // is root, with its output in <folder>/server.log, and waits until the
  // program itself listens on 127.0.0.1 at that port: another program that
  // answers there does not count. A port chosen free (by choosePort, else
  // FreeLoopbackPort) stays free only until someone binds it, so when
  // another program took it first the server starts again on another one,
  // a few times.
  void LaunchOnFreePort(const std::function<std::vector<std::string>(int port)>& argvFor,
                        const std::string& runAsUser, int stopSignal, const std::function<int()>& choosePort = {});
  std::string FFolder;
  int FPort = 0;
  pid_t FPid = 0;
  int FStopSignal = 15;
};

// PostgreSQL (initdb + postgres) with one login of password authentication.
class TPostgresServer : public TTestServer {
public:
  TPostgresServer();
  std::string User() const { return "tarvon"; }
  std::string Password() const { return "pg-secret"; }
  // Runs SQL through psql as that login on the database; returns stdout.
  std::string Psql(const std::string& database, const std::string& sql) const;
};

// MariaDB (mariadb-install-db + mariadbd) with a login of password
// authentication that may do everything.
class TMariaDbServer : public TTestServer {
public:
  TMariaDbServer();
  std::string User() const { return "tarvon"; }
  std::string Password() const { return "maria-secret"; }
  std::string Socket() const { return FFolder + "/mysqld.sock"; }
  std::string Client(const std::string& sql) const;
};

// An sshd that lets the current user in with a key made for it, and serves
// SFTP, on 127.0.0.1 and on the IPv6 loopback ::1 (one port; taken on
// either, it starts on another). Programs run with PATH starting at
// BinFolder() find an "ssh" there that trusts this server's host key (on
// 127.0.0.1) and uses the key; the real client does the rest.
struct TSshServerOptions {
  // Host keys of the types Ed25519, ECDSA and RSA, as most servers have;
  // otherwise one Ed25519 key.
  bool EveryHostKeyType = false;
  // Password sign-in to the system's accounts (sshd checks the password
  // itself, so the server must run as root) besides the test key.
  bool PasswordSignIn = false;
  // The ports to try, in place of FreeLoopbackPort: a test of the start
  // itself offers a taken one first.
  std::function<int()> ChoosePort;
};

class TSshServer : public TTestServer {
public:
  explicit TSshServer(const TSshServerOptions& options = {});
  std::string User() const;
  std::string KeyFile() const { return FFolder + "/client_key"; }
  std::string BinFolder() const { return FFolder + "/bin"; }
  // "SHA256:..." of the (first, Ed25519) host key, as ssh-keygen prints it.
  std::string HostKeyFingerprint() const { return FHostKeyFingerprints.front(); }
  // Those of every host key, Ed25519 first.
  const std::vector<std::string>& HostKeyFingerprints() const { return FHostKeyFingerprints; }

private:
  std::vector<std::string> FHostKeyFingerprints;
};

// An FTP server (pyftpdlib, Debian python3-pyftpdlib) with one user of
// password sign-in and full rights in Root(). The password reaches the server
// through a private file, so no command line holds it. A folder can be made
// to list as a hostile server would list it (ForgeListing).
class TFtpServer {
public:
  TFtpServer();
  ~TFtpServer();
  TFtpServer(const TFtpServer&) = delete;
  TFtpServer& operator=(const TFtpServer&) = delete;
  int Port() const { return FPort; }
  pid_t Pid() const { return FProcess.Pid(); }
  std::string Root() const { return FFolder + "/root"; }
  std::string User() const { return "tarvon"; }
  std::string Password() const { return "ftp p\xC3\xA4ss \"w\\rd\""; }
  std::string Log() const { return LogTail(FFolder + "/server.log"); }
  // From now on the folder (a path on disk below Root()) answers its
  // names-only listing with names and its long listing with lines, whatever
  // it holds.
  void ForgeListing(const std::string& folder, const std::vector<std::string>& names,
                    const std::vector<std::string>& lines) const;
  // From now on the folder (a path on disk below Root()) refuses to rename
  // anything onto a name it holds, as some servers do.
  void RefuseRenameOver(const std::string& folder) const;
  // From now on the folder (a path on disk below Root()) refuses to rename
  // any file whose name starts with start.
  void RefuseRenameFrom(const std::string& folder, const std::string& start) const;
  // From now on each transfer of a file of the folder (a path on disk below
  // Root()), sent or received, waits once passing bytes have gone through,
  // until ReleaseTransfers: a test acts during a transfer that cannot end
  // before it has.
  void HoldTransfers(const std::string& folder, int passing) const;
  // Lets the transfers of the folder held by HoldTransfers go on, and the
  // later ones pass unheld.
  void ReleaseTransfers(const std::string& folder) const;
  // From now on each long listing of the folder (a path on disk below
  // Root()) shows one more file than it holds, under a new name each time,
  // which its names-only listing never shows, as a file that appeared or
  // vanished between the two listings would; once: only the next one.
  void FlickerNames(const std::string& folder, bool once) const;

private:
  std::string FFolder;
  TLoopbackServerProcess FProcess;
  int FPort = 0;
};

// The servers a test program's cases share, as one object of T whose
// constructor starts them and whose destructor stops them: made before the
// first case and destroyed after the last, with slot pointing at it
// meanwhile (null before, after, and when the constructor threw, which fails
// the program). Add with ::testing::AddGlobalTestEnvironment.
template <class T>
class TProgramServers : public ::testing::Environment {
public:
  explicit TProgramServers(T*& slot) : FSlot(slot) {}
  void SetUp() override {
    FServers = std::make_unique<T>();
    FSlot = FServers.get();
  }
  void TearDown() override {
    FSlot = nullptr;
    FServers.reset();
  }

private:
  T*& FSlot;
  std::unique_ptr<T> FServers;
};

// Waits (up to the ceiling of a hung program, Waits.h) until a regular file
// below root whose path holds part (not a held FTP folder's own markers, not
// a stage's ".mark") holds bytes: a transfer into it is under way. False when
// none did.
bool WaitForBytesBelow(const std::string& root, const std::string& part);

// An ODBC set-up in a folder: odbc.ini with DSNs, found through ODBCINI and
// ODBCSYSINI, which the object sets while it lives.
class TOdbcDsns {
public:
  TOdbcDsns();
  ~TOdbcDsns();
  void AddSqlite(const std::string& dsn, const std::string& databaseFile);
  void AddPostgres(const std::string& dsn, const TPostgresServer& server, const std::string& database);
  void AddMariaDb(const std::string& dsn, const TMariaDbServer& server, const std::string& database);
  // A data source of these "key=value" lines, as written.
  void AddDataSource(const std::string& dsn, const std::vector<std::string>& lines);
  // A driver of odbcinst.ini: its name and its library's path.
  void AddDriver(const std::string& name, const std::string& library);

private:
  void Append(const std::string& text);
  std::string FFolder;
};

}  // namespace tarvon::test
