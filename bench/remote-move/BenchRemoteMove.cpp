// bench_remote_move [files] [kib] [runs]: starts the loopback FTP server and
// sshd, puts a tree of files (ten folders) on each, and times the move of
// that tree to a local folder, as medians of runs:
//   - through the location, as a task moves it: every file's content is
//     fetched again and compared with what its download read before the
//     server file is deleted;
//   - the same download and delete with the comparison of the listing only
//     (what the move did before the content check);
//   - curl alone: one run that downloads every file, one that deletes them
//     and their folders (credentials on standard input, as ours get them).
// The SFTP location is timed through curl and through psftp.
// The machine's load is printed with the figures.
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "bench/BenchRemoteLocations.h"
#include "bench/BenchTiming.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferDeleteTree.h"
#include "tarvon3/remote/TransferLocationSettings.h"
#include "tarvon3/remote/TransferTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

void Check(const TProcessResult& r, const char* what) {
  if (r.ExitCode != 0) throw EError(std::string(what) + " failed: " + r.StdErr);
}

std::string Rel(int i) { return "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin"; }

void MakeTree(const std::string& root, int files, int kib) {
  for (int i = 0; i < files; ++i)
    test::WriteTextFile(root + "/" + Rel(i), std::string(static_cast<std::size_t>(kib) * 1024, static_cast<char>('a' + i % 26)));
}

void PrintLoad() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 64;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    test::TTempDir home;
    test::TScopedEnvironment env({{"XDG_RUNTIME_DIR", home.Path()}, {"TMPDIR", home.Path()}});
    test::TSshServer ssh;
    test::TFtpServer ftp;
    const std::string tree = home / "tree";
    MakeTree(tree, files, kib);
    const std::string curl = FindExecutableOnPath("curl");
    const std::string cp = FindExecutableOnPath("cp");

    const TTransferLocationEntry sftp = bench::BenchSftpLocation(ssh);
    TTransferLocationEntry plain = bench::BenchFtpLocation(ftp);
    plain.RootPath = "/";
    TTarvonAppSettings settings;
    settings.TransferLocations = {sftp, plain};
    ConfigureTransferLocations(settings);
    RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
    std::printf("a move of %d files of %d KiB in %d folders to a local folder, median of %d runs\n", files, kib,
                std::min(files, 10), runs);
    PrintLoad();

    // The SFTP location twice: through curl, then through psftp (as when curl
    // cannot speak SFTP); curl alone is the measure for both.
    for (const auto& [location, psftp] : {std::pair{plain, false}, std::pair{sftp, false}, std::pair{sftp, true}}) {
      OverrideCurlSftpSupport(psftp ? 0 : -1);
      const bool isFtp = location.Protocol == TTransferLocationProtocol::tlpFTP;
      // The tree's folder on the server's disk, its server path and its location path.
      const std::string disk = (isFtp ? ftp.Root() : ssh.Folder()) + "/mv";
      const std::string server = isFtp ? "/mv" : disk;
      const std::string path = BuildTransferDirPath(location.Protocol, location.LocationKey, server.substr(1));
      const std::string local = home / "down";
      const auto place = [&] {
        SafeRemoveTree(local);
        SafeRemoveTree(disk);
        Check(RunProcess(cp, {"-r", tree, disk}), "cp");
      };
      const auto moved = [&] {
        if (PathExists(disk)) throw EError("the move left " + disk);
      };
      const auto timed = [&](auto&& move) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
          place();
          times.push_back(bench::MedianMs(1, move));
          moved();
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
      };
      const double checked = timed([&] {
        if (!MovePathToLocation(TLocation::Parse(path), TLocation::Parse(local))) throw EError("move refused");
      });
      const double listed = timed([&] {
        TRemoteItemsAsRead read;
        if (!DownloadRemoteRecursive(location, server, local, &read)) throw EError("download refused");
        for (auto& [item, identity] : read) identity = ListedPartOf(identity);
        const TRemoteLeft left = DeleteRemoteTreeAsRead(location, server, read);
        if (left.Changed + left.NotRead > 0) throw EError("the delete left items");
      });
      TProcessOptions login;
      login.StdIn = CurlCredentialConfig(location);
      const std::string base = std::string(isFtp ? "ftp" : "sftp") + "://127.0.0.1:" + std::to_string(location.Port);
      // The location's own curl options (key file, pinned host key, data connection).
      std::vector<std::string> options = BuildCurlBaseArguments(location);
      if (!isFtp)
        for (const std::string& a : CurlHostKeyArguments(location.HostKeyFingerprint)) options.push_back(a);
      const double plainCurl = timed([&] {
        std::vector<std::string> down = options;
        down.insert(down.end(), {"-sS", "--create-dirs"});
        for (int i = 0; i < files; ++i) down.insert(down.end(), {"-o", local + "/" + Rel(i), base + server + "/" + Rel(i)});
        Check(RunProcess(curl, down, login), "curl download");
        std::vector<std::string> remove = options;
        remove.insert(remove.end(), {"-sS", "-o", "/dev/null"});
        for (int i = 0; i < files; ++i)
          remove.insert(remove.end(), {"-Q", (isFtp ? "DELE " : "rm ") + server + "/" + Rel(i)});
        for (int d = 0; d < std::min(files, 10); ++d)
          remove.insert(remove.end(), {"-Q", (isFtp ? "RMD " : "rmdir ") + server + "/d" + std::to_string(d)});
        remove.insert(remove.end(), {"-Q", (isFtp ? "RMD " : "rmdir ") + server, base + "/"});
        Check(RunProcess(curl, remove, login), "curl delete");
      });
      const char* name = isFtp ? "FTP" : psftp ? "SFTP (psftp)" : "SFTP (curl)";
      std::printf("%-12s content checked %9.1f ms   listing only %9.1f ms   curl alone %9.1f ms   "
                  "check/listing %.2f   check/curl %.2f\n",
                  name, checked, listed, plainCurl, checked / listed, checked / plainCurl);
    }
    PrintLoad();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote_move: %s\n", e.what());
    return 1;
  }
  return 0;
}
