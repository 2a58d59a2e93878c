#pragma once
// The loopback servers and the route fixture that the FTP/SFTP location tests
// share: a program starts one pyftpdlib server and one sshd (a GoogleTest
// environment of TServers), and each case of TransferRoutes works in a fresh
// folder on the server of its route.
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/SftpHostKeys.h"
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferTools.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/workspace/AppSettingsStore.h"

#include "base/AppDirs.h"
#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvon::test {

using namespace tarvon::t3;

struct TServers {
  std::unique_ptr<TTempDir> Home;
  std::unique_ptr<TScopedEnvironment> Environment;
  std::unique_ptr<TFtpServer> Ftp;
  std::unique_ptr<TSshServer> Ssh;
  std::string PuttyKey;  // the test key as psftp reads it

  TServers() {
    Home = std::make_unique<TTempDir>();
    const std::string home = Home->Path();
    Environment = std::make_unique<TScopedEnvironment>(std::vector<std::pair<std::string, std::string>>{
        {"XDG_RUNTIME_DIR", home}, {"TMPDIR", home}, {"TARVON_WORKSPACE_DIR", home + "/workspace"},
        {"LOCALAPPDATA", home + "/appdata"}, {"HOME", home}});
    Ftp = std::make_unique<TFtpServer>();
    Ssh = std::make_unique<TSshServer>();
    PuttyKey = home + "/client_key.ppk";
    const TProcessResult converted =
        RunProcess(FindExecutableOnPath("puttygen"), {Ssh->KeyFile(), "-O", "private", "-o", PuttyKey});
    if (converted.ExitCode != 0) throw std::runtime_error("puttygen failed: " + converted.StdErr);
  }
};
inline TServers* GServers = nullptr;

// Answers the host-key questions from a script and records them.
class TScriptedHostKeyPrompter : public ISftpHostKeyPrompter {
public:
  std::vector<bool> Answers;
  std::vector<std::string> Questions;
  std::vector<TTarvonAppSettings> Stored;
  bool Confirm(const std::string&, const std::string& text) override {
    Questions.push_back(text);
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  void ShowError(const std::string&, const std::string& text) override { Questions.push_back("error: " + text); }
  // Saved as a main window saves them, through the settings store of a
  // window that started on this workspace.
  TScriptedHostKeyPrompter() { Store.Load(); }
  bool SaveSettings(const TTarvonAppSettings& settings) override {
    Stored.push_back(settings);
    Store.Save(settings);
    return true;
  }
  TAppSettingsStore Store;
  bool RunOnMainThread(const std::function<void()>& fn) override {
    fn();
    return true;
  }
};

enum class TRoute { FtpCurl, SftpCurl, SftpPsftp };

inline std::string RouteName(const ::testing::TestParamInfo<TRoute>& info) {
  switch (info.param) {
    case TRoute::FtpCurl: return "FtpCurl";
    case TRoute::SftpCurl: return "SftpCurl";
    case TRoute::SftpPsftp: return "SftpPsftp";
  }
  return "";
}

inline TTransferLocationEntry FtpEntry() {
  TTransferLocationEntry e;
  e.LocationKey = "ftp-box";
  e.DisplayName = "FTP box";
  e.Protocol = TTransferLocationProtocol::tlpFTP;
  e.Host = "127.0.0.1";
  e.Port = GServers->Ftp->Port();
  e.UserName = GServers->Ftp->User();
  e.Password = GServers->Ftp->Password();
  e.RootPath = "/";
  e.PassiveMode = true;
  e.AllowInsecure = false;
  return e;
}

inline TTransferLocationEntry SftpEntry(bool putty) {
  TTransferLocationEntry e;
  e.LocationKey = putty ? "ssh-putty" : "ssh-box";
  e.DisplayName = "SSH box";
  e.Protocol = TTransferLocationProtocol::tlpSFTP;
  e.Host = "127.0.0.1";
  e.Port = GServers->Ssh->Port();
  e.UserName = GServers->Ssh->User();
  e.Password = "unused sftp p\xC3\xA4ss";
  e.PrivateKeyPath = putty ? GServers->PuttyKey : GServers->Ssh->KeyFile();
  e.HostKeyFingerprint = GServers->Ssh->HostKeyFingerprint();
  e.RootPath = GServers->Ssh->Folder();
  e.PassiveMode = false;
  e.AllowInsecure = false;
  return e;
}

inline void Configure(const std::vector<TTransferLocationEntry>& entries) {
  TTarvonAppSettings settings;
  settings.TransferLocations = entries;
  ConfigureTransferLocations(settings);
}

// Gives the file at path (on a server's disk) that modification and access
// time; a failed step fails the calling test.
inline void SetTime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names set aside in a server folder on disk, at any depth (none when
// the folder is gone).
inline std::vector<std::string> AsideNamesIn(const std::string& folder) {
  std::vector<std::string> asides;
  if (!PathExists(folder)) return asides;
  for (const std::string& entry : LocalTreeListing(folder))
    if (entry.find(kServerAsidePrefix) != std::string::npos) asides.push_back(entry.substr(0, entry.find('=')));
  return asides;
}

// The aside name a move recorded for the file name in the folder ending
// with folderEnd, as its journal holds it ("" before it is recorded).
inline std::string JournaledAside(const std::string& folderEnd, const std::string& name) {
  const std::string folder = LocalAppDataDir() + "/Tarvon/run-journals";
  if (!PathExists(folder)) return "";
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (!EndsWith(item.path().string(), ".lines")) continue;
    for (const std::string& line : Split(ReadFileBytes(item.path().string()), '\n')) {
      const std::vector<std::string> words = Split(line, ' ');
      std::vector<std::string> fields;
      for (std::size_t k = 3; k < words.size() && k < 7; ++k) {
        std::string bytes;
        if (!StartsWith(words[k], ":") || !TryBase64DecodeStrict(words[k].substr(1), bytes)) break;
        fields.push_back(bytes);
      }
      if (words[0] == "o+" && fields.size() == 4 && EndsWith(fields[1], folderEnd) && fields[2] == name &&
          IsServerAsideName(fields[3]))
        return fields[3];
    }
  }
  return "";
}

// Every item below a server folder on disk, by kind ("file a/b=content",
// "folder a", "link a/c"), links not followed, in the order of their lines.
inline std::vector<std::string> ItemsBelow(const std::string& top) {
  std::vector<std::string> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(top))
    items.push_back((item.is_symlink() ? "link " : item.is_directory() ? "folder " : "file ") +
                    item.path().lexically_relative(top).string() +
                    (item.is_regular_file() && !item.is_symlink() ? "=" + ReadFileBytes(item.path().string()) : ""));
  std::sort(items.begin(), items.end());
  return items;
}

