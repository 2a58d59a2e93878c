#pragma once
#include <exception>
#include <functional>
#include <string>

namespace tarvon {

// The boundary of every event handler (slot, timer tick, queued call): an
// exception never crosses the event loop. Runs fn; when it throws, the
// message goes to report (a message box or the status bar, as the caller
// decides) and RunGuarded returns false. A throwing report is swallowed and
// the message written to standard error instead.
using TErrorReporter = std::function<void(const std::string& message)>;

void ReportToStdErr(const std::string& message) noexcept;

template <class F>
bool RunGuarded(F&& fn, const TErrorReporter& report) noexcept {
  std::string message;
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error.";
  }
  try {
    if (report) report(message);
    else ReportToStdErr(message);
  } catch (...) {
    ReportToStdErr(message);
  }
  return false;
}

}  // namespace tarvon
