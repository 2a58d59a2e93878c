// bench_fileops_window <folder> <trash-item> <delete-item> <file>: a real
// pane over folder runs a trash, a permanent delete and a SHA-256 on the
// named entries of it, one after the other; prints, per operation, the wall
// time until the pane had its answer and the longest gap between two turns of
// the event loop meanwhile (both in ms), one operation to a line.
#include "tarvon3/panes/PaneDockForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

using namespace tarvon::t3;

namespace {

// Says Yes to every question, so the operations run as confirmed.
class TYesPrompter : public IFileOperationPrompter {
public:
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool, bool&) override {
    return TConflictResolution::crCancel;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "bench_fileops_window: %s: %s\n", caption.c_str(), text.c_str());
  }
  bool Confirm(const std::string&, const std::string&) override { return true; }
};

int Window(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string folder = argv[1];
  TPaneState state;
  state.Id = "bench";
  TPaneSource source;
  source.Location.Path = folder;
  TPaneDockForm pane(state, source);
  TYesPrompter prompter;
  pane.SetPrompter(&prompter);
  pane.OnShowError = [](const std::string& title, const std::string& text) {
    std::fprintf(stderr, "bench_fileops_window: %s: %s\n", title.c_str(), text.c_str());
  };
  bool hashed = false;
  pane.OnShowSha256 = [&](const std::string&, const std::string&) { hashed = true; };
  pane.resize(800, 600);
  pane.show();
  QCoreApplication::processEvents();

  QElapsedTimer sinceTurn;
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTurn.restart()); });
  const auto measure = [&](const std::string& entry, const std::function<void()>& start) {
    pane.SelectEntryById(folder + "/" + entry);
    longest = 0;
    QElapsedTimer wall;
    wall.start();
    sinceTurn.start();
    tick.start(5);
    start();
    while (pane.FileOperationRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tick.stop();
    std::printf("%lld %lld\n", static_cast<long long>(wall.elapsed()), static_cast<long long>(longest));
  };
  measure(argv[2], [&] { pane.DeleteSelectedEntries(false); });
  measure(argv[3], [&] { pane.DeleteSelectedEntries(true); });
  measure(argv[4], [&] { pane.ShowSelectedSha256(); });
  if (!hashed) throw std::runtime_error("the digest was not shown");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_fileops_window <folder> <trash-entry> <delete-entry> <file-entry>\n");
    return 2;
  }
  try {
    return Window(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_fileops_window: %s\n", e.what());
    return 1;
  }
}
