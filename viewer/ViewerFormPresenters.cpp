// The window's presenters: which one shows the current file (detected or
// chosen by hand), the picture, video, text and hex views, tail following and
// the text search.
#include "ViewerForm.h"

#include "ViewerExceptionBridge.h"
#include "ViewerFormLook.h"
#include "ViewerHexDump.h"
#include "ViewerImageFile.h"
#include "ViewerImageGeometry.h"
#include "ViewerImageView.h"
#include "ViewerPrompter.h"
#include "ViewerQtText.h"
#include "ViewerStateLine.h"
#include "ViewerTextPreview.h"
#include "ViewerVideoPanel.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FittedText.h"
#include "base/Strings.h"

#include <QAudioOutput>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace tarvon::viewer {

namespace {

const QColor kHexViewport(248, 248, 248);

// Pictures this large (pixels) are decoded on a worker thread.
constexpr long long kBackgroundLoadPixels = 20000000;

}  // namespace

TViewerMode TViewerForm::EffectiveMode(const std::string& path) const {
  if (FManualMode != TViewerMode::vmEmpty && FManualModeFileName == path) return FManualMode;
  return DetectMode(path);
}

void TViewerForm::ApplyManualMode(TViewerMode mode) {
  const std::string current = CurrentFile();
  if (current.empty()) return;
  if (mode == TViewerMode::vmEmpty) {
    ClearManualMode();
  } else {
    FManualModeFileName = current;
    FManualMode = mode;
  }
  DisplayCurrent();
}

void TViewerForm::ClearManualMode() {
  FManualModeFileName.clear();
  FManualMode = TViewerMode::vmEmpty;
}

void TViewerForm::DisplayCurrent() {
  if (FWaiting) return;
  const std::string path = CurrentFile();
  if (path.empty()) {
    ClearManualMode();
    LoadEmpty(kEmptyHint);
    return;
  }
  const TViewerMode mode = EffectiveMode(path);
  FTailMode = mode == TViewerMode::vmText && IsTailEligibleFile(path);
  RunCapturingClass(
      [&] {
        switch (mode) {
          case TViewerMode::vmImage:
            // A WebP the decoder rejects is still worth a look at its bytes.
            if (!LoadImage(path)) {
              LoadHex(path);
              return;
            }
            break;
          case TViewerMode::vmVideo:
            if (!LoadVideo(path)) return;
            break;
          case TViewerMode::vmText: LoadText(path); break;
          case TViewerMode::vmHex: LoadHex(path); break;
          case TViewerMode::vmEmpty: LoadEmpty("Unsupported file type."); break;
        }
        ConfigureSlideTimer();
        UpdateUIState();
      },
      [&](const std::string& className, const std::string& message) {
        LogViewerError("display-current", className, message);
        LoadEmpty("Unable to preview \"" + ExtractFileName(path) + "\": " + message);
      });
}

void TViewerForm::SetMode(TViewerMode mode) {
  FMode = mode;
  if (mode != TViewerMode::vmImage) {
    StopKenBurns();
    FCropActive = false;
    FRotateActive = false;
    FRotateDragging = false;
  }
  switch (mode) {
    case TViewerMode::vmEmpty: FViewport->setCurrentWidget(FEmptyLabel); break;
    case TViewerMode::vmImage: FViewport->setCurrentWidget(FImageView); break;
    case TViewerMode::vmVideo: FViewport->setCurrentWidget(FVideoPanel); break;
    case TViewerMode::vmText: FViewport->setCurrentWidget(FTextView); break;
    case TViewerMode::vmHex: FViewport->setCurrentWidget(FHexView); break;
  }
  UpdateUIState();
}

void TViewerForm::LoadEmpty(const std::string& message) {
  CloseVideo();
  ClearImageEdits();
  ResetTail();
  FTailMode = false;
  FImageView->Clear();
  FTextView->clear();
  FHexView->clear();
  // A name of 255 bytes is one word: it may break anywhere, so it never
  // widens the window.
  FEmptyLabel->setText(WrappableText(ToQString(message)));
  SetViewportColor(kViewportColor);
  SetMode(TViewerMode::vmEmpty);
  ConfigureSlideTimer();
  ConfigureTailTimer();
}

bool TViewerForm::LoadImage(const std::string& path) {
  CloseVideo();
  ClearImageEdits();
  FTailMode = false;
  ResetTail();
  FImageView->Clear();
  // Taken before the decode: a change made while it runs counts as one.
  try {
    FLoadedFile = ReadFileAsRead(path, 0);
  } catch (const EError&) {
    FLoadedFile = TFileAsRead();  // the decode says what is wrong
  }
  TPictureRead read = ReadImage(path, ShowingDecodeBox());
  if (read.Image.isNull()) {
    if (HasExtension(path, {".webp"}) && !read.TooLarge) return false;
    throw EError(read.Error);
  }
  const QImage image = std::move(read.Image);
  FLoadedImageBitmap = image;
  FLoadedImageReduced = read.Reduced;
  FUndoImageBitmap = QImage();
  const QColor backdrop = ChooseImageBackdrop(image);
  FImageView->SetImage(image);
  FImageView->SetBackdrop(backdrop);
  SetViewportColor(backdrop);
  SetMode(TViewerMode::vmImage);
  ConfigureKenBurns();
  ConfigureTailTimer();
  return true;
}

