#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>

#include "ViewerAISettings.h"
#include "ViewerExceptionBridge.h"
#include "ViewerFileAccess.h"
#include "ViewerFileList.h"
#include "ViewerImageEditing.h"
#include "ViewerImageFile.h"
#include "ViewerKenBurns.h"
#include "ViewerMode.h"
#include "base/FileAsRead.h"

class QAction;
class QActionGroup;
class QAudioOutput;
class QComboBox;
class QPainter;
class QLabel;
class QMediaPlayer;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tarvon {
class TCloseHold;
class TElidedLabel;
}

namespace tarvon::viewer {

struct TAIReplacement;
class IViewerPrompter;
class TViewerCropOverlay;
class TViewerImageView;
class TViewerVideoPanel;

// The viewer's only main window. It owns the file list, the presenters
// (image, video, text, hex, empty message), the menus, toolbar, key handling,
// slideshow, tail following and the AI settings. Every method runs on the
// user-interface thread. Public methods are what the menus, buttons, keys and
// timers call; they may throw (callers at an event boundary guard them).
class TViewerForm : public QMainWindow, public IViewerErrorWindow {
  Q_OBJECT
public:
  static constexpr int SlideshowIntervalMS = 4000;
  static constexpr int TailIntervalMS = 1000;

  // Builds the window and takes the command-line arguments (files and
  // playlists). A failure after the empty-state label exists leaves the
  // window showing "Viewer startup error: <message>"; an earlier one throws.
  TViewerForm(std::vector<std::string> arguments, IViewerPrompter& prompter, QWidget* parent = nullptr);
  ~TViewerForm() override;

  // File list and navigation.
  void AddCommandLineFiles();
  // Replaces the list with the usable files of paths and shows the first.
  void SetFiles(const std::vector<std::string>& paths);
  void Advance(int delta);
  std::string CurrentFile() const { return FFiles.CurrentFile(); }
  const std::vector<std::string>& Files() const { return FFiles.Files(); }
  int CurrentIndex() const { return FFiles.CurrentIndex(); }
  bool VisualPlaylist() const { return FFiles.VisualPlaylist(); }

  // Presenters.
  void DisplayCurrent();
  TViewerMode EffectiveMode(const std::string& path) const;
  void ApplyManualMode(TViewerMode mode);
  void ClearManualMode();
  TViewerMode Mode() const { return FMode; }
  void LoadEmpty(const std::string& message);
  void ToggleTailMode();
  void TailTimerTick();
  bool TailMode() const { return FTailMode; }
  void ToggleWordWrap();
  bool WordWrap() const { return FWordWrapEnabled; }
  bool VideoOpen() const { return FVideoOpen; }
  bool CanEditImage() const;

  // Window.
  void UpdateUIState();
  void ToggleHeadlessMode();
  void ToggleStayOnTop();
  void SetOpacityPercent(int percent);
  void PromptTextSearch();
  bool FindTextInViewer(const std::string& term);
  void SlideTimerTick();
  void ToggleSlideshow();
  void OpenFiles();
  bool SlideshowEnabled() const { return FSlideshowEnabled; }
  bool SlideTimerActive() const;
  bool TailTimerActive() const;
  bool Headless() const { return FHeadlessMode; }
  bool StayOnTop() const { return FStayOnTop; }
  int OpacityAlpha() const { return FAlphaBlendValue; }
  bool Translucent() const { return FTranslucent; }

  // Image editing (in memory, image mode only; each does nothing when editing
  // is not possible).
  void SetCropAspect(const std::string& caption, int width, int height);
  // "&Custom...": asks for the ratio; a bad answer shows "Invalid ratio".
  void ChooseCustomCropRatio();
  void DisableCrop();
  void ApplyCrop();
  void BeginRotateLineMode();
  void DisableRotate();
  void ApplyRotateToLine();
  void UndoCrop();
  // Asks for a name and writes the edited image there in one step.
  void SaveCurrentImageAs();
  // Crops, straightenings and saves run on a worker thread with the busy
  // indicator in the status bar; the picture and the edit change only when
  // the work has succeeded for the picture still shown. True while one runs
  // (further edits wait for it).
  bool ImageWorkRunning() const { return FImageWorkRunning; }
  // True while the window waits for work of WaitForBackground (a large
  // picture being decoded, a list being expanded).
  bool Waiting() const { return FWaiting; }
  // What the status bar's busy indicator says; empty when nothing runs.
  QString BusyText() const;
  const QImage& LoadedImage() const { return FLoadedImageBitmap; }
  bool LoadedImageReduced() const { return FLoadedImageReduced; }
  bool CropActive() const { return FCropActive; }
  TEditRect CropRect() const { return FCropRect; }
  bool RotateActive() const { return FRotateActive; }
  bool ImageDirty() const { return FCropDirty; }
  // The displayed picture's rectangle in the image view (and overlay).
  bool GetDisplayedImageRect(QRect& rect) const;
  TViewerCropOverlay* CropOverlay() const { return FCropOverlay; }
  QAction* EditMenuAction(const std::string& caption) const;

