/*
 * Carries one message between two processes over a Unix socket and brings back a yes or no. The
 * sending side uses plain blocking system calls and needs no event loop, while the receiving side
 * is driven by Qt signals on its own thread. Both sides share the path function and the byte-order
 * helpers, so a change to the header must be made in SendCopyData and HandleReadyRead together. On
 * the receiving side Listen must come first; each connection then gets one answer and is closed.
 */
#include "CopyDataChannel.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
constexpr const char* kChannelPrefix = "tarvon3-";
constexpr const char* kChannelSuffix = ".sock";
constexpr int kHeaderBytes = 8;
// A sender that connects and then stalls must not hold the receiver's socket for ever.
constexpr int kReceiveTimeoutMs = 5000;

// Goes from the highest byte to the lowest, whatever the machine's own byte order: 258 is written
// as 0, 0, 1, 2.
void PutUint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t GetUint32(const char* bytes) {
  std::uint32_t value = 0;
  // The cast matters where char is signed: a byte FF would otherwise widen to -1 and set all the
  // higher bits of the value.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Never negative, because poll takes a negative timeout as an order to wait without end.
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}
}  // namespace

std::string CopyDataChannelPath(pid_t processId) {
  return JoinPath(PrivateTempDir(), kChannelPrefix + std::to_string(processId) + kChannelSuffix);
}

std::vector<pid_t> ListCopyDataChannelProcessIds() {
  std::vector<pid_t> ids;
  std::string folder;
  try {
    folder = PrivateTempDir();
  } catch (const EError&) {
    // Without the private folder there can be no channels, so the caller gets an empty list
    // instead of an exception.
    return ids;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return ids;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!StartsWith(name, kChannelPrefix) || !EndsWith(name, kChannelSuffix)) continue;
    const std::string digits = name.substr(std::strlen(kChannelPrefix),
                                           name.size() - std::strlen(kChannelPrefix) - std::strlen(kChannelSuffix));
    // Nine digits at most, so the largest number is 999999999 and fits a 32-bit pid_t.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    ids.push_back(static_cast<pid_t>(std::stol(digits)));
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<bool> SendCopyData(const std::string& channelPath, const TCopyDataMessage& message, int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL in sun_path, hence >= rather than >. Data over
  // the limit is not sent at all, as the receiver would refuse it.
  if (channelPath.size() >= sizeof address.sun_path || message.Data.size() > kCopyDataMaxBytes) return std::nullopt;
  std::memcpy(address.sun_path, channelPath.c_str(), channelPath.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;

  std::string packet;
  PutUint32(packet, message.Tag);
  PutUint32(packet, static_cast<std::uint32_t>(message.Data.size()));
  packet += message.Data;
  // One deadline covers both sending and waiting for the answer, so a slow send leaves less time
  // for the reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  while (sent < packet.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
    // May take only part of the packet, so the loop goes on from sent. MSG_NOSIGNAL turns a
    // vanished receiver into an error return, where SIGPIPE would end the whole process.
    ssize_t n = ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means that the receiver closed the connection without answering, which counts
    // as no receiver and not as a refusal.
    if (n != 1) return std::nullopt;
    return answer == 1;
  }
}

TCopyDataServer::TCopyDataServer(THandler handler, QObject* parent) : QObject(parent), FHandler(std::move(handler)) {}

TCopyDataServer::~TCopyDataServer() { Close(); }

void TCopyDataServer::Listen() {
  Close();
  const std::string path = CopyDataChannelPath(::getpid());
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    throw EError("The message channel path is too long: " + path);
  // A socket file of that name belongs to a dead process that had our id. The
  // private folder (0700) keeps other users away from the socket.
  QLocalServer::removeServer(QString::fromStdString(path));
  FServer = std::make_unique<QLocalServer>();
  if (!FServer->listen(QString::fromStdString(path))) {
    std::string reason = FServer->errorString().toStdString();
    FServer.reset();
    throw EError("Cannot listen for returned search results: " + reason);
  }
  // Set only once listening has succeeded, so ChannelPath() stays empty after a failed Listen.
  FChannelPath = path;
  connect(FServer.get(), &QLocalServer::newConnection, this, &TCopyDataServer::HandleNewConnection);
}

void TCopyDataServer::Close() {
  if (!FServer) return;
  FServer->close();  // removes the socket file
  FServer.reset();
  FChannelPath.clear();
}

void TCopyDataServer::HandleNewConnection() {
  // FServer is tested again on each round because the handler, called through HandleReadyRead
  // below, may itself call Close() and reset it.
  while (QLocalSocket* socket = FServer ? FServer->nextPendingConnection() : nullptr) {
    // The server owns pending sockets; parent them to us so Close() does not cut them off mid-answer.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { HandleReadyRead(socket); });
    // The socket is the timer's context object, so the timer does nothing if the socket has been
    // deleted by then.
    QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
    // Bytes that arrived before the connect above may already have raised readyRead, and no
    // further signal need follow for them.
    if (socket->bytesAvailable() > 0) HandleReadyRead(socket);
  }
}

void TCopyDataServer::HandleReadyRead(QLocalSocket* socket) {
  // Late bytes on an answered connection are thrown away, so the handler runs at most once for
  // each socket.
  if (socket->property("answered").toBool()) {
    socket->readAll();
    return;
  }
  if (socket->bytesAvailable() < kHeaderBytes) return;
  // Only peeked at, so the header is still there when more data arrives and this method starts
  // over. A message with 10 data bytes is taken once 18 bytes are waiting.
  QByteArray header = socket->peek(kHeaderBytes);
  const std::uint32_t tag = GetUint32(header.constData());
  const std::uint32_t length = GetUint32(header.constData() + 4);
  bool accepted = false;
  if (length <= kCopyDataMaxBytes) {
    if (socket->bytesAvailable() < kHeaderBytes + static_cast<qint64>(length)) return;
    socket->read(kHeaderBytes);
    QByteArray data = socket->read(length);
    accepted = FHandler && FHandler(TCopyDataMessage{tag, std::string(data.constData(), data.size())});
  }
  socket->setProperty("answered", true);
  const char answer = accepted ? 1 : 0;
  socket->write(&answer, 1);
  socket->flush();
  // Closes after the pending answer has been written; the disconnected signal then deletes the
  // socket.
  socket->disconnectFromServer();
}

}  // namespace tarvon::platform
