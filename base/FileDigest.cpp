/*
 * Computes SHA-256 digests as hex text, of bytes in memory, of a finished file, or of a list of
 * files while they are still being written. For the last, a thread started by the constructor
 * takes the wanted files in list order and reads each one as it grows, until the writer has ended
 * or a later file holds bytes. Finish tells the thread that the writer has ended, joins it and
 * only then hands out the results, so it must be called after the last write.
 */
#include "base/FileDigest.h"

#include "base/Errors.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon {

std::string DigestHex(const unsigned char* digest, unsigned int length, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: 0xAF gives digits 10 and 15, "af".
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

std::string Sha256HexOfBytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw EError("SHA-256 is not available.");
  return DigestHex(digest, length, false);
}

std::string Sha256HexOfFile(const std::string& path, bool upperCase, const TDigestProgress& progress) {
  // O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EError("Cannot read " + path + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw EError("Cannot read " + path + ": SHA-256 is not available.");
  std::vector<char> buffer(65536);
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EError("Cannot read " + path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
    // Asked after each block with the total so far; false ends the digest by an exception.
    if (progress && !progress(done)) throw EError("Operation cancelled.");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return DigestHex(digest, length, upperCase);
}

TArrivingDigests::TArrivingDigests(std::vector<std::string> files, std::vector<bool> which)
    : FFiles(std::move(files)), FWhich(std::move(which)), FDigests(FFiles.size()) {
  // Files beyond the end of which are not digested.
  FWhich.resize(FFiles.size(), false);
  // Started last: Run reads both lists and fills FDigests without the lock, so their sizes must be
  // final.
  FThread = std::thread([this] { Run(); });
}

TArrivingDigests::~TArrivingDigests() { Finish(); }

std::vector<std::string> TArrivingDigests::Finish() {
  {
    const std::lock_guard lock(FLock);
    FWriterEnded = true;
  }
  FWake.notify_all();
  // The join makes the thread's results visible here. After an earlier Finish there is nothing
  // left to join.
  if (FThread.joinable()) FThread.join();
  return FDigests;
}

// Bytes in a later file mean the writer has moved on, which holds only if files are written in
// list order.
bool TArrivingDigests::LaterFileHoldsBytes(std::size_t file) const {
  // A few files on at most: behind a longer row of empty files the file
  // counts as whole once the writer has ended.
  for (std::size_t later = file + 1; later < FFiles.size() && later <= file + 16; ++later) {
    struct stat info {};
    if (::stat(FFiles[later].c_str(), &info) == 0 && info.st_size > 0) return true;
  }
  return false;
}

void TArrivingDigests::Run() {
  std::vector<char> buffer(256 * 1024);
  for (std::size_t file = 0; file < FFiles.size(); ++file) {
    if (!FWhich[file]) continue;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) continue;
    int fd = -1;
    bool failed = false;
    for (;;) {
      // Whether the file is whole is asked before it is read to its end:
      // what the writer wrote before that answer is all there is of it.
      bool whole = false;
      {
        const std::lock_guard lock(FLock);
        whole = FWriterEnded;
      }
      whole = whole || LaterFileHoldsBytes(file);
      // A file not there yet is tried again each round; once open, reading goes on from where the
      // last round stopped.
      if (fd < 0) fd = ::open(FFiles[file].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0) {
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR))
          if (got > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        failed = got < 0;
      }
      if (whole || failed) break;
      std::unique_lock lock(FLock);
      // Sleeps up to 5 ms, less when Finish wakes it; the next round then reads what remains.
      FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return FWriterEnded; });
    }
    if (fd >= 0) ::close(fd);
    // A file never opened or not fully read keeps an empty digest at its index.
    if (fd < 0 || failed) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    FDigests[file] = DigestHex(digest, length, false);
  }
}

}  // namespace tarvon
