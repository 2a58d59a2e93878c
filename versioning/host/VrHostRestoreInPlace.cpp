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
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

// A folder moves into another folder only with write access to itself (for
// its ".."): an own folder without it gets it for the move and its mode back
// afterwards. Throws EError naming the entry, also when to is taken.
void MoveEntry(const std::string& from, const std::string& to) {
  struct stat st {};
  const bool grant = ::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::geteuid() != 0 &&
                     st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
                     ::chmod(from.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
  try {
    if (!MoveToFreeName(from, to)) throw EError("Cannot move " + from + " to " + to + ": " + Reason(EEXIST));
  } catch (...) {
    if (grant) ::chmod(from.c_str(), st.st_mode & 07777);
    throw;
  }
  if (grant) ::chmod(to.c_str(), st.st_mode & 07777);
}

// True when the entries at a and b hold the same: files of the same bytes,
// or links of the same text.
bool SameContent(const std::string& a, const std::string& b, const TItemIdentity& ai, const TItemIdentity& bi) {
  if (ai.Type != bi.Type || ai.Size != bi.Size) return false;
  if (ai.Type == TItemIdentity::TType::Link) {
    std::string at, bt;
    return ReadLinkText(a, at) && ReadLinkText(b, bt) && at == bt;
  }
  if (ai.Type != TItemIdentity::TType::File) return false;
  const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int fb = fa < 0 ? -1 : ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// What stood at a name of the folder when a dead run's entries are put back
// (the run's restored entry, and whatever was written into it since) is
// moved aside first, never removed by its name. Then, entry by entry, what
// the run made and nobody has changed since goes (it is the run's own);
// what was written since goes back into the folder, and where the entry put
// back holds one of the same name, the one written since takes its place and
// the entry put back is kept (kKept) and named, unless the two hold the same.
class TTakeBack {
public:
  TTakeBack(const std::string& staging, TMadeRecord made) : FKept(JoinPath(staging, kKept)), FMade(std::move(made)) {}

  void Run(const std::string& aside, const std::string& home, const std::string& relative) {
    const TItemIdentity from = LocalItemIdentity(aside), at = LocalItemIdentity(home);
    if (!from.Exists()) return;
    const bool made = FMade.Holds(from);
    if (from.Type == TItemIdentity::TType::Folder && (at.Type == TItemIdentity::TType::Folder || (!at.Exists() && made))) {
      for (const TFolderEntry& entry : ReadFolderEntries(aside))
        Run(JoinPath(aside, entry.Name), JoinPath(home, entry.Name), relative + "/" + entry.Name);
      RemoveEntryIfStill(aside, LocalItemIdentity(aside));  // once empty
      return;
    }
    if (at.Exists() && at.Device == from.Device && at.Inode == from.Inode) {
      RemoveEntryIfStill(aside, from);  // another name of the very entry put back
      return;
    }
    if (from.Type != TItemIdentity::TType::Folder && (made || SameContent(aside, home, from, at))) {
      RemoveEntryIfStill(aside, from);
      return;
    }
    if (at.Exists()) {
      const std::string kept = FKept + relative;
      if (!ForceDirectories(ExtractFileDir(kept), 0700)) throw EError("Cannot create folder " + ExtractFileDir(kept) + ": " + Reason());
      MoveEntry(home, kept);
      FKeptNames.push_back(relative.substr(1));
    } else if (!ForceDirectories(ExtractFileDir(home))) {
      throw EError("Cannot create folder " + ExtractFileDir(home) + ": " + Reason());
    }
    MoveEntry(aside, home);
  }

  const std::vector<std::string>& KeptNames() const { return FKeptNames; }

private:
  std::string FKept;
  TMadeRecord FMade;
  std::vector<std::string> FKeptNames;
};

// Puts back what one dead run's staging folder moved out of folder. False
// when something stays in the staging folder (kept, or not put back).
bool RollBack(const std::string& folder, const std::string& staging, std::vector<std::string>& notes) {
  const std::string previous = JoinPath(staging, kPrevious);
  const std::string added = JoinPath(staging, kAdded);
  const std::string aside = JoinPath(staging, kReplaced);
  const std::set<std::string> own{kPrevious,         kAdded,           kReplaced,          kKept, kMade,
                                  kInPlaceSpentName, kVrRunMarkerName, kRemovalRecordName, kCarryingFolderName};
  std::string staged;
  for (const TFolderEntry& entry : ReadFolderEntries(staging))
    if (!own.count(entry.Name)) staged = JoinPath(staging, entry.Name);
  const auto moveAside = [&](const std::string& name) {
    if (!PathExists(JoinPath(folder, name))) return;
    if (!PathExists(aside) && ::mkdir(aside.c_str(), 0700) != 0)
      throw EError("Cannot create a temporary folder in " + staging + ": " + Reason());
    MoveEntry(JoinPath(folder, name), JoinPath(aside, name));
  };
  // A name noted as added whose restored entry left the staged copy stands
  // for the run's entry; one whose old entry was moved out gets it back.
  if (PathExists(added))
    for (const TFolderEntry& entry : ReadFolderEntries(added))
      if (!staged.empty() && !PathExists(JoinPath(staged, entry.Name))) moveAside(entry.Name);
  if (PathExists(previous))
    for (const TFolderEntry& entry : ReadFolderEntries(previous)) {
      moveAside(entry.Name);
      MoveEntry(JoinPath(previous, entry.Name), JoinPath(folder, entry.Name));
    }
  TTakeBack takeBack(staging, TMadeRecord::Parse(LoadRecordFile(staging, kMade)));
  // Also what an earlier sweep, killed part way, moved aside.
  if (PathExists(aside))
    for (const TFolderEntry& entry : ReadFolderEntries(aside))
      takeBack.Run(JoinPath(aside, entry.Name), JoinPath(folder, entry.Name), "/" + entry.Name);
  // Done: the notes of what was moved are spent.
  if (PathExists(added)) VrRemoveTree(added);
  if (PathExists(previous)) ::rmdir(previous.c_str());
  if (PathExists(aside)) ::rmdir(aside.c_str());
  if (!staged.empty()) VrRemoveTree(staged);
  if (!takeBack.KeptNames().empty())
    notes.push_back(" A restore of " + folder + " that was killed had replaced " +
                    std::to_string(takeBack.KeptNames().size()) +
                    (takeBack.KeptNames().size() == 1 ? " entry" : " entries") +
                    " that were written to again since; the newer ones are in place, and the ones they replaced are "
                    "kept in " + JoinPath(staging, kKept) + ": " + NamedList(takeBack.KeptNames()) + ".");
  else if (PathExists(JoinPath(staging, kKept)))
    notes.push_back(" A restore of " + folder + " that was killed left entries in " + JoinPath(staging, kKept) +
                    "; they are kept: take what you need and delete the folder.");
  if (PathExists(aside))
    notes.push_back(" A restore of " + folder + " that was killed left entries that could not be put back; they are "
                    "kept in " + aside + ".");
  return !PathExists(aside) && !PathExists(JoinPath(staging, kKept));
}

// Removes a staging folder whose run placed every entry; the sentence for a
// result when some of what it replaced may not be removed by this user.
std::string RemoveSpent(const std::string& staging, const std::string& earlierOf = "") {
  try {
    VrRemoveRunFolder(staging);
    return "";
  } catch (const std::exception& error) {
    return (earlierOf.empty() ? std::string(" What it replaced could not all be removed (")
                              : " A restore of " + earlierOf + " that ended earlier could not remove all it had "
                                "replaced (") +
           error.what() + "); the rest is in " + JoinPath(staging, kInPlaceSpentName) + ".";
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
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntries(folder);
  } catch (const std::exception&) {
    return notes;
  }
  // A folder a run made and was killed before it marked goes by its journal.
  RemoveDeadRunsJournaledFiles();
  for (const TFolderEntry& entry : entries) {
    const std::string staging = JoinPath(folder, entry.Name);
    if (VrOwnerOfName(entry.Name, kInPlaceStagingPrefix) == 0) continue;
    if (!VrIsDeadRunsFolder(staging, kInPlaceStagingPrefix)) continue;
    try {
      // A run that had placed every entry: what it replaced only goes, and
      // of that only what its last look saw when it recorded one.
      if (PathExists(JoinPath(staging, kInPlaceSpentName)) && !PathExists(JoinPath(staging, kPrevious))) {
        const std::string spent = JoinPath(staging, kInPlaceSpentName);
        if (FileExists(JoinPath(staging, kKept))) {
          notes.push_back(" A restore of " + folder + " that ended earlier left what it replaced in " + spent +
                          "; it is kept: take what you need from it and delete it.");
          continue;
        }
        if (const std::string record = LoadRecordFile(staging, kRemovalRecordName); !record.empty()) {
          const TItemIdentity home = LocalItemIdentity(folder);
          TCarryOver carry = TCarryOver::FromState(record, spent, folder, {home.Device, home.Inode});
          const TCarryOver::TLeft left = RemoveReplacedFolder(staging, folder, carry, true, true);
          if (!left.Empty()) {
            notes.push_back(" A restore of " + folder + " that ended earlier left what it replaced in " + spent + ";" +
                            LeftNote(left, spent, staging));
            continue;
          }
        }
        if (const std::string kept = RemoveSpent(staging, folder); !kept.empty()) notes.push_back(kept);
        continue;
      }
      if (RollBack(folder, staging, notes)) VrRemoveRunFolder(staging);
    } catch (const std::exception&) {
      // Left for the next run; nothing in it is removed before it is back.
    }
  }
  return notes;
}

TInPlaceReplace::TInPlaceReplace(std::string destination) : FDestination(std::move(destination)) {
  struct stat st {};
  if (::lstat(FDestination.c_str(), &st) != 0) throw EError("Cannot read " + FDestination + ": " + Reason());
  if (::geteuid() != 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
      ::chmod(FDestination.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    FGranted = true;
    FGrantedMode = st.st_mode & 07777;
  }
  FNotes = SweepInPlaceLeftovers(FDestination);
  for (std::string& note : SweepRestoreLeftovers(FDestination)) FNotes.push_back(std::move(note));
  try {
    FStaging = VrMakeRunFolder(FDestination, kInPlaceStagingPrefix);
  } catch (...) {
    if (FGranted) ::chmod(FDestination.c_str(), FGrantedMode);
    throw;
  }
  FStaged = JoinPath(FStaging, ExtractFileName(FDestination));
}

TInPlaceReplace::~TInPlaceReplace() {
  if (!FKeep) {
    try {
      VrRemoveRunFolder(FStaging);
    } catch (const std::exception&) {
      // Left for the sweep of a later run.
    }
  }
  if (FGranted && !FFinished) ::chmod(FDestination.c_str(), FGrantedMode);
}

std::string TInPlaceReplace::StagingName() const { return ExtractFileName(FStaging); }

std::string TInPlaceReplace::PreviousFolder() const { return JoinPath(FStaging, kPrevious); }

void TInPlaceReplace::Place() {
  const std::string previous = JoinPath(FStaging, kPrevious);
  const std::string added = JoinPath(FStaging, kAdded);
  const std::string stagingName = StagingName();
  try {
    if (::mkdir(previous.c_str(), 0700) != 0 || ::mkdir(added.c_str(), 0700) != 0)
      throw EError("Cannot create a temporary folder in " + FStaging + ": " + Reason());
    // What the run made, so that a later run that finds this one killed part
    // way takes away only that, and nothing written since.
    TMadeRecord made;
    made.AddTree(FStaged);
    SaveRecordFile(FStaging, kMade, made.Text());
    // In byte order, so that a name is looked up by binary search.
    std::vector<std::string> restored;
    for (const TFolderEntry& entry : ReadFolderEntries(FStaged)) restored.push_back(entry.Name);
    // Old entries the version does not have leave first, then each restored
    // entry takes its place.
    for (const TFolderEntry& entry : ReadFolderEntries(FDestination)) {
      const std::string& name = entry.Name;
      // Work folders of other runs (a restore staging beside an entry of
      // this folder) are theirs, live or dead: never moved away.
      if (name == stagingName || std::binary_search(restored.begin(), restored.end(), name) ||
          IsRestoreWorkFolder(JoinPath(FDestination, name)))
        continue;
      MoveEntry(JoinPath(FDestination, name), JoinPath(previous, name));
      FSteps.push_back({name, true, false});
      RunStep("restore: old entry set aside");
    }
    for (const std::string& name : restored) {
      const std::string target = JoinPath(FDestination, name);
      TStep step{name, PathExists(target), false};
      if (step.HadOld) {
        MoveEntry(target, JoinPath(previous, name));
      } else {
        const int marker = ::open(JoinPath(added, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (marker < 0) throw EError("Cannot note " + target + " in " + added + ": " + Reason());
        ::close(marker);
      }
      FSteps.push_back(step);
      RunStep("restore: entry made way");
      MoveEntry(JoinPath(FStaged, name), target);
      FSteps.back().Placed = true;
      RunStep("restore: entry placed");
    }
  } catch (const EError& error) {
    Undo();
    throw EError("Destination directory could not be replaced: " + FDestination + " (" + error.what() + ")");
  }
}

void TInPlaceReplace::Undo() {
  std::vector<std::string> stuck;
  for (auto step = FSteps.rbegin(); step != FSteps.rend(); ++step) {
    const std::string target = JoinPath(FDestination, step->Name);
    try {
      if (step->Placed) MoveEntry(target, JoinPath(FStaged, step->Name));
      if (step->HadOld) MoveEntry(JoinPath(FStaging, std::string(kPrevious) + "/" + step->Name), target);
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
    SaveRecordFile(FStaging, kRemovalRecordName, carry.State());
  } catch (const std::exception& error) {
    unrecorded = error.what();
  }
  // From here a run killed part way is finished by its sweep, not undone.
  if (!MoveToFreeName(JoinPath(FStaging, kPrevious), spent))
    throw EError("Cannot complete the restore of " + FDestination + ": " + spent + " is taken");
  carry.OldFolderMoved(spent);
  TCarryOver::TLeft left;
  if (unrecorded.empty()) {
    left = RemoveReplacedFolder(FStaging, FDestination, carry, true, true);
  } else {
    // Nothing goes unrecorded: a sweep could not tell what came since.
    left.Stuck.push_back(".");
    left.Error = unrecorded;
    try {
      MarkWorkFolderKept(FStaging);
    } catch (const std::exception&) {
      // Then a later sweep removes it as before records existed.
    }
  }
  if (left.Empty()) return RemoveSpent(FStaging);
  return LeftNote(left, spent, FStaging);
}

}  // namespace tarvon::vr::restore
