#include "VrHostRestoreStaging.h"

#include "base/RunMarks.h"
#include "base/RunSteps.h"

#include "VrHostRestoreInPlace.h"
#include "VrHostNameList.h"
#include "VrHostRestoreCarryOver.h"
#include "VrHostRestoreRecord.h"
#include "VrHostRunLeftovers.h"
#include "base/EntryMoves.h"
#include "base/ItemIdentity.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/HeldFolderFiles.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr::restore {

// Every file the manifest lists must be in the restored copy: one the source
// lacks is taken from the folder mirror when it has it; otherwise the target
// fails, naming what is missing, before anything at the destination changes.
void CompleteFromManifest(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                          const TVrVersionRestoreManifest& manifest, const TSource& source, const std::string& staged,
                          const std::function<TVrHostS3Curl&()>& s3, const TFolderRef& staging,
                          const std::unordered_set<std::string>& copied) {
  const std::string mirror = MirrorVersionFolder(manifest);
  std::vector<std::string> missing;
  for (const std::string& file : ListedFilesOfTarget(storageRoot, target, manifest, s3)) {
    if (copied.count(file)) continue;
    const std::string copy = file.empty() ? staged : JoinPath(staged, file);
    // Looked at through the held staging folder: a folder on the way that
    // is a link now holds nothing of the copy.
    TItemIdentity now;
    try {
      now = ItemIdentityAt(OpenFolderBelow(staging, ExtractFileDir(copy), false)->Fd(), ExtractFileName(copy));
    } catch (const std::exception&) {
    }
    if (now.Type == TItemIdentity::TType::File) continue;
    const std::string stored = file.empty() ? target.StoredPath : target.StoredPath + "/" + file;
    const std::string spare = mirror.empty() ? "" : JoinPath(mirror, stored);
    // Read through the mirror's folders held from its root down: the person
    // may own the mirror and put a link in it.
    std::optional<TSource> spareFile;
    if (source.IsFolder && !source.FromS3 && !spare.empty() && !IsInsideFolder(source.Named, spare) && !now.Exists())
      spareFile = MirrorFile(manifest, stored);
    if (spareFile) {
      NamingOpenedAs(spareFile->Path, spareFile->Named, [&] {
        SafeCopyFileAt(spareFile->Path, {OpenFolderBelow(staging, ExtractFileDir(copy), true), ExtractFileName(copy)},
                       false);
      });
      continue;
    }
    missing.push_back(stored);
  }
  if (missing.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < missing.size() && i < 20; ++i) list += (i ? ", " : "") + missing[i];
  if (missing.size() > 20) list += " and " + std::to_string(missing.size() - 20) + " more";
  throw EError("The stored version is incomplete; " + std::to_string(missing.size()) +
               " file(s) of its manifest are missing: " + list);
}

bool IsRestoreWorkFolder(const std::string& path) {
  return VrIsRunFolder(path, kRestoreStagingPrefix) || VrIsRunFolder(path, kInPlaceStagingPrefix);
}

bool IsDeadRestoreWorkFolder(const std::string& path) {
  return VrIsDeadRunsFolder(path, kRestoreStagingPrefix) || VrIsDeadRunsFolder(path, kInPlaceStagingPrefix);
}

bool IsKeptRestoreWorkFolder(const std::string& path) {
  const std::string name = ExtractFileName(path);
  if (VrOwnerOfName(name, kRestoreStagingPrefix) == 0 && VrOwnerOfName(name, kInPlaceStagingPrefix) == 0) return false;
  // Another user's marker cannot be read (root keeps its work folder 0711
  // in a person's folder): that it stands, with the kept mark, is enough.
  // A run marks its folder kept as the last thing it does there, so a kept
  // folder is nobody's work any more, whether its process has ended yet or
  // its number has gone to another process since.
  struct stat folder {}, marker {}, kept {};
  return ::lstat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
         ::lstat(JoinPath(path, kVrRunMarkerName).c_str(), &marker) == 0 && S_ISREG(marker.st_mode) &&
         ::lstat(JoinPath(path, kKeptMarkName).c_str(), &kept) == 0;
}

bool HoldsEntriesMovedAway(const std::string& path) {
  const auto holds = [&](const char* name) {
    try {
      return !ReadFolderEntries(JoinPath(path, name)).empty();
    } catch (const std::exception&) {
      return false;  // not there
    }
  };
  // Once ".previous" became ".vr-spent" every entry was in place.
  return (holds(".previous") || (holds(".added") && !PathExists(JoinPath(path, kInPlaceSpentName)))) &&
         (VrIsDeadRunsFolder(path, kRestoreStagingPrefix) || VrIsDeadRunsFolder(path, kInPlaceStagingPrefix));
}

