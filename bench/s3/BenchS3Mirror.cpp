// bench_s3_mirror <tree> [runs]: starts the loopback S3 store and times
//   - `VorrelWorker version-create` of the tree mirrored to the store (the
//     local copy and the upload of every file), and the same version stored
//     locally only, which shows what the mirror itself costs;
//   - a plain loop of one `curl -T` per file of the tree to the same store
//     (credentials on standard input, the same signing).
// Prints the medians and the ratio of the mirrored version to the loop.
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestSupport.h"
#include "bench/BenchTiming.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <cstdio>
#include <filesystem>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

std::vector<std::string> FilesOf(const std::string& tree) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

void CreateVersion(const std::string& worker, const std::string& work, const TVrVersionCreateRequest& request) {
  const std::string requestFile = work + "/request.json", responseFile = work + "/response.json";
  std::filesystem::remove_all(work + "/db");
  TVrHostContract::SaveVersionCreateRequestToFile(request, requestFile);
  TProcessResult r = RunProcess(worker, {"version-create", "--request", requestFile, "--response", responseFile, "--db",
                                         work + "/db/versioning.db"});
  if (r.ExitCode != 0) throw EError("version-create failed: " + r.StdErr);
  if (!TVrHostContract::LoadVersionCreateResponseFromFile(responseFile).Success) throw EError("version-create refused");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_s3_mirror <tree> [runs]\n");
    return 2;
  }
  const std::string tree = ExpandFileName(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  try {
    test::TS3TestServer server({"bench"});
    test::TTempDir work;
    const std::string worker = FindOwnProgram("VorrelWorker");
    const std::string curl = FindExecutableOnPath("curl");
    const std::vector<std::string> files = FilesOf(tree);
    int run = 0;

    TVrVersionCreateRequest request;
    request.BranchName = "main";
    request.VersionNumber = "1";
    request.Targets = {tree};
    const double local = bench::MedianMs(runs, [&] { CreateVersion(worker, work.Path(), request); });

    request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
    request.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
    request.S3Endpoint = server.Endpoint();
    request.S3Bucket = "bench";
    request.S3Region = server.Region();
    request.S3AccessKey = server.AccessKey();
    request.S3SecretKey = server.SecretKey();
    const double mirrored = bench::MedianMs(runs, [&] {
      request.S3KeyPrefix = "ours" + std::to_string(++run);
      CreateVersion(worker, work.Path(), request);
    });

    TProcessOptions options;
    options.StdIn = "user = \"" + server.AccessKey() + ":" + server.SecretKey() + "\"\n";
    const double loop = bench::MedianMs(runs, [&] {
      const std::string prefix = "/bench/loop" + std::to_string(++run) + "/";
      for (const std::string& file : files) {
        TProcessResult r = RunProcess(
            curl, {"-q", "-s", "-f", "-K", "-", "--aws-sigv4", "aws:amz:" + server.Region() + ":s3", "-H",
                   "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-o", "/dev/null", "-T", file,
                   server.Endpoint() + UriEncode(prefix + file.substr(tree.size() + 1), true)},
            options);
        if (r.ExitCode != 0) throw EError("curl -T failed: " + r.StdErr);
      }
    });

    std::printf("%zu files, medians of %d runs\n", files.size(), runs);
    std::printf("version-create, local only:        %8.0f ms\n", local);
    std::printf("version-create, mirrored to S3:    %8.0f ms\n", mirrored);
    std::printf("curl -T per file:                  %8.0f ms\n", loop);
    std::printf("mirrored version / curl loop: %.2fx (aim: within 1.2x); upload part alone / curl loop: %.2fx\n",
                mirrored / loop, (mirrored - local) / loop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_s3_mirror: %s\n", e.what());
    return 1;
  }
  return 0;
}
