#include "TransferKeys.h"

#include "TransferTools.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <cstdint>
#include <map>
#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

// Far above any key; a bigger file is no key.
constexpr std::size_t kKeyFileLimit = 1 << 20;

// The key file's content. A FIFO or a device is never opened for reading
// in a way that could wait: opened without waiting, then refused as no file.
std::string ReadKeyFile(const std::string& key) {
  const int fd = ::open(key.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw EError("The private key file " + QuotedForMessage(key) + " was not found: choose it again in the location's settings.");
    throw EError("The private key " + QuotedForMessage(key) + " could not be read: " + Reason(error) + ".");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EError("The private key " + QuotedForMessage(key) + " is not a file: choose the key file in the location's settings.");
  }
  std::string content;
  char buffer[8192];
  while (content.size() <= kKeyFileLimit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw EError("The private key " + QuotedForMessage(key) + " could not be read: " + Reason(error) + ".");
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool IsPuttyKey(const std::string& content) { return StartsWith(content, "PuTTY-User-Key-File-"); }

// A PuTTY key's second line names its cipher ("none" when unprotected).
bool IsProtectedPuttyKey(const std::string& content) {
  const std::size_t line = content.find("\nEncryption: ");
  if (line == std::string::npos) return true;
  const std::size_t start = line + 13;
  return Trim(content.substr(start, content.find('\n', start) - start)) != "none";
}

// The forms curl reads itself: OpenSSH's own and the PEM ones.
bool IsPemForm(const std::string& content) { return StartsWith(content, "-----BEGIN "); }

// A name puttygen reads as a file, never as an option.
std::string AsFileArgument(const std::string& key) { return StartsWith(key, "-") ? "./" + key : key; }

// The key converted by puttygen into format ("private-openssh" or
// "private"), unprotected, in a file without a name. The passphrase (empty
// when none is set) reaches it through a file without a name too, always:
// puttygen never stops to ask for one.
THandedOverFile ConvertKey(const std::string& key, const std::string& passphrase, const char* format) {
  THandedOverFile converted("tarvon3-key");
  const THandedOverFile phrase("tarvon3-key-phrase", passphrase + "\n");
  // "-P" with the new passphrase given: the copy is unprotected, even where
  // it keeps the key's own form (puttygen would see nothing to do otherwise).
  const std::vector<std::string> args = {AsFileArgument(key), "-O", format, "-o", converted.Path(), "-P",
                                         "--old-passphrase", phrase.Path(), "--new-passphrase", "/dev/null"};
  std::string output, error;
  bool ok = false;
  try {
    ok = RunProcessCapture(PuttygenExecutablePath(), args, output, error, 60000, "",
                           "The private key could not be read within %d seconds.", {converted.Fd(), phrase.Fd()});
  } catch (const EError& e) {
    throw EError("The private key " + QuotedForMessage(key) +
                 " is not in the form this connection reads, and puttygen (Debian's package putty-tools), which "
                 "converts it, could not be started: " + e.what());
  }
  if (ok) return converted;
  const std::string said = Trim(error.empty() ? output : error);
  if (ContainsIgnoreCase(said, "wrong passphrase") || ContainsIgnoreCase(said, "decryption check failed"))
    throw EError(passphrase.empty()
                     ? "The private key " + QuotedForMessage(key) + " is protected by a passphrase: enter it in the location's settings."
                     : "The key passphrase in the location's settings does not open the private key " + QuotedForMessage(key) + ".");
  if (ContainsIgnoreCase(said, "public-key-only"))
    throw EError("The file " + QuotedForMessage(key) +
                 " holds only a public key: choose the private key file in the location's settings.");
  if (ContainsIgnoreCase(said, "not a recognised key file format"))
    throw EError("The file " + QuotedForMessage(key) + " is not a private key this program can read (an OpenSSH, PEM or PuTTY key).");
  throw EError("The private key " + QuotedForMessage(key) + " could not be read: " +
               SanitizeUtf8(said.substr(0, said.find_first_of("\r\n"))));
}

}  // namespace

TKeyForRun::TKeyForRun(const TTransferLocationEntry& location, TKeyReader reader) {
  const std::string key = Trim(location.PrivateKeyPath);
  if (location.Protocol != TTransferLocationProtocol::tlpSFTP || key.empty()) return;
  const std::string content = ReadKeyFile(key);
  FPath = key;
  if (reader == TKeyReader::Curl) {
    if (IsPemForm(content)) return;
    FConverted.emplace(ConvertKey(key, location.PrivateKeyPassphrase, "private-openssh"));
  } else {
    if (IsPuttyKey(content) && !IsProtectedPuttyKey(content)) return;
    FConverted.emplace(ConvertKey(key, location.PrivateKeyPassphrase, "private"));
  }
  FPath = FConverted->Path();
}

std::vector<int> TKeyForRun::HandedFds() const {
  if (!FConverted) return {};
  return {FConverted->Fd()};
}

TTransferLocationEntry TKeyForRun::For(const TTransferLocationEntry& location) const {
  TTransferLocationEntry keyed = location;
  if (FConverted) {
    keyed.PrivateKeyPath = FPath;
    keyed.PrivateKeyPassphrase.clear();
  }
  return keyed;
}

namespace {
// The key's type as puttygen names it ("ssh-rsa", "ssh-ed25519"); "" when
// it cannot tell.
std::string KeyType(const std::string& key, const std::string& passphrase) {
  const THandedOverFile phrase("tarvon3-key-phrase", passphrase + "\n");
  std::string output, error;
  try {
    if (!RunProcessCapture(PuttygenExecutablePath(), {"-l", AsFileArgument(key), "--old-passphrase", phrase.Path()},
                           output, error, 60000, "", "%d", {phrase.Fd()}))
      return "";
  } catch (const EError&) {
    return "";
  }
  return output.substr(0, output.find(' '));
}
}  // namespace

namespace {

// The type an OpenSSH key names in its unprotected header: "openssh-key-v1\0",
// then the cipher, the key derivation and its options, the key count, and
// the first public key, whose first string is its type.
std::string OpenSshKeyType(const std::string& content) {
  const std::size_t start = content.find('\n');
  const std::size_t end = content.find("-----END");
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  const std::string blob = Base64Decode(content.substr(start + 1, end - start - 1));
  const std::string magic("openssh-key-v1\0", 15);
  if (!StartsWith(blob, magic)) return "";
  std::size_t at = magic.size();
  // The length-prefixed string at at (in blob or in what it holds), moving at past it.
  const auto readString = [](const std::string& from, std::size_t& pos, std::string& out) {
    if (pos + 4 > from.size()) return false;
    const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(from[pos])} << 24) |
                                 (std::uint32_t{static_cast<unsigned char>(from[pos + 1])} << 16) |
                                 (std::uint32_t{static_cast<unsigned char>(from[pos + 2])} << 8) |
                                 std::uint32_t{static_cast<unsigned char>(from[pos + 3])};
    pos += 4;
    if (length > from.size() - pos) return false;
    out = from.substr(pos, length);
    pos += length;
    return true;
  };
  std::string field;
  for (int i = 0; i < 3; ++i)
    if (!readString(blob, at, field)) return "";
  at += 4;  // the key count
  std::string publicKey, type;
  std::size_t inKey = 0;
  if (!readString(blob, at, publicKey) || !readString(publicKey, inKey, type)) return "";
  return type;
}

