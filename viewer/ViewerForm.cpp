/*
 * Builds the viewer's window and keeps its controls in step with its state. The constructor
 * creates the widgets first, then loads settings and files, and only then sets up the close hold,
 * the event filter and the global ViewerForm pointer. Buttons, menu actions and timers enter
 * through RunViewerHandler, so an exception is reported instead of crossing Qt's event loop.
 * Methods that change window state end in UpdateUIState, which derives buttons, menus and the
 * status line from the fields. Slow work goes through RunInBackground, or through
 * WaitForBackground when the caller cannot go on without its result.
 */
#include "ViewerForm.h"

#include "ViewerCropOverlay.h"
#include "ViewerExceptionBridge.h"
#include "ViewerFormLook.h"
#include "ViewerImageView.h"
#include "ViewerPrompter.h"
#include "ViewerQtText.h"
#include "ViewerStateLine.h"
#include "ViewerUiStyle.h"
#include "ViewerVideoPanel.h"
#include "ViewerPaths.h"
#include "base/FileIo.h"
#include "base/FittedText.h"
#include "base/RunMarks.h"
#include "base/WindowCloseHold.h"
#include "platform/BackgroundRun.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvon::viewer {

namespace {

const QColor kWindowColor(236, 240, 246);
const QColor kToolbarColor(17, 25, 40);
const QColor kStatusColor(229, 233, 240);
const QColor kTextColor(30, 41, 59);
const QColor kTextBackground(251, 252, 254);
const QColor kHexBackground(248, 250, 252);
const QColor kEmptyTextColor(100, 116, 139);

constexpr int kToolbarHeight = 50;
// Must equal the gaps and button widths that BuildUI lays out: 6 + 100 + 6 + 80 + 6 + 80 + 6 + 138
// = 422. Otherwise the group is no longer centred or its last button is cut off.
constexpr int kToolbarGroupWidth = 422;

// The deleter of FPlayer. Deletion waits for the event loop, so FPlayer can be reset even from
// inside one of the player's own signals.
void DeletePlayerLater(QMediaPlayer* player) {
  if (player) player->deleteLater();
}

void StyleToolbarButton(QPushButton* button, int width) {
  button->setFixedSize(width, 28);
  button->setFont(UiFont(8, true));
  button->setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was, for instance in the text view.
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; background: rgb(37,52,78); border: 1px solid rgb(58,76,108); border-radius: 4px; }"
      "QPushButton:hover { background: rgb(52,72,106); }"
      "QPushButton:pressed { background: rgb(28,40,62); }"
      "QPushButton:disabled { color: rgb(120,132,150); background: rgb(26,36,54); border-color: rgb(40,52,72); }"));
}

QPlainTextEdit* MakeTextView(QWidget* parent, const QColor& background) {
  auto* view = new QPlainTextEdit(parent);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(MonospaceFont(11));
  // With drops refused here, a file dragged onto the text passes up to the window, which accepts
  // them.
  view->setAcceptDrops(false);
  view->setFrameShape(QFrame::NoFrame);
  view->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; selection-background-color: "
                                     "rgb(59,130,246); selection-color: white; }")
                          .arg(CssColor(kTextColor), CssColor(background)));
  return view;
}

}  // namespace

