#include "tarvon3/remote/SftpHostKeys.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferDeleteTree.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferFiles.h"
#include "tarvon3/remote/TransferTools.h"

#include "base/Errors.h"
#include "base/ItemIdentity.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/tests/HostileNameRows.h"
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/workspace/AppSettingsStore.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <pwd.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <map>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// The host-key cases, on the two SFTP routes.
class SftpRoutes : public TransferRoutes {};

// Whether the process has ended (gone, or a zombie its parent has yet to
// reap) with all its threads: its first thread shows as a zombie as soon as
// it ends, while the others may still hold its sockets open (a server's
// listening one accepts connections then, and drops them).
bool ProcessEnded(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z') return false;
  std::error_code ec;
  std::size_t threads = 0;
  for (auto it = std::filesystem::directory_iterator(proc + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return ec ? !PathExists(proc) : threads <= 1;
}

}  // namespace

TEST_P(TransferRoutes, UploadListDownloadRenameCreateAndDeleteATree) {
  WriteTextFile(FLocal / "tree/a  b.txt", "two blanks");
  WriteTextFile(FLocal / "tree/x \"q\" 'y'.txt", "quotes");
  WriteTextFile(FLocal / "tree/sub dir/caf\xC3\xA9.txt", "utf8");
  const std::string dash = "-dash " + FLogical.substr(FLogical.rfind('/') + 1);
  WriteTextFile(FLocal / ("tree/sub dir/" + dash), "dash");
  WriteTextFile(FLocal / "tree/.hidden", "hidden");
  ForceDirectories(FLocal / "tree/empty");

  ASSERT_TRUE(CopyTransferPathToLocation(FLocal / "tree", Dir()));
  EXPECT_EQ(LocalTreeListing(FDisk + "/tree"), LocalTreeListing(FLocal / "tree"));

  const TFileEntryArray listed = ListTransferEntries(Dir("tree"));
  std::vector<std::string> names = Names(listed);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"D:..", "D:empty", "D:sub dir", "F:.hidden", "F:a  b.txt",
                                             "F:x \"q\" 'y'.txt"}));
  EXPECT_EQ(listed[0].FullPath, Dir());
  EXPECT_EQ(listed[0].Id, Dir("tree"));
  const auto file = std::find_if(listed.begin(), listed.end(), [](const TFileEntry& e) { return e.Name == "a  b.txt"; });
  ASSERT_NE(file, listed.end());
  EXPECT_EQ(file->FullPath, File("tree/a  b.txt"));
  EXPECT_EQ(file->SizeBytes, 10);
  EXPECT_EQ(file->Flags, (TStringArray{GetParam() == TRoute::FtpCurl ? "ftp" : "sftp"}));

  // The router names the item itself: the tree lands at exactly that path.
  ASSERT_TRUE(MakeTransferLocationScheme()->CopyPathToLocation(FLocal / "tree", Dir("copy")));
  EXPECT_EQ(LocalTreeListing(FDisk + "/copy"), LocalTreeListing(FLocal / "tree"));

  ASSERT_TRUE(CopyTransferPathToLocation(Dir("tree"), FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FLocal / "back"), LocalTreeListing(FLocal / "tree"));
  // A file onto an existing folder lands inside it under its remote name;
  // onto any other path it becomes exactly that file (replacing it whole).
  ASSERT_TRUE(CopyTransferPathToLocation(File("tree/sub dir/caf\xC3\xA9.txt"), FLocal / "back"));
  EXPECT_EQ(ReadFileBytes(FLocal / "back/caf\xC3\xA9.txt"), "utf8");
  WriteTextFile(FLocal / "exact.txt", "old content, longer than the new");
  ASSERT_TRUE(CopyTransferPathToLocation(File("tree/a  b.txt"), FLocal / "exact.txt"));
  EXPECT_EQ(ReadFileBytes(FLocal / "exact.txt"), "two blanks");

  std::string renamed;
  ASSERT_TRUE(RenameTransferPath(File("tree/a  b.txt"), "now \"c\".txt", renamed));
  EXPECT_EQ(renamed, File("tree/now \"c\".txt"));
  EXPECT_EQ(ReadFileBytes(FDisk + "/tree/now \"c\".txt"), "two blanks");
  EXPECT_EQ(ErrorOf([&] { RenameTransferPath(File("tree/x \"q\" 'y'.txt"), "a/b", renamed); }),
            "The new name cannot contain path separators.");

  std::string created;
  ASSERT_TRUE(CreateTransferFolderAtPath(Dir("tree"), "new  folder", created));
  EXPECT_EQ(created, Dir("tree/new  folder"));
  EXPECT_TRUE(DirectoryExists(FDisk + "/tree/new  folder"));

  std::string temp, second;
  ASSERT_TRUE(DownloadTransferPathToTemp(File("tree/sub dir/" + dash), temp));
  ASSERT_TRUE(DownloadTransferPathToTemp(File("tree/sub dir/" + dash), second));
  EXPECT_EQ(ReadFileBytes(temp), "dash");
  EXPECT_EQ(second.substr(second.rfind('/') + 1), dash + " (2)");

  ASSERT_TRUE(DeleteTransferPath(File("tree/now \"c\".txt")));
  EXPECT_FALSE(PathExists(FDisk + "/tree/now \"c\".txt"));
  ASSERT_TRUE(DeleteTransferPath(Dir("tree")));
  EXPECT_FALSE(PathExists(FDisk + "/tree"));
  EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(BuildTransferRootPath(FScheme, FEntry.LocationKey)); }),
            "Deleting the root of a remote location is not allowed.");
  EXPECT_EQ(ErrorOf([&] { ListTransferEntries(File("gone.txt")); }),
            "The selected remote path is a file, not a folder.");
}

