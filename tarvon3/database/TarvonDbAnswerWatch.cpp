/*
 * Keeps one background thread that finds database connections whose server has gone silent and
 * shuts their sockets down. Start records the socket's peer address in a shared state and hands it
 * to the single watcher, whose mutex guards the list of states. The thread takes one overdue state
 * at a time, dials its peer with the mutex released, then takes the mutex again to schedule the
 * next probe or to cut the socket. The owner must destroy its watch before it closes the socket,
 * since the watcher works on the bare descriptor number.
 */
#include "TarvonDbAnswerWatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvon::t3 {

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> gAnswerSeconds{30};

// Shared by probes while their sockets exist; TProbePause holds it alone.
std::shared_mutex& ProbeSockets() {
  static std::shared_mutex sockets;
  return sockets;
}

}  // namespace

// Below one second is raised to 1: with 0, every probe would be out of time before its first wait.
void SetDatabaseAnswerSeconds(int seconds) { gAnswerSeconds = std::max(1, seconds); }

int DatabaseAnswerSeconds() { return gAnswerSeconds; }

// Held by both the watch and the watcher. The fields above Cut are filled before Add and not
// written afterwards, so a probe reads them without the lock.
struct TDbAnswerWatch::TState {
  int Socket = -1;
  sockaddr_storage Peer{};
  socklen_t PeerLength = 0;
  std::string Hello;
  std::string ServerName;
  std::atomic<bool> Cut{false};
  // Under the watcher's lock:
  bool Owned = true;           // false once the connection went: its socket may be closed
  Clock::time_point LastAnswer;
  Clock::duration NextProbe{};  // silence after the last answer before the next probe
  std::string Message;
};

namespace {

// Whether the server at the peer greets within the time. A failure of our
// own (no socket to dial with) counts as an answer: the watch then cuts nothing.
bool ServerAnswers(const TDbAnswerWatch::TState& state, Clock::duration within) {
  // Non-blocking, so that connect returns at once and the deadline bounds the dial.
  const int fd = ::socket(state.Peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  // One deadline covers connecting and the wait for the reply together, not each of them.
  const Clock::time_point deadline = Clock::now() + within;
  const auto waitFor = [&](short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd item{fd, events, 0};
      const int ready = ::poll(&item, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  };
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&state.Peer), state.PeerLength) == 0 || errno == EINPROGRESS) {
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect also makes the socket writable; only SO_ERROR tells the two apart. A
    // refused dial therefore counts as no answer.
    if (waitFor(POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
        (state.Hello.empty() ||
         ::send(fd, state.Hello.data(), state.Hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(state.Hello.size())) &&
        waitFor(POLLIN)) {
      char byte = 0;
      // A greeting, or a close the server chose itself: either is an answer.
      answered = ::recv(fd, &byte, 1, 0) >= 0;
    }
  }
  ::close(fd);
  return answered;
}

// How long ago the socket last received data, when the system says.
bool SilentFor(int socket, Clock::duration& silence) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // Fails for a Unix socket, or where the kernel fills a shorter structure; the caller then goes
  // by LastAnswer alone.
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info) return false;
  silence = std::chrono::milliseconds(info.tcpi_last_data_recv);
  return true;
}

class TWatcher {
public:
  ~TWatcher() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Add(const std::shared_ptr<TDbAnswerWatch::TState>& state) {
    std::lock_guard lock(FMutex);
    state->LastAnswer = Clock::now();
    state->NextProbe = Bound();
    FStates.push_back(state);
    // The thread starts with the first watch. It needs no wake-up for later ones, because Run
    // looks at the list at least every 200 ms.
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }

  void CutNow(const std::shared_ptr<TDbAnswerWatch::TState>& state, const std::string& message) {
    std::lock_guard lock(FMutex);
    // Once Owned is false the descriptor number may belong to another connection, so it must not
    // be shut down.
    if (!state->Owned || state->Cut) return;
    state->Message = message;
    state->Cut = true;
    ::shutdown(state->Socket, SHUT_RDWR);
  }

  // Taking the lock means that the watcher no longer touches the socket once this returns; a probe
  // under way keeps the state itself alive.
  void Remove(const std::shared_ptr<TDbAnswerWatch::TState>& state) {
    std::lock_guard lock(FMutex);
    state->Owned = false;
    FStates.erase(std::remove(FStates.begin(), FStates.end(), state), FStates.end());
  }

private:
  static Clock::duration Bound() { return std::chrono::seconds(DatabaseAnswerSeconds()); }