QSize TViewerForm::ShowingDecodeBox() const {
  const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!shown) return QSize(8192, 8192);
  const QSize area = shown->availableGeometry().size() * shown->devicePixelRatio();
  const int side = 2 * std::max({area.width(), area.height(), 1024});
  return QSize(side, side);
}

TPictureRead TViewerForm::ReadImage(const std::string& path, QSize within) {
  const QSize size = ImageFileSize(path);
  if (!size.isValid() || static_cast<long long>(size.width()) * size.height() < kBackgroundLoadPixels)
    return ReadPictureFile(path, within);
  // Decoding a large picture takes seconds.
  auto result = std::make_shared<TPictureRead>();
  if (!WaitForBackground("Loading " + ShownFileName(ExtractFileName(path)) + "...",
                         [result, path, within] { *result = ReadPictureFile(path, within); })) {
    TPictureRead stopped;
    stopped.Error = "The picture could not be loaded.";
    return stopped;
  }
  return std::move(*result);
}

bool TViewerForm::LoadVideo(const std::string& path) {
  FTailMode = false;
  ResetTail();
  CloseVideo();
  // The player is given the file as it was opened: by its bytes (a name that
  // is not UTF-8 is found) and without waiting on a FIFO in the video's place.
  auto file = std::make_unique<QFile>();
  try {
    TReadableFile opened(path);
    file->open(opened.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  } catch (const EError& e) {
    LoadEmpty(PathExists(path) ? std::string("Unable to open video: ") + e.what() : "Video file not found.");
    return false;
  }
  SetMode(TViewerMode::vmVideo);
  SetViewportColor(Qt::black);
  FPlayer.reset(new QMediaPlayer);
  QMediaPlayer* player = FPlayer.get();
  file->setParent(player);
  FAudio = new QAudioOutput(player);
  player->setAudioOutput(FAudio);
  player->setVideoSink(FVideoPanel->VideoSink());
  connect(player, &QMediaPlayer::mediaStatusChanged, this, [this, player](QMediaPlayer::MediaStatus status) {
    RunViewerHandler([&] { OnVideoStatus(player, static_cast<int>(status)); });
  });
  connect(player, &QMediaPlayer::errorOccurred, this, [this, player](QMediaPlayer::Error, const QString& text) {
    RunViewerHandler([&] { OnVideoError(player, text); });
  });
  FVideoOpen = true;
  FVideoLoaded = false;
  FOpeningPlayer = player;
  player->setSourceDevice(file.release(), QUrl::fromLocalFile(PathToQString(path)));
  FOpeningPlayer = nullptr;
  if (FPlayer.get() != player) {  // rejected while opening; its message is on screen
    player->setSource(QUrl());    // closed, its delete still to come
    return false;
  }
  UpdateVideoBounds();
  ConfigureTailTimer();
  player->play();
  return FPlayer.get() == player;
}

void TViewerForm::OnVideoStatus(QMediaPlayer* player, int status) {
  if (player != FPlayer.get()) return;
  switch (static_cast<QMediaPlayer::MediaStatus>(status)) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia: FVideoLoaded = true; break;
    case QMediaPlayer::EndOfMedia:
      if (FSlideshowEnabled && VisualPlaylist()) Advance(1);
      break;
    default: break;
  }
}

void TViewerForm::OnVideoError(QMediaPlayer* player, const QString& text) {
  if (player != FPlayer.get()) return;
  const std::string message = (FVideoLoaded ? "Unable to play video: " : "Unable to open video: ") + text.toStdString();
  CloseVideo();
  LoadEmpty(message);
}

void TViewerForm::StopPlayer() {
  if (!FPlayer) return;
  FPlayer->disconnect(this);
  // The sink is taken back before the player stops, and by the call that
  // undoes setVideoSink (setVideoOutput(nullptr) leaves a sink set that way
  // in place): a stopping player shows its first frame again on its
  // streaming thread, and a closed player lives on until its deferred
  // delete, after the next file's player or the window's end has taken the
  // panel and its sink away.
  FPlayer->setVideoSink(nullptr);
  FPlayer->stop();
  // Emptied while it is whole: a player deleted with its media still loaded
  // lets its decoder go only as its last parts are torn down, and a decoder
  // still holding its streams then reports them gone to the half-deleted
  // player (a crash seen under load). A player refused inside its opening
  // call is emptied once that call has returned.
  if (FPlayer.get() != FOpeningPlayer) FPlayer->setSource(QUrl());
}

