#pragma once
#include <memory>
#include <string>
#include <sys/types.h>

namespace tarvon {

// An advisory lock on one file, held by one open file description at a time
// (so a second holder in the same process is refused like another process)
// and released by the system however the holder ends: a crash never leaves a
// stale lock behind.
class TLockFile {
public:
  // Creates the file (mode 0600, links not followed) when missing and takes
  // the lock without waiting. Nothing when another holder has it. Throws
  // EError when the file cannot be opened or locked for another reason.
  static std::unique_ptr<TLockFile> TryAcquire(const std::string& path);
  // The same for one byte of the file only (a slot): holders of different
  // slots of one file do not exclude each other, so one file can say which
  // of several kinds of holder is alive.
  static std::unique_ptr<TLockFile> TryAcquire(const std::string& path, off_t slot);

  // Waits until it has the slot: alone (Exclusive), or beside other Shared
  // holders. Throws EError as TryAcquire does.
  enum class TKind { Exclusive, Shared };
  static std::unique_ptr<TLockFile> Acquire(const std::string& path, off_t slot, TKind kind);

  enum class TProbe { Free, Held, Unknown };
  // Asks whether someone holds the lock, without taking it (a probe never
  // makes a holder-to-be fail) and without creating the file: a missing file
  // is free; a file that cannot be opened is unknown.
  static TProbe Probe(const std::string& path);
  // Whether someone holds that slot (or the whole file).
  static TProbe Probe(const std::string& path, off_t slot);

  ~TLockFile();
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

  const std::string& Path() const { return FPath; }
  // Whether Path() still names the very file that is locked (not deleted,
  // renamed or replaced since, and no link in its place).
  bool StillNamed() const;

private:
  TLockFile(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  int FFd;
  std::string FPath;
};

}  // namespace tarvon