// A server whose key is not the trusted one is refused on every route, and
// nothing reaches it.
TEST_P(SftpRoutes, AChangedHostKeyIsRefused) {
  TTempDir other;
  const std::string keygen = FindExecutableOnPath("ssh-keygen");
  ASSERT_EQ(RunProcess(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", other / "key"}).ExitCode, 0);
  const std::string listed = RunProcess(keygen, {"-lf", other / "key.pub", "-E", "sha256"}).StdOut;
  FEntry.HostKeyFingerprint = ParseSha256Fingerprint(listed);
  ASSERT_FALSE(FEntry.HostKeyFingerprint.empty());
  Configure({FEntry});
  WriteTextFile(FLocal / "up.txt", "data");

  const std::string listing = ErrorOf([&] { ListTransferEntries(Dir()); });
  EXPECT_TRUE(StartsWith(listing, "Could not list SFTP location: ")) << listing;
  EXPECT_TRUE(ContainsIgnoreCase(listing, "host key") || ContainsIgnoreCase(listing, "fingerprint")) << listing;
  const std::string upload = ErrorOf([&] { CopyTransferPathToLocation(FLocal / "up.txt", Dir()); });
  EXPECT_TRUE(StartsWith(upload, "Could not upload \"" + FLocal / "up.txt" + "\"")) << upload;
  EXPECT_FALSE(PathExists(FDisk + "/up.txt"));
}

// Without a trusted key a listing asks; a declined question refuses the
// listing before any transfer program runs, an approved one is kept.
TEST_P(SftpRoutes, AnUnknownHostKeyIsAskedForAndKept) {
  FEntry.HostKeyFingerprint.clear();
  Configure({FEntry});
  auto prompter = std::make_shared<TScriptedHostKeyPrompter>();
  InstallSftpHostKeyPrompter(prompter);

  prompter->Answers = {false};
  EXPECT_EQ(ErrorOf([&] { ListTransferEntries(Dir()); }),
            "Could not list SFTP location: no trusted host key is configured. Enter the server host key fingerprint "
            "in the SFTP configuration, or enable \"Allow insecure or unverified remote connections\" so Tarvon can "
            "fetch it automatically.");
  ASSERT_EQ(prompter->Questions.size(), 1u);
  EXPECT_NE(prompter->Questions[0].find("127.0.0.1:" + std::to_string(FEntry.Port)), std::string::npos);
  WriteTextFile(FLocal / "up.txt", "data");
  EXPECT_TRUE(ContainsIgnoreCase(ErrorOf([&] { CopyTransferPathToLocation(FLocal / "up.txt", Dir()); }),
                                 "no trusted host key"));

  prompter->Answers = {true, true};
  WriteTextFile(FDisk + "/seen.txt", "x");
  EXPECT_EQ(Names(ListTransferEntries(Dir())), (std::vector<std::string>{"D:..", "F:seen.txt"}));
  EXPECT_NE(prompter->Questions.back().find(GServers->Ssh->HostKeyFingerprint()), std::string::npos);
  ASSERT_EQ(prompter->Stored.size(), 1u);
  EXPECT_EQ(prompter->Stored[0].TransferLocations[0].HostKeyFingerprint, GServers->Ssh->HostKeyFingerprint());
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadAppSettings().TransferLocations[0].HostKeyFingerprint,
            GServers->Ssh->HostKeyFingerprint());
  // Kept: the next listing asks nothing.
  const std::size_t asked = prompter->Questions.size();
  ListTransferEntries(Dir());
  EXPECT_EQ(prompter->Questions.size(), asked);
  InstallSftpHostKeyPrompter(nullptr);
}

// An IPv6 host is reached in each form a person may type it (bare, in
// brackets, written out), on both routes: curl is given it in brackets,
// ssh-keyscan and psftp bare, and the host-key question names it as
// "[::1]:port". The test server listens on the IPv6 loopback too.
TEST_P(SftpRoutes, AnIpv6HostIsReachedInEveryFormItIsTyped) {
  WriteTextFile(FDisk + "/seen.txt", "x");
  for (const std::string host : {"::1", "[::1]", " 0:0:0:0:0:0:0:1 "}) {
    SCOPED_TRACE("host [" + host + "]");
    FEntry.Host = host;
    FEntry.HostKeyFingerprint.clear();
    Configure({FEntry});
    auto prompter = std::make_shared<TScriptedHostKeyPrompter>();
    prompter->Answers = {true, true};
    InstallSftpHostKeyPrompter(prompter);
    EXPECT_EQ(Names(ListTransferEntries(Dir())), (std::vector<std::string>{"D:..", "F:seen.txt"}));
    ASSERT_FALSE(prompter->Questions.empty());
    EXPECT_NE(prompter->Questions[0].find(TransferUrlHost(host) + ":" + std::to_string(FEntry.Port)), std::string::npos)
        << prompter->Questions[0];
    InstallSftpHostKeyPrompter(nullptr);
  }
}

// The key a location names signs in on both routes in each form a person
// may have it (OpenSSH or PuTTY's, protected by a passphrase or not, the old
// PuTTY form, SSH.com's, an RSA key too), under an odd name and through a
// link; a key that cannot be used says which key and why, on both routes
// alike, and a FIFO named as the key is never waited on.
TEST_P(SftpRoutes, EveryFormOfTheKeySignsInAndAKeyThatCannotBeUsedIsNamed) {
  const std::string puttygen = FindExecutableOnPath("puttygen");
  ASSERT_FALSE(puttygen.empty()) << "puttygen (putty-tools) is needed";
  const std::string original = GServers->Ssh->KeyFile();
  TTempDir keys;
  WriteTextFile(keys / "phrase", "it's a \"phrase\"\n");
  const auto convert = [&](const std::string& name, std::vector<std::string> how, bool protect) {
    std::vector<std::string> args = {original};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"-o", keys / name, "--new-passphrase", protect ? keys / "phrase" : "/dev/null"});
    const TProcessResult made = RunProcess(puttygen, args);
    if (made.ExitCode != 0) throw std::runtime_error("puttygen: " + made.StdErr);
    return keys / name;
  };
  const std::string phrase = "it's a \"phrase\"";
  const std::string puttyPlain = convert("-my key's \"copy\".ppk", {"-O", "private"}, false);
  const std::string puttyProtected = convert("protected.ppk", {"-O", "private"}, true);
  const std::string puttyOld = convert("old.ppk", {"-O", "private", "--ppk-param", "version=2"}, true);
  const std::string keygen = FindExecutableOnPath("ssh-keygen");
  const std::string opensshProtected = keys / "protected_openssh";
  WriteTextFile(opensshProtected, ReadFileBytes(original));
  ASSERT_EQ(::chmod(opensshProtected.c_str(), 0600), 0);
  ASSERT_EQ(RunProcess(keygen, {"-q", "-p", "-P", "", "-N", phrase, "-f", opensshProtected}).ExitCode, 0);
  // SSH.com's form holds no Ed25519 key: an RSA key the server lets in too.
  ASSERT_EQ(RunProcess(keygen, {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", keys / "rsa"}).ExitCode, 0);
  AppendToFile(GServers->Ssh->Folder() + "/authorized_keys", ReadFileBytes(keys / "rsa.pub"));
  const TProcessResult sshcomMade = RunProcess(
      puttygen, {keys / "rsa", "-O", "private-sshcom", "-o", keys / "sshcom.key", "--new-passphrase", keys / "phrase"});
  ASSERT_EQ(sshcomMade.ExitCode, 0) << sshcomMade.StdErr;
  const std::string sshcom = keys / "sshcom.key";
  const TProcessResult rsaMade =
      RunProcess(puttygen, {keys / "rsa", "-O", "private", "-o", keys / "rsa.ppk", "--new-passphrase", "/dev/null"});
  ASSERT_EQ(rsaMade.ExitCode, 0) << rsaMade.StdErr;
  const std::string puttyRsa = keys / "rsa.ppk";
  ASSERT_EQ(::symlink(puttyProtected.c_str(), (keys / "link.ppk").c_str()), 0);
  WriteTextFile(keys / "garbage.key", "not a key at all\n");
  ForceDirectories(keys / "folder.key");
  ASSERT_EQ(::mkfifo((keys / "fifo.key").c_str(), 0600), 0);
  const auto q = [](const std::string& path) { return "\"" + path + "\""; };
  const struct {
    const char* Case;
    std::string Key, Passphrase, Error;  // Error: "" where the listing works
  } rows[] = {
      {"OpenSSH", original, "", ""},
      {"OpenSSH with a passphrase", opensshProtected, phrase, ""},
      {"PuTTY under an odd name", puttyPlain, "", ""},
      {"PuTTY with a passphrase", puttyProtected, phrase, ""},
      {"the old PuTTY form", puttyOld, phrase, ""},
      {"SSH.com's form (an RSA key)", sshcom, phrase, ""},
      {"RSA in OpenSSH's form", keys / "rsa", "", ""},
      {"RSA in PuTTY's form", puttyRsa, "", ""},
      {"through a link", keys / "link.ppk", phrase, ""},
      {"PuTTY, wrong passphrase", puttyProtected, "wrong",
       "The key passphrase in the location's settings does not open the private key " + q(puttyProtected) + "."},
      {"OpenSSH, wrong passphrase", opensshProtected, "wrong",
       "The key passphrase in the location's settings does not open the private key " + q(opensshProtected) + "."},
      {"PuTTY, no passphrase", puttyProtected, "",
       "The private key " + q(puttyProtected) + " is protected by a passphrase: enter it in the location's settings."},
      {"a public key", original + ".pub", "",
       "The file " + q(original + ".pub") + " holds only a public key: choose the private key file in the location's "
       "settings."},
      {"no key", keys / "garbage.key", "",
       "The file " + q(keys / "garbage.key") + " is not a private key this program can read (an OpenSSH, PEM or PuTTY key)."},
      {"gone", keys / "gone.ppk", "",
       "The private key file " + q(keys / "gone.ppk") + " was not found: choose it again in the location's settings."},
      {"a folder", keys / "folder.key", "",
       "The private key " + q(keys / "folder.key") + " is not a file: choose the key file in the location's settings."},
      {"a FIFO", keys / "fifo.key", "",
       "The private key " + q(keys / "fifo.key") + " is not a file: choose the key file in the location's settings."},
  };
  WriteTextFile(FDisk + "/seen.txt", "x");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TTransferLocationEntry entry = FEntry;
    entry.Password.clear();
    entry.PrivateKeyPath = row.Key;
    entry.PrivateKeyPassphrase = row.Passphrase;
    Configure({entry});
    std::vector<std::string> names;
    const std::string error = ErrorOf([&] { names = Names(ListTransferEntries(Dir())); });
    if (row.Error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(names, (std::vector<std::string>{"D:..", "F:seen.txt"}));
    } else {
      EXPECT_TRUE(EndsWith(error, row.Error)) << error;
      EXPECT_EQ(error.find("curl"), std::string::npos) << error;
      EXPECT_EQ(error.find("puttygen:"), std::string::npos) << error;
    }
  }
  // curl's SSH library here (libssh2 1.10) signs with an RSA key only by
  // SHA-1, which this server refuses: an RSA key signs in through psftp
  // above, and where psftp is not installed the message says why it cannot.
  if (GetParam() == TRoute::SftpCurl) {
    TTempDir bin;
    for (const char* program : {"curl", "puttygen", "ssh-keygen", "ssh-keyscan"})
      ASSERT_EQ(::symlink(FindExecutableOnPath(program).c_str(), (bin / program).c_str()), 0);
    const TScopedEnvironment withoutPsftp({{"PATH", bin.Path()}});
    TTransferLocationEntry rsa = FEntry;
    rsa.Password.clear();
    rsa.PrivateKeyPath = puttyRsa;
    rsa.PrivateKeyPassphrase.clear();
    Configure({rsa});
    EXPECT_EQ(ErrorOf([&] { ListTransferEntries(Dir()); }),
              "Could not list SFTP location: The server refused the sign-in with the private key " + q(puttyRsa) +
                  ". It is an RSA key, which this connection can offer only with SHA-1 signatures, and current "
                  "servers refuse those: where the server holds this key, use an Ed25519 or ECDSA key for the "
                  "location instead.");
  }
  // The key, converted or not, was never left on a disk.
  EXPECT_TRUE(QDir(QString::fromStdString(GServers->Home->Path() + "/tarvon"))
                  .entryList({"tarvon3-key*"}, QDir::Files)
                  .isEmpty());
}

// A failure reads as the person's situation on every route, never as the
// transfer program's words: a server where nothing listens, a copy to a
// typed server address that names no location, an upload whose local file
// went before its transfer.
TEST_P(TransferRoutes, AFailureSaysThePersonsSituation) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string label = ProtocolLabel(FEntry.Protocol);
  TTransferLocationEntry gone = FEntry;
  gone.Port = FreeLoopbackPort();
  Configure({gone});
  const std::string server = "127.0.0.1:" + std::to_string(gone.Port);
  EXPECT_EQ(ErrorOf([&] { ListTransferEntries(Dir()); }),
            "Could not list " + label + " location: the server " + server + " could not be reached: Connection refused");
  Configure({FEntry});

  WriteTextFile(FLocal / "a.txt", "a");
  TTaskEntry task;
  task.Id = "task-typed-address-" + RouteName({GetParam(), 0});
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {FLocal / "a.txt"};
  task.TargetPath = ToLowerAscii(label) + "://u:pw@" + server + "/x";
  const TTaskProgressReport report = RunWorker(task);
  EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
  EXPECT_NE(report.LastError.find("names no FTP or SFTP location set up in the settings"), std::string::npos)
      << report.LastError;
  EXPECT_EQ(report.LastError.find("pw"), std::string::npos) << report.LastError;

  const std::string vanished = FLocal / "vanished.txt";
  EXPECT_EQ(ErrorOf([&] { SendLocalFiles(FEntry, {{vanished, "/" + FLogical + "/vanished.txt"}}); }),
            "Could not upload remote file: the local file \"" + vanished + "\" is no longer there");
}