void TViewerForm::CloseVideo() {
  if (FPlayer) {
    StopPlayer();
    FPlayer.reset();
    FAudio = nullptr;
  }
  if (FVideoPanel) FVideoPanel->ClearFrame();
  FVideoOpen = false;
  FVideoLoaded = false;
}

void TViewerForm::UpdateVideoBounds() {
  if (FVideoOpen && FVideoPanel) FVideoPanel->update();
}

void TViewerForm::LoadText(const std::string& path) { LoadTextPreview(path, FTailMode); }

void TViewerForm::LoadTextPreview(const std::string& path, bool tail) {
  CloseVideo();
  TTextPreview preview = ReadTextPreview(path, tail);
  FTextView->setPlainText(ToQString(preview.Text));
  FTailLast = preview.Stamp;
  SetViewportColor(Qt::white);
  SetMode(TViewerMode::vmText);
  ConfigureTailTimer();
  if (tail) ScrollTextToBottom();
}

void TViewerForm::ScrollTextToBottom() {
  QTextCursor cursor = FTextView->textCursor();
  cursor.movePosition(QTextCursor::End);
  FTextView->setTextCursor(cursor);
  FTextView->ensureCursorVisible();
}

void TViewerForm::LoadHex(const std::string& path) {
  CloseVideo();
  FTailMode = false;
  ResetTail();
  std::string dump = BuildHexDump(path);
  FHexView->setPlainText(ToQString(dump));
  SetViewportColor(kHexViewport);
  SetMode(TViewerMode::vmHex);
  ConfigureTailTimer();
}

void TViewerForm::ResetTail() { FTailLast = TFileStamp{}; }

void TViewerForm::SetViewportColor(const QColor& color) {
  QPalette p = FViewport->palette();
  p.setColor(QPalette::Window, color);
  FViewport->setPalette(p);
}

void TViewerForm::ToggleWordWrap() {
  FWordWrapEnabled = !FWordWrapEnabled;
  UpdateUIState();
}

void TViewerForm::ToggleTailMode() {
  if (FMode != TViewerMode::vmText) return;
  const std::string path = CurrentFile();
  if (path.empty()) return;
  FTailMode = !FTailMode;
  ResetTail();
  LoadTextPreview(path, FTailMode);
  UpdateUIState();
}

void TViewerForm::TailTimerTick() {
  if (!FTailMode || FMode != TViewerMode::vmText) return;
  const std::string path = CurrentFile();
  if (path.empty()) return;
  if (!FileExists(path)) {
    // A FIFO, a folder or a dangling link in the file's place is shown for
    // what it is; a file that is gone (a log being rotated) is waited for.
    if (PathExists(path)) DisplayCurrent();
    return;
  }
  if (ReadFileStamp(path) != FTailLast) LoadTextPreview(path, true);
}

void TViewerForm::ConfigureTailTimer() {
  if (!FTailTimer) return;
  const bool run = FTailMode && FMode == TViewerMode::vmText && FileExists(CurrentFile());
  if (!run)
    FTailTimer->stop();
  else if (!FTailTimer->isActive())
    FTailTimer->start();
}

bool TViewerForm::TailTimerActive() const { return FTailTimer && FTailTimer->isActive(); }

void TViewerForm::PromptTextSearch() {
  if (FMode != TViewerMode::vmText) return;
  std::string answer = FTextSearchTerm;
  if (!FPrompter.AskText(this, "Find text", "Enter text to search for", answer)) return;
  answer = Trim(answer);
  if (answer.empty()) return;
  FTextSearchTerm = answer;
  if (!FindTextInViewer(answer))
    FPrompter.ShowInformation(this, "Find text", "\"" + answer + "\" was not found in this file.");
}

bool TViewerForm::FindTextInViewer(const std::string& term) {
  if (FMode != TViewerMode::vmText || term.empty()) return false;
  const QString text = FTextView->toPlainText();
  const QString needle = ToQString(term);
  QTextCursor cursor = FTextView->textCursor();
  const int from = cursor.selectionEnd();
  qsizetype hit = text.indexOf(needle, from, Qt::CaseInsensitive);
  if (hit < 0) hit = text.indexOf(needle, 0, Qt::CaseInsensitive);
  if (hit < 0) return false;
  cursor.setPosition(static_cast<int>(hit));
  cursor.setPosition(static_cast<int>(hit + needle.size()), QTextCursor::KeepAnchor);
  FTextView->setFocus();
  FTextView->setTextCursor(cursor);
  FTextView->ensureCursorVisible();
  FStatusLabel->SetFullText(QStringLiteral("Found \"%1\"").arg(needle));
  return true;
}

}  // namespace tarvon::viewer
