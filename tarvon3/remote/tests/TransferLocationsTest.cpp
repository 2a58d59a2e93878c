#include "tarvon3/remote/SftpHostKeys.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferFiles.h"
#include "tarvon3/remote/TransferTools.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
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
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <pwd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// The host-key cases, on the two SFTP routes.
class SftpRoutes : public TransferRoutes {};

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

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, SftpRoutes, ::testing::Values(TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);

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