// A download onto a local folder of its name that stands there already
// (empty, or holding files of its own) merges into it, as a copy merges the
// folders it finds: its files arrive beside that folder's own, a file of the
// same name there stays and is named, and a link there is never entered.
TEST_P(TransferRoutes, ADownloadMergesIntoALocalFolderItFinds) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/tree/a.txt", "server a");
  WriteTextFile(FDisk + "/tree/sub/b.txt", "server b");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  const auto copy = [&](const std::string& target) {
    return ErrorOf([&] { CopyPathToLocation(TLocation::Parse(Dir("tree")), TLocation::Parse(target), nullptr, wasFree); });
  };
  const std::vector<std::string> whole = {"a.txt=server a", "sub/", "sub/b.txt=server b"};
  ForceDirectories(FLocal / "empty/tree");
  EXPECT_EQ(copy(FLocal / "empty/tree"), "");
  EXPECT_EQ(LocalTreeListing(FLocal / "empty/tree"), whole);
  // A folder holding a file of the same name: that file stays, named; the rest arrives.
  WriteTextFile(FLocal / "held/tree/a.txt", "mine");
  EXPECT_EQ(copy(FLocal / "held/tree"), "The target already exists: " + FLocal / "held/tree/a.txt");
  EXPECT_EQ(LocalTreeListing(FLocal / "held/tree"), (std::vector<std::string>{"a.txt=mine", "sub/", "sub/b.txt=server b"}));
  // A link at the folder's name is never entered; what it leads to stays.
  ForceDirectories(FLocal / "elsewhere");
  ForceDirectories(FLocal / "linked");
  ASSERT_EQ(::symlink((FLocal / "elsewhere").c_str(), (FLocal / "linked/tree").c_str()), 0);
  EXPECT_NE(copy(FLocal / "linked/tree"), "");
  EXPECT_EQ(LocalTreeListing(FLocal / "elsewhere"), std::vector<std::string>{});
  // A move merges the same way, and its source goes once all arrived.
  ForceDirectories(FLocal / "moved/tree");
  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(TLocation::Parse(Dir("tree")), TLocation::Parse(FLocal / "moved/tree"),
                                             nullptr, wasFree); }),
            "");
  EXPECT_EQ(LocalTreeListing(FLocal / "moved/tree"), whole);
  EXPECT_FALSE(PathExists(FDisk + "/tree"));
}

// On a Unix server "a\\.." is an ordinary name. It is listed, shown and
// copied as itself, into the local target and nowhere else, and a move's
// delete removes that folder alone.
TEST_P(TransferRoutes, ABackslashIsAnOrdinaryCharacterOfAName) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/a\\../inside.txt", "in");
  WriteTextFile(FDisk + "/keep.txt", "stays");
  TTempDir outer;
  const std::string target = outer / "T";
  ForceDirectories(target);

  const TFileEntryArray listed = ListTransferEntries(Dir());
  const auto entry = std::find_if(listed.begin(), listed.end(), [](const TFileEntry& e) { return e.Name == "a\\.."; });
  ASSERT_NE(entry, listed.end());
  const std::string name = OperationTargetDisplayName(entry->FullPath);
  EXPECT_EQ(name, "a\\..");
  const std::string child = BuildVirtualChildPath(target, name, true);
  ASSERT_EQ(child, target + "/a\\..");
  EXPECT_EQ(Names(ListTransferEntries(entry->FullPath)), (std::vector<std::string>{"D:..", "F:inside.txt"}));

  ASSERT_TRUE(CopyPathToLocation(entry->FullPath, child));
  EXPECT_EQ(LocalTreeListing(outer.Path()), (std::vector<std::string>{"T/", "T/a\\../", "T/a\\../inside.txt=in"}));
  ASSERT_TRUE(DeleteTransferPath(entry->FullPath));
  EXPECT_FALSE(PathExists(FDisk + "/a\\.."));
  EXPECT_EQ(ReadFileBytes(FDisk + "/keep.txt"), "stays");
}

