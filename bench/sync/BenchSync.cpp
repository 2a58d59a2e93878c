// bench_sync <source> <target> <runs>: the sync comparison of two trees,
// bare on this thread and then as the main window runs it (on its own thread
// behind the progress window). Prints, one per line: the bare median ms, the
// windowed median ms, the longest pause of the main thread's event loop
// during the windowed runs in ms, and the number of planned actions.
#include "bench/BenchTiming.h"
#include "tarvon3/sync/DirectorySyncDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

using namespace tarvon::t3;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_sync <source> <target> <runs>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const std::string source = argv[1], target = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  try {
    std::size_t planned = 0;
    const double bare = tarvon::bench::MedianMs(runs, [&] {
      TDirectorySyncComparer comparer({});
      planned = comparer.Collect(source, target).size();
    });
    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestPause = std::max(longestPause, sinceTick.restart());
    });
    const double windowed = tarvon::bench::MedianMs(runs, [&] {
      sinceTick.start();
      tick.start(5);
      RunSyncPreview(nullptr, {}, source, target);
      tick.stop();
    });
    std::printf("%.1f\n%.1f\n%lld\n%zu\n", bare, windowed, static_cast<long long>(longestPause), planned);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync: %s\n", e.what());
    return 1;
  }
  return 0;
}
