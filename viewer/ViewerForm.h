#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QMainWindow>

#include "ViewerAISettings.h"
#include "ViewerFileAccess.h"
#include "ViewerFileList.h"
#include "ViewerMode.h"

class QAction;
class QActionGroup;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tarvon::viewer {

class IViewerPrompter;
class TViewerImageView;
class TViewerVideoPanel;

// The viewer's only main window. It owns the file list, the presenters
// (image, video, text, hex, empty message), the menus, toolbar, key handling,
// slideshow, tail following and the AI settings. Every method runs on the
// user-interface thread. Public methods are what the menus, buttons, keys and
// timers call; they may throw (callers at an event boundary guard them).
class TViewerForm : public QMainWindow {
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

  // AI settings.
  void LoadAISettings();
  void SaveAISettings();
  // The Tools menu's "AI Settings...": the dialog, then the file.
  void EditAISettings();
  const TViewerAISettings& AISettings() const { return FAISettings; }
  TAIProviderKind ActiveAIProvider() const;
  std::string ActiveAIModel() const;

  // Appends one entry with the whole file list to the error log. Never throws.
  void LogViewerError(const std::string& context, const std::string& className, const std::string& message) noexcept;
  void LogViewerError(const std::string& context, const std::exception& e) noexcept;

  // What is on screen, for the status checks of tests and screenshots.
  QString StatusText() const;
  QString EmptyText() const;
  QString TextViewText() const;
  QString HexViewText() const;
  QPlainTextEdit* TextView() const { return FTextView; }
  TViewerImageView* ImageView() const { return FImageView; }
  TViewerVideoPanel* VideoPanel() const { return FVideoPanel; }
  QPushButton* NextButton() const { return FNextButton; }
  QPushButton* BackButton() const { return FBackButton; }
  QPushButton* SlideshowButton() const { return FSlideshowButton; }
  QAction* ModeAction(TViewerMode mode) const;
  QAction* WordWrapAction() const { return FWordWrapAction; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void BuildUI();
  void BuildMenu();
  void UpdateToolbarLayout();
  // The window's key preview; true when the key was one of its commands.
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  bool IsPreviewKey(int key, Qt::KeyboardModifiers modifiers) const;

  void SetMode(TViewerMode mode);
  bool LoadImage(const std::string& path);
  bool LoadVideo(const std::string& path);
  void LoadText(const std::string& path);
  void LoadTextPreview(const std::string& path, bool tail);
  void LoadHex(const std::string& path);
  void CloseVideo();
  void UpdateVideoBounds();
  void OnVideoStatus(QMediaPlayer* player, int status);
  void OnVideoError(QMediaPlayer* player, const QString& text);
  void ScrollTextToBottom();
  void ConfigureSlideTimer();
  void ConfigureTailTimer();
  void ResetTail();
  void ClearImageEdits();
  void SetViewportColor(const QColor& color);
  void SetWindowFlagKeepingPlace(Qt::WindowType flag, bool on);
  void DropFiles(const std::vector<std::string>& paths);

  IViewerPrompter& FPrompter;
  std::vector<std::string> FArguments;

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
  QImage FUndoImageBitmap;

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
  QLabel* FStatusLabel = nullptr;
  QActionGroup* FModeGroup = nullptr;
  std::vector<QAction*> FModeActions;
  QAction* FWordWrapAction = nullptr;
  QTimer* FSlideTimer = nullptr;
  QTimer* FTailTimer = nullptr;
  // One player per opened video: signals of a player that was closed are
  // then told apart from the current one's, so a video left early never
  // advances the slideshow.
  std::unique_ptr<QMediaPlayer, void (*)(QMediaPlayer*)> FPlayer;
  QAudioOutput* FAudio = nullptr;
};

}  // namespace tarvon::viewer
