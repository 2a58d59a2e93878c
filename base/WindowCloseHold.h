#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/LastCloseNotes.h"

class QCloseEvent;
class QEventLoop;
class QWidget;

namespace tarvon {

// A close the system asks for: a logout or a shutdown sends the program
// SIGTERM (platform/TerminationSignals.h), and the program closes its window
// as the person would, having called this first. Nobody answers from then
// on: every modal dialog that waits for an answer gets the answer its Escape
// gives (a message box's text is kept for the next start, LastCloseNotes.h),
// and what the program would tell in a box goes to the notes instead
// (NoteForNextStart). A dialog that shows work under way (a QProgressDialog)
// stays: that work ends first. notesFolder is the program's own folder, where
// its next start looks (ReadLastCloseNotes). Main thread only; a second
// call answers only the dialogs opened since.
void BeginSystemClose(const std::string& notesFolder);
bool SystemCloseAsked();
// For tests: the next case starts as a program does, no close asked.
void ForgetSystemCloseForTests();
// During a close the system asked for: keeps text for the next start and
// returns true (a note that cannot be kept goes to standard error).
// Otherwise false: the caller tells it as ever. Never throws.
bool NoteForNextStart(const std::string& text) noexcept;
// The same for a question nobody can answer now: noted as left unanswered
// (true; the caller takes the answer that changes nothing), else false.
bool NoteQuestionForNextStart(const std::string& question) noexcept;
// Shows the notes the system's last close of the program left
// (ReadLastCloseNotes, at the start), when there are any: show puts the
// text before the person (a box, waited for). They are forgotten once shown;
// a close the system asks for meanwhile keeps them as they were, for the
// next start. Main thread only.
void ShowLastCloseNotes(const TLastCloseNotes& notes, const std::function<void(const std::string&)>& show);

// Work of a window that writes a person's file (a save, a restore, a
// version, an import) against the window's close: while any runs, a close
// (the person's, Esc, Alt+F4, or the system's) is held, the window says what
// it waits for, and it closes by itself once the last work has ended and
// told its outcome. Main thread only.
class TCloseHold {
public:
  // say shows a text in the window (its status bar) for as long as the close waits.
  TCloseHold(QWidget& window, std::function<void(const std::string&)> say);
  ~TCloseHold();
  TCloseHold(const TCloseHold&) = delete;
  TCloseHold& operator=(const TCloseHold&) = delete;

  // Kept by the work until it has ended and its outcome is told, a box
  // about it included (released on any thread: the release is handed to the
  // main thread). what names the work in the waiting text ("the save of
  // photo24_cropped.png").
  [[nodiscard]] std::shared_ptr<void> Hold(const std::string& what);
  // The holds of every window that shows widget: its own window's, and
  // those of the windows that own it (a dialog that runs the work and the
  // main window below it), so that neither goes while the work runs. Where
  // none has a hold, that of the program's first window with one (its main
  // window), else none: an empty token that holds nothing.
  [[nodiscard]] static std::shared_ptr<void> HoldFor(QWidget* widget, const std::string& what);
  bool Holding() const;
  // A close waits for the work now: an outcome the window would only show
  // in itself (a result in a memo) must be told in a box before it goes.
  bool CloseWaiting() const;
  // The same for any of the holds HoldFor(widget) finds; false where there is none.
  static bool CloseWaitingFor(QWidget* widget);
  // The first step of the window's closeEvent: true when nothing runs (the
  // close goes on). Otherwise the event is ignored, the window says
  // "Closing once <what> has finished." and closes once it has.
  bool MayClose(QCloseEvent* event);

  struct TState;

private:
  std::shared_ptr<TState> FState;
};

// The outcome of work that a window shows only in itself (a result in a
// memo): when a close waits for the work, the window goes next and takes
// the memo with it, so show tells it in a box (a failure, and a success too:
// a restore's result names what it kept for the person and what it
// removed); otherwise, when the system closes the program, text is kept for
// the next start. Main thread only.
void TellShownOutcome(QWidget* widget, const std::string& text, const std::function<void()>& show);

// Runs work on a thread of its own and wait on this thread, which turns
// loop (quit once the work has ended) until finished is true; wait is called
// again while the work runs (a loop the quitting application ended early),
// so this returns only once the work has ended. The work's exception is
// thrown here. Main thread only.
void RunWhileLoopTurns(const std::function<void()>& work,
                       const std::function<void(QEventLoop& loop, const std::atomic<bool>& finished)>& wait);

namespace detail {
void RunBesideWindow(QWidget* widget, const std::function<void()>& work);
}  // namespace detail

// Runs work on a thread of its own while this thread's event loop turns, and
// returns its result when it has ended (its exception is thrown here).
// Meanwhile widget takes no input (it is disabled, and enabled again after),
// so the window repaints and a close reaches it while nothing new starts
// there. A caller whose work writes a person's file holds the window's close
// (HoldFor) from before this call until it has told the outcome. work must
// touch no widget. Main thread only.
template <class F>
auto RunBesideWindow(QWidget* widget, F&& work) -> decltype(work()) {
  if constexpr (std::is_void_v<decltype(work())>) {
    detail::RunBesideWindow(widget, std::function<void()>(std::forward<F>(work)));
  } else {
    std::optional<decltype(work())> result;
    detail::RunBesideWindow(widget, [&] { result.emplace(work()); });
    return std::move(*result);
  }
}

}  // namespace tarvon
