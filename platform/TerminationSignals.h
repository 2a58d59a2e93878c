#pragma once
#include <functional>

// Turns the requests to end a program (SIGTERM from a session logout or a
// service manager, SIGINT, SIGHUP) into a call on the event loop's thread, so
// a windowed program can close its windows and save as if the person had
// closed them. Without it those signals end the process on the spot.
namespace tarvon::platform {

// Installs the handlers once; onTerminate runs on the thread that called this
// (it must run a Qt event loop), once per signal received. Must not throw.
// Throws EError when the handlers cannot be installed.
void InstallTerminationHandler(std::function<void()> onTerminate);

// The same for a windowed program's window: close (which says first that
// the system asks, base/WindowCloseHold.h, then closes the window) runs for
// each request; a failure to install or to close goes to standard error.
void CloseOnTermination(std::function<void()> close) noexcept;

}  // namespace tarvon::platform
