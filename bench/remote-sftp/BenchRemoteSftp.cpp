// bench_remote_sftp [files] [runs]: starts the loopback sshd and FTP server,
// makes a tree of small files (ten folders) and times, as medians of runs:
//   - SFTP download and upload of the tree through the location against
//     `scp -r` with the same key;
//   - FTP download and upload of the tree through the location against one
//     `curl` per file (credentials on standard input, as ours get them).
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "bench/BenchRemoteLocations.h"
#include "bench/BenchTiming.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferTools.h"

#include <cstdio>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Times copies of one generated tree to and from loopback servers, pairing each copy through a
// configured location with the same copy by scp or curl. The steps depend on their order: the
// locations are configured before any copy, and each download reads the tree that the last upload
// round left on the server. Every round first removes what the one before it wrote, so that no
// round finds files already in place. A refused copy or a failed tool throws and ends the run with
// exit code 1.
void Check(const TProcessResult& r, const char* what) {
  if (r.ExitCode != 0) throw EError(std::string(what) + " failed: " + r.StdErr);
}

// File i goes to folder i % 10 and holds 500 to 1999 bytes: file 1503 is d3/f1503.txt with 503
// bytes. The curl loops in main rebuild these names by the same rule, so a change here has to be
// made there too.
void MakeTree(const std::string& root, int files) {
  for (int i = 0; i < files; ++i)
    test::WriteTextFile(root + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt",
                        std::string(500 + i % 1500, static_cast<char>('a' + i % 26)));
}

// Called inside the timed functions, so the removal counts in the figures of both sides alike.
void Fresh(const std::string& path) {
  SafeRemoveTree(path);
}

// The ratio is ours divided by the tool's: 1200 ms against 1000 ms gives 1.20, and below 1 ours
// was faster.
void Report(const char* what, double ours, double theirs, const char* tool) {
  std::printf("%-16s ours %9.1f ms   %-14s %9.1f ms   ratio %.2f\n", what, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  try {
    test::TTempDir home;
    // Set before the servers start and, being declared before them, restored only after they are
    // destroyed.
    test::TScopedEnvironment env({{"XDG_RUNTIME_DIR", home.Path()}, {"TMPDIR", home.Path()}});
    test::TSshServer ssh;
    test::TFtpServer ftp;
    const std::string local = home / "tree";
    MakeTree(local, files);
    const std::string scp = FindExecutableOnPath("scp");
    const std::string curl = FindExecutableOnPath("curl");

    const TTransferLocationEntry sftp = bench::BenchSftpLocation(ssh);
    const TTransferLocationEntry plain = bench::BenchFtpLocation(ftp);
    TTarvonAppSettings settings;
    settings.TransferLocations = {sftp, plain};
    // The copies below name these two locations by key, "ssh" and "ftp", within their paths.
    ConfigureTransferLocations(settings);

    // A folder on this machine's own disk, since the server is local; that is why it can be
    // cleared and made directly, without going through SFTP.
    const std::string sshRemote = ssh.Folder() + "/up";
    // For scp the port option is a capital P, and -S makes it use the ssh program from the test
    // server's folder.
    const std::vector<std::string> scpBase = {"-q", "-r", "-S", ssh.BinFolder() + "/ssh", "-i", ssh.KeyFile(),
                                              "-P", std::to_string(ssh.Port())};
    const std::string target = ssh.User() + "@127.0.0.1:";
    std::printf("%d files in 10 folders, median of %d runs\n", files, runs);

    const double sftpUp = bench::MedianMs(runs, [&] {
      Fresh(sshRemote);
      ForceDirectories(sshRemote);
      // The path builder gets the folder without its leading slash, hence substr(1).
      if (!CopyTransferPathToLocation(local, BuildTransferDirPath(sftp.Protocol, "ssh", sshRemote.substr(1))))
        throw EError("upload refused");
    });
    const double scpUp = bench::MedianMs(runs, [&] {
      Fresh(sshRemote);
      ForceDirectories(sshRemote);
      std::vector<std::string> args = scpBase;
      // The target folder exists by now, so scp puts the tree inside it as up/tree, the place both
      // downloads read from.
      args.insert(args.end(), {local, target + sshRemote + "/"});
      Check(RunProcess(scp, args), "scp upload");
    });
    Report("SFTP upload", sftpUp, scpUp, "scp -r");

    const double sftpDown = bench::MedianMs(runs, [&] {
      Fresh(home / "down");
      if (!CopyTransferPathToLocation(BuildTransferDirPath(sftp.Protocol, "ssh", sshRemote.substr(1) + "/tree"),
                                      home / "down"))
        throw EError("download refused");
    });
    const double scpDown = bench::MedianMs(runs, [&] {
      // Without this, scp would find the folder of the last round and copy into down/tree instead
      // of making down itself the copy.
      Fresh(home / "down");
      std::vector<std::string> args = scpBase;
      args.insert(args.end(), {target + sshRemote + "/tree", home / "down"});
      Check(RunProcess(scp, args), "scp download");
    });
    Report("SFTP download", sftpDown, scpDown, "scp -r");

    // curl in a loop: one run per file, folders made on the way.
    TProcessOptions login;
    // Fed to each curl through "-K -", which keeps the password off the command line.
    login.StdIn = CurlCredentialConfig(plain);
    const std::string base = "ftp://127.0.0.1:" + std::to_string(ftp.Port());
    const double ftpUp = bench::MedianMs(runs, [&] {
      Fresh(ftp.Root() + "/tree");
      if (!CopyTransferPathToLocation(local, "ftp:/ftp/root")) throw EError("upload refused");
    });
    const double curlUp = bench::MedianMs(runs, [&] {
      Fresh(ftp.Root() + "/tree");
      for (int i = 0; i < files; ++i) {
        const std::string rel = "/tree/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        // The first five characters of rel are "/tree", so "/tree/d3/f13.txt" becomes
        // "/d3/f13.txt" below the local folder. The -q has to come first for curl to skip the
        // user's own configuration file.
        Check(RunProcess(curl, {"-q", "-sS", "-K", "-", "--ftp-create-dirs", "-T", local + rel.substr(5), base + rel},
                         login),
              "curl upload");
      }
    });
    Report("FTP upload", ftpUp, curlUp, "curl per file");
    const double ftpDown = bench::MedianMs(runs, [&] {
      Fresh(home / "fdown");
      if (!CopyTransferPathToLocation("ftp:/ftp/dir/tree", home / "fdown")) throw EError("download refused");
    });
    const double curlDown = bench::MedianMs(runs, [&] {
      Fresh(home / "fdown");
      for (int i = 0; i < files; ++i) {
        const std::string rel = "/tree/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        // The same cut places the file in fdown/d3/f13.txt; --create-dirs makes the folders, which
        // Fresh has just removed.
        Check(RunProcess(curl, {"-q", "-sS", "-K", "-", "--create-dirs", "-o", home / ("fdown" + rel.substr(5)),
                                base + rel},
                         login),
              "curl download");
      }
    });
    Report("FTP download", ftpDown, curlDown, "curl per file");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote_sftp: %s\n", e.what());
    return 1;
  }
  return 0;
}
