/*
 * Holds back a window's close while work runs, and answers waiting dialogs when the system closes
 * the program. Each window's hold has a shared state listing its running works; a refused close is
 * remembered there and issued again once the list is empty. Tokens dropped on other threads post
 * their release to the main thread, so these lists need no lock. After BeginSystemClose sets its
 * flag, messages go to the notes instead of a box. The last functions run work on a worker thread
 * while an event loop turns on the calling one.
 */
#include "base/WindowCloseHold.h"

#include "base/ExceptionGuard.h"
#include "base/LastCloseNotes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace tarvon {

namespace {
bool gSystemClose = false;
std::string gNotesFolder;
// The last close's notes are before the person: a close now keeps them in
// their file as they are, not a second time.
bool gShowingNotes = false;

bool OnMainThread() { return qApp && QThread::currentThread() == qApp->thread(); }
}  // namespace

bool SystemCloseAsked() { return gSystemClose; }

void ForgetSystemCloseForTests() {
  gSystemClose = false;
  gNotesFolder.clear();
}

bool NoteForNextStart(const std::string& text) noexcept {
  if (!gSystemClose) return false;
  if (gShowingNotes) return true;
  RunGuarded([&] { AddLastCloseNotes(gNotesFolder, {text}); }, [&](const std::string& why) {
    ReportToStdErr(text);
    ReportToStdErr("The note above could not be kept for the next start: " + why);
  });
  return true;
}

bool NoteQuestionForNextStart(const std::string& question) noexcept {
  return gSystemClose && NoteForNextStart(question + "\n(Left unanswered: the system closed the program.)");
}

void ShowLastCloseNotes(const TLastCloseNotes& notes, const std::function<void(const std::string&)>& show) {
  if (notes.Text.empty()) return;
  gShowingNotes = true;
  try {
    show(notes.Text);
  } catch (...) {
    // Left set, the flag would make NoteForNextStart report later texts as kept without writing
    // them.
    gShowingNotes = false;
    throw;
  }
  gShowingNotes = false;
  if (!gSystemClose) ForgetLastCloseNotes(notes);
}

void BeginSystemClose(const std::string& notesFolder) {
  // Flag and folder are set before any dialog is answered, because code that resumes on an answer
  // may itself call NoteForNextStart.
  gSystemClose = true;
  gNotesFolder = notesFolder;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (!dialog || !dialog->isVisible() || qobject_cast<QProgressDialog*>(dialog)) continue;
    if (!dialog->isModal() && dialog->windowModality() == Qt::NonModal) continue;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      // Without the zero-width breaks a box may put into long names.
      const std::string note =
          box->windowTitle().toStdString() + ": " + QString(box->text()).remove(QChar(0x200B)).toStdString();
      // More than one button makes the box a question, noted as unanswered; a box with one button
      // only told something.
      if (box->buttons().size() > 1) NoteQuestionForNextStart(note);
      else NoteForNextStart(note);
    }
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &escape);
    // Falls back to reject for a dialog that the Escape key left open.
    if (dialog->isVisible()) dialog->reject();
  }
}

// Owned by the hold and by gHolds, while tokens refer to it only weakly. Works stays in starting
// order, and the ids tell apart two works with the same text.
struct TCloseHold::TState {
  QPointer<QWidget> Window;
  std::function<void(const std::string&)> Say;
  std::vector<std::pair<int, std::string>> Works;
  int Next = 0;
  bool CloseWanted = false;

  void SayWaiting() {
    if (CloseWanted && !Works.empty() && Say) Say("Closing once " + Works.front().second + " has finished.");
  }
  // With works A and B and a close waiting, the end of A changes the text to name B, and the end
  // of B closes the window.
  void Release(int id) {
    std::erase_if(Works, [id](const auto& work) { return work.first == id; });
    if (!Works.empty()) return SayWaiting();
    if (!CloseWanted || !Window) return;
    // Cleared before closing, so that work started later does not close the window again unless a
    // new close is asked for.
    CloseWanted = false;
    // The close runs from the event loop, not inside the token's deleter, whose caller may still
    // be using the window. With the window as context, the timer's call is dropped if the window
    // is destroyed first.
    QTimer::singleShot(0, Window.data(), [window = Window] {
      if (window) window->close();
    });
  }
};

