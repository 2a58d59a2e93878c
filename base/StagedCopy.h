#pragma once
// The staged copy of one file, shared by the copy operations of this floor:
// the bytes go to a hidden temporary sibling of the target, which takes the
// target's name only once it is whole (and, for durable copies, on the disk).
// Every function throws EError with the reason; none leaves a temporary
// behind when it fails.
// Acts on: its own fresh temporary (created exclusively, marked as the run's
// or named in its journal), and the target's name only while it is free, or
// by a rename over a target its caller agreed to replace (Replace).

#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "ItemIdentity.h"
#include "ItemOwner.h"
#include "TemporarySibling.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::staged {

struct TFd {
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(TFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd& operator=(TFd&&) = delete;
};

// Copies the bytes of in to out (the copy of source to target), keeping the
// holes of a sparse file where the file systems allow it. Throws EError
// naming source; ENoSpace when target's file system is full.
void CopyBytes(int in, int out, const std::string& source, const std::string& target, const struct stat& st);

// Extended attributes by name, with their values.
using TAttributes = std::vector<std::pair<std::string, std::string>>;
// The extended attributes of the open file or folder fd that a copy carries,
// as cp -a carries them: a person's own (user.*: tags, where a download came
// from), access lists, an executable's capabilities and the administrator's
// (trusted.*); never the suite's own (a run's mark, which belongs to the
// file it was put on) nor security labels (which belong to where a file
// lies). Nothing when the file system keeps none. With unread, the words of
// a failure to read them (their names too many to list, a failing disk)
// are put there, and what could be read is returned.
TAttributes CarriedAttributes(int fd, std::string* unread = nullptr);
// Whether a copy carries the extended attribute of that name (see CarriedAttributes).
bool IsCarriedAttribute(const std::string& name);
// Gives them to the open file or folder fd. One of a kind its file system
// keeps none of, or that this user may not give, is left out, as cp -a
// leaves it: the copy is then no worse than one made without attributes.
// Returns "" when nothing else failed; else the words of the first that
// could not be given for another reason (the room for attributes full, a
// value too large, a failing disk), with the system's reason.
std::string PutAttributes(int fd, const TAttributes& attributes);

// The temporary sibling a copy is written under: hidden, in the target's
// folder (so the final rename stays within one file system), and named by
// mkstemp so no other process can guess or take it.
constexpr const char* kPartInfix = ".part-";
constexpr std::size_t kPartRandomLength = 6;

// Whether name is that of a copy's temporary sibling (".NAME.part-XXXXXX").
bool IsPartName(const std::string& name);
// The longest name the folder's file system takes (255 where it does not say).
std::size_t FolderNameMax(const std::string& folder);
std::size_t FolderNameMaxAt(int folder);
// The NAME part of the temporary sibling of a target named leaf, in a folder
// whose names are at most nameMax bytes long: leaf itself, or, when that
// would make the temporary's name too long (a leaf of more than 242 bytes
// where names may have 255), as much of leaf as fits (TemporarySiblingLeaf).
// A long name copies as a short one does.
std::string PartLeaf(const std::string& leaf, std::size_t nameMax);
// The mkstemp template of target's temporary sibling.
std::string PartTemplate(const std::string& target);
// Creates target's temporary sibling (0600, its random part chosen as
// mkstemp chooses it) in target's held folder, marked and locked as the
// run's from the instant it has a name (MakeRunsTemporaryAt; the lock lasts
// while the returned descriptor, or one duplicated from it, is open);
// returns the open file and puts its name in name. journaled: named in the
// run's journal too (JournalRunsFile), for a run whose every start sweeps
// the journals and no folders (a viewer that replaces the one file it
// shows). Throws EError (ENoSpace) with the reason.
int MakePartAt(const TEntryAt& target, std::string& name, bool journaled = false);
// The NAME part of a name for which IsPartName holds.
std::string PartNameLeaf(const std::string& name);

// The bytes, mode and times of a copy under its temporary name, not yet
// known to be on the disk nor named as the target.
struct TStagedCopy {
  TFd Out;
  TFolderRef Folder;          // the target's folder, where every name below is made
  std::string TemporaryName;  // in Folder
  std::string TargetName;
  std::string Temporary;  // the paths of both, for messages
  std::string Target;
  bool Replace = false;  // the target existed and was agreed to be replaced
  TItemIdentity Replaces;  // with Replace: the very item that may be replaced
  std::uint64_t Size = 0;
  mode_t Mode = 0;        // the source's permission bits and modification
  timespec Modified{};    // time, as the copy was given them
  // Holds the run's lock on the temporary (MakePartAt) once Out is closed,
  // until it is named or dropped: a sweep on any machine leaves it meanwhile.
  mutable TFd Held{-1};
  std::vector<std::pair<std::string, std::string>> Attributes;  // carried from the source
  // The source's owner and group, which the temporary (inode) takes only
  // once it is named (GiveSourceOwner); nothing when it has them already.
  struct TOwner {
    ino_t Inode;
    uid_t Owner;
    gid_t Group;
  };
  std::optional<TOwner> GiveOwner;
};

// How many closed copies may wait for their name at once, each holding its
// lock open: a quarter of the descriptors the process may open, at most 4096.
std::size_t MostCopiesWaiting();


// In a folder the person chose to merge into, an entry found at a copy's
// target is replaced only while it is as it was when they chose, at
// momentNs (ChangedSince of FileTimes.h): one that changed or came into
// being since throws EOverwriteTargetChanged, and it stays as it is.
void RequireUnchangedSinceAt(const TEntryAt& target, std::int64_t momentNs);

// Copies source to a temporary sibling of target with its mode and times, not
// closed nor named yet. overwrite: an existing target may be replaced (else
// ETargetExists, "The target already exists"); steady: the file must have
// been left alone for a while and must not change while it is read. direct: the bytes go to
// target itself (a free name in a staging folder). fresh: target lies in a
// folder this copy created. What stands at target when the copy begins is
// the only item the copy may replace (see NameStaged); chosen, with
// overwrite, names the item the person chose to overwrite: anything else
// there (or nothing) fails the copy at once with EOverwriteTargetChanged.
// unchangedSince, with overwrite: target lies in a folder merged into, and
// what stands there is replaced only while it is as it was at that moment
// (RequireUnchangedSinceAt).
TStagedCopy StageCopy(const std::string& source, const std::string& target, bool overwrite, bool steady,
                      bool direct = false, bool fresh = false, const TItemIdentity* chosen = nullptr);
// StageCopy of source to the entry target of a held folder.
TStagedCopy StageCopyAt(const TSourceAt& source, const TEntryAt& target, bool overwrite, bool steady,
                        bool direct = false, bool fresh = false, const TItemIdentity* chosen = nullptr,
                        const std::int64_t* unchangedSince = nullptr);

// Gives the finished temporary file (named tmp in folder) its final name
// unless that name is taken by now (ETargetExists naming target's path).
void PublishWithoutReplacing(const TFolderHandle& folder, const std::string& tmp, const std::string& target);
// Gives the finished temporary file tmp (made by this run in folder) the
// name target in place of expected, the item the caller read or the person
// chose to replace there (a file or a link; ItemIdentity.h), and only while
// that very item still stands under the name: the two names are exchanged
// and what came out is compared, put back when it is another item or
// changed, and otherwise removed. expected without an item: only while the
// name is free (PublishWithoutReplacing). Returns "" when tmp took the name;
// else the plain words of how the name's item differs (IdentityChange), tmp
// left unnamed for the caller to drop. Throws EError for a folder expected
// (never replaced by a file) and when the system fails.
std::string PublishInPlaceOf(const TFolderHandle& folder, const std::string& tmp, const std::string& target,
                             const TItemIdentity& expected);
// The same for tmp made in another folder (from) of the same file system.
std::string PublishInPlaceOf(const TFolderHandle& from, const std::string& tmp, const TFolderHandle& folder,
                             const std::string& target, const TItemIdentity& expected);
// Closes the staged copy, after flushing it unless flushed says that the
// caller flushes it otherwise. On failure the temporary is removed.
void CloseStaged(TStagedCopy& staged, bool flushed);
// Gives a closed, flushed copy its name: a new target only while the name is
// free (ETargetExists), an agreed replacement only in place of Replaces
// (PublishInPlaceOf; EOverwriteTargetChanged when another item or a changed
// one stands there by now). On failure the temporary is removed.
void NameStaged(const TStagedCopy& staged);
// Gives the named copy its source's owner and group (KeepOwner of
// ItemOwner.h, as cp -a keeps them), then its
// attributes and mode again (a change of owner drops capabilities and set-id
// bits), while the name still holds the very file the copy made. NameStaged
// calls it; a copy named otherwise may. Never throws: a copy that cannot
// take them keeps what it has.
void GiveSourceOwner(const TStagedCopy& staged) noexcept;
// Removes the staged copy's temporary (nothing fails).
void DropStaged(const TStagedCopy& staged);
// Copies source to a temporary sibling of target and closes it; not named
// yet. replace false: an existing target is never replaced (ETargetExists);
// unchangedSince: as StageCopyAt's.
TStagedCopy StageClosed(const TSourceAt& source, const TEntryAt& target, bool durable, bool fresh,
                        bool replace = true, const std::int64_t* unchangedSince = nullptr);

// Many copies for the price of few waits on the disk: each file comes staged
// and closed (its write-back started when durable); every few thousand files
// (and at Flush) one sync of the file system makes them all durable, and then
// they are named in order, each named file reported. Not durable: each is
// named as it comes. A batch dropped before its Flush removes the temporaries
// it still holds.
class TCopyBatch {
public:
  TCopyBatch(std::function<void(const std::string&, std::uint64_t)> onNamed, bool durable)
      : FOnNamed(std::move(onNamed)), FDurable(durable) {}
  ~TCopyBatch() {
    for (std::size_t i = FNext; i < FStaged.size(); ++i) DropStaged(FStaged[i]);
  }
  TCopyBatch(const TCopyBatch&) = delete;
  TCopyBatch& operator=(const TCopyBatch&) = delete;