TViewerForm::TViewerForm(std::vector<std::string> arguments, IViewerPrompter& prompter, QWidget* parent)
    : QMainWindow(parent), FPrompter(prompter), FArguments(std::move(arguments)), FPlayer(nullptr, DeletePlayerLater) {
  setWindowTitle(QStringLiteral("Pagelume"));
  resize(1200, 800);
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  setFont(UiFont(10));
  setAcceptDrops(true);
  // What a killed run left beside a person's file (the temporary of a save
  // or an AI rewrite, the old file once the new one had its name) goes now,
  // by its run's journal: no window ever names it.
  struct TNothing {};
  platform::RunInBackground<TNothing>(this, [](TNothing&) { RemoveDeadRunsJournaledFiles(); }, [](const TNothing&) {});
  // Set before the try block, so the settings hold defaults even when startup fails before or
  // during LoadAISettings.
  FAISettings = DefaultViewerAISettings();
  try {
    BuildUI();
    LoadAISettings();
    AddCommandLineFiles();
    if (FFiles.Empty()) LoadEmpty(kEmptyHint);
    UpdateUIState();
  } catch (const std::exception& e) {
    LogViewerError("startup", e);
    const std::string text = std::string("Viewer startup error: ") + e.what();
    if (FStatusLabel) FStatusLabel->SetFullText(ToQString(text));
    // A rethrow from a constructor skips the destructor, so what the destructor undoes (the event
    // filter and ViewerForm) must be set only after this block.
    if (!FEmptyLabel) throw;
    LoadEmpty(text);
  }
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) {
    FBusyLabel->setText(ToQString(text));
  });
  qApp->installEventFilter(this);
  if (!ViewerForm) ViewerForm = this;
  // What the system's last close of the viewer could not tell or keep.
  QTimer::singleShot(0, this, [this, notes = ReadLastCloseNotes(StorageDirectory(), "Pagelume")] {
    // The notes were read when the timer was set, in the lambda's capture. The box waits for the
    // event loop, so it does not hold up the constructor.
    RunViewerHandler([&] {
      ShowLastCloseNotes(notes, [this](const std::string& text) { FPrompter.ShowInformation(this, "Pagelume", text); });
    });
  });
}

TViewerForm::~TViewerForm() {
  // Taken off first, so no application event reaches eventFilter while the window is being torn
  // down.
  qApp->removeEventFilter(this);
  if (ViewerForm == this) ViewerForm = nullptr;
  if (FPlayer) {
    StopPlayer();
    // Releasing the pointer bypasses DeletePlayerLater, because the event loop may no longer run
    // to carry out a deferred deletion. The player thus goes while the video panel and the other
    // child widgets still exist.
    delete FPlayer.release();
  }
}

// ---------------------------------------------------------------- building