// A local tree with links, copied to the server: the server holds no links,
// so they are left out (never followed to what lies outside the tree) and
// counted; a move, which would lose them with its source, is refused.
TEST_P(TransferRoutes, AnUploadLeavesLinksOutAndCountsThem) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FLocal / "outside/secret.txt", "secret");
  WriteTextFile(FLocal / "linked/real.txt", "real");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"out.txt", "../outside/secret.txt"}, {"outdir", "../outside"}, {"dangling", "nowhere"}})
    ASSERT_EQ(::symlink(text.c_str(), (FLocal / ("linked/" + name)).c_str()), 0);
  ASSERT_EQ(::symlink("linked/real.txt", (FLocal / "top-link").c_str()), 0);

  TTreeCopyResult tally;
  ASSERT_TRUE(CopyPathToLocation(FLocal / "linked", Dir("linked"), &tally));
  ASSERT_TRUE(CopyPathToLocation(FLocal / "top-link", Dir("top-link"), &tally));
  EXPECT_EQ(tally.LinksLeftOut, 4u);
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"linked/", "linked/real.txt=real"}));
  const std::string refusal = ErrorOf([&] { MovePathToLocation(FLocal / "linked", Dir("moved")); });
  EXPECT_TRUE(EndsWith(refusal, ": it holds 3 links, which the target cannot hold. Copy it instead.")) << refusal;
  EXPECT_TRUE(PathExists(FLocal / "linked/out.txt"));
}

// A move to the server carries each name as its bytes (not UTF-8, a
// leading "-", 255 bytes, case twins) and deletes at the source only what
// arrived: a name the server cannot hold (a line break) stays, and the move
// says so. A copy back brings the same bytes.
TEST_P(TransferRoutes, AMoveCarriesEveryNameByItsBytesAndLeavesWhatDidNotArrive) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string photos = FLocal / "photos";
  const std::vector<std::string> carried = {"caf\xe9.txt", "fine.txt", "sub/r\xe9sum\xe9.doc", "-rf",
                                            std::string(255, 'L'), "a.txt", "A.txt", "sub\xff/x.txt"};
  for (const std::string& name : carried) WriteTextFile(photos + "/" + name, "bytes of " + name);
  WriteTextFile(photos + "/line\nbreak.txt", "stays");
  std::vector<std::string> arrived = LocalTreeListing(photos);
  arrived.erase(std::find(arrived.begin(), arrived.end(), "line\nbreak.txt=stays"));

  const std::string error = ErrorOf([&] { MovePathToLocation(photos, Dir("photos")); });
  EXPECT_EQ(error, "Could not copy \"" + photos +
                       "/line\nbreak.txt\": a name on the server cannot hold a line break, so it was left where it was.");
  EXPECT_EQ(LocalTreeListing(FDisk + "/photos"), arrived);
  EXPECT_EQ(LocalTreeListing(photos), (std::vector<std::string>{"line\nbreak.txt=stays"}));

  // A plain copy of such a name fails by name too, and a copy back is exact.
  WriteTextFile(FLocal / "single/line\nbreak", "x");
  EXPECT_NE(ErrorOf([&] { CopyPathToLocation(FLocal / "single", Dir("single")); }), "");
  EXPECT_EQ(ReadFileBytes(FLocal / "single/line\nbreak"), "x");
  ASSERT_TRUE(CopyPathToLocation(Dir("photos"), FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FLocal / "back"), arrived);

  // A move that arrives whole leaves nothing.
  ASSERT_TRUE(MovePathToLocation(FLocal / "back", Dir("again")));
  EXPECT_FALSE(PathExists(FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FDisk + "/again"), arrived);

  // A single file of such a name is reached by its path: copied, then deleted.
  ASSERT_TRUE(CopyPathToLocation(File("photos/caf\xe9.txt"), FLocal / "one.txt"));
  EXPECT_EQ(ReadFileBytes(FLocal / "one.txt"), "bytes of caf\xe9.txt");
  ASSERT_TRUE(DeleteTransferPath(File("photos/caf\xe9.txt")));
  EXPECT_FALSE(PathExists(FDisk + "/photos/caf\xe9.txt"));
  EXPECT_TRUE(PathExists(FDisk + "/photos/fine.txt"));
}

