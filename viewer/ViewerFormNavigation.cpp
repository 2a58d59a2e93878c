// The window's file list and the moves through it: files from the command
// line, the Open dialog and drops, Next and Back, the slideshow and its
// motion.
#include "ViewerForm.h"

#include "ViewerExceptionBridge.h"
#include "ViewerImageView.h"
#include "ViewerPlaylist.h"
#include "ViewerPrompter.h"
#include "ViewerShownPaths.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace tarvon::viewer {

namespace {

const char* const kNoSupportedFiles = "No supported files were supplied.";

}  // namespace

void TViewerForm::AddCommandLineFiles() {
  std::vector<std::string> files = UsableFilesOf(FArguments);
  if (!files.empty()) InstallFiles(std::move(files));
}

std::vector<std::string> TViewerForm::UsableFilesOf(const std::vector<std::string>& paths) {
  struct TExpansion {
    std::vector<std::string> Files;
    std::exception_ptr Failure;
    std::atomic<bool> Stop = false;
  };
  auto expansion = std::make_shared<TExpansion>();
  // Playlists can name thousands of files and playlists: they are read on a
  // worker thread while the window goes on.
  const bool done = WaitForBackground("Reading the file list...", [expansion, paths] {
    try {
      expansion->Files = UsableFiles(paths, &expansion->Stop);
    } catch (...) {
      expansion->Failure = std::current_exception();
    }
  });
  if (!done) {
    expansion->Stop = true;
    return {};
  }
  if (expansion->Failure) std::rethrow_exception(expansion->Failure);
  return std::move(expansion->Files);
}

void TViewerForm::SetFiles(const std::vector<std::string>& paths) {
  if (FWaiting) return;
  // The list is built before anything is torn down: a playlist that cannot
  // be read then leaves the file on screen as it was.
  InstallFiles(UsableFilesOf(paths));
}

void TViewerForm::InstallFiles(std::vector<std::string> files) {
  CloseVideo();
  ClearImageEdits();
  FFiles.Assign(std::move(files));
  ClearManualMode();
  if (FFiles.Empty()) {
    FSlideshowEnabled = false;
    LoadEmpty(kNoSupportedFiles);
    return;
  }
  FSlideshowEnabled = FFiles.VisualPlaylist();
  RunCapturingClass([this] { DisplayCurrent(); },
                    [this](const std::string& className, const std::string& message) {
                      LogViewerError("set-files", className, message);
                      LoadEmpty("Unable to open file selection: " + message);
                    });
}

void TViewerForm::Advance(int delta) {
  if (FWaiting || !FFiles.Advance(delta)) return;
  DisplayCurrent();
}

void TViewerForm::OpenFiles() {
  std::vector<std::string> paths = FPrompter.AskOpenFiles(this);
  if (!paths.empty()) SetFiles(paths);
}

void TViewerForm::DropFiles(const std::vector<std::string>& paths) {
  if (FWaiting) return;
  std::vector<std::string> files = UsableFilesOf(paths);
  if (!files.empty()) InstallFiles(std::move(files));
}

void TViewerForm::dragEnterEvent(QDragEnterEvent* event) {
  RunViewerHandler([event] {
    if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
  });
}

void TViewerForm::dropEvent(QDropEvent* event) {
  RunViewerHandler([this, event] {
    std::vector<std::string> paths;
    if (event->mimeData())
      for (const QUrl& url : event->mimeData()->urls())
        if (std::string path = LocalPathOfUrl(url); !path.empty()) paths.push_back(path);
    event->acceptProposedAction();
    DropFiles(paths);
  });
}

bool TViewerForm::SlideTimerActive() const { return FSlideTimer && FSlideTimer->isActive(); }

bool TViewerForm::CurrentSlideTimed() const {
  if (FMode == TViewerMode::vmImage) return true;
  // A picture or video that could not be shown (its message on screen, or a
  // WebP shown as its bytes) is still a slide: the show moves on from it
  // instead of stopping there. A file shown as text or hex by choice is not.
  if (FMode == TViewerMode::vmVideo || CurrentFile().empty()) return false;
  const TViewerMode mode = EffectiveMode(CurrentFile());
  return mode == TViewerMode::vmImage || mode == TViewerMode::vmVideo;
}

void TViewerForm::ConfigureSlideTimer() {
  if (!FSlideTimer) return;
  const bool run = FSlideshowEnabled && VisualPlaylist() && FFiles.Count() >= 2 && CurrentSlideTimed();
  // A running timer keeps its period: restarting it on every refresh would
  // hold a slide on screen for longer than the interval.
  if (!run)
    FSlideTimer->stop();
  else if (!FSlideTimer->isActive())
    FSlideTimer->start();
}

void TViewerForm::SlideTimerTick() {
  if (FSlideshowEnabled && CurrentSlideTimed()) Advance(1);
}

void TViewerForm::ToggleSlideshow() {
  if (!VisualPlaylist()) return;
  FSlideshowEnabled = !FSlideshowEnabled;
  ConfigureSlideTimer();
  UpdateUIState();
}

void TViewerForm::StopKenBurns() {
  if (FKenBurnsTimer) FKenBurnsTimer->stop();
  FKenBurnsActive = false;
}

bool TViewerForm::KenBurnsTimerActive() const { return FKenBurnsTimer && FKenBurnsTimer->isActive(); }

void TViewerForm::ConfigureKenBurns() {
  StopKenBurns();
  const QSize panel = FImageView->size();
  const bool run = FMode == TViewerMode::vmImage && FSlideshowEnabled && VisualPlaylist() && FFiles.Count() > 1 &&
                   !FCropActive && !FRotateActive && FAISettings.KenBurnsMode != TKenBurnsMode::kbOff &&
                   FLoadedImageBitmap.width() > 0 && FLoadedImageBitmap.height() > 0 && panel.width() > 0 &&
                   panel.height() > 0;
  if (!run) {
    if (CanEditImage()) FImageView->SetMotionFrame(QRect());
    return;
  }
  const QPoint focal = EstimateImageFocalPoint(FLoadedImageBitmap);
  FKenBurnsMotion = PlanKenBurnsMotion(FAISettings.KenBurnsMode, FLoadedImageBitmap.size(), panel, focal);
  FKenBurnsClock.start();
  FKenBurnsActive = true;
  UpdateKenBurnsFrame();
  if (FKenBurnsActive) FKenBurnsTimer->start();
}

void TViewerForm::UpdateKenBurnsFrame() {
  if (!FKenBurnsActive || FImageView->width() < 1 || FImageView->height() < 1 || FLoadedImageBitmap.isNull()) return;
  const double t = std::min(1.0, static_cast<double>(FKenBurnsClock.elapsed()) / SlideshowIntervalMS);
  const TEditRect r = InterpolateKenBurnsRect(FKenBurnsMotion, t);
  FImageView->SetMotionFrame(QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)));
  // The last frame stays on screen until the next slide.
  if (t >= 1.0) FKenBurnsTimer->stop();
}

}  // namespace tarvon::viewer