// Ends a move's forked process, which an ended run's put-back at the next
// start then finds: what the move said goes to saidFile, and the problem of
// its turn, where it had one, to problemFile.
[[noreturn]] inline void EndMoveProcess(std::optional<TFirstReadTurn>& turn, const std::string& problemFile,
                                        const std::string& saidFile, const std::string& said) {
  if (turn && !turn->Problem().empty()) WriteTextFile(problemFile, turn->Problem());
  turn.reset();
  WriteTextFile(saidFile, said);
  ::_exit(0);
}

inline std::vector<std::string> Names(const TFileEntryArray& entries) {
  std::vector<std::string> names;
  for (const TFileEntry& e : entries) names.push_back((e.Kind == TItemKind::ikFolder ? "D:" : "F:") + e.Name);
  return names;
}

// Runs the task as a queue's worker runs it; its last report.
inline TTaskProgressReport RunWorker(const TTaskEntry& task) {
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker(task, hooks).Execute();
  return last;
}

// Each case works in a fresh folder on the server: the server folder on disk
// and the location path that names it.
class TransferRoutes : public ::testing::TestWithParam<TRoute> {
protected:
  void SetUp() override {
    ASSERT_TRUE(GServers) << "the test servers did not start";
    const TRoute route = GetParam();
    FEntry = route == TRoute::FtpCurl ? FtpEntry() : SftpEntry(route == TRoute::SftpPsftp);
    OverrideCurlSftpSupport(route == TRoute::SftpPsftp ? 0 : -1);
    Configure({FEntry});
    static int counter = 0;
    const std::string name = "case" + std::to_string(++counter);
    if (route == TRoute::FtpCurl) {
      FDisk = GServers->Ftp->Root() + "/" + name;
      FLogical = name;
    } else {
      FDisk = GServers->Ssh->Folder() + "/" + name;
      FLogical = FDisk.substr(1);
    }
    ForceDirectories(FDisk);
    FScheme = FEntry.Protocol;
  }
  void TearDown() override { OverrideCurlSftpSupport(-1); }
  std::string Dir(const std::string& sub = "") const {
    return BuildTransferDirPath(FScheme, FEntry.LocationKey, sub.empty() ? FLogical : FLogical + "/" + sub);
  }
  std::string File(const std::string& sub) const {
    return BuildTransferFilePath(FScheme, FEntry.LocationKey, FLogical + "/" + sub);
  }
  // The file x.txt a task copies or moves: the one in the local folder, or,
  // fromServer, the one the server's folder "src" lists.
  TFileEntry SourceX(const std::string& localFolder, bool fromServer) const {
    TFileEntry source = t3::LocalFileEntry(localFolder, "x.txt");
    if (fromServer)
      for (const TFileEntry& entry : t3::ListTransferEntries(Dir("src")))
        if (entry.Name == "x.txt") source = entry;
    return source;
  }
  // Points the case at a server of its own (one it may stop or end), held
  // by ftp or ssh by its route, with the case's folder "t" in it; the
  // server's process id.
  pid_t UseServerOfItsOwn(std::unique_ptr<TFtpServer>& ftp, std::unique_ptr<TSshServer>& ssh) {
    if (GetParam() == TRoute::FtpCurl) {
      ftp = std::make_unique<TFtpServer>();
      FEntry.Port = ftp->Port();
      FDisk = ftp->Root() + "/t";
      FLogical = "t";
    } else {
      ssh = std::make_unique<TSshServer>();
      FEntry.Port = ssh->Port();
      FEntry.PrivateKeyPath = ssh->KeyFile();
      FEntry.HostKeyFingerprint = ssh->HostKeyFingerprint();
      FEntry.RootPath = ssh->Folder();
      FDisk = ssh->Folder() + "/t";
      FLogical = FDisk.substr(1);
    }
    Configure({FEntry});
    return ftp ? ftp->Pid() : ssh->Pid();
  }
  TTransferLocationEntry FEntry;
  TTransferLocationProtocol FScheme = TTransferLocationProtocol::tlpFTP;
  std::string FDisk, FLogical;
  TTempDir FLocal;
};

}  // namespace tarvon::test