// A folder move from the server in which some files cannot arrive (a name
// with a line break, which no route's commands carry), after which the
// delete cannot read the folder that holds it, at the top or below. On the
// curl routes each file left the server as soon as it was proven fetched;
// on psftp's the download comes first and the delete after, which removes
// what it reached before it stopped. The message says what left the server
// and what stays, and the server's disk shows it.
TEST_P(TransferRoutes, AMoveFromTheServerSaysWhatLeftItWhenSomeFilesDidNotArrive) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool curl = GetParam() != TRoute::SftpPsftp;
  // One name on every route, though curl prints it as two lines.
  const std::string unread = "1 name";
  struct TRow {
    std::string Name, Unreadable;  // the moved folder; the folder in it that holds the line break
    std::vector<std::string> StaysViaCurl, StaysViaPsftp;
  };
  const std::vector<TRow> rows = {
      {"top", "", {"line\nbreak=stays", "sub/"}, {"a.txt=a", "line\nbreak=stays", "sub/", "sub/b.txt=b"}},
      {"below", "/sub", {"sub/", "sub/line\nbreak=stays"}, {"sub/", "sub/b.txt=b", "sub/line\nbreak=stays"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string server = "/" + FLogical + "/" + row.Name;
    WriteTextFile(FDisk + "/" + row.Name + "/a.txt", "a");
    WriteTextFile(FDisk + "/" + row.Name + "/sub/b.txt", "b");
    WriteTextFile(FDisk + "/" + row.Name + row.Unreadable + "/line\nbreak", "stays");
    const std::string cause = "Could not delete the folder \"" + server + row.Unreadable + "\": " + unread +
                              " in it could not be read safely from the server's listing, so what it holds now stays "
                              "on the server.";
    // What left the server: on the curl route each file that arrived; on
    // psftp's what the delete removed before it stopped.
    const std::size_t left = curl ? 2 : row.Name == "top" ? 0 : 1;
    const std::string leftNote = left == 0 ? ""
                                 : std::to_string(left) + (left == 1 ? " file had" : " files had") +
                                       " already left the server and " + (left == 1 ? "is" : "are") + " now only in \"" +
                                       FLocal / row.Name + "\". ";
    EXPECT_EQ(ErrorOf([&] { MovePathToLocation(Dir(row.Name), FLocal / row.Name); }),
              "Could not copy all of \"" + server + "\": " + unread +
                  " in it could not be read safely from the server's listing, and those items were not copied. " +
                  leftNote +
                  (curl ? "The files that did not arrive stay in \"" + server +
                              "\", and so do the folders the move could not remove: "
                        : std::string(left > 0 ? "What else arrived" : "What arrived") + " stays on the server too: ") +
                  cause);
    EXPECT_EQ(LocalTreeListing(FLocal / row.Name), (std::vector<std::string>{"a.txt=a", "sub/", "sub/b.txt=b"}));
    EXPECT_EQ(LocalTreeListing(FDisk + "/" + row.Name), curl ? row.StaysViaCurl : row.StaysViaPsftp);
  }
}

// A folder move from the server on the curl route whose server dies (ended
// by its process id) at a step of the move: before any file left it, once
// the top folder's files had left, and once every file had left but before
// the emptied folders went, also into a local folder whose name holds a
// line break and a byte that is no UTF-8, and with a file written through a
// handle during its transfer (which goes back under its name). The message
// says how many files had already left the server and the local folder that
// alone holds them now, and each file is on the server's disk or in that
// folder, never in neither.
TEST_P(TransferRoutes, AMoveWhoseServerDiesSaysWhatHadLeftIt) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it deletes";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TRow {
    const char* Name;
    const char* Step;  // the server dies at the Nth time of this step
    int Nth;
    std::string Target, Shown;  // the local folder's name, and as the message shows it
    std::string Note;           // after the cause; "@" stands for the local folder as shown
    std::vector<std::string> Stays, Arrived;
    bool Written = false;       // a.txt is written through a handle during its transfer
  };
  const std::string two = "2 files had already left the server and are now only in \"@\".";
  const std::vector<TRow> rows = {
      {"before any file left", "server move: listed", 1, "m1", "m1", "", {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"},
       {"sub/"}},
      {"after the top folder's files", "server move: deleted", 1, "m2", "m2", two, {"sub/", "sub/c.txt=c"},
       {"a.txt=a", "b.txt=b", "sub/"}},
      {"after every file, before the folders", "server move: deleted", 2, "m3", "m3",
       "3 files had already left the server and are now only in \"@\". The folders the move could not remove stay "
       "in \"#\".",
       {"sub/"},
       {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"}},
      {"into an odd name", "server move: deleted", 1, "m\nline \xE9", "m\nline \xEF\xBF\xBD", two, {"sub/", "sub/c.txt=c"},
       {"a.txt=a", "b.txt=b", "sub/"}},
      // The copy of the file that changed never takes its name.
      {"after the top folder's files, one of them changed", "server move: listed", 2, "m5", "m5",
       "1 file had already left the server and is now only in \"@\". \"a.txt\" changed during the move; left where "
       "it was. The move's copy of \"a.txt\" in \"@\" was removed, as it may hold parts of two versions.",
       {"a.txt=A", "sub/", "sub/c.txt=c"}, {"b.txt=b", "sub/"}, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TFtpServer> ftp;
    std::unique_ptr<TSshServer> ssh;
    const pid_t server = UseServerOfItsOwn(ftp, ssh);
    WriteTextFile(FDisk + "/a.txt", "a");
    WriteTextFile(FDisk + "/b.txt", "b");
    WriteTextFile(FDisk + "/sub/c.txt", "c");
    const int handle = row.Written ? ::open((FDisk + "/a.txt").c_str(), O_WRONLY) : -1;
    int seen = 0;
    bool ended = false, wrote = false;
    SetRunStepHook([&](const char* step) {
      if (handle >= 0 && !wrote && std::strcmp(step, "server move: fetched") == 0) {
        wrote = true;
        ASSERT_EQ(::pwrite(handle, "A", 1, 0), 1);
      }
      if (ended || std::strcmp(step, row.Step) != 0 || ++seen < row.Nth) return;
      ended = true;
      ASSERT_EQ(::kill(server, SIGKILL), 0);
      while (!ProcessEnded(server)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const std::string target = FLocal / row.Target;
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(), target); });
    SetRunStepHook({});
    if (handle >= 0) ::close(handle);
    ASSERT_TRUE(ended);
    std::string note = row.Note;
    for (auto at = note.find('@'); at != std::string::npos; at = note.find('@')) note.replace(at, 1, FLocal / row.Shown);
    if (const auto at = note.find('#'); at != std::string::npos) note.replace(at, 1, "/" + FLogical);
    const std::string cause = "Could not list " + ProtocolLabel(FEntry.Protocol) + " location: the server 127.0.0.1:" +
                              std::to_string(FEntry.Port) + " could not be reached: Connection refused";
    EXPECT_EQ(said, note.empty() ? cause : cause + ". " + note);
    EXPECT_EQ(LocalTreeListing(FDisk), row.Stays);
    EXPECT_EQ(PathExists(target) ? LocalTreeListing(target) : std::vector<std::string>{}, row.Arrived);
  }
}

// A folder move from the server on the curl route whose server stops
// answering (its process stopped, not ended) just before the session that
// sets the top folder's files aside, or once they stand aside. Before, the
// move cannot tell whether the server took the renames: the files are said
// to stay under their names or under the hidden names given, and stand under
// their names; after, they are said to stay under the hidden names, and do.
TEST_P(TransferRoutes, AMoveWhoseServerStopsAnsweringSaysWhereEachFileMayStand) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it sets anything aside";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TRow {
    const char* Name;
    const char* Step;  // the server stops answering at this step
    std::string Said;  // the sentence after the cause, to its list of files
    std::size_t Asides;  // files that stand aside on the server's disk
  };
  const std::vector<TRow> rows = {
      {"before the renames", "server move: listed",
       "2 files stay on the server under their names or under hidden names: \"a.txt\" or \"", 0},
      {"after the renames", "server move: set aside",
       "2 files could not go back to their names, so they stay on the server under hidden names: \"a.txt\" as \"", 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TFtpServer> ftp;
    std::unique_ptr<TSshServer> ssh;
    const pid_t server = UseServerOfItsOwn(ftp, ssh);
    const std::vector<std::string> whole = {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"};
    WriteTextFile(FDisk + "/a.txt", "a");
    WriteTextFile(FDisk + "/b.txt", "b");
    WriteTextFile(FDisk + "/sub/c.txt", "c");
    bool stopped = false;
    SetRunStepHook([&](const char* step) {
      if (stopped || std::strcmp(step, row.Step) != 0) return;
      stopped = true;
      ASSERT_EQ(::kill(server, SIGSTOP), 0);
      SetPutBackLimitMs(500);
      SetTransferStallLimitMs(2000);
    });
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(), FLocal / "m"); });
    SetRunStepHook({});
    ::kill(server, SIGCONT);
    SetPutBackLimitMs(0);
    SetTransferStallLimitMs(0);
    ASSERT_TRUE(stopped);
    const std::size_t at = said.find(row.Said);
    EXPECT_NE(at, std::string::npos) << said;
    const std::string named = at == std::string::npos ? "" : said.substr(at + row.Said.size());
    EXPECT_NE(named.find(row.Asides == 0 ? "\", \"b.txt\" or \"" : "\", \"b.txt\" as \""), std::string::npos) << said;
    EXPECT_TRUE(EndsWith(said, row.Asides == 0 ? "; the server stopped answering before the move could tell whether "
                                                 "they were set aside; Tarvon3 looks at its next start and puts back "
                                                 "those that stand aside while their names are free."
                                               : "; Tarvon3 puts them back at its next start while their names are free."))
        << said;
    EXPECT_EQ(said.find(" under the hidden name"), std::string::npos) << said;
    const std::vector<std::string> asides = AsideNamesIn(FDisk);
    EXPECT_EQ(asides.size(), row.Asides);
    for (const std::string& aside : asides) EXPECT_NE(said.find("/" + aside + "\""), std::string::npos) << aside;
    // What stands aside is the move's own (the next start's put-back of a
    // run's asides is proven elsewhere); the rest stands under its name.
    std::vector<std::string> onDisk = LocalTreeListing(FDisk);
    std::erase_if(onDisk, [](const std::string& entry) { return entry.find(kServerAsidePrefix) != std::string::npos; });
    const std::vector<std::string> underNames = {"sub/", "sub/c.txt=c"};
    EXPECT_EQ(onDisk, row.Asides == 0 ? whole : underNames);
  }
}

// Hostile names, each beside the twin that a trimmed, globbed or
// separator-read form of it would name (a folder of blanks alone would name
// its parent): each is carried up, listed and carried down by its bytes and
// deleted alone, or refused by name with nothing changed, and no twin is
// touched.
TEST_P(TransferRoutes, HostileNamesAreCarriedByTheirBytesOrRefusedByName) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  std::vector<THostileName> rows = HostileNames();
  rows.push_back({"caf\xe9", false, "caf"});
  const std::string server = FDisk + "/t", src = FLocal / "src", expect = FLocal / "expect";
  const std::vector<std::string> onlyTwins = WriteHostileTree(rows, {server, expect}, {src, expect});
  WriteTextFile(src + "/line\nbreak", "stays");

  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(src, Dir("t")); }),
            "Could not copy \"" + src + "/line\nbreak\": a name on the server cannot hold a line break, so it was "
            "left where it was.");
  EXPECT_EQ(LocalTreeListing(server), LocalTreeListing(expect));

  // psftp prints "caf\xe9" as its twin "caf"; the pane reads its names by
  // their bytes all the same, as every route does.
  std::size_t leftOut = 0;
  const TFileEntryArray listed = ListTransferEntries(Dir("t"), &leftOut);
  EXPECT_EQ(leftOut, 0u);
  for (const THostileName& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const TFileEntry& e) { return e.Name == row.Name; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->Kind == TItemKind::ikFolder, row.Folder);
    EXPECT_EQ(entry->FullPath, row.Folder ? Dir("t/" + row.Name) : File("t/" + row.Name));
  }
  ASSERT_TRUE(CopyPathToLocation(Dir("t"), FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FLocal / "back"), LocalTreeListing(expect));

  for (const THostileName& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string path = row.Folder ? Dir("t/" + row.Name) : File("t/" + row.Name);
    if (!row.Folder) {
      std::string temp;
      ASSERT_TRUE(DownloadTransferPathToTemp(path, temp));
      EXPECT_EQ(ReadFileBytes(temp), "bytes of " + row.Name);
    }
    EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(path); }), "");
  }
  EXPECT_EQ(LocalTreeListing(server), onlyTwins);
  EXPECT_EQ(ReadFileBytes(src + "/line\nbreak"), "stays");
}