void TViewerForm::BuildUI() {
  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, kWindowColor);
  setPalette(windowPalette);

  BuildMenu();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FToolbar = new QWidget(central);
  FToolbar->setFixedHeight(kToolbarHeight);
  // A plain child widget does not paint its palette's window colour unless this is on.
  FToolbar->setAutoFillBackground(true);
  QPalette toolbarPalette = FToolbar->palette();
  toolbarPalette.setColor(QPalette::Window, kToolbarColor);
  FToolbar->setPalette(toolbarPalette);
  FToolbar->setFont(UiFont(10));
  FToolbarGroup = new QWidget(FToolbar);
  FToolbarGroup->resize(kToolbarGroupWidth, kToolbarHeight);
  FOpenButton = new QPushButton(QStringLiteral("Open Files"), FToolbarGroup);
  FNextButton = new QPushButton(QStringLiteral("Next"), FToolbarGroup);
  FBackButton = new QPushButton(QStringLiteral("Back"), FToolbarGroup);
  FSlideshowButton = new QPushButton(QStringLiteral("Start slideshow"), FToolbarGroup);
  int left = 0;
  for (auto [button, width] : {std::pair{FOpenButton, 100}, std::pair{FNextButton, 80}, std::pair{FBackButton, 80},
                               std::pair{FSlideshowButton, 138}}) {
    StyleToolbarButton(button, width);
    left += 6;
    // The top offset centres a button in the toolbar: (50 - 28) / 2 = 11.
    button->move(left, 11);
    left += width;
  }
  connect(FOpenButton, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { OpenFiles(); }); });
  connect(FNextButton, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { Advance(1); }); });
  connect(FBackButton, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { Advance(-1); }); });
  connect(FSlideshowButton, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { ToggleSlideshow(); }); });
  layout->addWidget(FToolbar);

  FViewport = new QStackedWidget(central);
  FViewport->setAutoFillBackground(true);
  SetViewportColor(kViewportColor);

  FEmptyLabel = new QLabel(FViewport);
  FEmptyLabel->setAlignment(Qt::AlignCenter);
  FEmptyLabel->setWordWrap(true);
  FEmptyLabel->setFont(UiFont(16, true));
  FEmptyLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(CssColor(kEmptyTextColor)));
  FEmptyLabel->setContentsMargins(24, 24, 24, 24);
  FViewport->addWidget(FEmptyLabel);

  FImageView = new TViewerImageView(FViewport);
  FViewport->addWidget(FImageView);
  FCropOverlay = new TViewerCropOverlay(FImageView);
  // The layout stretches the overlay over the whole image view, so a point in one has the same
  // coordinates in the other.
  auto* overlayLayout = new QVBoxLayout(FImageView);
  overlayLayout->setContentsMargins(0, 0, 0, 0);
  overlayLayout->addWidget(FCropOverlay);
  FCropOverlay->hide();
  FCropOverlay->OnPaint = [this](QPainter& painter) { PaintOverlay(painter); };
  FCropOverlay->OnMouseDown = [this](QPoint p, Qt::MouseButton b) { OverlayMouseDown(p, b); };
  FCropOverlay->OnMouseMove = [this](QPoint p) { OverlayMouseMove(p); };
  FCropOverlay->OnMouseUp = [this](QPoint p) { OverlayMouseUp(p); };

  FVideoPanel = new TViewerVideoPanel(FViewport);
  FViewport->addWidget(FVideoPanel);

  FTextView = MakeTextView(FViewport, kTextBackground);
  FViewport->addWidget(FTextView);
  FHexView = MakeTextView(FViewport, kHexBackground);
  FViewport->addWidget(FHexView);
  layout->addWidget(FViewport, 1);
  BuildAIPanel();
  layout->addWidget(FAIPanel);
  setCentralWidget(central);

  // One line at the window's width: a long text elides, never widens the
  // window or wraps.
  FStatusLabel = new TElidedLabel(this, Qt::ElideRight);
  FStatusLabel->setFont(UiFont(9));
  FStatusLabel->setContentsMargins(6, 0, 6, 0);
  statusBar()->addWidget(FStatusLabel, 1);
  FBusyLabel = new QLabel(this);
  FBusyLabel->setFont(UiFont(9, true));
  FBusyLabel->hide();
  statusBar()->addPermanentWidget(FBusyLabel);
  FBusyBar = new QProgressBar(this);
  FBusyBar->setRange(0, 0);  // no steps to count: the bar only shows that work goes on
  FBusyBar->setFixedWidth(120);
  FBusyBar->setTextVisible(false);
  FBusyBar->hide();
  statusBar()->addPermanentWidget(FBusyBar);
  statusBar()->setSizeGripEnabled(true);
  statusBar()->setStyleSheet(QStringLiteral("QStatusBar { background: %1; color: %2; }")
                                 .arg(CssColor(kStatusColor), CssColor(kTextColor)));

  // The three timers only get their intervals and handlers here; none of them is started by this
  // block.
  FSlideTimer = new QTimer(this);
  FSlideTimer->setInterval(SlideshowIntervalMS);
  connect(FSlideTimer, &QTimer::timeout, this, [this] { RunViewerHandler([this] { SlideTimerTick(); }); });
  FTailTimer = new QTimer(this);
  FTailTimer->setInterval(TailIntervalMS);
  connect(FTailTimer, &QTimer::timeout, this, [this] { RunViewerHandler([this] { TailTimerTick(); }); });
  FKenBurnsTimer = new QTimer(this);
  FKenBurnsTimer->setInterval(KenBurnsFrameIntervalMS);
  connect(FKenBurnsTimer, &QTimer::timeout, this, [this] { RunViewerHandler([this] { UpdateKenBurnsFrame(); }); });

  // Comes last, when the presenters and timers that a mode change may concern all exist.
  SetMode(TViewerMode::vmEmpty);
}

