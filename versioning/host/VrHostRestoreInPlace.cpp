#include "VrHostRestoreInPlace.h"

#include "base/RunMarks.h"
#include "base/RunSteps.h"

#include "VrHostRestoreRecord.h"
#include "VrHostRestoreStaging.h"
#include "VrHostRunLeftovers.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "base/ItemOwner.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

const char* const kPrevious = ".previous";
const char* const kAdded = ".added";
const char* const kMade = kMadeRecordName;
const char* const kReplaced = ".vr-replaced";
const char* const kKept = ".vr-kept";

// Moves fromName of from to the free name toName of to, both folders held:
// a link another program puts in place of a folder on the way can never
// redirect the move. A folder moves into another folder only with write
// access to itself (for its ".."): an own folder without it gets it for the
// move and its mode back afterwards. Throws EError naming the entry, also
// when toName is taken.
void MoveEntry(const TFolderRef& from, const std::string& fromName, const TFolderRef& to, const std::string& toName) {
  struct stat st {};
  int granted = -1;
  if (::geteuid() != 0 && ::fstatat(from->Fd(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR)) {
    granted = ::openat(from->Fd(), fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (granted >= 0 && ::fchmod(granted, (st.st_mode & 07777) | S_IWUSR) != 0) {
      ::close(granted);
      granted = -1;
    }
  }
  const bool moved = MoveToFreeNameAt(from->Fd(), fromName, to->Fd(), toName);
  const int error = errno;
  if (granted >= 0) {
    ::fchmod(granted, st.st_mode & 07777);
    ::close(granted);
  }
  if (!moved) throw EError("Cannot move " + from->PathOf(fromName) + " to " + to->PathOf(toName) + ": " + Reason(error));
}

// True when the entries a and b hold the same: files of the same bytes, or
// links of the same text.
bool SameContent(const TEntryAt& a, const TEntryAt& b, const TItemIdentity& ai, const TItemIdentity& bi) {
  if (ai.Type != bi.Type || ai.Size != bi.Size) return false;
  if (ai.Type == TItemIdentity::TType::Link) {
    std::string at, bt;
    return ReadLinkAt(a.Folder->Fd(), a.Name, at) && ReadLinkAt(b.Folder->Fd(), b.Name, bt) && at == bt;
  }
  if (ai.Type != TItemIdentity::TType::File) return false;
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fa = ::openat(a.Folder->Fd(), a.Name.c_str(), flags);
  const int fb = fa < 0 ? -1 : ::openat(b.Folder->Fd(), b.Name.c_str(), flags);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size());
    const ssize_t nb = na <= 0 ? na : ::read(fb, bb.data(), static_cast<std::size_t>(na));
    if (na != nb || na < 0) same = false;
    else if (na == 0) break;
    else same = std::equal(ba.begin(), ba.begin() + na, bb.begin());
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// A folder of the person's tree that an entry goes back into: held by its
// handle once it stands, or (where the run's own folder stood and nothing
// stands now) made when the first entry needs it, below its parent's handle.
// A link or a file at its name is never entered.
class THome {
public:
  explicit THome(TFolderRef held) : FHeld(std::move(held)) {}
  THome(std::shared_ptr<THome> parent, std::string name) : FParent(std::move(parent)), FName(std::move(name)) {}
  // Null while it is still to be made.
  const TFolderRef& Held() const { return FHeld; }
  // Throws EError naming a link, a file, or why it cannot be made.
  const TFolderRef& Make() {
    if (FHeld) return FHeld;
    const TFolderRef& parent = FParent->Make();
    bool created = false;
    FHeld = parent->MakeChild(FName, 0755, &created);
    // As a folder made by its path would be: the person's in their folder.
    if (const auto owner = NewItemOwnerIn(parent->Fd()); created && owner) KeepOwner(FHeld->Fd(), *owner);
    return FHeld;
  }

private:
  TFolderRef FHeld;
  std::shared_ptr<THome> FParent;
  std::string FName;
};

// What stood at a name of the folder when a dead run's entries are put back
// (the run's restored entry, and whatever was written into it since) is
// moved aside first, never removed by its name. Then, entry by entry, what
// the run made and nobody has changed since goes (it is the run's own);
// what was written since goes back into the folder, and where the entry put
// back holds one of the same name, the one written since takes its place and
// the entry put back is kept (kKept) and named, unless the two hold the same.
// Each folder of both trees is entered by its handle: where a link (or
// anything but a folder) stands in the person's tree where an entry needs a
// folder, that entry stays in the staging folder and is named.
class TTakeBack {
public:
  TTakeBack(TFolderRef staging, TMadeRecord made) : FStaging(std::move(staging)), FMade(std::move(made)) {}

  // name of aside goes back to name of home.
  void Run(const TFolderRef& aside, const std::string& name, const std::shared_ptr<THome>& home,
           const std::string& relative) {
    const TItemIdentity from = ItemIdentityAt(aside->Fd(), name);
    const TFolderRef& into = home->Held();
    const TItemIdentity at = into ? ItemIdentityAt(into->Fd(), name) : TItemIdentity{};
    if (!from.Exists()) return;
    // Between the look and the acts on what it saw.
    RunStep("restore: taking back");
    const bool made = FMade.Holds(from);
    if (from.Type == TItemIdentity::TType::Folder && (at.Type == TItemIdentity::TType::Folder || (!at.Exists() && made))) {
      std::shared_ptr<THome> below;
      try {
        below = at.Exists() ? std::make_shared<THome>(into->Child(name)) : std::make_shared<THome>(home, name);
      } catch (const EError& error) {
        Leave(relative, error);
        return;
      }
      const TFolderRef folder = aside->Child(name);
      for (const TFolderEntry& entry : ReadFolderEntriesAt(folder->Fd(), folder->Path()))
        Run(folder, entry.Name, below, relative + "/" + entry.Name);
      RemoveEntryIfStillAt(aside->Fd(), name, ItemIdentityAt(aside->Fd(), name), aside->PathOf(name));  // once empty
      return;
    }
    if (at.Exists() && at.Device == from.Device && at.Inode == from.Inode) {
      // Another name of the very entry put back.
      RemoveEntryIfStillAt(aside->Fd(), name, from, aside->PathOf(name));
      return;
    }
    if (from.Type != TItemIdentity::TType::Folder && (made || SameContent({aside, name}, {into, name}, from, at))) {
      RemoveEntryIfStillAt(aside->Fd(), name, from, aside->PathOf(name));
      return;
    }
    TFolderRef target;
    try {
      target = home->Make();
    } catch (const EError& error) {
      Leave(relative, error);
      return;
    }
    if (at.Exists()) {
      MoveEntry(target, name, KeptFolder(relative), name);
      FKeptNames.push_back(relative.substr(1));
    }
    MoveEntry(aside, name, target, name);
  }

  const std::vector<std::string>& KeptNames() const { return FKeptNames; }
  // Entries left in the staging folder, as a folder they needed in the
  // person's tree could not be entered or made (a link stood there), and why
  // the first could not.
  const std::vector<std::string>& LeftNames() const { return FLeftNames; }
  const std::string& LeftReason() const { return FLeftReason; }

private:
  void Leave(const std::string& relative, const EError& error) {
    FLeftNames.push_back(relative.substr(1));
    if (!FLeftReason.empty()) return;
    FLeftReason = error.what();
    if (EndsWith(FLeftReason, ".")) FLeftReason.pop_back();
  }

  // The folder in kKept that holds what is kept of relative, made as needed.
  TFolderRef KeptFolder(const std::string& relative) {
    TFolderRef folder = FStaging->MakeChild(kKept, 0700);
    const std::vector<std::string> names = Split(relative.substr(1), '/');
    for (std::size_t i = 0; i + 1 < names.size(); ++i) folder = folder->MakeChild(names[i], 0700);
    return folder;
  }

  TFolderRef FStaging;
  TMadeRecord FMade;
  std::vector<std::string> FKeptNames;
  std::vector<std::string> FLeftNames;
  std::string FLeftReason;
};

// Puts back what one dead run's staging folder (held) moved out of folder
// (held). False when something stays in the staging folder (kept, or not
// put back).
bool RollBack(const TFolderRef& folder, const TFolderRef& staging, std::vector<std::string>& notes) {
  const std::set<std::string> own{kPrevious,         kAdded,           kReplaced,          kKept, kMade,
                                  kInPlaceSpentName, kVrRunMarkerName, kRemovalRecordName, kCarryingFolderName};
  const auto has = [&staging](const char* name) { return ItemIdentityAt(staging->Fd(), name).Exists(); };
  std::string stagedName;
  for (const TFolderEntry& entry : ReadFolderEntriesAt(staging->Fd(), staging->Path()))
    if (!own.count(entry.Name)) stagedName = entry.Name;
  const TFolderRef staged = stagedName.empty() ? nullptr : staging->Child(stagedName);
  TFolderRef aside;
  const auto moveAside = [&](const std::string& name) {
    if (!ItemIdentityAt(folder->Fd(), name).Exists()) return;
    if (!aside) aside = staging->MakeChild(kReplaced, 0700);
    MoveEntry(folder, name, aside, name);
  };
  // A name noted as added whose restored entry left the staged copy stands
  // for the run's entry; one whose old entry was moved out gets it back.
  if (has(kAdded)) {
    const TFolderRef added = staging->Child(kAdded);
    for (const TFolderEntry& entry : ReadFolderEntriesAt(added->Fd(), added->Path()))
      if (staged && !ItemIdentityAt(staged->Fd(), entry.Name).Exists()) moveAside(entry.Name);
  }
  TFolderRef previous = has(kPrevious) ? staging->Child(kPrevious) : nullptr;
  if (previous)
    for (const TFolderEntry& entry : ReadFolderEntriesAt(previous->Fd(), previous->Path())) {
      moveAside(entry.Name);
      MoveEntry(previous, entry.Name, folder, entry.Name);
    }
  TTakeBack takeBack(staging, TMadeRecord::Parse(LoadRecordFile(staging, kMade)));
  // Also what an earlier sweep, killed part way, moved aside.
  if (!aside && has(kReplaced)) aside = staging->Child(kReplaced);
  if (aside) {
    const auto home = std::make_shared<THome>(folder);
    for (const TFolderEntry& entry : ReadFolderEntriesAt(aside->Fd(), aside->Path()))
      takeBack.Run(aside, entry.Name, home, "/" + entry.Name);
  }
  // Done: the notes of what was moved are spent.
  if (has(kAdded)) VrRemoveTreeAt(staging, kAdded);
  if (previous) RemoveIfStillAt(staging->Fd(), kPrevious, previous->Identity().first, previous->Identity().second);
  if (aside) RemoveIfStillAt(staging->Fd(), kReplaced, aside->Identity().first, aside->Identity().second);
  if (staged) VrRemoveTreeAt(staging, stagedName);
  const std::string kept = staging->PathOf(kKept);
  if (!takeBack.KeptNames().empty())
    notes.push_back(" A restore of " + folder->Path() + " that was killed had replaced " +
                    std::to_string(takeBack.KeptNames().size()) +
                    (takeBack.KeptNames().size() == 1 ? " entry" : " entries") +
                    " that were written to again since; the newer ones are in place, and the ones they replaced are "
                    "kept in " + kept + ": " + NamedList(takeBack.KeptNames()) + ".");
  else if (has(kKept))
    notes.push_back(" A restore of " + folder->Path() + " that was killed left entries in " + kept +
                    "; they are kept: take what you need and delete the folder.");
  if (has(kReplaced))
    notes.push_back(" A restore of " + folder->Path() + " that was killed left entries that could not be put back; they " +
                    "are kept in " + staging->PathOf(kReplaced) +
                    (takeBack.LeftNames().empty()
                         ? std::string(".")
                         : ": " + NamedList(takeBack.LeftNames()) + " (" + takeBack.LeftReason() + ")."));
  return !has(kReplaced) && !has(kKept);
}

// Removes a staging folder whose run placed every entry; the sentence for a
// result when some of what it replaced may not be removed by this user.
std::string RemoveSpent(const TFolderRef& staging, const std::string& earlierOf = "") {
  try {
    VrRemoveRunFolder(staging);
    return "";
  } catch (const std::exception& error) {
    return (earlierOf.empty() ? std::string(" What it replaced could not all be removed (")
                              : " A restore of " + earlierOf + " that ended earlier could not remove all it had "
                                "replaced (") +
           error.what() + "); the rest is in " + staging->PathOf(kInPlaceSpentName) + ".";
  }
}

}  // namespace

bool NeedsInPlaceReplace(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, ExtractFileDir(destination).c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
         IsMountRoot(destination);
}

std::vector<std::string> SweepInPlaceLeftovers(const std::string& folder) {
  std::vector<std::string> notes;
  TFolderRef home;
  std::vector<TFolderEntry> entries;
  try {
    home = TFolderHandle::OpenChosen(folder);
    entries = ReadFolderEntriesAt(home->Fd(), home->Path());
  } catch (const std::exception&) {
    return notes;
  }
  // A folder a run made and was killed before it marked goes by its journal.
  RemoveDeadRunsJournaledFiles();
  for (const TFolderEntry& entry : entries) {
    const std::string staging = JoinPath(folder, entry.Name);
    if (VrOwnerOfName(entry.Name, kInPlaceStagingPrefix) == 0) continue;
    try {
      // The folder whose marker is read through the handle everything of
      // it then goes through, never a link or another folder put at its name.
      const TFolderRef held = VrHoldDeadRunsFolder(home, entry.Name, kInPlaceStagingPrefix);
      if (!held) continue;
      const auto has = [&held](const char* name) { return ItemIdentityAt(held->Fd(), name).Exists(); };
      // A run that had placed every entry: what it replaced only goes, and
      // of that only what its last look saw when it recorded one.
      if (has(kInPlaceSpentName) && !has(kPrevious)) {
        const std::string spent = JoinPath(staging, kInPlaceSpentName);
        if (ItemIdentityAt(held->Fd(), kKept).Exists()) {
          notes.push_back(" A restore of " + folder + " that ended earlier left what it replaced in " + spent +
                          "; it is kept: take what you need from it and delete it.");
          continue;
        }
        const std::string record = LoadRecordFile(held, kRemovalRecordName);
        if (record.empty() && ItemIdentityAt(held->Fd(), kInPlaceSpentName).Exists()) {
          // No record of what its last look saw (it could not be written, a
          // full disk): nothing of it goes unread.
          notes.push_back(" A restore of " + folder + " that ended earlier left what it replaced in " + spent +
                          "; it is kept: take what you need from it and delete it.");
          continue;
        }
        if (!record.empty()) {
          const TItemIdentity home = LocalItemIdentity(folder);
          TCarryOver carry = TCarryOver::FromState(record, spent, folder, {home.Device, home.Inode}, held);
          const TCarryOver::TLeft left = SweepReplacedFolder(held, kInPlaceSpentName, folder, carry, true, true,
                                                             " A restore of " + folder + " that ended earlier", notes);
          if (!left.Empty()) {
            notes.push_back(" A restore of " + folder + " that ended earlier left what it replaced in " + spent + ";" +
                            LeftNote(left, spent, staging));
            continue;
          }
        }
        if (const std::string kept = RemoveSpent(held, folder); !kept.empty()) notes.push_back(kept);
        continue;
      }
      if (RollBack(home, held, notes)) VrRemoveRunFolder(held);
    } catch (const std::exception&) {
      // Left for the next run; nothing in it is removed before it is back.
    }
  }
  return notes;
}

TInPlaceReplace::TInPlaceReplace(std::string destination, std::pair<dev_t, ino_t> seen)
    : FDestination(std::move(destination)) {
  // Held from here on: the entries are moved relative to the folder itself,
  // and to its staging folder, never through a link put on the way.
  FHome = TFolderHandle::OpenSame(FDestination, seen);
  struct stat st {};
  if (::fstat(FHome->Fd(), &st) != 0) throw EError("Cannot read " + FDestination + ": " + Reason());
  if (::geteuid() != 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
      ::fchmod(FHome->Fd(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    FGranted = true;
    FGrantedMode = st.st_mode & 07777;
  }
  FNotes = SweepInPlaceLeftovers(FDestination);
  for (std::string& note : SweepRestoreLeftovers(FDestination)) FNotes.push_back(std::move(note));
  try {
    FStaging = VrMakeRunFolder(FDestination, kInPlaceStagingPrefix);
    FStagingHeld = VrHoldRunFolder(FHome, ExtractFileName(FStaging));
  } catch (...) {
    if (FGranted) ::fchmod(FHome->Fd(), FGrantedMode);
    throw;
  }
  FStaged = JoinPath(FStaging, ExtractFileName(FDestination));
}

TInPlaceReplace::~TInPlaceReplace() {
  if (!FKeep && FStagingHeld) {
    try {
      VrRemoveRunFolder(FStagingHeld);
    } catch (const std::exception&) {
      // Left for the sweep of a later run.
    }
  }
  if (FGranted && !FFinished) ::fchmod(FHome->Fd(), FGrantedMode);
}

std::string TInPlaceReplace::StagingName() const { return ExtractFileName(FStaging); }

std::string TInPlaceReplace::PreviousFolder() const { return JoinPath(FStaging, kPrevious); }

std::pair<dev_t, ino_t> TInPlaceReplace::PreviousIdentity() const {
  return FPrevious ? FPrevious->Identity() : std::pair<dev_t, ino_t>{};
}

void TInPlaceReplace::Place() {
  const std::string stagingName = StagingName();
  try {
    const int staging = FStagingHeld->Fd();
    if (::mkdirat(staging, kPrevious, 0700) != 0 || ::mkdirat(staging, kAdded, 0700) != 0)
      throw EError("Cannot create a temporary folder in " + FStaging + ": " + Reason());
    FPrevious = FStagingHeld->Child(kPrevious);
    const TFolderRef added = FStagingHeld->Child(kAdded);
    FStagedHeld = FStagingHeld->Child(ExtractFileName(FStaged));
    // What the run made, so that a later run that finds this one killed part
    // way takes away only that, and nothing written since.
    TMadeRecord made;
    made.AddTreeAt(FStagingHeld, ExtractFileName(FStaged));
    SaveRecordFile(FStagingHeld, kMade, made.Text());
    // In byte order, so that a name is looked up by binary search.
    std::vector<std::string> restored;
    for (const TFolderEntry& entry : ReadFolderEntriesAt(FStagedHeld->Fd(), FStaged)) restored.push_back(entry.Name);
    // Old entries the version does not have leave first, then each restored
    // entry takes its place.
    for (const TFolderEntry& entry : ReadFolderEntriesAt(FHome->Fd(), FDestination)) {
      const std::string& name = entry.Name;
      // Work folders of other runs (a restore staging beside an entry of
      // this folder) are theirs, live or dead: never moved away.
      if (name == stagingName || std::binary_search(restored.begin(), restored.end(), name) ||
          IsRestoreWorkFolder(JoinPath(FDestination, name)) || IsKeptRestoreWorkFolder(JoinPath(FDestination, name)))
        continue;
      MoveEntry(FHome, name, FPrevious, name);
      FSteps.push_back({name, true, false});
      RunStep("restore: old entry set aside");
    }
    for (const std::string& name : restored) {
      TStep step{name, ItemIdentityAt(FHome->Fd(), name).Exists(), false};
      if (step.HadOld) {
        MoveEntry(FHome, name, FPrevious, name);
      } else {
        const int marker = ::openat(added->Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (marker < 0) throw EError("Cannot note " + JoinPath(FDestination, name) + " in " + added->Path() + ": " + Reason());
        ::close(marker);
      }
      FSteps.push_back(step);
      RunStep("restore: entry made way");
      MoveEntry(FStagedHeld, name, FHome, name);
      FSteps.back().Placed = true;
      RunStep("restore: entry placed");
    }
    // What it replaced is in ".previous" now: settled by Finish, or by a
    // later sweep as after a kill, never removed with the staging folder.
    FKeep = true;
  } catch (const EError& error) {
    Undo();
    throw EError("Destination directory could not be replaced: " + FDestination + " (" + error.what() + ")");
  }
}

void TInPlaceReplace::Undo() {
  std::vector<std::string> stuck;
  for (auto step = FSteps.rbegin(); step != FSteps.rend(); ++step) {
    try {
      if (step->Placed) MoveEntry(FHome, step->Name, FStagedHeld, step->Name);
      if (step->HadOld) MoveEntry(FPrevious, step->Name, FHome, step->Name);
    } catch (const EError&) {
      stuck.push_back(step->Name);
    }
  }
  FSteps.clear();
  if (stuck.empty()) return;
  FKeep = true;
  throw EError("Destination directory could not be put back as it was: " + FDestination + "; the entries " +
               Join(stuck, ", ") + " are kept in " + JoinPath(FStaging, kPrevious));
}

std::string TInPlaceReplace::Finish(TCarryOver& carry) {
  FFinished = true;
  FKeep = true;
  // What the last look saw is recorded before the old entries are marked
  // spent: a sweep that finds them spent removes only that.
  const std::string spent = JoinPath(FStaging, kInPlaceSpentName);
  std::string unrecorded;
  try {
    SaveRecordFile(FStagingHeld, kRemovalRecordName, carry.State());
  } catch (const std::exception& error) {
    unrecorded = error.what();
  }
  // From here a run killed part way is finished by its sweep, not undone.
  if (!MoveToFreeNameAt(FStagingHeld->Fd(), kPrevious, FStagingHeld->Fd(), kInPlaceSpentName))
    throw EError("Cannot complete the restore of " + FDestination + ": " +
                 (errno == EEXIST ? spent + " is taken" : "cannot move " + PreviousFolder() + " to " + spent + ": " + Reason()));
  carry.OldFolderMoved(spent);
  TCarryOver::TLeft left;
  if (unrecorded.empty()) {
    left = RemoveReplacedFolder(FStagingHeld, FDestination, carry, true, true);
  } else {
    // Nothing goes unrecorded: a sweep could not tell what came since.
    left.Stuck.push_back(".");
    left.Error = unrecorded;
    left.Unrecorded = true;
    carry.NothingWent();
    try {
      MarkWorkFolderKept(FStagingHeld);
    } catch (const std::exception&) {
      // Then a later sweep, finding no record of what it saw, keeps it too.
    }
  }
  if (left.Empty()) return RemoveSpent(FStagingHeld);
  return LeftNote(left, spent, FStaging);
}

}  // namespace tarvon::vr::restore
