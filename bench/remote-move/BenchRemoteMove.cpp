// bench_remote_move [files] [kib] [runs] [fresh] [FTP|SFTP|psftp]: starts the loopback FTP
// server and sshd, puts a tree of files (ten folders) on each, and times the
// move of that tree to a local folder, as medians of runs, the three below
// taken in turn in each run (side by side under the same load):
//   - through the location, as a task moves it: each file is set aside and
//     found as its download read it before it is deleted (its time to the
//     second where that time proves it, else its content fetched again);
//   - the same download and delete with the comparison of the listing only;
//   - curl alone: one run that downloads every file, one that deletes them
//     and their folders (credentials on standard input, as ours get them).
// Wall time and processor time (this process and the clients it waited for:
// curl, psftp) are printed for each. The tree's files are an hour old, as
// files a person moves mostly are; "fresh" gives them the time they are put
// there, within the download's own seconds, so that every file's content is
// fetched again. The SFTP location is timed through curl and through psftp.
// The machine's load is printed with the figures. A last argument times one
// of the three locations alone.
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
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

// An hour before now, for every file of the tree (its folders keep theirs).
void AgeFiles(const std::string& root, int files) {
  const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (int i = 0; i < files; ++i)
    if (::utimensat(AT_FDCWD, (root + "/" + Rel(i)).c_str(), times, 0) != 0) throw EError("could not age " + Rel(i));
}

// Processor time so far of this process and of the children it waited for.
double ProcessorMs() {
  double ms = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage use{};
    ::getrusage(who, &use);
    ms += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000.0 +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000.0;
  }
  return ms;
}

// Wall and processor times of one way of moving, a pair a run.
struct TTimes {
  std::vector<double> Wall, Processor;
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

void PrintLoad() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 64;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool fresh = argc > 4 && std::string(argv[4]) == "fresh";
  const std::string only = argc > 5 ? argv[5] : "";
  try {
    test::TTempDir home;
    test::TScopedEnvironment env({{"XDG_RUNTIME_DIR", home.Path()}, {"TMPDIR", home.Path()}});
    test::TSshServer ssh;
    test::TFtpServer ftp;
    const std::string tree = home / "tree";
    MakeTree(tree, files, kib);
    if (!fresh) AgeFiles(tree, files);
    const std::string curl = FindExecutableOnPath("curl");
    const std::string cp = FindExecutableOnPath("cp");

    const TTransferLocationEntry sftp = bench::BenchSftpLocation(ssh);
    TTransferLocationEntry plain = bench::BenchFtpLocation(ftp);
    plain.RootPath = "/";
    TTarvonAppSettings settings;
    settings.TransferLocations = {sftp, plain};
    ConfigureTransferLocations(settings);
    RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
    std::printf("a move of %d files of %d KiB in %d folders to a local folder, %s, median of %d runs\n", files, kib,
                std::min(files, 10), fresh ? "written just before each move" : "written an hour before", runs);
    PrintLoad();

    // The SFTP location twice: through curl, then through psftp (as when curl
    // cannot speak SFTP); curl alone is the measure for both.
    for (const auto& [location, psftp] : {std::pair{plain, false}, std::pair{sftp, false}, std::pair{sftp, true}}) {
      OverrideCurlSftpSupport(psftp ? 0 : -1);
      const bool isFtp = location.Protocol == TTransferLocationProtocol::tlpFTP;
      if (!only.empty() && only != (isFtp ? "FTP" : psftp ? "psftp" : "SFTP")) continue;
      // The tree's folder on the server's disk, its server path and its location path.
      const std::string disk = (isFtp ? ftp.Root() : ssh.Folder()) + "/mv";
      const std::string server = isFtp ? "/mv" : disk;
      const std::string path = BuildTransferDirPath(location.Protocol, location.LocationKey, server.substr(1));
      const std::string local = home / "down";
      const auto place = [&] {
        SafeRemoveTree(local);
        SafeRemoveTree(disk);
        Check(RunProcess(cp, {"-r", "--preserve=timestamps", tree, disk}), "cp");
      };
      const auto moved = [&] {
        if (PathExists(disk)) throw EError("the move left " + disk);
      };
      const auto checked = [&] {
        if (!MovePathToLocation(TLocation::Parse(path), TLocation::Parse(local))) throw EError("move refused");
      };
      const auto listed = [&] {
        TRemoteItemsAsRead read;
        if (!DownloadRemoteRecursive(location, server, local, &read)) throw EError("download refused");
        for (auto& [item, identity] : read) identity = ListedPartOf(identity);
        const TRemoteLeft left = DeleteRemoteTreeAsRead(location, server, read);
        if (left.Changed + left.NotRead > 0) throw EError("the delete left items");
      };
      TProcessOptions login;
      login.StdIn = CurlCredentialConfig(location);
      const std::string base = std::string(isFtp ? "ftp" : "sftp") + "://127.0.0.1:" + std::to_string(location.Port);
      // The location's own curl options (key file, pinned host key, data connection).
      std::vector<std::string> options = BuildCurlBaseArguments(location);
      if (!isFtp)
        for (const std::string& a : CurlHostKeyArguments(location.HostKeyFingerprint)) options.push_back(a);
      const auto plainCurl = [&] {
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
      };
      // The three in turn in each run, so that they share the machine's load.
      TTimes ours, listing, alone;
      const auto time = [&](TTimes& into, const auto& move) {
        place();
        const double processor = ProcessorMs();
        into.Wall.push_back(bench::MedianMs(1, move));
        into.Processor.push_back(ProcessorMs() - processor);
        moved();
      };
      for (int i = 0; i < runs; ++i) {
        time(ours, checked);
        time(alone, plainCurl);
        time(listing, listed);
      }
      const char* name = isFtp ? "FTP" : psftp ? "SFTP (psftp)" : "SFTP (curl)";
      const double wall = TTimes::Median(ours.Wall), peer = TTimes::Median(alone.Wall);
      std::printf("%-12s ours %9.1f ms (processor %8.1f ms)   curl alone %9.1f ms (processor %8.1f ms)   "
                  "listing only %9.1f ms   ours/curl %.2f\n",
                  name, wall, TTimes::Median(ours.Processor), peer, TTimes::Median(alone.Processor),
                  TTimes::Median(listing.Wall), wall / peer);
      std::fflush(stdout);
    }
    PrintLoad();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote_move: %s\n", e.what());
    return 1;
  }
  return 0;
}