void TViewerForm::BuildMenu() {
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  FModeGroup = new QActionGroup(this);
  FModeGroup->setExclusive(true);
  // vmEmpty stands for "Auto detect" here: as a manual mode it means that nothing is overridden.
  const std::pair<const char*, TViewerMode> modes[] = {{"&Auto detect", TViewerMode::vmEmpty},
                                                       {"&Text", TViewerMode::vmText},
                                                       {"&Hex", TViewerMode::vmHex},
                                                       {"&Image", TViewerMode::vmImage},
                                                       {"&Video", TViewerMode::vmVideo}};
  // The mode's numeric value is the index, so the five modes must have the values 0 to 4. A
  // further mode needs a larger vector as well as a table entry, or the write in the loop goes out
  // of bounds.
  FModeActions.assign(5, nullptr);
  for (const auto& [caption, mode] : modes) {
    QAction* action = view->addAction(QString::fromUtf8(caption));
    action->setCheckable(true);
    action->setData(static_cast<int>(mode));
    FModeGroup->addAction(action);
    FModeActions[static_cast<std::size_t>(mode)] = action;
    connect(action, &QAction::triggered, this, [this, action] {
      RunViewerHandler([this, action] { ApplyManualMode(ViewerModeFromTag(action->data().toInt())); });
    });
  }
  FModeActions[0]->setChecked(true);
  view->addSeparator();
  FWordWrapAction = view->addAction(QStringLiteral("&Word Wrap"));
  FWordWrapAction->setCheckable(true);
  connect(FWordWrapAction, &QAction::triggered, this, [this] { RunViewerHandler([this] { ToggleWordWrap(); }); });

  BuildEditMenu();

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  QAction* aiSettings = tools->addAction(QStringLiteral("AI &Settings..."));
  connect(aiSettings, &QAction::triggered, this, [this] { RunViewerHandler([this] { EditAISettings(); }); });
}

// Null for a value outside the table, and for every mode until BuildMenu has filled it.
QAction* TViewerForm::ModeAction(TViewerMode mode) const {
  auto index = static_cast<std::size_t>(mode);
  return index < FModeActions.size() ? FModeActions[index] : nullptr;
}

void TViewerForm::UpdateToolbarLayout() {
  if (!FToolbar || !FToolbarGroup) return;
  // Centres the group: a toolbar 1200 wide puts it at (1200 - 422) / 2 = 389. Below 422 the offset
  // turns negative and both ends are clipped equally, as with 400, which gives -11.
  FToolbarGroup->move((FToolbar->width() - kToolbarGroupWidth) / 2, (FToolbar->height() - kToolbarHeight) / 2);
}

// ---------------------------------------------------------------- window

