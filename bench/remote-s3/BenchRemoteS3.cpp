// bench_remote_s3 [objects] [downloads]: starts the loopback S3 store, fills
// a folder with small objects, then times
//   - listing the folder through the S3 location (every page) against a loop
//     of `curl --aws-sigv4` that follows the continuation tokens;
//   - downloading a folder of small objects into a local folder against one
//     `curl --aws-sigv4` per object.
// curl gets its credentials on standard input, as our own tools would.
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/testsupport/S3TestServer.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/S3Signing.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Measures the project's S3 code against the curl program on one loopback store, taking each
// figure once. The main function registers a location, fills two prefixes, then times a listing of
// the first and a download of the second, each through the location and then through curl. Both
// sides read the same objects, so the filling has to be over before a clock starts. A failed curl
// run throws, which ends the program with exit code 1 instead of printing a ratio.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Fills prefix with count objects of a few hundred bytes, on several threads.
void Fill(const TS3LocationResolved& resolved, const std::string& prefix, int count, const std::string& work) {
  const int threads = 6;
  std::vector<std::thread> workers;
  // Thread t takes every sixth index from t on: thread 2 writes objects 2, 8, 14 and so on. No
  // index falls to two threads, so they need no lock.
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      // One scratch file per thread, rewritten for each object; with a shared one, a thread could
      // replace the content while another uploads it.
      const std::string file = work + "/fill" + std::to_string(t);
      for (int i = t; i < count; i += threads) {
        WriteFileAtomic(file, std::string(200 + i % 300, 'a' + i % 26), 0600);
        // Counting from 100000 keeps the names at one width up to index 899999. The curl download
        // loop in main builds the same names again, so the two must change together.
        UploadFileToObject(resolved, file, prefix + "obj" + std::to_string(100000 + i) + ".txt");
      }
    });
  // Once the threads are joined, the next Fill can reuse the scratch names.
  for (auto& w : workers) w.join();
}

// Fits only requests without a body, because the payload hash sent with each is that of empty
// content.
TProcessResult Curl(const test::TS3TestServer& server, const std::vector<std::string>& arguments) {
  TProcessOptions options;
  options.StdIn = "user = \"" + server.AccessKey() + ":" + server.SecretKey() + "\"\n";
  std::vector<std::string> all = {"-s", "-f", "-K", "-", "--aws-sigv4", "aws:amz:" + server.Region() + ":s3",
                                  "-H", std::string("x-amz-content-sha256: ") + EmptySha256Hex};
  all.insert(all.end(), arguments.begin(), arguments.end());
  TProcessResult r = RunProcess("curl", all, options);
  // With -f, curl exits non-zero on an HTTP status of 400 or above, so an error page is not
  // counted as a listing or kept as an object.
  if (r.ExitCode != 0) throw EError("curl failed: " + r.StdErr);
  return r;
}

// The time returned covers starting a curl process for each page and searching its text, not just
// the transfer.
double CurlList(const test::TS3TestServer& server, const std::string& prefix, std::size_t& keys) {
  const auto start = std::chrono::steady_clock::now();
  std::string token;
  keys = 0;
  const std::regex keyPattern("<Key>"), tokenPattern("<NextContinuationToken>([^<]*)</NextContinuationToken>");
  for (;;) {
    THeaderList query = {{"list-type", "2"}, {"delimiter", "/"}, {"prefix", prefix}};
    if (!token.empty()) query.emplace_back("continuation-token", token);
    const std::string body =
        Curl(server, {server.Endpoint() + "/media/?" + S3CanonicalQuery(query)}).StdOut;
    // Only objects carry a Key element; with the delimiter set, deeper folders would come as
    // common prefixes and not be counted.
    keys += std::distance(std::sregex_iterator(body.begin(), body.end(), keyPattern), std::sregex_iterator());
    std::smatch m;
    if (!std::regex_search(body, m, tokenPattern)) break;
    // Copies the token, since the match points into body, which is gone in the next round.
    token = m[1];
  }
  return MsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int objects = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int downloads = argc > 2 ? std::atoi(argv[2]) : 1000;
  try {
    test::TS3TestServer server({"media"});
    test::TTempDir work;
    TTarvonAppSettings settings;
    // The word "media" is both the bucket the server was started with and the location looked up
    // below, so the s3:/media/ paths and curl's /media/ addresses reach the same objects.
    settings.S3Locations = {{"media", "Media", server.Endpoint(), "media", server.Region(), server.AccessKey(),
                             server.SecretKey(), "", true}};
    ConfigureS3Locations(settings);
    TS3LocationResolved resolved;
    ResolveS3Location("media", resolved);
    std::printf("filling %d + %d objects...\n", objects, downloads);
    std::fflush(stdout);
    Fill(resolved, "big/", objects, work.Path());
    Fill(resolved, "small/", downloads, work.Path());

    auto start = std::chrono::steady_clock::now();
    // The %2f is the encoded slash that ends the prefix, so this lists "big/". One entry is taken
    // off the count to set it beside curl's number of keys.
    const std::size_t listed = ListS3Entries("s3:/media/prefix/big%2f").size() - 1;
    const double oursList = MsSince(start);
    std::size_t curlKeys = 0;
    const double curlList = CurlList(server, "big/", curlKeys);

    start = std::chrono::steady_clock::now();
    CopyS3PathToLocation("s3:/media/prefix/small%2f", work / "ours");
    const double oursGet = MsSince(start);
    // Made before the clock starts, as curl's -o does not create a missing folder by itself.
    ForceDirectories(work / "curl");
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < downloads; ++i) {
      const std::string name = "obj" + std::to_string(100000 + i) + ".txt";
      Curl(server, {"-o", work / ("curl/" + name), server.Endpoint() + "/media/small/" + name});
    }
    const double curlGet = MsSince(start);

    // Ours divided by curl: 600 ms against 500 ms prints 1.20x, and a value below 1 means ours was
    // faster.
    std::printf("listing %zu objects (%zu by curl): ours %.0f ms, curl loop %.0f ms, ratio %.2fx (aim: within 1.5x)\n",
                listed, curlKeys, oursList, curlList, oursList / curlList);
    std::printf("downloading %d objects: ours %.0f ms, curl per object %.0f ms, ratio %.2fx (aim: within 1.5x)\n",
                downloads, oursGet, curlGet, oursGet / curlGet);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote_s3: %s\n", e.what());
    return 1;
  }
  return 0;
}
