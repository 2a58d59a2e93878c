#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QObject>

class QLocalServer;
class QLocalSocket;

// A small message channel into a running Tarvon3: a per-user local socket in
// the private runtime folder, named by the receiving process's id. A sender
// writes one message (a 32-bit tag and a byte string) and waits for a one-byte
// answer: 1 when the receiver accepted the message, 0 when it did not.
//
// Wire form: tag (4 bytes, most significant first), data length (4 bytes,
// most significant first), data bytes; answer: one byte.
namespace tarvon::platform {

struct TCopyDataMessage {
  std::uint32_t Tag = 0;
  std::string Data;
};

// Longest data a receiver takes; anything longer is answered 0 unread.
inline constexpr std::uint32_t kCopyDataMaxBytes = 64 * 1024;

// The socket of the process with that id: PrivateTempDir()/"tarvon3-<pid>.sock".
std::string CopyDataChannelPath(pid_t processId);
// Ids of the processes whose socket files exist, ascending. A file left behind
// by a process that died is listed too; sending to it reports no receiver.
std::vector<pid_t> ListCopyDataChannelProcessIds();

// Sends one message and waits at most timeoutMs for the answer. Returns
// nothing when no receiver listens there (no socket, refused, no answer in
// time), else whether the receiver accepted. Never throws; any thread.
std::optional<bool> SendCopyData(const std::string& channelPath, const TCopyDataMessage& message, int timeoutMs = 10000);

// The receiving end, living on the thread of its event loop (the main thread).
// The handler runs there, one message at a time, and answers through its
// result; it must not throw (wrap it in the exception guard).
class TCopyDataServer : public QObject {
  Q_OBJECT
public:
  using THandler = std::function<bool(const TCopyDataMessage&)>;

  explicit TCopyDataServer(THandler handler, QObject* parent = nullptr);
  ~TCopyDataServer() override;

  // Listens on CopyDataChannelPath(getpid()), replacing a stale socket file of
  // an earlier process with the same id. Throws EError when it cannot listen.
  void Listen();
  // Stops listening and removes the socket file. Safe to call twice.
  void Close();
  const std::string& ChannelPath() const { return FChannelPath; }

private:
  void HandleNewConnection();
  void HandleReadyRead(QLocalSocket* socket);

  THandler FHandler;
  std::unique_ptr<QLocalServer> FServer;
  std::string FChannelPath;
};

}  // namespace tarvon::platform
