#pragma once
#include <exception>
#include <string>

#include "ViewerErrorLog.h"
#include "base/ExceptionGuard.h"

class QWidget;

namespace tarvon::viewer {

class IViewerPrompter;

// What the bridge needs of the viewer's main window, so that it needs nothing
// else of it: the window logs an exception together with its file list, and
// parents the error box.
class IViewerErrorWindow {
public:
  virtual void LogViewerError(const std::string& context, const std::string& className,
                              const std::string& message) noexcept = 0;
  virtual QWidget* ErrorBoxParent() = 0;

protected:
  ~IViewerErrorWindow() = default;
};

// The viewer's one main window once it has been built; the exception bridge
// adds its file list to the error log. Null before and after.
extern IViewerErrorWindow* ViewerForm;

// What happens to an exception that reaches an event handler: it is logged
// with the context "application-exception" and shown in a "Pagelume" error
// box; the event loop goes on. One bridge lives for the whole run, created
// before the main window; while none exists, exceptions are logged and
// written to standard error.
class TViewerExceptionBridge {
public:
  explicit TViewerExceptionBridge(IViewerPrompter& prompter);
  ~TViewerExceptionBridge();
  TViewerExceptionBridge(const TViewerExceptionBridge&) = delete;
  TViewerExceptionBridge& operator=(const TViewerExceptionBridge&) = delete;

  void HandleViewerException(const std::string& className, const std::string& message) noexcept;

  // Routes to the living bridge, or logs and writes to standard error.
  static void Report(const std::string& className, const std::string& message) noexcept;

private:
  IViewerPrompter& FPrompter;
};

// Runs fn through the suite's guard; when it throws, onError gets the
// exception's class name and message. Never throws.
template <class F, class E>
bool RunCapturingClass(F&& fn, E&& onError) noexcept {
  std::string className = "Exception";
  return RunGuarded(
      [&] {
        try {
          fn();
        } catch (const std::exception& e) {
          className = ExceptionClassName(e);
          throw;
        }
      },
      [&](const std::string& message) { onError(className, message); });
}

// The entry of every event handler of the viewer (slot, timer tick, event
// override): an exception never crosses the event loop.
template <class F>
void RunViewerHandler(F&& fn) noexcept {
  RunCapturingClass(std::forward<F>(fn), [](const std::string& className, const std::string& message) {
    TViewerExceptionBridge::Report(className, message);
  });
}

}  // namespace tarvon::viewer
