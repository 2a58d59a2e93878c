/*
 * Holds one read of a file, or one opening of a folder, in the kernel while a callback runs. The
 * constructor marks the item and starts Serve on its own thread, which answers each permission
 * event and runs FDuring before answering the chosen one. The destructor wakes that thread through
 * FStop; a failed set-up leaves FProblem and no thread.
 */
#include "ReadTurn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::test {

TFirstReadTurn::TFirstReadTurn(const std::string& item, std::function<void()> during, int after)
    : FLetPass(after), FDuring(std::move(during)) {
  struct stat st {};
  const bool folder = ::stat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  FEvent = folder ? FAN_OPEN_PERM : FAN_ACCESS_PERM;
  FGroup = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (FGroup < 0) {
    FProblem = std::string("cannot watch reads (fanotify, which needs root): ") + std::strerror(errno);
    return;
  }
  if (::fanotify_mark(FGroup, FAN_MARK_ADD, FEvent | (folder ? FAN_ONDIR : 0), AT_FDCWD, item.c_str()) != 0) {
    FProblem = "cannot watch reads of " + item + ": " + std::strerror(errno);
    return;
  }
  FStop = ::eventfd(0, EFD_CLOEXEC);
  FThread = std::thread([this] { Serve(); });
}

TFirstReadTurn::~TFirstReadTurn() {
  // Joined before the descriptors close, because Serve still polls both; a running FDuring is
  // waited for.
  if (FThread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(FStop, &one, sizeof one);
    FThread.join();
  }
  if (FStop >= 0) ::close(FStop);
  // Closing the group lets any read still waiting go on.
  if (FGroup >= 0) ::close(FGroup);
}

void TFirstReadTurn::Serve() {
  for (;;) {
    pollfd fds[2] = {{FGroup, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t length = ::read(FGroup, buffer, sizeof buffer);
    if (length <= 0) continue;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // With after = 2 the counter reads 2, 1, then 0, so the third event runs FDuring, and FCame
      // bars a repeat. FDuring must not cause such an event itself: only this thread could answer
      // it.
      if ((event->mask & FEvent) && FLetPass-- <= 0 && !FCame.exchange(true) && FDuring) FDuring();
      const fanotify_response allow{event->fd, FAN_ALLOW};
      (void)!::write(FGroup, &allow, sizeof allow);
      if (event->fd >= 0) ::close(event->fd);
    }
  }
}

}  // namespace tarvon::test