namespace {
// The live holds, oldest first: the first is the program's main window's.
std::vector<std::shared_ptr<TCloseHold::TState>> gHolds;

std::shared_ptr<void> HoldOf(const std::shared_ptr<TCloseHold::TState>& state, const std::string& what) {
  const int id = ++state->Next;
  state->Works.emplace_back(id, what);
  state->SayWaiting();
  // A token may outlive its hold (work whose window was destroyed first).
  std::weak_ptr<TCloseHold::TState> weak = state;
  // The pointer is null, yet the deleter still runs when the last copy goes. Such a token
  // therefore tests as false even while it holds.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    const auto release = [weak, id] {
      if (auto held = weak.lock()) held->Release(id);
    };
    if (OnMainThread()) release();
    else if (qApp) QMetaObject::invokeMethod(qApp, release, Qt::QueuedConnection);
  });
}
}  // namespace

TCloseHold::TCloseHold(QWidget& window, std::function<void(const std::string&)> say)
    : FState(std::make_shared<TState>()) {
  FState->Window = &window;
  FState->Say = std::move(say);
  gHolds.push_back(FState);
}

TCloseHold::~TCloseHold() { std::erase(gHolds, FState); }

std::shared_ptr<void> TCloseHold::Hold(const std::string& what) { return HoldOf(FState, what); }

namespace {
std::vector<std::shared_ptr<TCloseHold::TState>> HoldsShowing(QWidget* widget) {
  std::vector<std::shared_ptr<TCloseHold::TState>> found;
  // Climbs from the widget through its owners. Several widgets on the way share one window, so a
  // state already found is skipped; a dialog over the main window yields the dialog's hold, then
  // the main window's.
  for (QWidget* w = widget; w; w = w->parentWidget())
    for (const auto& state : gHolds)
      if (state->Window == w->window() && std::find(found.begin(), found.end(), state) == found.end())
        found.push_back(state);
  if (found.empty() && !gHolds.empty()) found.push_back(gHolds.front());
  return found;
}
}  // namespace

// Bundles one token per hold found; dropping the last copy of the bundle releases them all.
std::shared_ptr<void> TCloseHold::HoldFor(QWidget* widget, const std::string& what) {
  auto tokens = std::make_shared<std::vector<std::shared_ptr<void>>>();
  for (const auto& state : HoldsShowing(widget)) tokens->push_back(HoldOf(state, what));
  return tokens;
}

bool TCloseHold::Holding() const { return !FState->Works.empty(); }

bool TCloseHold::CloseWaiting() const { return FState->CloseWanted; }

bool TCloseHold::CloseWaitingFor(QWidget* widget) {
  const auto holds = HoldsShowing(widget);
  return std::any_of(holds.begin(), holds.end(), [](const auto& state) { return state->CloseWanted; });
}

bool TCloseHold::MayClose(QCloseEvent* event) {
  if (FState->Works.empty()) return true;
  event->ignore();
  FState->CloseWanted = true;
  FState->SayWaiting();
  return false;
}

// A waiting close takes precedence over the notes: the window is still held, so the box can be
// shown even during a system close.
void TellShownOutcome(QWidget* widget, const std::string& text, const std::function<void()>& show) {
  if (TCloseHold::CloseWaitingFor(widget)) show();
  else NoteForNextStart(text);
}

void detail::RunBesideWindow(QWidget* widget, const std::function<void()>& work) {
  // A widget that was already disabled is left so afterwards.
  const bool enabled = widget && widget->isEnabled();
  QPointer<QWidget> disabled = widget;
  if (enabled) widget->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // Restoring in a destructor covers an exception from the work too, and the QPointer covers a
  // widget destroyed while the loop turned.
  struct TRestore {
    bool Enabled;
    QPointer<QWidget> Disabled;
    ~TRestore() {
      QApplication::restoreOverrideCursor();
      if (Enabled && Disabled) Disabled->setEnabled(true);
    }
  } restore{enabled, disabled};
  RunWhileLoopTurns(work, [](QEventLoop& loop, const std::atomic<bool>&) { loop.exec(); });
}

void RunWhileLoopTurns(const std::function<void()>& work,
                       const std::function<void(QEventLoop& loop, const std::atomic<bool>& finished)>& wait) {
  // Written only by the worker and read after the join, so it needs no lock.
  std::exception_ptr failure;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Set before the quit is posted: in the other order the loop could end, find finished still
    // false, and be entered again with no quit to come.
    finished = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  while (!finished) wait(loop, finished);
  // finished can be seen before the worker has posted its quit, so the join also keeps loop alive
  // until the worker is done with it.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarvon
