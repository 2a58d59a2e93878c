// bench_listing <folder> <runs>: prints "router <median ms>" for the router's
// listing of the folder and "pane <median ms>" for a pane listing it again in
// place (listing, sort, filter map, rows, selection, statistics, one paint).
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"

#include <QApplication>
#include <QTreeView>

#include "bench/BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using tarvon::bench::MedianMs;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_listing <folder> <runs>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  QApplication app(argc, argv);
  std::size_t count = 0;
  const double router = MedianMs(runs, [&] { count = tarvon::t3::ListDirectoryEntries(folder).size(); });
  tarvon::t3::TPaneState state;
  state.Id = "pane_bench";
  tarvon::t3::TPaneSource source;
  source.Location.Path = folder;
  tarvon::t3::TPaneDockForm pane(state, source);
  pane.resize(900, 700);
  pane.show();
  QCoreApplication::processEvents();
  const double population = MedianMs(runs, [&] {
    pane.RefreshCurrentLocation();
    pane.ListView()->viewport()->repaint();
  });
  std::printf("entries %zu\nrouter %.1f\npane %.1f\n", count, router, population);
  std::fflush(nullptr);
  std::_Exit(0);
}