void TViewerForm::UpdateUIState() {
  // The status label is created after the menus, the toolbar and the text view, so this one check
  // covers them too.
  if (!FStatusLabel) return;
  menuBar()->setVisible(!FHeadlessMode);
  FToolbar->setVisible(!FHeadlessMode);
  statusBar()->setVisible(!FHeadlessMode);

  // Wrapping applies to the text view alone; the hex view keeps the NoWrap it was made with, so
  // its rows stay whole.
  FTextView->setLineWrapMode(FWordWrapEnabled ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  FTextView->setHorizontalScrollBarPolicy(FWordWrapEnabled ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  FWordWrapAction->setChecked(FWordWrapEnabled);
  // Outside text mode the command is disabled but its check mark and setting stay, and apply again
  // when text is next shown.
  FWordWrapAction->setEnabled(FMode == TViewerMode::vmText);

  const bool several = FFiles.Count() > 1;
  FBackButton->setEnabled(several);
  FNextButton->setEnabled(several);
  FSlideshowButton->setEnabled(VisualPlaylist());
  FSlideshowButton->setText(FSlideshowEnabled ? QStringLiteral("Pause slideshow") : QStringLiteral("Start slideshow"));

  const std::string current = CurrentFile();
  // A manual mode counts only for the file it was chosen for. With Hex chosen on a.txt, moving to
  // b.txt checks "Auto detect" again, although FManualMode may still say Hex.
  const bool overridden = FManualMode != TViewerMode::vmEmpty && !current.empty() && FManualModeFileName == current;
  // setChecked does not emit triggered, so this never leads back into ApplyManualMode.
  ModeAction(overridden ? FManualMode : TViewerMode::vmEmpty)->setChecked(true);

  TViewerState state;
  state.CurrentIndex = current.empty() ? -1 : FFiles.CurrentIndex();
  state.Count = FFiles.Count();
  state.FileName = ExtractFileName(current);
  state.Translucent = FTranslucent;
  state.Alpha = FAlphaBlendValue;
  state.OnTop = FStayOnTop;
  state.Headless = FHeadlessMode;
  state.Mode = FMode;
  state.TailMode = FTailMode;
  state.CanEditImage = CanEditImage();
  state.CropActive = FCropActive && CanEditImage();
  state.CropCaption = FCropAspectName;
  state.ImageDirty = FCropDirty;
  state.RotateActive = FRotateActive && CanEditImage();
  state.RotateLabel = RotateLineTargetLabel(FRotateHasLine, FRotateLineStart, FRotateLineEnd);
  FStatusLabel->SetFullText(ToQString(FormatViewerStateLine(state)));
  UpdateCropMenuState();
  UpdateRotateMenuState();
  UpdateAIPromptState();

  UpdateToolbarLayout();
}

void TViewerForm::SetWindowFlagKeepingPlace(Qt::WindowType flag, bool on) {
  // Place, state and visibility are all read before the flag changes, because afterwards they may
  // describe the re-created window.
  const QRect bounds = geometry();
  const Qt::WindowStates states = windowState();
  const bool visible = isVisible();
  // Changing a frame flag re-creates the native window, which hides it and
  // may forget where it was.
  setWindowFlag(flag, on);
  // In these states the geometry is not the normal one, so setting it would give a maximized
  // window its full-screen bounds as an ordinary size. The state is restored instead.
  if (states & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
    setWindowState(states);
  else
    setGeometry(bounds);
  if (visible) show();
  UpdateUIState();
}

void TViewerForm::ToggleHeadlessMode() {
  FHeadlessMode = !FHeadlessMode;
  SetWindowFlagKeepingPlace(Qt::FramelessWindowHint, FHeadlessMode);
}

void TViewerForm::ToggleStayOnTop() {
  FStayOnTop = !FStayOnTop;
  SetWindowFlagKeepingPlace(Qt::WindowStaysOnTopHint, FStayOnTop);
}

void TViewerForm::SetOpacityPercent(int percent) {
  // The floor of 10 keeps the window from vanishing: 0 becomes 10. At 100 the window counts as
  // opaque and gets exactly 1.0, whatever the alpha conversion yields.
  percent = std::clamp(percent, 10, 100);
  FTranslucent = percent < 100;
  FAlphaBlendValue = AlphaFromOpacityPercent(percent);
  setWindowOpacity(FTranslucent ? FAlphaBlendValue / 255.0 : 1.0);
  UpdateUIState();
}

void TViewerForm::closeEvent(QCloseEvent* event) {
  // Saves under way are settled before the AI question, so that question is not asked while a save
  // still holds the window.
  if (!FCloseHold->MayClose(event)) return;
  if (FAIRequestBusy) {
    const std::string name = ExtractFileName(FAIRequestFile);
    // The question is asked only when no note was taken for the next start. A note or a Yes goes
    // on to cancel the request and close; a No leaves both the window and the request as they
    // were.
    if (!NoteForNextStart("The AI rewrite of " + FAIRequestFile +
                          " was dropped: the system closed Pagelume before its answer came.") &&
        !FPrompter.AskYesNo(this, "Pagelume",
                            "The AI rewrite of " + name + " is still under way.\nClose Pagelume and drop it?")) {
      event->ignore();
      return;
    }
    CancelAIRequest();
  }
  QMainWindow::closeEvent(event);
}

void TViewerForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // RunViewerHandler would open an error box, possibly for each step while an edge is dragged.
  // Here a failure is only logged, with the context "resize".
  RunCapturingClass(
      [this] {
        UpdateToolbarLayout();
        UpdateVideoBounds();
      },
      [this](const std::string& className, const std::string& message) {
        LogViewerError("resize", className, message);
      });
}

// ------------------------------------------------------ background work

void TViewerForm::RunInBackground(const std::string& busyText, std::function<void()> work,
                                  std::function<void()> done) {
  // Jobs may overlap, so they are counted. With two running, the first to end leaves the count at
  // 1 and the indicator visible, still showing the text set last; the second brings it to 0 and
  // hides it.
  ++FBackgroundWork;
  FBusyLabel->setText(ToQString(busyText));
  FBusyLabel->show();
  FBusyBar->show();
  // Qt stacks override cursors, so each start needs exactly one restore in the completion
  // callback.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  struct TNothing {};
  platform::RunInBackground<TNothing>(
      this, [work = std::move(work)](TNothing&) { work(); },
      [this, done = std::move(done)](const TNothing&) {
        QApplication::restoreOverrideCursor();
        if (--FBackgroundWork == 0) {
          FBusyLabel->hide();
          FBusyBar->hide();
        }
        // Called after the cursor and the count are settled, so done may open a dialog or start
        // another job.
        done();
      });
}

bool TViewerForm::WaitForBackground(const std::string& busyText, std::function<void()> work) {
  // Shared, not a local, because the callback can run after this method has returned if the event
  // loop was told to quit early. The guarded pointer to the loop is null by then, so the callback
  // touches nothing of this frame.
  auto done = std::make_shared<bool>(false);
  QEventLoop wait;
  QPointer<QEventLoop> waiting(&wait);
  FWaiting = true;
  RunInBackground(busyText, std::move(work), [done, waiting] {
    *done = true;
    if (waiting) waiting->quit();
  });
  // If the callback has already run, its quit came before exec and would not end a loop started
  // now, so the loop is entered only while the work is outstanding.
  if (!*done) wait.exec();
  FWaiting = false;
  return *done;
}

// ---------------------------------------------------------------- errors

void TViewerForm::LogViewerError(const std::string& context, const std::string& className,
                                 const std::string& message) noexcept {
  // The qualification is needed: the members of the same name hide the free function that writes
  // the log.
  tarvon::viewer::LogViewerError(context, className, message, FFiles.Files());
}

void TViewerForm::LogViewerError(const std::string& context, const std::exception& e) noexcept {
  LogViewerError(context, ExceptionClassName(e), e.what());
}

// ------------------------------------------------------- what is on screen

QString TViewerForm::StatusText() const { return FStatusLabel ? FStatusLabel->FullText() : QString(); }
// isHidden reports only an explicit hide, so the text is still returned when the label is out of
// sight because headless mode hides the whole status bar.
QString TViewerForm::BusyText() const { return FBusyLabel && !FBusyLabel->isHidden() ? FBusyLabel->text() : QString(); }
QString TViewerForm::EmptyText() const {
  // Zero-width spaces, which only offer places to break a line, are removed from a copy, so the
  // label keeps its own.
  return FEmptyLabel ? QString(FEmptyLabel->text()).remove(QChar(0x200B)) : QString();
}
QString TViewerForm::TextViewText() const { return FTextView ? FTextView->toPlainText() : QString(); }
QString TViewerForm::HexViewText() const { return FHexView ? FHexView->toPlainText() : QString(); }

}  // namespace tarvon::viewer