  // Slideshow motion.
  void ConfigureKenBurns();
  void UpdateKenBurnsFrame();
  bool KenBurnsActive() const { return FKenBurnsActive; }
  const TKenBurnsMotion& KenBurnsPlan() const { return FKenBurnsMotion; }
  bool KenBurnsTimerActive() const;

  // AI rewrite of the current file.
  void UpdateAIPromptState();
  // Sends the current file and the prompt on a worker thread; the answer is
  // reviewed and written on this thread when it arrives. While it runs the
  // panel's button reads "Cancel".
  void SubmitAIPrompt();
  void CancelAIRequest();
  // The answer cannot replace the file (it changed since it was sent, or
  // the answer is of another kind, as reason says): asks whether to save the
  // answer beside it instead.
  void OfferAIAnswerBeside(const TAIReplacement& replacement, const std::string& reason);
  // An answer that could not be written (why says so, a full disk say):
  // offered for a place the person chooses until it is saved there or the
  // person lets it go.
  void OfferAIAnswerElsewhere(const TAIReplacement& replacement, std::string why);
  bool AIRequestRunning() const { return FAIRequestBusy; }
  QWidget* AIPanel() const { return FAIPanel; }
  QPlainTextEdit* AIPromptMemo() const { return FAIPromptMemo; }
  QPushButton* AIRewriteButton() const { return FAIRewriteButton; }
  QComboBox* AIProviderList() const { return FAIProviderList; }
  QString AIProviderLabelText() const;
  QString AIHintText() const;

  // AI settings.
  void LoadAISettings();
  void SaveAISettings();
  // The Tools menu's "AI Settings...": the dialog, then the file.
  void EditAISettings();
  const TViewerAISettings& AISettings() const { return FAISettings; }
  TAIProviderKind ActiveAIProvider() const;
  std::string ActiveAIModel() const;

  // Appends one entry with the whole file list to the error log. Never throws.
  void LogViewerError(const std::string& context, const std::string& className,
                      const std::string& message) noexcept override;
  void LogViewerError(const std::string& context, const std::exception& e) noexcept;
  // The window itself.
  QWidget* ErrorBoxParent() override { return this; }

