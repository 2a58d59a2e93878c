// Opens a picture in Pagelume's window, crops it to the widescreen box and
// saves the crop as a person would from the Edit menu, printing the time and
// the process's peak resident size after each step (run.sh also runs it
// under /usr/bin/time -v). Run offscreen:
// bench_viewer_edit PICTURE [show|crop|save]; save writes PICTURE.crop.png.
#include "ViewerForm.h"
#include "ViewerImageView.h"
#include "ViewerPrompter.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QThread>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

using namespace tarvon::viewer;

namespace {

// Says what the window would have asked and answers no.
class TPrintingPrompter : public IViewerPrompter {
public:
  void ShowError(QWidget*, const std::string& title, const std::string& text) override { Print(title, text); }
  void ShowInformation(QWidget*, const std::string& title, const std::string& text) override { Print(title, text); }
  bool AskYesNo(QWidget*, const std::string& title, const std::string& text) override {
    Print(title, text);
    return false;
  }
  // The refusals from here on print nothing and leave Messages alone, so a question of this kind
  // does not by itself fail the run.
  bool AskText(QWidget*, const std::string&, const std::string&, std::string&) override { return false; }
  std::vector<std::string> AskOpenFiles(QWidget*) override { return {}; }
  bool EditAISettings(QWidget*, TViewerAISettings&) override { return false; }
  void ShowShortcutHelp(QWidget*) override {}
  // The one question that gets a real answer: an empty name until main sets SaveAs for the save
  // step.
  std::string AskSaveImageFileName(QWidget*, const std::string&) override { return SaveAs; }
  bool ConfirmTextReplacement(QWidget*, TAITextReview&) override { return false; }
  std::string AskSaveAnswerFileName(QWidget*, const std::string&) override { return ""; }
  // Counts errors, notices and yes/no questions; main ends with 1 when it is not zero.
  int Messages = 0;
  std::string SaveAs;

private:
  void Print(const std::string& title, const std::string& text) {
    ++Messages;
    std::cerr << "[" << title << "] " << text << "\n";
  }
};

// The kernel gives VmHWM in kB, and stoll skips the blanks before the number and stops at the
// unit: "VmHWM:   204800 kB" gives 200. As a high-water mark it does not fall when a step frees
// memory. Without such a line the result is -1.
long long PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
  return -1;
}

// Runs the event loop by hand until done() holds, with no time limit: a condition that never comes
// true keeps the program here.
void PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    // processEvents returns at once when nothing is pending; the sleep keeps the wait from taking
    // a whole core, at the price of some 5 ms in the measured time.
    QThread::msleep(5);
  }
  // One more pass for events still queued when the condition came true.
  QApplication::processEvents();
}

void Report(const char* step, QElapsedTimer& clock, const TViewerForm& form) {
  std::printf("%-6s %7.2f s  picture %d x %d  peak %lld MiB\n", step, clock.elapsed() / 1000.0,
              form.LoadedImage().width(), form.LoadedImage().height(), PeakResidentMiB());
  // Restarted after the printing, so each line times its own step and not the sum, and the report
  // itself is not charged to the next one.
  clock.restart();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_viewer_edit PICTURE [show|crop|save]\n";
    return 2;
  }
  const std::string picture = argv[1];
  // Any word other than show or save runs as crop.
  const std::string run = argc < 3 ? "crop" : argv[2];
  // Qt is told of the program name only, so it does not parse the picture or the step as options
  // of its own. QApplication keeps a reference to this count, which must outlive it.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QImageReader::setAllocationLimit(2048);  // as the program sets it
  TPrintingPrompter prompter;
  QElapsedTimer clock;
  // Started before the form is built: "shown" includes making the window, but not QApplication's
  // own start.
  clock.start();
  TViewerForm form({picture}, prompter);
  form.resize(1280, 800);
  form.show();
  PumpUntil([&] { return !form.Waiting() && form.ImageView()->ShowsFinalCopy(); });
  Report("shown", clock, form);
  if (run == "show") return prompter.Messages == 0 ? 0 : 1;
  form.EditMenuAction("&Widescreen 16:9")->trigger();
  // Checked without pumping events, so the box must be there as soon as the action returns; with
  // no box there is nothing to crop.
  if (!form.CropActive()) return 1;
  Report("box", clock, form);
  form.EditMenuAction("&Crop to Box")->trigger();
  PumpUntil([&] { return !form.ImageWorkRunning() && form.ImageView()->ShowsFinalCopy(); });
  Report("crop", clock, form);
  if (run == "save") {
    // Set before the save is asked for, as the prompter hands this name back: photo.jpg is saved
    // as photo.jpg.crop.png.
    prompter.SaveAs = picture + ".crop.png";
    form.SaveCurrentImageAs();
    PumpUntil([&] { return !form.ImageWorkRunning(); });
    Report("save", clock, form);
  }
  return prompter.Messages == 0 ? 0 : 1;
}
