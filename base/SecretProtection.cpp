#include "SecretProtection.h"

#include "AppDirs.h"
#include "Base64.h"
#include "Errors.h"
#include "FileAsRead.h"
#include "FileIo.h"
#include "ItemOwner.h"
#include "Strings.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

const char* const kProtectSecretFailed = "Failed to protect secret with Windows data protection.";
const char* const kUnprotectSecretFailed = "Failed to unprotect secret with Windows data protection.";

namespace {
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
const std::string kMagic = "TVS1";

std::mutex gKeyMutex;

// Whether the key file may be trusted: this user's own; for root also the
// person's whose data folder holds it (a window run as root over a person's
// folders seals their secrets with their key, which they can open again).
bool IsTrustedKeyOwner(const std::string& path, uid_t owner) {
  if (owner == ::geteuid()) return true;
  struct stat folder {};
  return ::geteuid() == 0 && ::stat(ExtractFileDir(path).c_str(), &folder) == 0 && folder.st_uid == owner;
}

// Reads the key file, creating it first when it does not exist. The key is
// whole before it takes its name, and never replaces one that stands: two
// programs starting together agree on one key, and a kill leaves none or a
// whole one. An empty file (an earlier version killed while writing it)
// never held a key that sealed anything, and is replaced.
std::string LoadOrCreateKey(const char* failure) {
  std::lock_guard<std::mutex> lock(gKeyMutex);
  std::string path = SecretKeyFilePath();
  // Root run with a person's environment seals their secrets with their
  // key: never with one a link of theirs leads to (a third user's, root's).
  RequireLinksOnTheWayMayLead(path);
  struct stat st {};
  const bool empty = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  if (empty || !FileExists(path)) {
    ForceDirectories(ExtractFileDir(path), 0700);
    // A start killed while it made the key left its temporary beside it.
    RemoveAtomicWriteLeftovers(path);
    unsigned char key[kKeySize];
    if (RAND_bytes(key, kKeySize) != 1) throw EError(failure);
    const std::string bytes(reinterpret_cast<const char*>(key), kKeySize);
    try {
      if (empty) {
        ReplaceFileAsRead(ReadFileAsRead(path, 0), bytes);
      } else {
        TAtomicFileWriter writer(path, 0600);
        writer.Write(bytes);
        writer.CommitUnderFreeName(false);
      }
    } catch (const ETargetExists&) {
      // Another program made it meanwhile: theirs is the key.
    } catch (const EFileChanged&) {
      // Another program wrote its key meanwhile: theirs is the key.
    } catch (const EError&) {
      throw EError(failure);
    }
  }
  if (::stat(path.c_str(), &st) != 0 || !IsTrustedKeyOwner(path, st.st_uid)) throw EError(failure);
  std::string key;
  try {
    key = ReadFileBytes(path);
  } catch (const EError&) {
    throw EError(failure);
  }
  if (key.size() != kKeySize) throw EError(failure);
  return key;
}

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

std::string SecretKeyFilePath() { return JoinPath(LocalAppDataDir(), "Tarvon3/secret-protection.key"); }

std::string ProtectSecret(const std::string& secret, const std::string& entropy) {
  if (Trim(secret).empty()) return "";
  std::string key = LoadOrCreateKey(kProtectSecretFailed);
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) throw EError(kProtectSecretFailed);
  TCipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher(secret.size(), '\0');
  std::string tag(kTagSize, '\0');
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(entropy), static_cast<int>(entropy.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len, Bytes(secret),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
  if (!ok) throw EError(kProtectSecretFailed);
  return Base64Encode(kMagic + nonce + cipher + tag);
}

std::string UnprotectSecret(const std::string& protectedText, const std::string& entropy) {
  if (Trim(protectedText).empty()) return "";
  std::string blob = Base64Decode(protectedText);
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize || blob.compare(0, kMagic.size(), kMagic) != 0)
    throw EError(kUnprotectSecretFailed);
  std::string key = LoadOrCreateKey(kUnprotectSecretFailed);
  std::string nonce = blob.substr(kMagic.size(), kNonceSize);
  std::string tag = blob.substr(blob.size() - kTagSize);
  std::string cipher = blob.substr(kMagic.size() + kNonceSize, blob.size() - kMagic.size() - kNonceSize - kTagSize);
  TCipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(cipher.size(), '\0');
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(entropy), static_cast<int>(entropy.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, Bytes(cipher),
                              static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) throw EError(kUnprotectSecretFailed);
  return plain;
}

}  // namespace tarvon