// The pane lists a folder as the server holds it, one listing on every
// route: each name by its bytes (the hostile rows beside their twins, a 0xFF
// byte), each file with its size, each link (to a file, to a folder, to
// nothing) as a link that is not entered, never as what it leads to; only a
// name with a line break, which no route's commands can carry, is left out,
// and counted. The server's disk is the expectation.
TEST_P(TransferRoutes, ThePaneListsEachNameAndLinkAsTheServerHoldsIt) {
  std::vector<THostileName> rows = HostileNames();
  rows.push_back({"caf\xff", false, "caf"});
  rows.push_back({"dir2", true, ""});
  const std::string server = FDisk + "/p";
  WriteHostileTree(rows, {server}, {server});
  WriteTextFile(server + "/line\nbreak", "x");
  ASSERT_EQ(::symlink("f[1-2].txt", (server + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("dir2", (server + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (server + "/dangling").c_str()), 0);
  std::vector<std::string> held;
  for (const auto& item : std::filesystem::directory_iterator(server)) {
    const std::string name = item.path().filename().string();
    if (name.find('\n') != std::string::npos) continue;
    const auto status = item.symlink_status().type();
    held.push_back(status == std::filesystem::file_type::symlink     ? "link " + name
                   : status == std::filesystem::file_type::directory ? "folder " + name
                                                                     : "file " + name + " " +
                                                                           std::to_string(item.file_size()));
  }
  std::size_t leftOut = 0;
  std::vector<std::string> listed;
  for (const TFileEntry& e : ListTransferEntries(Dir("p"), &leftOut)) {
    if (e.IsParentLink) continue;
    const bool link = std::find(e.Flags.begin(), e.Flags.end(), kLinkEntryFlag) != e.Flags.end();
    if (link) EXPECT_TRUE(e.Kind == TItemKind::ikFile && !e.CanEnter && e.SizeText == "Link") << e.Name;
    EXPECT_EQ(e.FullPath, e.Kind == TItemKind::ikFolder ? Dir("p/" + e.Name) : File("p/" + e.Name));
    listed.push_back(link ? "link " + e.Name
                          : e.Kind == TItemKind::ikFolder ? "folder " + e.Name
                                                          : "file " + e.Name + " " + std::to_string(e.SizeBytes));
  }
  std::sort(held.begin(), held.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, held);
  // One name left out on every route, though curl prints it as two lines.
  EXPECT_EQ(leftOut, 1u);
  // A copy or move of that file alone says why, and leaves it.
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string why = "Could not download remote file: \"/" + FLogical + "/p/line\nbreak\" could not be read "
                          "safely from the server's listing (its name holds a line break), so it was left where it was "
                          "and not copied.";
  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(File("p/line\nbreak"), FLocal / "lb"); }), why);
  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(File("p/line\nbreak"), FLocal / "lb"); }), why);
  EXPECT_EQ(ReadFileBytes(server + "/line\nbreak"), "x");
  EXPECT_FALSE(PathExists(FLocal / "lb"));
  // So is a file named with a carriage return alone, one in a folder named
  // with a line break, and that folder itself.
  WriteTextFile(FDisk + "/q/cr\ronly", "x");
  WriteTextFile(FDisk + "/q/line\nfolder/in.txt", "x");
  for (const std::string& item : {File("q/cr\ronly"), File("q/line\nfolder/in.txt"), Dir("q/line\nfolder")}) {
    SCOPED_TRACE(item);
    for (const bool move : {false, true}) {
      const std::string said = ErrorOf([&] {
        if (move) MovePathToLocation(item, FLocal / "lb");
        else CopyPathToLocation(item, FLocal / "lb");
      });
      EXPECT_NE(said.find("could not be read safely from the server's listing"), std::string::npos) << said;
      EXPECT_FALSE(PathExists(FLocal / "lb")) << said;
    }
  }
  EXPECT_EQ(LocalTreeListing(FDisk + "/q"),
            (std::vector<std::string>{"cr\ronly=x", "line\nfolder/", "line\nfolder/in.txt=x"}));
}

