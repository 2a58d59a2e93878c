#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvon {

// Called after each block with the bytes read so far; false stops the read.
using TDigestProgress = std::function<bool(std::uint64_t bytesDone)>;

// The SHA-256 of a file's bytes as 64 hexadecimal digits (upper or lower
// case). Reads in blocks of 65536 bytes into one buffer; libcrypto's SHA-256
// uses the processor's SHA instructions where it has them. Throws EError:
// "Cannot read <path>: <reason>" when the file cannot be opened or read,
// "Operation cancelled." when progress returned false. Any thread.
std::string Sha256HexOfFile(const std::string& path, bool upperCase = false, const TDigestProgress& progress = {});
// The SHA-256 of bytes held in memory, lower-case hexadecimal.
std::string Sha256HexOfBytes(std::string_view bytes);
// A digest's bytes as two hexadecimal digits each.
std::string DigestHex(const unsigned char* digest, unsigned int length, bool upperCase = false);

// The SHA-256 of files another program writes one after another (the parts
// of a download run, in the order it fetches them), summed on a thread of
// its own as their bytes arrive, right behind the writer while they are
// still in memory: a finished copy is never read again to be summed. Only
// the files marked in which are summed; the others are passed. A file
// counts as whole once a later file of the list holds a byte, or once the
// writer has ended (Finish).
class TArrivingDigests {
public:
  TArrivingDigests(std::vector<std::string> files, std::vector<bool> which);
  ~TArrivingDigests();
  TArrivingDigests(const TArrivingDigests&) = delete;
  TArrivingDigests& operator=(const TArrivingDigests&) = delete;
  // To call once the writer has ended: the rest is read, and each summed
  // file's digest comes back (lower-case hexadecimal, by the file's place),
  // "" for the files not summed and for one that could not be read.
  std::vector<std::string> Finish();

private:
  void Run();
  bool LaterFileHoldsBytes(std::size_t file) const;
  std::vector<std::string> FFiles;
  std::vector<bool> FWhich;
  std::vector<std::string> FDigests;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FWriterEnded = false;
  std::thread FThread;
};

}  // namespace tarvon