namespace {

const char* const kSwapRecordName = ".vr-swap";
const char* const kKeptName = kKeptMarkName;

std::string KeptNote(const std::string& old, const std::string& why) {
  return " A restore that was killed left the folder it had replaced at " + old + " (" + why +
         "); it is kept: take what you need from it and delete it.";
}

// "vr-swap", the restored copy's device and inode, its name, then the carry.
std::string SwapRecordText(const TItemIdentity& identity, const std::string& name, const TCarryOver& carry) {
  return "vr-swap\n" + std::to_string(identity.Device) + " " + std::to_string(identity.Inode) + "\n" +
         VrNameListLine(name) + "\n" + carry.State();
}

}  // namespace

TCarryOver::TLeft RemoveReplacedFolder(const TFolderRef& staging, const std::string& restored, TCarryOver& carry,
                                       bool carryNewer, bool recorded) {
  TCarryOver::TLeft left;
  try {
    if (!recorded) {
      // One a kill cut short before it was whole says nothing.
      if (const TItemIdentity torn = ItemIdentityAt(staging->Fd(), kRemovalRecordName); torn.Exists())
        RemoveEntryIfStillAt(staging->Fd(), kRemovalRecordName, torn, staging->PathOf(kRemovalRecordName));
      SaveRecordFile(staging, kRemovalRecordName,
                     SwapRecordText(LocalItemIdentity(restored), ExtractFileName(restored), carry));
    }
  } catch (const std::exception& error) {
    // Without the record, a kill while it removes would leave what is
    // written there meanwhile to a sweep that cannot tell it from the rest.
    left.Stuck.push_back(".");
    left.Error = error.what();
    left.Unrecorded = true;
    // Nothing of it went: nothing is said to have gone.
    carry.NothingWent();
    try {
      MarkWorkFolderKept(staging);
    } catch (const std::exception&) {
      // Still the run's, marked: a sweep finds its swap record, and carries again first.
    }
    return left;
  }
  try {
    DropSwapRecord(staging);
  } catch (const std::exception&) {
    // The removal record is the one a sweep reads first.
  }
  RunStep("restore: removal recorded");
  left = carry.RemoveOld(carryNewer);
  try {
    if (!left.Newer.empty() || !left.Kept.empty()) MarkWorkFolderKept(staging);
  } catch (const std::exception&) {
    // Its removal record still keeps what was written since from a sweep.
  }
  return left;
}

std::string LeftNote(const TCarryOver::TLeft& left, const std::string& old, const std::string& staging) {
  std::string note;
  // A file (or other entry) that was written to after the restore took its
  // place, as a program that holds it open goes on writing into it.
  if (left.Item && left.Newer == std::vector<std::string>{"."})
    return " What it replaced was written to after the restore had taken its place; it is kept in " + old + ".";
  // Nothing of it was looked at after the swap (the restored folder was
  // moved or replaced meanwhile): all of it stays.
  if (left.Newer == std::vector<std::string>{"."}) return " What it replaced is kept whole in " + old + ".";
  if (!left.Newer.empty())
    note += " " + std::to_string(left.Newer.size()) + (left.Newer.size() == 1 ? " entry was" : " entries were") +
            " written into the folder it replaced after the restore had taken its place; " +
            (left.Newer.size() == 1 ? "it is" : "they are") + " kept in " + old + ": " + NamedList(left.Newer) + ".";
  if (!left.Kept.empty())
    note += " An earlier restore had kept " +
            (left.Kept.size() == 1 ? std::string("a folder") : std::to_string(left.Kept.size()) + " folders") +
            " for you in the folder it replaced; " + (left.Kept.size() == 1 ? "it stays" : "they stay") + " in " + old +
            ": " + NamedList(left.Kept) + ".";
  if (left.Unrecorded)
    note += " What it replaced is kept whole in " + old + " (" + left.Error + ").";
  else if (!left.Stuck.empty())
    note += " What it replaced could not all be removed (" + left.Error + "); the rest is in " + staging + ".";
  return note;
}

std::string KeptFoldersNote(const std::vector<std::string>& kept, const std::string& restored) {
  if (kept.empty()) return "";
  return " What an earlier restore had kept for you stays where it was in " + restored + ": " + NamedList(kept) + ".";
}

std::string KeptCarriedNote(const std::vector<std::string>& kept, const std::string& restored, const std::string& who) {
  if (kept.empty()) return "";
  const bool one = kept.size() == 1;
  return " " + who + " had carried " + std::to_string(kept.size()) + (one ? " entry" : " entries") + " into " +
         restored + " that the folder it replaced no longer holds; " + (one ? "it stays" : "they stay") + " there, as " +
         (one ? "it" : "they") + " may have been changed or made anew since: " + NamedList(kept) + ".";
}