// A download keeps each file's modification time as the server has it, as a
// local copy does: a single file, and the files of a tree, a time before
// 1970 too (which curl passes over, and SFTP carries as one after 2038).
// (psftp can neither keep a time nor show one to the second, so on its route
// the files bear the time they arrived. FTP's listing tells an old file's day
// alone, and its answer to MDTM is one curl passes over: a copy there knows
// no time of a file before 1970.)
TEST_P(TransferRoutes, ADownloadKeepsTheServersModificationTimes) {
  const struct {
    const char* Name;
    time_t When;
    bool Kept;
  } rows[] = {{"2001-02-03 04:05:06", 981173106, GetParam() != TRoute::SftpPsftp},
              {"1960-01-01 12:34:56", -315576304, GetParam() == TRoute::SftpCurl},
              {"1969-12-31 23:59:59", -1, GetParam() == TRoute::SftpCurl},
              {"1970-01-01 00:00:00", 0, GetParam() != TRoute::SftpPsftp},
              {"2100-01-01 00:00:00", 4102444800, GetParam() != TRoute::SftpPsftp},
              {"an hour ago", std::time(nullptr) / 60 * 60 - 3600, GetParam() != TRoute::SftpPsftp}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string at = std::to_string(row.When);
    for (const char* name : {"one.txt", "tree/a.txt", "tree/sub/b.txt"}) {
      const std::string path = FDisk + "/" + at + "/" + name;
      WriteTextFile(path, name);
      const struct timespec times[2] = {{row.When, 0}, {row.When, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_TRUE(CopyTransferPathToLocation(File(at + "/one.txt"), FLocal / (at + "/one.txt")));
    ASSERT_TRUE(CopyTransferPathToLocation(Dir(at + "/tree"), FLocal / (at + "/tree")));
    for (const char* name : {"one.txt", "tree/a.txt", "tree/sub/b.txt"}) {
      struct stat st {};
      ASSERT_EQ(::stat((FLocal / (at + "/" + name)).c_str(), &st), 0) << name;
      if (row.Kept) {
        EXPECT_EQ(st.st_mtime, row.When) << name;
      }
      EXPECT_EQ(ReadFileBytes(FLocal / (at + "/" + name)), name);
    }
  }
}

// Counts the opens of each file of one server folder (inotify), to see
// how often a download read it.
class TServerFileOpens {
public:
  explicit TServerFileOpens(const std::string& folder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd < 0 || ::inotify_add_watch(FFd, folder.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("inotify cannot watch " + folder);
  }
  ~TServerFileOpens() { ::close(FFd); }
  std::map<std::string, int> Counts() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) ++FCounts[event->name];
        at += sizeof(inotify_event) + event->len;
      }
    return FCounts;
  }

private:
  int FFd;
  std::map<std::string, int> FCounts;
};

// The files of one server folder of the names below, and what a download
// of it should bring: every name a route can carry, each file read once.
struct TNamesOnce {
  std::vector<std::string> Carried;      // "name=content", as LocalTreeListing gives them
  std::map<std::string, int> ReadOnce;  // each carried name, 1
  std::size_t LeftOut = 0;              // the names not carried
};
TNamesOnce WriteNamesOfEveryKind(const std::string& folder, const std::function<bool(const std::string&)>& carried) {
  TNamesOnce expected;
  for (const std::string& name :
       {std::string("caf\xc3\xa9-\xd1\x81\xd0\xb5\xd0\xba\xd1\x80\xd0\xb5\xd1\x82.bin"), std::string("caf\xe9.bin"),
        std::string("caf.bin"), std::string("ctl\x01.bin"), std::string("trail "), std::string("back\\slash"),
        std::string(255, 'N'), std::string("line\nbreak"), std::string("two\nline\nbreaks"), std::string("-rf"),
        std::string("..dots"),
        // Two names whose pieces make up a listing line of a file no one made
        // and a names-only line of the same name.
        std::string("ghost\n-rw-r--r--   1 o g 3 Dec 14 14:32 made-up"), std::string("second\nmade-up")}) {
    WriteTextFile(folder + "/" + name, "bytes of " + name);
    if (!carried(name)) {
      ++expected.LeftOut;
      continue;
    }
    expected.Carried.push_back(name + "=bytes of " + name);
    expected.ReadOnce[name] = 1;
  }
  std::sort(expected.Carried.begin(), expected.Carried.end());
  return expected;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// A download reads each server file once, whatever bytes its name holds
// (psftp prints names through a filter that drops what is not text; its
// route learns their bytes without fetching anything). A name the route
// cannot carry (a line break; on FTP, where curl refuses them, a control
// character) is left out and counted once each, however many lines the
// route prints of it, and the rest arrive.
TEST_P(TransferRoutes, ADownloadReadsEachFileOnceWhateverItsName) {
  const bool ftp = GetParam() == TRoute::FtpCurl;
  const TNamesOnce expected = WriteNamesOfEveryKind(FDisk + "/n", [&](const std::string& name) {
    return name.find('\n') == std::string::npos && !(ftp && name.find('\x01') != std::string::npos);
  });
  TServerFileOpens opens(FDisk + "/n");
  const std::string error = ErrorOf([&] { CopyTransferPathToLocation(Dir("n"), FLocal / "n"); });
  EXPECT_NE(error.find(": " + std::to_string(expected.LeftOut) + (expected.LeftOut == 1 ? " name" : " names") +
                       " in it could not be read safely from the server's listing, and those items were not copied."),
            std::string::npos)
      << error;
  EXPECT_EQ(Sorted(LocalTreeListing(FLocal / "n")), expected.Carried);
  EXPECT_EQ(opens.Counts(), expected.ReadOnce);
}

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, SftpRoutes, ::testing::Values(TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);

// Every copy into a local folder names its target in one place, for every
// location kind: a name from outside that would name the folder itself, its
// parent or a place below another folder never becomes a local path.
TEST(TransferFailures, NamesThatLeaveTheTargetNeverBecomeLocalPaths) {
  TTempDir target;
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/"}) {
    EXPECT_EQ(ErrorOf([&] { BuildVirtualChildPath(target.Path(), name, true); }),
              "The remote name \"" + name + "\" cannot be saved to a local folder safely.")
        << name;
  }
  EXPECT_NE(ErrorOf([&] { BuildVirtualChildPath(target.Path(), std::string("a\0b", 3), false); }), "");
  EXPECT_EQ(BuildVirtualChildPath(target.Path(), "a\\..", false), target / "a\\..");
}

// Where psftp's log holds no listing (its settings can keep the session's
// data out), a download lists as the pane does: the names psftp prints
// other than they are, and the ones they would pass for, are left out and
// counted, never guessed, and the rest arrive, each read once. A folder
// delete, which reads every name and path from the log, refuses.
TEST(TransferFailures, APsftpDownloadWithoutItsLogLeavesUnreadableNamesOut) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTempDir dir;
  WriteTextFile(dir / "bin/psftp", "#!/bin/sh\nskip=\nfor a in \"$@\"; do shift\n"
                                   "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                                   "  if [ \"$a\" = -sshlog ]; then skip=1; continue; fi\n"
                                   "  set -- \"$@\" \"$a\"\ndone\nexec " +
                                       FindExecutableOnPath("psftp") + " \"$@\"\n");
  ASSERT_EQ(::chmod((dir / "bin/psftp").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  TScopedEnvironment onPath("PATH", dir / "bin" + ":" + (path ? path : ""));
  OverrideCurlSftpSupport(0);
  const TTransferLocationEntry entry = SftpEntry(true);
  const std::string folder = GServers->Ssh->Folder() + "/no-log";
  const auto printable = [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c < 0x7f; });
  };
  // "caf.bin" is what psftp prints for "caf\xe9.bin" too.
  TNamesOnce expected =
      WriteNamesOfEveryKind(folder, [&](const std::string& name) { return printable(name) && name != "caf.bin"; });
  TServerFileOpens opens(folder);
  const std::string error = ErrorOf([&] { DownloadRemoteRecursive(entry, folder, dir / "down"); });
  OverrideCurlSftpSupport(-1);
  EXPECT_NE(error.find("could not be read safely from the server's listing"), std::string::npos) << error;
  // Valid UTF-8 is printed whole where psftp's locale reads it.
  std::vector<std::string> arrived = Sorted(LocalTreeListing(dir / "down"));
  const std::string utf8 = "caf\xc3\xa9-\xd1\x81\xd0\xb5\xd0\xba\xd1\x80\xd0\xb5\xd1\x82.bin";
  const auto whole = std::find(arrived.begin(), arrived.end(), utf8 + "=bytes of " + utf8);
  if (whole != arrived.end()) {
    arrived.erase(whole);
    EXPECT_EQ(opens.Counts()[utf8], 1);
  }
  EXPECT_EQ(arrived, expected.Carried);
  std::map<std::string, int> counts = opens.Counts();
  counts.erase(utf8);
  EXPECT_EQ(counts, expected.ReadOnce);
  // A folder delete reads names and real paths only from the log: without
  // it, it refuses and nothing goes.
  OverrideCurlSftpSupport(0);
  const std::vector<std::string> held = LocalTreeListing(folder);
  EXPECT_EQ(ErrorOf([&] { DeleteRemoteRecursive(entry, folder); }),
            "Could not delete \"" + folder + "\": psftp's answer could not be read.");
  EXPECT_EQ(LocalTreeListing(folder), held);
  OverrideCurlSftpSupport(-1);
}

// psftp reads only PuTTY's key files; an OpenSSH key is converted for the
// run, and nothing of the conversion stays behind.
TEST(TransferFailures, PsftpSignsInWithAnOpenSshKey) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTransferLocationEntry entry = SftpEntry(false);
  ASSERT_EQ(entry.PrivateKeyPath, GServers->Ssh->KeyFile());
  Configure({entry});
  OverrideCurlSftpSupport(0);
  WriteTextFile(GServers->Ssh->Folder() + "/openssh-key/seen.txt", "x");
  const std::string folder =
      BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, entry.LocationKey, GServers->Ssh->Folder() + "/openssh-key");
  std::vector<std::string> names;
  const std::string error = ErrorOf([&] { names = Names(ListTransferEntries(folder)); });
  OverrideCurlSftpSupport(-1);
  EXPECT_EQ(error, "");
  EXPECT_EQ(names, (std::vector<std::string>{"D:..", "F:seen.txt"}));
  EXPECT_TRUE(QDir(QString::fromStdString(GServers->Home->Path() + "/tarvon"))
                  .entryList({"tarvon3-psftp-*"}, QDir::Files)
                  .isEmpty());
}