  bool Durable() const { return FDurable; }

  // Reports a copy of source that took its name already (not durable).
  void Named(const std::string& source, std::uint64_t size) {
    FTotal += size;
    if (FOnNamed) FOnNamed(source, FTotal);
  }

  // Takes a closed copy of source (see StageClosed); on failure its temporary is removed.
  void Add(TStagedCopy staged, const std::string& source) {
    if (!FDurable) {
      NameStaged(staged);
      return Named(source, staged.Size);
    }
    if (!FSyncFolder) FSyncFolder = staged.Folder;
    FBytes += staged.Size;
    FStaged.push_back(std::move(staged));
    FSources.push_back(source);
    if (FStaged.size() >= kMaxFiles || FBytes >= kMaxBytes || FStaged.size() >= MostCopiesWaiting()) Flush();
  }

  void Flush() {
    if (FStaged.empty()) return;
    if (::syncfs(FSyncFolder->Fd()) != 0) throw EError("Cannot write " + FStaged.front().Target + ": " + Reason());
    while (FNext < FStaged.size()) {
      NameStaged(FStaged[FNext]);
      FTotal += FStaged[FNext].Size;
      const std::string& source = FSources[FNext++];
      if (FOnNamed) FOnNamed(source, FTotal);
    }
    FStaged.clear();
    FSources.clear();
    FNext = 0;
    FBytes = 0;
    FSyncFolder.reset();
  }

private:
  // Few enough unnamed copies that a kill loses little work and memory stays
  // flat; many enough that one sync serves many small files.
  static constexpr std::size_t kMaxFiles = 4096;
  static constexpr std::uint64_t kMaxBytes = 256u << 20;

  std::function<void(const std::string&, std::uint64_t)> FOnNamed;
  bool FDurable;
  std::vector<TStagedCopy> FStaged;
  std::vector<std::string> FSources;
  std::size_t FNext = 0;
  std::uint64_t FBytes = 0;
  std::uint64_t FTotal = 0;
  TFolderRef FSyncFolder;
};


}  // namespace tarvon::staged