// An SSH.com key names its type ("if-modn{sign{rsa-pkcs1-sha1},...}" for
// RSA) in the unprotected head of its blob, after the header lines
// ("Comment: ...", continued by a final "\").
bool IsSshComRsaKey(const std::string& content) {
  std::string body;
  bool header = true, continued = false;
  for (const std::string& raw : Split(ReplaceAll(content, "\r", ""), '\n')) {
    const std::string line = Trim(raw);
    if (StartsWith(line, "---- ")) continue;
    if (header && (continued || line.find(": ") != std::string::npos)) {
      continued = EndsWith(line, "\\");
      continue;
    }
    header = false;
    body += line;
  }
  return Base64Decode(body).find("if-modn{sign{rsa") != std::string::npos;
}

bool IsRsaKeyContent(const std::string& content) {
  if (StartsWith(content, "-----BEGIN RSA PRIVATE KEY-----")) return true;
  if (StartsWith(content, "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----")) return IsSshComRsaKey(content);
  if (StartsWith(content, "-----BEGIN OPENSSH PRIVATE KEY-----")) return OpenSshKeyType(content) == "ssh-rsa";
  if (IsPuttyKey(content)) {
    const std::size_t colon = content.find(':');
    return Trim(content.substr(colon + 1, content.find('\n') - colon - 1)) == "ssh-rsa";
  }
  return false;
}

struct TKnownKey {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  bool Rsa = false;
};
std::mutex GKnownKeysLock;
std::map<std::string, TKnownKey> GKnownKeys;

}  // namespace

bool IsRsaKeyLocation(const TTransferLocationEntry& location) {
  const std::string key = Trim(location.PrivateKeyPath);
  if (location.Protocol != TTransferLocationProtocol::tlpSFTP || key.empty()) return false;
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  {
    const std::lock_guard<std::mutex> guard(GKnownKeysLock);
    const auto known = GKnownKeys.find(key);
    if (known != GKnownKeys.end() && known->second.Device == st.st_dev && known->second.Inode == st.st_ino &&
        known->second.Size == st.st_size && known->second.Modified.tv_sec == st.st_mtim.tv_sec &&
        known->second.Modified.tv_nsec == st.st_mtim.tv_nsec)
      return known->second.Rsa;
  }
  bool rsa = false;
  try {
    rsa = IsRsaKeyContent(ReadKeyFile(key));
  } catch (const EError&) {
    return false;
  }
  const std::lock_guard<std::mutex> guard(GKnownKeysLock);
  GKnownKeys[key] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, rsa};
  return rsa;
}

std::string CurlKeyProblem(const TTransferLocationEntry& location) {
  const std::string key = Trim(location.PrivateKeyPath);
  if (location.Protocol != TTransferLocationProtocol::tlpSFTP || key.empty()) return "";
  try {
    // A form curl reads itself is opened here as curl opens it, passphrase
    // and all (a converted one was opened before the run).
    if (IsPemForm(ReadKeyFile(key))) ConvertKey(key, location.PrivateKeyPassphrase, "private-openssh");
  } catch (const EError& e) {
    // Without puttygen nothing more can be said of the key.
    if (std::string(e.what()).find("could not be started") != std::string::npos) return "";
    return e.what();
  }
  // curl's SSH library here signs with an RSA key only by SHA-1, which
  // servers have refused since OpenSSH 8.8; psftp signs by SHA-2.
  if (KeyType(key, location.PrivateKeyPassphrase) == "ssh-rsa")
    return "The server refused the sign-in with the private key " + QuotedForMessage(key) +
           ". It is an RSA key, which this connection can offer only with SHA-1 signatures, and current servers "
           "refuse those: where the server holds this key, use an Ed25519 or ECDSA key for the location instead.";
  return "";
}

}  // namespace tarvon::t3
