// bench_listing <folder> <runs>: prints "router <median ms>" for the router's
// listing of the folder, "pane <median ms>" for a pane listing it again in
// place (listing, sort, filter map, rows, selection, statistics, one paint),
// and, for a pane opening the folder from its parent as a person would,
// "shown <median ms>" until its entries are shown and "gap <largest ms>" for
// the longest time between two turns of the event loop meanwhile, ticked
// every 5 ms.
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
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
    while (pane.RemoteLoadInFlight()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    pane.ListView()->viewport()->repaint();
  });
  qint64 longest = 0, worstGap = 0;
  QElapsedTimer sinceTurn;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
  const double shown = MedianMs(runs, [&] {
    pane.NavigateToPath(tarvon::t3::ParentDirectoryPath(folder));
    sinceTurn.start();
    longest = 0;
    tick.start();
    pane.NavigateToPath(folder);
    while (pane.RemoteLoadInFlight()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    pane.ListView()->viewport()->repaint();
    tick.stop();
    worstGap = std::max({worstGap, longest, sinceTurn.elapsed()});
  });
  std::printf("entries %zu\nrouter %.1f\npane %.1f\nshown %.1f\ngap %lld\n", count, router, population, shown,
              static_cast<long long>(worstGap));
  std::fflush(nullptr);
  std::_Exit(0);
}
