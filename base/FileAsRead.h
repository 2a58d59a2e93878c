#pragma once
// Acts on: the file read, only while it is still as read.
// A file read now and replaced later, after a wait (a file sent to a service,
// whose answer becomes the new content). Meanwhile another program may have
// written the file, moved another file to its name, or put a link there; a
// replacement that wrote regardless would lose that other writer's work or
// write where nobody chose. So the reading records what was read (which file,
// by device and inode, its size, time and the SHA-256 of its bytes, and
// whether the name was a link, with its text), and the replacement goes in
// only while all of that still holds, whole (a temporary beside the file,
// then a rename), never through a link that was not there when it was read.
// Names are bytes. Any thread.

#include "Errors.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace tarvon {

struct TFileAsRead {
  std::string Path;          // as the caller named it
  std::string File;          // the regular file read: Path, or the file Path's link finally named
  bool ThroughLink = false;  // Path was a link (then followed, as the caller chose it)
  std::string LinkText;      // Path's text when ThroughLink
  dev_t FolderDevice = 0;    // File's folder
  ino_t FolderInode = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::int64_t Size = 0;
  timespec Modified{};
  bool HasBorn = false;  // the file system keeps birth times: Born is the file's
  timespec Born{};
  mode_t Mode = 0;      // permission bits
  uid_t Owner = 0;
  gid_t Group = 0;
  bool Read = false;    // false: larger than the bound; Bytes and Sha256 are then empty
  std::string Bytes;
  std::string Sha256;  // of Bytes
};

// Reads path, a link there followed, at most maxBytes (a larger file leaves
// Read false and costs no reading). Throws EError "Cannot open file <path>:
// <reason>" as ReadFileBytes does (a dangling link, anything but a regular
// file); EError "The file <path> changed while it was read." when another
// writer kept changing it.
TFileAsRead ReadFileAsRead(const std::string& path, std::int64_t maxBytes);

// A replacement refused because the file is no longer what was read; nothing
// was written. Why is the reason in plain words ("its content was changed",
// "a link has taken its place", ...).
class EFileChanged : public EError {
public:
  EFileChanged(const std::string& path, const std::string& why)
      : EError("The file " + path + " was not replaced: " + why + " since it was read."), Path(path), Why(why) {}
  std::string Path, Why;
};

// Throws EFileChanged when read's file is no longer as read: the name is no
// longer the link it was (or has become one), the file's folder or the file
// under its name is another one, its size or time differ, or its bytes hash
// otherwise (when they were read). Throws nothing else.
void CheckFileAsRead(const TFileAsRead& read);

// Replaces the file read with data: after CheckFileAsRead, the bytes go to a
// temporary beside the file (in the folder checked, never through a link),
// are flushed, get the file's owner and group (where this user may give
// them: root saving a person's file leaves it theirs) and mode, and are
// exchanged with the file only while the file under the name is still the
// one read; a file that took its
// place in the last instant is put back and EFileChanged thrown. Throws
// EError "Cannot write file <file>: <reason>" for a file the caller may not
// write, "...: its folder <folder> is not writable (<reason>)", and for a
// failed write; the file is then unchanged and no temporary is left.
// The temporary is named in the run's journal (RunMarks.h) from before it
// has its name, and the file read under the temporary's name once they are
// exchanged: a kill at any step leaves the file read or the new one under
// the name, and the other to the sweep of the next start, which removes it
// by its exact name and identity (a run as root that gave the temporary to
// the file's owner leaves it hidden beside the file instead).
void ReplaceFileAsRead(const TFileAsRead& read, const std::string& data);

// The steps of ReplaceFileAsRead between which a test stops the process:
// the temporary written whole, and the names exchanged (the file read not
// yet removed). hook runs on the replacing thread at each; nullptr for none.
enum class TReplaceStep { Written, Exchanged };
void SetReplaceStepHookForTests(void (*hook)(TReplaceStep));

}  // namespace tarvon