// A server shows curl one key type and psftp another (curl prefers ECDSA,
// psftp Ed25519): one approval keeps them all, and both routes connect.
TEST(SftpHostKeyTypes, OneApprovalServesCurlAndPsftp) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TSshServerOptions options;
  options.EveryHostKeyType = true;
  TSshServer server(options);
  TTransferLocationEntry entry = SftpEntry(false);
  entry.LocationKey = "many-keys";
  entry.Port = server.Port();
  entry.PrivateKeyPath = server.KeyFile();
  entry.HostKeyFingerprint.clear();
  entry.RootPath = server.Folder();
  Configure({entry});
  auto prompter = std::make_shared<TScriptedHostKeyPrompter>();
  prompter->Answers = {true, true};
  InstallSftpHostKeyPrompter(prompter);
  WriteTextFile(server.Folder() + "/shown/seen.txt", "x");
  const std::string folder =
      BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, entry.LocationKey, server.Folder() + "/shown");

  for (int psftp : {-1, 0}) {
    OverrideCurlSftpSupport(psftp);
    std::vector<std::string> names;
    EXPECT_EQ(ErrorOf([&] { names = Names(ListTransferEntries(folder)); }), "") << (psftp ? "curl" : "psftp");
    EXPECT_EQ(names, (std::vector<std::string>{"D:..", "F:seen.txt"})) << (psftp ? "curl" : "psftp");
  }
  OverrideCurlSftpSupport(-1);
  InstallSftpHostKeyPrompter(nullptr);
  EXPECT_EQ(prompter->Questions.size(), 2u);
  const std::string kept = TransferSettingsNow().TransferLocations[0].HostKeyFingerprint;
  for (const std::string& fingerprint : server.HostKeyFingerprints())
    EXPECT_NE(kept.find(fingerprint), std::string::npos) << kept;
}

namespace {

// A system account of random name and password for one test, removed with
// its folder when the test ends.
class TThrowawayAccount {
public:
  TThrowawayAccount() {
    std::random_device random;
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    FName = "tvpw";
    for (int i = 0; i < 10; ++i) FName += letters[random() % 36];
    FPassword = "p w\"";
    for (int i = 0; i < 16; ++i) FPassword += letters[random() % 36];
    char folder[] = "/tmp/tarvon-pw-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    FHome = folder;
    const TProcessResult added =
        RunProcess(FindExecutableOnPath("useradd"), {"-M", "-d", FHome, "-s", "/bin/sh", FName});
    if (added.ExitCode != 0) throw std::runtime_error("useradd failed: " + added.StdErr);
    FAdded = true;
    TProcessOptions input;
    input.StdIn = FName + ":" + FPassword + "\n";
    const TProcessResult set = RunProcess(FindExecutableOnPath("chpasswd"), {}, input);
    if (set.ExitCode != 0) throw std::runtime_error("chpasswd failed: " + set.StdErr);
    const passwd* pw = ::getpwnam(FName.c_str());
    if (!pw || ::chown(FHome.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
  }
  ~TThrowawayAccount() {
    if (FAdded) RunProcess(FindExecutableOnPath("userdel"), {FName});
    std::error_code ignored;
    std::filesystem::remove_all(FHome, ignored);
  }
  const std::string& Name() const { return FName; }
  const std::string& Password() const { return FPassword; }
  const std::string& Home() const { return FHome; }

private:
  std::string FName, FPassword, FHome;
  bool FAdded = false;
};

}  // namespace

// Password sign-in end to end on both SFTP routes: upload, list and download
// as a throwaway account that exists only for this test.
TEST(SftpPasswordSignIn, UploadListAndDownloadOnBothRoutes) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  ASSERT_EQ(::geteuid(), 0u) << "this test makes a throwaway system account (useradd, chpasswd) and so must run as "
                                "root; it cannot prove password sign-in otherwise";
  std::unique_ptr<TThrowawayAccount> account;
  ASSERT_EQ(ErrorOf([&] { account = std::make_unique<TThrowawayAccount>(); }), "");
  TSshServerOptions options;
  options.PasswordSignIn = true;
  TSshServer server(options);
  TTransferLocationEntry entry;
  entry.LocationKey = "password";
  entry.DisplayName = "Password box";
  entry.Protocol = TTransferLocationProtocol::tlpSFTP;
  entry.Host = "127.0.0.1";
  entry.Port = server.Port();
  entry.UserName = account->Name();
  entry.Password = account->Password();
  entry.HostKeyFingerprint = server.HostKeyFingerprint();
  entry.RootPath = account->Home();
  Configure({entry});
  TTempDir local;
  WriteTextFile(local / "up.txt", "by password");
  const std::string home = BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, entry.LocationKey, account->Home());
  for (int psftp : {-1, 0}) {
    SCOPED_TRACE(psftp ? "curl" : "psftp");
    OverrideCurlSftpSupport(psftp);
    const std::string name = psftp ? "curl" : "psftp";
    const std::string file =
        BuildTransferFilePath(TTransferLocationProtocol::tlpSFTP, entry.LocationKey, account->Home() + "/" + name + ".txt");
    EXPECT_EQ(ErrorOf([&] { CopyTransferPathToLocation(local / "up.txt", file); }), "");
    std::vector<std::string> names;
    EXPECT_EQ(ErrorOf([&] { names = Names(ListTransferEntries(home)); }), "");
    EXPECT_NE(std::find(names.begin(), names.end(), "F:" + name + ".txt"), names.end());
    EXPECT_EQ(ErrorOf([&] { CopyTransferPathToLocation(file, local / (name + "-back.txt")); }), "");
    EXPECT_EQ(ReadFileBytes(local / (name + "-back.txt")), "by password");
  }
  OverrideCurlSftpSupport(-1);
}

TEST(TransferFailures, AWrongPasswordFailsClearly) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTransferLocationEntry entry = FtpEntry();
  entry.Password = "not the password";
  Configure({entry});
  const std::string message = ErrorOf([] { ListTransferEntries("ftp:/ftp-box/root"); });
  EXPECT_TRUE(StartsWith(message, "Could not list FTP location: ")) << message;
  EXPECT_NE(message.find("530"), std::string::npos) << message;
  EXPECT_EQ(message.find("not the password"), std::string::npos) << message;
}

// While transfers run, no process's command line holds a password: curl reads
// it from its standard input, psftp from a private file that is gone after.
TEST(TransferFailures, NoPasswordOnAnyCommandLine) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTempDir local;
  std::string big(1 << 20, 'z');
  WriteTextFile(local / "big.bin", big);
  TTransferLocationEntry ftp = FtpEntry();
  TTransferLocationEntry psftp = SftpEntry(true);
  Configure({ftp, psftp});
  const std::vector<std::string> secrets = {ftp.Password, psftp.Password};

  // The download's server file is there before the transfers start, so that
  // one look falls where a transfer program surely runs: while the server's
  // first read of that file waits, curl waits for its bytes.
  WriteTextFile(GServers->Ftp->Root() + "/held.bin", big);
  std::atomic<int> transferProcessesSeen{0};
  std::vector<std::string> leaks;
  std::mutex leaksLock;
  const auto look = [&] {
    if (DIR* proc = ::opendir("/proc")) {
      while (dirent* d = ::readdir(proc)) {
        std::ifstream in(std::string("/proc/") + d->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string cmdline = text.str();
        if (cmdline.find("127.0.0.1") != std::string::npos &&
            (cmdline.find("curl") != std::string::npos || cmdline.find("psftp") != std::string::npos))
          ++transferProcessesSeen;
        const std::lock_guard<std::mutex> guard(leaksLock);
        for (const std::string& secret : secrets)
          if (cmdline.find(secret) != std::string::npos) leaks.push_back(cmdline);
      }
      ::closedir(proc);
    }
  };
  TFirstReadTurn turn(GServers->Ftp->Root() + "/held.bin", look);
  ASSERT_EQ(turn.Problem(), "");

  std::atomic<bool> done{false};
  std::string failure;
  std::thread worker([&] {
    try {
      CopyTransferPathToLocation(local / "big.bin", "ftp:/ftp-box/root");
      CopyTransferPathToLocation("ftp:/ftp-box/file/held.bin", local / "back.bin");
      OverrideCurlSftpSupport(0);
      CopyTransferPathToLocation(local / "big.bin",
                                 BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, "ssh-putty", psftp.RootPath));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    OverrideCurlSftpSupport(-1);
    done = true;
  });
  while (!done) look();
  worker.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(turn.Came());
  EXPECT_GT(transferProcessesSeen, 0);
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  EXPECT_EQ(ReadFileBytes(local / "back.bin"), big);
  // The private psftp files are removed after every run.
  EXPECT_TRUE(QDir(QString::fromStdString(GServers->Home->Path() + "/tarvon"))
                  .entryList({"tarvon3-psftp-*"}, QDir::Files)
                  .isEmpty());
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(GServers));
  return RUN_ALL_TESTS();
}
