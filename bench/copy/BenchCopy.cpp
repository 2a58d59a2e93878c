// bench_copy tree <source> <target>: copies the tree through the router.
// bench_copy file <source> <target>: copies one file through the router.
// bench_copy zip <source> <archive>: packs the folder into a new archive.
// Prints the wall time in ms.
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_copy tree|file|zip <source> <target>\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    const auto start = std::chrono::steady_clock::now();
    if (mode == "tree" || mode == "file") tarvon::t3::CopyPathToLocation(argv[2], argv[3]);
    else tarvon::t3::CreateZipFromPaths({argv[2]}, argv[3]);
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_copy: %s\n", e.what());
    return 1;
  }
  return 0;
}
