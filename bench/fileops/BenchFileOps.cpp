// bench_fileops trash <path>: moves the path to the trash as a pane does.
// bench_fileops delete <path>: deletes the path for good as a pane does.
// bench_fileops sha256 <file>: the file's SHA-256 as a pane computes it.
// Each prints its wall time in ms; sha256 then the digest on a second line.
// The operations need no window, so this program links no window library:
// its start-up is what a program that only runs them would pay.
// bench_fileops_window runs them in a real pane.
#include "tarvon3/panes/PaneFileOperations.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

using namespace tarvon::t3;

namespace {

double Run(TPaneOperation& operation) {
  const auto start = std::chrono::steady_clock::now();
  operation.RunStep();
  if (!operation.Failure().empty()) throw std::runtime_error(operation.Failure());
  if (!operation.Question().empty()) throw std::runtime_error(operation.Question());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(argc == 3 && (mode == "trash" || mode == "delete" || mode == "sha256"))) {
    std::fprintf(stderr, "usage: bench_fileops trash|delete|sha256 <path>\n");
    return 2;
  }
  try {
    double ms = 0;
    std::string digest;
    if (mode == "sha256") {
      TFileSha256Operation hash(argv[2]);
      ms = Run(hash);
      digest = hash.Hex() + "\n";
    } else {
      TPaneDeleteOperation remove(mode == "trash" ? "Delete to Trash" : "Delete permanently", {argv[2]}, {},
                                  mode == "delete");
      ms = Run(remove);
    }
    std::printf("%.1f\n%s", ms, digest.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_fileops: %s\n", e.what());
    return 1;
  }
  return 0;
}
