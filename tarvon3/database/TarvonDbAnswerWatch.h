#pragma once
#include <memory>
#include <string>

#include "base/Errors.h"

// A server that takes a connection and then stops answering (paused, hung,
// cut off behind a tunnel) would hold whatever waits on it for good: the
// client libraries wait for an answer without end, and a time-out on each
// read would also end a long statement that the server is still working on.
// So a watcher thread asks the server itself, on a connection of its own,
// whether it still answers: once a connection has heard nothing from its
// server for the answer time (DatabaseAnswerSeconds), the server's address
// is dialled and must greet (or answer the probe's first bytes) within the
// answer time; a server that keeps greeting is asked again at growing
// intervals (up to eight answer times), so that a long statement costs few
// probes. A server that does not greet is taken for stopped: the
// watched socket is shut down, so every read or write waiting on it returns
// at once with an error, which the connection reports as EDbNoAnswer naming
// the server. A busy server that greets keeps its long statements.
namespace tarvon::t3 {

// A connection whose server stopped answering was closed. The message names
// the server and the time it was silent.
class EDbNoAnswer : public EError {
public:
  using EError::EError;
};

// The person stopped the work (TDbCancel): its statement was ended on the
// server and its connection cut as a silent server's is, so that whatever
// takes a cut connection for no answer of the engine (not for "no such
// table") takes a cancel alike. What its transaction held was not committed.
class EDbCancelled : public EDbNoAnswer {
public:
  using EDbNoAnswer::EDbNoAnswer;
};

// How long a server may stay silent: 30 seconds unless set. Any thread.
void SetDatabaseAnswerSeconds(int seconds);
int DatabaseAnswerSeconds();

class TDbAnswerWatch {
public:
  // Watches the connected socket until the object goes. hello: the bytes a
  // probe sends first (empty when the server speaks first). serverName names
  // the server in the message. Null when the socket has no peer to dial.
  static std::unique_ptr<TDbAnswerWatch> Start(int socket, const std::string& hello, const std::string& serverName);
  ~TDbAnswerWatch();
  TDbAnswerWatch(const TDbAnswerWatch&) = delete;
  TDbAnswerWatch& operator=(const TDbAnswerWatch&) = delete;

  // True once the socket was shut down because the server fell silent.
  bool Cut() const;
  // Shuts the socket down now, as when the server falls silent, so that
  // every wait on it ends at once; ThrowIfCut then says message. For work
  // the person stopped. Any thread, while the watch lives; never blocks on
  // the server.
  void CutNow(const std::string& message);
  // Throws EDbNoAnswer when Cut.
  void ThrowIfCut() const;

  // Holds off the watcher's probes, whose sockets are the process's too,
  // while it lives: a caller that finds a driver's socket as the one new
  // socket of the process holds it across the connect.
  class TProbePause {
  public:
    TProbePause();
    ~TProbePause();
    TProbePause(const TProbePause&) = delete;
    TProbePause& operator=(const TProbePause&) = delete;
  };

  struct TState;  // shared with the watcher thread

private:
  explicit TDbAnswerWatch(std::shared_ptr<TState> state);
  std::shared_ptr<TState> FState;
};

}  // namespace tarvon::t3