void MarkWorkFolderKept(const TFolderRef& staging) {
  try {
    WriteNewFileAt(staging, kKeptMarkName, "", 0600);
  } catch (const EError&) {
    // No room for one more entry (a full disk): the person is told what it
    // holds is kept, so a later sweep must keep it too. The swap record,
    // where one stands, becomes the mark: a rename takes no room.
    if (!MoveToFreeNameAt(staging->Fd(), kSwapRecordName, staging->Fd(), kKeptMarkName)) throw;
  }
  if (::geteuid() != 0) return;  // the person's own run: theirs already
  (void)::fchmod(staging->Fd(), 0711);
}

void DropSwapRecord(const TFolderRef& staging) {
  const TItemIdentity record = ItemIdentityAt(staging->Fd(), kSwapRecordName);
  if (record.Exists())
    RemoveEntryIfStillAt(staging->Fd(), kSwapRecordName, record, staging->PathOf(kSwapRecordName));
}

namespace {

// The sweep of one dead run's staging folder that holds a swap record, or
// (removalRecord) the record of what its removal of the old folder may
// remove. previous: the old entry is ".previous" (a file system without an
// exchange of names, killed after both of its moves), not under the copy's
// name. True when the folder may go.
bool SettleSwap(const std::string& folder, const TFolderRef& held, const std::string& record, bool removalRecord,
                std::vector<std::string>& notes, bool previous = false) {
  const std::string& leftover = held->Path();
  std::istringstream lines(record);
  std::string head, identity, nameLine;
  std::getline(lines, head);
  std::getline(lines, identity);
  std::getline(lines, nameLine);
  unsigned long long device = 0, inode = 0;
  if (head != "vr-swap" || !(std::istringstream(identity) >> device >> inode)) return false;
  const std::string name = VrNameOfListLine(nameLine), oldName = previous ? ".previous" : name;
  const std::string old = JoinPath(leftover, oldName), home = JoinPath(folder, name);
  const TItemIdentity oldNow = ItemIdentityAt(held->Fd(), oldName);
  // Killed before the swap: what is there is its own copy, never placed.
  if (!oldNow.Exists() || (oldNow.Device == device && oldNow.Inode == inode)) return true;
  const TItemIdentity homeNow = LocalItemIdentity(home);
  // The restored copy, a folder or (in place of a folder) a file.
  const bool homeIsCopy = homeNow.Exists() && homeNow.Device == device && homeNow.Inode == inode;
  const std::pair<dev_t, ino_t> copy{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  TCarryOver carry = TCarryOver::FromState(record.substr(static_cast<std::size_t>(lines.tellg())), old, home, copy, held);
  // Killed while it removed the old folder (or left what it could not
  // remove): its record says what it had seen there, all of it carried or
  // dropped, and only that goes now. Killed after the swap: the carry is
  // done again first (a folder that no folder replaced took its last look
  // before the swap, and only what that look saw goes).
  if (!removalRecord) {
    std::string why;
    if (!homeIsCopy) {
      why = home + " is no longer the " + (carry.CarriesInto() ? "folder" : "file") + " that restore put there";
    } else if (!carry.LookedAgain()) {
      // Only from the very folder the run displaced (recorded by newer runs).
      const std::pair<dev_t, ino_t> displaced = carry.DestinationIdentity();
      carry.Again(old, home, copy,
                  displaced != std::pair<dev_t, ino_t>{} ? displaced : std::make_pair(oldNow.Device, oldNow.Inode));
      if (const std::string kept = KeptCarriedNote(carry.KeptCarried(), home, "A restore of " + home + " that was killed");
          !kept.empty())
        notes.push_back(kept);
      if (carry.AgainFailed()) why = "not all that was written into it meanwhile could be carried into " + home;
    }
    if (!why.empty()) {
      notes.push_back(KeptNote(old, why));
      MarkWorkFolderKept(held);
      return false;
    }
  }
  const TCarryOver::TLeft left =
      SweepReplacedFolder(held, oldName, home, carry, homeIsCopy && carry.CarriesInto(), removalRecord,
                          " A restore of " + home + (removalRecord ? " that ended earlier" : " that was killed"), notes);
  if (!left.Empty()) notes.push_back(LeftNote(left, old, leftover));
  return left.Empty();
}

}  // namespace

TCarryOver::TLeft SweepReplacedFolder(const TFolderRef& staging, const std::string& oldName, const std::string& restored,
                                      TCarryOver& carry, bool carryNewer, bool recorded, const std::string& lead,
                                      std::vector<std::string>& notes) {
  // What goes now is named here: the run that recorded it was killed before
  // it could answer, or could not remove it then (and named it as left).
  std::set<std::string> standing;
  for (const std::string& relative : carry.Dropped())
    if (ItemIdentityAt(staging->Fd(), oldName + "/" + relative).Exists()) standing.insert(relative);
  const TCarryOver::TLeft left = RemoveReplacedFolder(staging, restored, carry, carryNewer, recorded);
  std::vector<std::string> went;
  for (const std::string& relative : carry.Dropped())
    if (standing.count(relative.substr(0, relative.find('/')))) went.push_back(relative);
  if (!went.empty())
    notes.push_back(lead + " had replaced it; " + std::to_string(went.size()) +
                    (went.size() == 1 ? " entry" : " entries") +
                    " of the folder it replaced that its version does not hold went with it now: " + NamedList(went) +
                    ".");
  return left;
}

void SaveSwapRecord(const TFolderRef& staging, const std::string& stagedName, const TCarryOver& carry) {
  SaveRecordFile(staging, kSwapRecordName,
                 SwapRecordText(ItemIdentityAt(staging->Fd(), stagedName), stagedName, carry));
}

// A restore killed between the two renames of a replacement without an atomic
// exchange leaves the old entry as ".previous" and the destination missing:
// it goes back to its place before the leftover is removed.
std::vector<std::string> SweepRestoreLeftovers(const std::string& folder) {
  std::vector<std::string> notes;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return notes;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir))
    if (VrOwnerOfName(entry->d_name, kRestoreStagingPrefix) != 0) dead.emplace_back(entry->d_name);
  ::closedir(dir);
  // A folder a run made and was killed before it marked goes by its journal.
  RemoveDeadRunsJournaledFiles();
  std::erase_if(dead, [&](const std::string& name) {
    return !VrIsDeadRunsFolder(JoinPath(folder, name), kRestoreStagingPrefix);
  });
  for (const std::string& name : dead) {
    const std::string leftover = JoinPath(folder, name);
    try {
      // Held from here: a link or another folder put at its name since is
      // never read, written or removed as the run's.
      const TFolderRef home = TFolderHandle::OpenChosen(folder);
      const TFolderRef held = VrHoldDeadRunsFolder(home, name, kRestoreStagingPrefix);
      if (!held) continue;
      if (ItemIdentityAt(held->Fd(), kKeptName).Exists()) {
        // Named by what it keeps (the run's own records are no one's).
        std::vector<std::string> kept;
        for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), leftover))
          if (entry.Name != kVrRunMarkerName && entry.Name != kKeptName && entry.Name != kSwapRecordName &&
              entry.Name != kRemovalRecordName && entry.Name != kCarryingFolderName)
            kept.push_back(entry.Name);
        notes.push_back(" A restore that ended earlier left what it had replaced in " +
                        (kept.size() == 1 ? JoinPath(leftover, kept[0]) : leftover) +
                        "; it is kept: take what you need from it and delete it.");
        continue;
      }
      if (ItemIdentityAt(held->Fd(), ".previous").Exists()) {
        std::vector<std::string> others;
        for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), leftover))
          if (entry.Name != ".previous" && entry.Name != kVrRunMarkerName && entry.Name != kSwapRecordName &&
              entry.Name != kRemovalRecordName && entry.Name != kCarryingFolderName)
            others.push_back(entry.Name);
        if (others.size() == 1) {
          MoveToFreeNameAt(held->Fd(), ".previous", home->Fd(), others[0]);
        } else if (others.empty()) {
          // Both moves were made: the copy stands in its place, and what it
          // replaced goes as the swap record says, as after an exchange.
          std::string record = LoadRecordFile(held, kRemovalRecordName);
          const bool removal = !record.empty();
          if (!removal) record = LoadRecordFile(held, kSwapRecordName);
          if (!record.empty() && !SettleSwap(folder, held, record, removal, notes, true)) continue;
        }
        // never delete what may be the only copy
        if (ItemIdentityAt(held->Fd(), ".previous").Exists()) continue;
      } else if (std::string record = LoadRecordFile(held, kRemovalRecordName); !record.empty()) {
        // What stays is kept (marked so) or left for a later sweep to try again.
        if (!SettleSwap(folder, held, record, true, notes)) continue;
      } else if (!(record = LoadRecordFile(held, kSwapRecordName)).empty()) {
        if (!SettleSwap(folder, held, record, false, notes)) continue;
      }
      VrRemoveRunFolder(held);
    } catch (const std::exception& error) {
      // Left for the next run, and named while this user cannot remove it.
      if (PathExists(leftover))
        notes.push_back(std::string(" A restore that ended earlier left what it replaced in ") + leftover +
                        ", and not all of it can be removed (" + error.what() + ").");
    }
  }
  return notes;
}

}  // namespace tarvon::vr::restore