  void Run() {
    std::unique_lock lock(FMutex);
    while (!FStop) {
      FWake.wait_for(lock, std::chrono::milliseconds(200));
      const Clock::time_point now = Clock::now();
      std::shared_ptr<TDbAnswerWatch::TState> due;
      for (const auto& state : FStates) {
        if (state->Cut || now - state->LastAnswer < state->NextProbe) continue;
        // Data that arrived lately is an answer of its own.
        Clock::duration silence{};
        if (SilentFor(state->Socket, silence) && silence < Bound()) {
          // With an answer time of 30 s and data 5 s ago, LastAnswer becomes 5 s ago and the state
          // is due again in 25 s. The max keeps a later probe answer from being moved back.
          state->LastAnswer = std::max(state->LastAnswer, now - silence);
          state->NextProbe = Bound();
          continue;
        }
        due = state;
        break;
      }
      if (!due) continue;
      // A probe can last the whole answer time; holding the lock would block Add, Remove and
      // CutNow for as long.
      lock.unlock();
      bool answers = true;
      {
        std::shared_lock probing(ProbeSockets());
        answers = ServerAnswers(*due, Bound());
      }
      lock.lock();
      // The owner may have gone during the probe.
      if (!due->Owned) continue;
      const Clock::time_point after = Clock::now();
      if (answers) {
        due->LastAnswer = after;
        // With 30 s the waits after successive answers are 60, 120, 240 and then 240 s again.
        due->NextProbe = std::min(due->NextProbe * 2, Bound() * 8);
        continue;
      }
      // Includes the probe's own time: silence of 30 s and a probe that times out after 30 s are
      // reported as about 60.
      const auto silent = std::chrono::duration_cast<std::chrono::seconds>(after - due->LastAnswer).count();
      due->Message = "The database server " + due->ServerName + " did not answer for " + std::to_string(silent) +
                     " seconds, so the connection to it was closed; nothing more was sent, and what was not committed is "
                     "not committed (only a statement it had already received may still take effect once it runs again).";
      // Set before the shutdown, so that a thread woken by it already finds Cut true.
      due->Cut = true;
      // Wakes every read and write that waits on the socket; the owner still holds it open.
      ::shutdown(due->Socket, SHUT_RDWR);
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::vector<std::shared_ptr<TDbAnswerWatch::TState>> FStates;
  std::thread FThread;
  bool FStop = false;
};

TWatcher& Watcher() {
  static TWatcher watcher;
  return watcher;
}

}  // namespace

std::unique_ptr<TDbAnswerWatch> TDbAnswerWatch::Start(int socket, const std::string& hello,
                                                      const std::string& serverName) {
  if (socket < 0) return nullptr;
  auto state = std::make_shared<TState>();
  state->Socket = socket;
  // getpeername takes the buffer size here and replaces it with the address's real length, which
  // connect needs later.
  state->PeerLength = sizeof state->Peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&state->Peer), &state->PeerLength) != 0) return nullptr;
  const int family = state->Peer.ss_family;
  if (family != AF_INET && family != AF_INET6 && family != AF_UNIX) return nullptr;
  state->Hello = hello;
  state->ServerName = serverName;
  Watcher().Add(state);
  return std::unique_ptr<TDbAnswerWatch>(new TDbAnswerWatch(state));
}

// Waits for a running probe to close its socket. The same thread must destroy the object, as a
// shared_mutex is unlocked by the thread that locked it.
TDbAnswerWatch::TProbePause::TProbePause() { ProbeSockets().lock(); }

TDbAnswerWatch::TProbePause::~TProbePause() { ProbeSockets().unlock(); }

TDbAnswerWatch::TDbAnswerWatch(std::shared_ptr<TState> state) : FState(std::move(state)) {}

TDbAnswerWatch::~TDbAnswerWatch() { Watcher().Remove(FState); }

bool TDbAnswerWatch::Cut() const { return FState->Cut; }

void TDbAnswerWatch::CutNow(const std::string& message) { Watcher().CutNow(FState, message); }

void TDbAnswerWatch::ThrowIfCut() const {
  // The message was written before Cut was set, and is not written again.
  if (FState->Cut) throw EDbNoAnswer(FState->Message);
}

}  // namespace tarvon::t3
