// bench_desksearch <index database> <name query> <runs>: opens the search
// desk's window over the given index (empty: the search benchmark's; exit
// code 3 when it does not exist yet) (as its default database, through
// LOCALAPPDATA pointed at a temporary folder), runs the search as the Search
// button does, and prints "search <median ms>" for the time until the
// results are shown and "gap <largest ms>" for the longest time between two
// turns of the window's event loop while it searched, ticked every 5 ms.
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/ui/FileSearchMainForm.h"
#include "base/FileIo.h"
#include "base/TempFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace tarvon;

namespace {

// Turns the event loop until the condition holds.
void Pump(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_desksearch <index database> <name query> <runs>\n");
    return 2;
  }
  const std::string database =
      *argv[1] ? ExpandFileName(argv[1]) : PrivateTempDir() + "/bench-search/index.db";
  if (!FileExists(database)) {
    std::fprintf(stderr, "no index at %s\n", database.c_str());
    return 3;
  }
  const int runs = std::max(1, std::atoi(argv[3]));
  const std::string home = PrivateTempDir() + "/bench-desksearch";
  ForceDirectories(home + "/" + fs::kFsDataFolder, 0700);
  const std::string link = home + "/" + fs::kFsDataFolder + "/" + fs::kFsDatabaseFileName;
  ::unlink(link.c_str());
  if (::symlink(database.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "cannot link the index into %s\n", link.c_str());
    return 1;
  }
  ::setenv("LOCALAPPDATA", home.c_str(), 1);
  QApplication app(argc, argv);
  fs::TFileSearchMainForm form({});
  form.show();
  Pump([&] { return form.StartupFinished(); });

  qint64 longest = 0;
  QElapsedTimer sinceTurn;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
  std::vector<qint64> times;
  qint64 worstGap = 0;
  form.NameSearchBox()->setText(QString::fromStdString(argv[2]));
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer wall;
    wall.start();
    sinceTurn.start();
    longest = 0;
    tick.start();
    form.HandleSearch();
    Pump([&] { return !form.SearchRunning(); });
    tick.stop();
    longest = std::max(longest, sinceTurn.elapsed());
    times.push_back(wall.elapsed());
    worstGap = std::max(worstGap, longest);
  }
  std::sort(times.begin(), times.end());
  std::printf("search %lld\ngap %lld\nresults %d\n", static_cast<long long>(times[times.size() / 2]),
              static_cast<long long>(worstGap), form.SearchResponse() ? static_cast<int>(form.SearchResponse()->Results.size()) : -1);
  ::unlink(link.c_str());
  return 0;
}