  // What is on screen, for the status checks of tests and screenshots.
  QString StatusText() const;
  QString EmptyText() const;
  QString TextViewText() const;
  QString HexViewText() const;
  QPlainTextEdit* TextView() const { return FTextView; }
  TViewerImageView* ImageView() const { return FImageView; }
  TViewerVideoPanel* VideoPanel() const { return FVideoPanel; }
  // The player of the open video (none when no video is open).
  QMediaPlayer* VideoPlayer() const { return FPlayer.get(); }
  QPushButton* NextButton() const { return FNextButton; }
  QPushButton* BackButton() const { return FBackButton; }
  QPushButton* SlideshowButton() const { return FSlideshowButton; }
  QAction* ModeAction(TViewerMode mode) const;
  QAction* WordWrapAction() const { return FWordWrapAction; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A close (Esc, the title bar's, Alt+F4, the system's at a logout) waits
  // for a save under way and then goes; an AI rewrite under way is dropped
  // only when the person says so, or noted for the next start when the
  // system asked.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void AdoptEditedImage(const QImage& edited);
  void BuildUI();
  void BuildMenu();
  void UpdateToolbarLayout();
  // The window's key preview; true when the key was one of its commands.
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  bool IsPreviewKey(int key, Qt::KeyboardModifiers modifiers) const;
  // The Edit menu's command of a key (Ctrl+A, Ctrl+Enter, Ctrl+Z, Ctrl+S), or none.
  QAction* EditCommandForKey(int key, Qt::KeyboardModifiers modifiers) const;

  void SetMode(TViewerMode mode);
  bool LoadImage(const std::string& path);
  // The picture at path (ReadPictureFile). A large one is decoded on a
  // worker thread while the window stays alive (the call returns when it is in).
  TPictureRead ReadImage(const std::string& path, QSize within);
  // The box a very large picture is decoded into for showing: twice the
  // longest side of the window's screen, both ways (the window may grow to
  // the screen, the slideshow zooms in, and a turned picture fits as well).
  QSize ShowingDecodeBox() const;
  // The current picture at full size before an edit (or a save) works on
  // it, when only a copy scaled for showing is loaded; false, with the
  // reason shown, when it cannot be had.
  bool EnsureFullSizeImage();
  bool LoadVideo(const std::string& path);
  void LoadText(const std::string& path);
  void LoadTextPreview(const std::string& path, bool tail);
  void LoadHex(const std::string& path);
  void CloseVideo();
  // Silences the current player, takes the panel's sink from it and empties
  // it of its media; the player itself stays for its owner to delete.
  void StopPlayer();
  void UpdateVideoBounds();
  void OnVideoStatus(QMediaPlayer* player, int status);
  void OnVideoError(QMediaPlayer* player, const QString& text);
  void ScrollTextToBottom();
  void ConfigureSlideTimer();
  // Whether the current file is a slide the timer moves on from: a picture
  // on screen, or a picture or video that failed to show.
  bool CurrentSlideTimed() const;
  void ConfigureTailTimer();
  void ResetTail();
  void ClearImageEdits();
  bool ImageEditIdle() const;
  // Runs work on a thread of its own with the busy indicator showing
  // busyText, then done on this window's thread (not at all once the window
  // is gone). work must touch nothing of the window.
  void RunInBackground(const std::string& busyText, std::function<void()> work, std::function<void()> done);
  // Runs work as RunInBackground does while this thread's event loop turns
  // (the window repaints and its busy indicator names the work) and returns
  // when it is done: true, or false when the event loop was told to quit
  // first (work then ends on its own). Navigation and new lists do nothing
  // meanwhile (Waiting()).
  bool WaitForBackground(const std::string& busyText, std::function<void()> work);
  // The usable files of source paths (files and playlists), expanded on a
  // worker thread; a playlist that cannot be read throws here.
  std::vector<std::string> UsableFilesOf(const std::vector<std::string>& paths);
  // Installs files (already usable) as the list and shows the first.
  void InstallFiles(std::vector<std::string> files);
  // An edit or save: work makes the new image; its failure (outOfMemory for
  // an allocation that failed) is shown and changes nothing; apply takes the
  // image when the same picture is still shown.
  // hold, when given, keeps the window's close waiting until the outcome is told.
  void StartImageWork(const std::string& busyText, std::function<QImage()> work, const std::string& outOfMemory,
                      std::function<void(const QImage&)> apply, std::shared_ptr<void> hold = nullptr);
  void BuildEditMenu();
  void BuildAIPanel();
  void ResetCropRect();
  void RefreshImagePresentation();
  void UpdateCropMenuState();
  void UpdateRotateMenuState();
  void StopKenBurns();
  void PaintOverlay(QPainter& painter);
  void OverlayMouseDown(QPoint point, Qt::MouseButton button);
  void OverlayMouseMove(QPoint point);
  void OverlayMouseUp(QPoint point);
  bool PanelToImage(QPoint panelPoint, QPoint& imagePoint) const;
  void SetViewportColor(const QColor& color);
  void SetWindowFlagKeepingPlace(Qt::WindowType flag, bool on);
  void DropFiles(const std::vector<std::string>& paths);

  IViewerPrompter& FPrompter;
  std::vector<std::string> FArguments;
  // Saves under way, which a close waits for.
  std::unique_ptr<TCloseHold> FCloseHold;

  // State.
  TViewerFileList FFiles;
  TViewerMode FMode = TViewerMode::vmEmpty;
  TViewerMode FManualMode = TViewerMode::vmEmpty;
  std::string FManualModeFileName;
  bool FSlideshowEnabled = false;
  bool FHeadlessMode = false;
  bool FStayOnTop = false;
  bool FTranslucent = false;
  int FAlphaBlendValue = 255;
  bool FWordWrapEnabled = false;
  bool FTailMode = false;
  TFileStamp FTailLast;
  bool FVideoOpen = false;
  bool FVideoLoaded = false;
  std::string FTextSearchTerm;
  TViewerAISettings FAISettings;
  TAIProviderKind FSelectedAIProvider = TAIProviderKind::aipNone;
  QImage FLoadedImageBitmap;
  // FLoadedImageBitmap is a copy scaled for showing (ReadPictureFile).
  bool FLoadedImageReduced = false;
  // FLoadedImageBitmap is the whole decode of a picture shown from a scaled
  // copy, made for an edit and not edited yet; FReducedImage is that copy.
  // Undo and a failed edit go back to the copy (the next edit decodes the
  // file again), so an edit never keeps a second whole picture for Undo.
  bool FLoadedImageWholeForEdit = false;
  QImage FReducedImage;
  // FUndoImageBitmap is such a scaled copy.
  bool FUndoImageReduced = false;
  // The picture's file as it was when it was loaded (its identity, size and
  // time; the bytes are not kept): a save over it, and its decode at full
  // size, first check that no other program has changed it since.
  TFileAsRead FLoadedFile;
  QImage FUndoImageBitmap;
  bool FCropActive = false;
  // The crop box is being prepared (a large picture decoded whole first, the
  // window live meanwhile), and Crop to Box was pressed during it.
  bool FCropBoxPreparing = false;
  bool FCropWanted = false;
  std::string FCropAspectName;
  int FCropAspectWidth = 0;
  int FCropAspectHeight = 0;
  TEditRect FCropRect;
  TCropDragMode FCropDragMode = TCropDragMode::cdNone;
  QPoint FCropDragAnchor;
  QPoint FCropDragOrigin;
  TEditRect FCropDragStartRect;
  bool FCropDirty = false;
  bool FCropHasUndo = false;
  bool FRotateActive = false;
  bool FRotateHasLine = false;
  bool FRotateDragging = false;
  QPoint FRotateLineStart;
  QPoint FRotateLineEnd;
  bool FKenBurnsActive = false;
  QElapsedTimer FKenBurnsClock;
  TKenBurnsMotion FKenBurnsMotion;
  bool FAIRequestBusy = false;
  std::string FAIRequestFile;  // the file the running request would rewrite
  std::shared_ptr<std::atomic<bool>> FAICancel = std::make_shared<std::atomic<bool>>(false);
  bool FImageWorkRunning = false;
  bool FWaiting = false;
  unsigned FImageGeneration = 0;
  int FBackgroundWork = 0;
  bool FAIChecking = false;  // the running request's answer is in and being checked

  // Controls, owned by their Qt parents.
  QWidget* FToolbar = nullptr;
  QWidget* FToolbarGroup = nullptr;
  QPushButton* FOpenButton = nullptr;
  QPushButton* FNextButton = nullptr;
  QPushButton* FBackButton = nullptr;
  QPushButton* FSlideshowButton = nullptr;
  QStackedWidget* FViewport = nullptr;
  QLabel* FEmptyLabel = nullptr;
  TViewerImageView* FImageView = nullptr;
  TViewerVideoPanel* FVideoPanel = nullptr;
  QPlainTextEdit* FTextView = nullptr;
  QPlainTextEdit* FHexView = nullptr;
  TElidedLabel* FStatusLabel = nullptr;
  QLabel* FBusyLabel = nullptr;
  QProgressBar* FBusyBar = nullptr;
  QActionGroup* FModeGroup = nullptr;
  std::vector<QAction*> FModeActions;
  QAction* FWordWrapAction = nullptr;
  QTimer* FSlideTimer = nullptr;
  QTimer* FTailTimer = nullptr;
  QTimer* FKenBurnsTimer = nullptr;
  TViewerCropOverlay* FCropOverlay = nullptr;
  QMenu* FCropRatioMenu = nullptr;
  QMenu* FRotateMenu = nullptr;
  std::vector<QAction*> FCropRatioActions;  // the fixed ratios, then "&Custom..."
  QAction* FHideCropAction = nullptr;
  QAction* FAlignToLineAction = nullptr;
  QAction* FHideAlignmentAction = nullptr;
  QAction* FApplyAlignmentAction = nullptr;
  QAction* FCropToBoxAction = nullptr;
  QAction* FUndoEditAction = nullptr;
  QAction* FSaveImageAction = nullptr;
  QWidget* FAIPanel = nullptr;
  QLabel* FAIProviderLabel = nullptr;
  QComboBox* FAIProviderList = nullptr;
  QPlainTextEdit* FAIPromptMemo = nullptr;
  QLabel* FAIHintLabel = nullptr;
  QPushButton* FAIRewriteButton = nullptr;
  // One player per opened video: signals of a player that was closed are
  // then told apart from the current one's, so a video left early never
  // advances the slideshow.
  std::unique_ptr<QMediaPlayer, void (*)(QMediaPlayer*)> FPlayer;
  QAudioOutput* FAudio = nullptr;
  // The player inside its setSourceDevice call, if any.
  QMediaPlayer* FOpeningPlayer = nullptr;
};

}  // namespace tarvon::viewer
