#pragma once
#include <memory>
#include <string>
#include <sys/types.h>

#include "Errors.h"

namespace tarvon {

// Something that is no lock file stands at a lock file's name (a folder, a
// link, a device): it is someone else's, and said to be there.
class ELockFileBlocked : public EError {
public:
  ELockFileBlocked(const std::string& path, const std::string& what)
      : EError("Cannot open the lock file " + path + ": " + what + " stands in its place"), Path(path) {}
  std::string Path;
};

// An advisory lock on one file, held by one open file description at a time
// (so a second holder in the same process is refused like another process)
// and released by the system however the holder ends: a crash never leaves a
// stale lock behind.
class TLockFile {
public:
  // Creates the file (mode 0600, links not followed, with the owner its
  // folder calls for: ItemOwner.h) when missing and takes the lock without
  // waiting, on the file the name leads to once it is held (a file deleted
  // between the open and the lock is made again). Nothing when another
  // holder has it. Throws EError when the file cannot be opened or locked
  // for another reason; ELockFileBlocked when a folder, a link or a device
  // stands at path.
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

  // For a holder's regular tick: a lock whose file was deleted or replaced
  // under it holds nothing another taker can see, so the name is made to
  // hold it again. Kept: the name leads to this holder's locked file
  // (again: the file is made anew and its slot taken, in place of the old).
  // Taken: another holder has the slot of the file now at the name, so
  // this one is not alone any more. Failed: the name cannot be made to hold
  // a lock now (tried again at the next tick). Never throws.
  enum class TKeep { Kept, Taken, Failed };
  TKeep KeepNamed();

private:
  TLockFile(int fd, std::string path, off_t slot, TKind kind)
      : FFd(fd), FPath(std::move(path)), FSlot(slot), FKind(kind) {}
  // The lock taken by one open of the file, without waiting or waiting.
  static std::unique_ptr<TLockFile> Take(const std::string& path, off_t slot, TKind kind, bool wait);
  int FFd;
  std::string FPath;
  off_t FSlot;
  TKind FKind;
};

}  // namespace tarvon
