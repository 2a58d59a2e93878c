// bench_livesearch <folder> <runs> <name query> <content query>: prints
// "name <median ms>" for a live name search of the folder and "content
// <median ms>" for a live content search, each as the search desk runs it
// (walk, documents, ranking), and "hits <n> <n>" with the result counts.
#include "filesearch/ui/UiSearchFlow.h"

#include "bench/BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using tarvon::bench::MedianMs;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_livesearch <folder> <runs> <name query> <content query>\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  tarvon::fs::TUiSearchFlow flow;
  std::size_t nameHits = 0, contentHits = 0;
  const double name =
      MedianMs(runs, [&] { nameHits = flow.SearchLivePath(argv[3], "", argv[1], 100000).Results.size(); });
  const double content =
      MedianMs(runs, [&] { contentHits = flow.SearchLivePath("", argv[4], argv[1], 100000).Results.size(); });
  std::printf("name %.1f\ncontent %.1f\nhits %zu %zu\n", name, content, nameHits, contentHits);
  return 0;
}
