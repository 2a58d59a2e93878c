/*
 * Carries signals into the Qt event loop through a pipe: the handler writes a byte, the notifier
 * wakes on the loop's thread, empties the pipe and runs the callback there. The pipe is global
 * because a signal handler receives no context.
 */
#include "TerminationSignals.h"

#include "base/Errors.h"
#include "base/ExceptionGuard.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
int gSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void OnSignal(int) {
  // The signal may interrupt code that is about to read errno, so write must not change it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void InstallTerminationHandler(std::function<void()> onTerminate) {
  if (gSignalPipe[0] >= 0) throw EError("The termination handler is already installed.");
  // Non-blocking on both ends: a full pipe cannot stall the handler, and the draining read ends
  // once the pipe is empty.
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw EError(std::string("Cannot install the termination handler: ") + std::strerror(errno));
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onTerminate = std::move(onTerminate)] {
    char buffer[16];
    while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (onTerminate) onTerminate();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Comes last, so the handler never runs before the pipe and its notifier exist.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void CloseOnTermination(std::function<void()> close) noexcept {
  RunGuarded(
      [&] {
        InstallTerminationHandler([close = std::move(close)] { RunGuarded(close, ReportToStdErr); });
      },
      ReportToStdErr);
}

}  // namespace tarvon::platform
