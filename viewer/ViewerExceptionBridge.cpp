/*
 * Turns an exception caught at an event boundary into a log entry and an error box, with standard
 * error as the last resort. Report reaches the living bridge through a file-local pointer that the
 * constructor sets.
 */
#include "ViewerExceptionBridge.h"

#include "ViewerPrompter.h"

namespace tarvon::viewer {

IViewerErrorWindow* ViewerForm = nullptr;

namespace {
TViewerExceptionBridge* gBridge = nullptr;

void LogApplicationException(const std::string& className, const std::string& message) noexcept {
  if (ViewerForm) ViewerForm->LogViewerError("application-exception", className, message);
}
}  // namespace

TViewerExceptionBridge::TViewerExceptionBridge(IViewerPrompter& prompter) : FPrompter(prompter) { gBridge = this; }

TViewerExceptionBridge::~TViewerExceptionBridge() {
  // A bridge built later has already taken the pointer over, so only the current one clears it.
  if (gBridge == this) gBridge = nullptr;
}

void TViewerExceptionBridge::HandleViewerException(const std::string& className, const std::string& message) noexcept {
  // Logging comes first, so it is done even when showing the box throws.
  LogApplicationException(className, message);
  try {
    FPrompter.ShowError(ViewerForm ? ViewerForm->ErrorBoxParent() : nullptr, "Pagelume", className + ": " + message);
  } catch (...) {
    ReportToStdErr(className + ": " + message);
  }
}

void TViewerExceptionBridge::Report(const std::string& className, const std::string& message) noexcept {
  if (gBridge) {
    gBridge->HandleViewerException(className, message);
    return;
  }
  LogApplicationException(className, message);
  ReportToStdErr(className + ": " + message);
}

}  // namespace tarvon::viewer
