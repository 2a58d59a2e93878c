#pragma once
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "versioning/sharedcore/VrCaptureRules.h"

// What a restore keeps of a folder it replaces. The version holds only what
// its capture took from the folder: Git internals, entries the root
// ".gitignore" left out and entries that are not files, folders or links
// were never in it (nor links, in versions whose capture did not keep them),
// so replacing the folder must not delete them. They are put into the
// restored copy before it takes the folder's place: files as hard links (a
// copy where the file system refuses one), links and special entries made
// again as they are. Only names the version has no entry for are carried:
// what the version holds under a name is what comes back, so a link that has
// since taken the place of one of its files or folders gives way to the
// version's own entry. Nothing at the old folder is moved or changed, so a
// run that dies before the swap leaves it whole.
//
// Another program (Git, a shell or an editor whose working folder it is)
// may go on writing in the old folder while the copy is made and swapped,
// and after: Again, after the swap, carries what it made or replaced there
// since, takes back what it carried that the old folder no longer holds (a
// lock file Git has removed since), never touching an entry of the restored
// folder that is not the very one it carried (its device and inode, type,
// size and time as made, and its birth time where the file system keeps
// one: a number freed by the removal of both of a carried file's names may
// be given to the next file made there), and notes every entry of the
// old folder it looked at, as it saw it (type, device, inode, size, time,
// and birth time where the file system keeps one). RemoveOld then removes
// from the old folder only those entries, each only while it is still as
// Again saw it (a file made again there under a number its removal freed,
// its size and time set to the old one's, is not); what was written there
// since is carried again, or left in the old folder and named. Nothing is
// ever removed from the old folder unread.
//
// A work folder an earlier restore left marked kept in the folder
// (IsKeptRestoreWorkFolder) holds what the person was told is theirs: it is
// carried like an entry the version does not hold, whatever the version
// holds under its name, with the folders on the way to it, and is never
// seen, so never removed (KeptFolders): the folder itself, which a program
// may still be working in, stays in the old folder (TLeft::Kept), named,
// and the restored folder holds its copy (its files as hard links).
namespace tarvon::vr::restore {

// The folder inside a restore's work folder where the carry-over makes an
// entry before it takes the place of one it carried earlier.
inline constexpr const char* kCarryingFolderName = ".vr-carrying";

class TCarryOver {
public:
  // destination: the folder being replaced; staged: its restored copy, in
  // the run's work folder (whose ".vr-carrying" gets the carry-over's
  // temporaries). skipName: an entry of destination left out (a staging
  // folder inside it). carryLinks: links the version has no entry for are
  // carried too, for a version that cannot say whether its capture kept
  // links; false treats them as what was made since the version (dropped).
  // work: the run's work folder, held (staged is an entry of it): the copy
  // and the temporaries are reached through it, never through a link or
  // another folder put at its name since; null: opened by path.
  TCarryOver(std::string destination, std::string staged, std::string skipName, bool carryLinks,
             TFolderRef work = nullptr);
  // For a folder that what is restored replaces, being no folder itself (a
  // file restored where a folder stands now): nothing is carried, and no
  // look is taken after the swap. Its last look (LookLast), right before the
  // swap, sees every entry the folder holds, each of which goes with it and
  // is named (Dropped); RemoveOld then removes only what that look saw, so
  // what a program working in the folder writes there after it stays, named.
  // work: the run's work folder, held.
  static TCarryOver IntoNoFolder(std::string destination, TFolderRef work);
  // For a file, link or other entry that is no folder, standing where the
  // restored copy goes (seen: as the restore's look found it when it began):
  // nothing is carried, and RemoveOld removes it only while it is still that
  // very entry as seen (its size and time too); one written to since (a
  // program that holds the file open) stays, named. Recorded like a folder's
  // carry (State), so that the sweep after a kill removes it no differently.
  // work: the run's work folder, held.
  static TCarryOver OfItem(std::string destination, const TItemIdentity& seen, TFolderRef work);
  // False for IntoNoFolder and OfItem.
  bool CarriesInto() const { return !FIntoNothing; }
  // IntoNoFolder's last look at the folder, which must be the one identity
  // names (another folder there, or a link, is not seen, and nothing of it
  // goes); nothing for OfItem, whose look is the one it was made with. Never
  // throws.
  void LookLast(std::pair<dev_t, ino_t> identity) noexcept;

  // Before the swap. Throws EError naming an entry it cannot carry.
  void Run();
  // Where the old folder is after the swap (oldFolder here, and in Again
  // and OldFolderMoved) is a path; when it lies right in the run's work
  // folder (work, held), it is reached through that folder's handle, never
  // through what stands at the work folder's name since (a person may move
  // the work folder and put a link there), and removed from it likewise.
  //
  // After the swap: the old folder is now at oldFolder (its entries, by
  // their names), the restored one at restored, which must be the folder
  // restoredIdentity names (StagedIdentity after a swap, DestinationIdentity
  // for a folder restored where it stands): another folder or a link put
  // there since gets nothing, and nothing of the old folder is seen, so it
  // stays whole. Both are walked by folder handles, never through a link
  // another program puts on the way; oldIdentity, when given, is the folder
  // oldFolder must be (another there, or a link, is not seen). Never throws:
  // what it cannot carry is added to Dropped.
  void Again(const std::string& oldFolder, const std::string& restored, std::pair<dev_t, ino_t> restoredIdentity,
             std::pair<dev_t, ino_t> oldIdentity = {}) noexcept;
  // The restored copy and the folder it replaces, as Run found them.
  std::pair<dev_t, ino_t> StagedIdentity() const { return FStagedIdentity; }
  std::pair<dev_t, ino_t> DestinationIdentity() const { return FRootIdentity; }
  // The old folder has moved (as a whole) to oldFolder since Again.
  void OldFolderMoved(const std::string& oldFolder) { FRoot = oldFolder; }

  // What RemoveOld leaves in the old folder, "/"-separated paths relative
  // to it, as found.
  struct TLeft {
    std::vector<std::string> Newer;  // written or changed there after Again looked
    std::vector<std::string> Stuck;  // seen, but this user may not remove them
    std::vector<std::string> Kept;   // work folders an earlier restore kept for the person
    std::string Error;               // why the first of Stuck could not go
    bool Item = false;               // OfItem's: Newer "." is the entry, written to since
    bool Unrecorded = false;         // Stuck "." as the removal could not be recorded: nothing went
    bool Empty() const { return Newer.empty() && Stuck.empty() && Kept.empty(); }
  };
  // After Again: removes from the old folder what Again saw there, each entry
  // only while it is still the entry seen (type, device, inode, and for all
  // but a folder size and time; a folder only once empty), the old folder
  // itself last. What was written there since and the version has no entry
  // for is then carried as Again carries (unless carryNewer is false: the
  // restored folder is no longer the one carried into) and removed once
  // carried, at most twice over; what is left stays, named in the result. A
  // folder that another file system is mounted on is never entered. Never
  // throws.
  TLeft RemoveOld(bool carryNewer) noexcept;

  // What of the old folder goes with it: entries the version does not hold
  // and that were not carried (made since the version), and what Again
  // could not carry; "/"-separated paths relative to the folder, as found.
  // After RemoveOld, only what went: an entry that stays (it holds what was
  // written there after the last look) by the topmost of its entries that went.
  const std::vector<std::string>& Dropped() const { return FDropped; }
  // Nothing of the old folder went (its removal could not be recorded):
  // Dropped is then empty, as nothing is said to have gone.
  void NothingWent() {
    FDropped.clear();
    FDroppedSet.clear();
  }
  // The work folders an earlier restore left marked kept in the folder
  // (IsKeptRestoreWorkFolder), "/"-separated paths relative to it: they are
  // the person's, so they are carried into the restored folder at the same
  // place (with the folders that hold them, where the version has none of
  // those) and never seen, so never removed: each stays in the old folder
  // too (TLeft::Kept), and alone there where nothing is carried into
  // (IntoNoFolder).
  const std::vector<std::string>& KeptFolders() const { return FKept; }
  // True when Again met an entry it could not carry (one of Dropped).
  bool AgainFailed() const { return FAgainFailed; }
  // What Again left in the restored folder under the name of an entry it
  // had carried there, though the entry was to be taken back (the old
  // folder no longer holds it), since it is not proven the very entry
  // carried: written to in the restored folder since, made anew there
  // under the same number, or named by a record of an older build that
  // kept no proof. "/"-separated paths relative to the restored folder.
  const std::vector<std::string>& KeptCarried() const { return FKeptCarried; }
  // True once Again has looked at the old folder (here or in the run whose
  // State this carry was made from).
  bool LookedAgain() const { return FPass != TPass::Before; }

  // What Run carried (and, after Again or LookLast, what that look saw), as
  // text for the run's work folder, so that a later run can carry again
  // (Again) or remove (RemoveOld) for this one when it is killed after the swap.
  std::string State() const;
  // A carry made in a run now gone; root is the old folder as it is now;
  // restored the folder carried into, "" when it is not known, and
  // restoredIdentity the folder it must be. Throws EError for a text that is
  // not a State.
  // work: the killed run's work folder, held (see the constructor).
  static TCarryOver FromState(const std::string& state, const std::string& root, const std::string& restored = "",
                              std::pair<dev_t, ino_t> restoredIdentity = {}, TFolderRef work = nullptr);

private:
  // Before: Run's; After: Again's, which notes every entry it looks at;
  // Newer: RemoveOld's carrying of what came after Again, which notes only
  // what it carries and drops nothing.
  enum class TPass { Before, After, Newer };
  struct TMade {
    dev_t OldDevice = 0;
    ino_t OldInode = 0;
    off_t OldSize = 0;
    timespec OldModified{};
    // The entry made in the restored copy, as made.
    dev_t Device = 0;
    ino_t Inode = 0;
    // False for a record an older build wrote, which names the entry by its
    // device and inode alone: nothing then proves it.
    bool Proven = false;
    TItemIdentity::TType Type = TItemIdentity::TType::None;
    off_t Size = 0;
    timespec Modified{};
    bool HasBorn = false;  // its file system keeps birth times
    timespec Born{};
  };
  // The made entry of relative as it was made; st: the entry made, open as
  // held (a link not followed).
  static TMade MadeOf(const struct stat& old, const struct stat& st, int held);
  // Whether the entry name of folder (st: as just looked at) is the very one
  // made, as made: its number, type and birth time (where its file system
  // keeps one), and for all but a folder its size and time.
  static bool IsMade(const TMade& made, int folder, const std::string& name, const struct stat& st);
  bool Carries(const std::string& from, const std::string& relative, const struct stat& st);
  // Whether relative is, or lies in, a kept work folder met so far.
  bool InKept(const std::string& relative) const;
  // Notes path (relative) as a kept work folder when it is one.
  bool MeetKept(const std::string& path, const std::string& relative);
  // Before anything is carried: removes from the staged folder into the
  // version's own entry name (relative) where a kept work folder of that
  // name stands in the old folder, so that the kept one, as it stands now,
  // is what the restored folder holds there.
  void DropVersionsCopy(const TFolderRef& into, const std::string& name, const std::string& relative);
  // Whether the folder name of from (st: as seen) holds a kept work folder
  // at any depth (another file system mounted below is not entered).
  static bool HoldsKept(const TFolderRef& from, const std::string& name, const struct stat& st);
  // Makes the folder name of from again in into, empty, as Clone makes a
  // folder (its owner, then its mode once Level has filled it).
  TFolderRef MakeFolder(const TFolderRef& from, const std::string& name, const TFolderRef& into,
                        const struct stat& st, const std::string& relative);
  void Level(const TFolderRef& from, const TFolderRef& into, const std::string& relative);
  // Makes name of from again as toName in into (st: name as seen).
  void Clone(const TFolderRef& from, const std::string& name, const TFolderRef& into, const std::string& toName,
             const struct stat& st, const std::string& relative);
  // carried: the entry of into under name, the one carried there earlier.
  void Replace(const TFolderRef& from, const std::string& name, const TFolderRef& into, const struct stat& st,
               const struct stat& carried, const std::string& relative);
  void Drop(const std::string& relative);
  // Notes relative as st shows it (and, where the entry name of folder is
  // given, its birth time), once Again looks.
  void See(const std::string& relative, const struct stat& st, int folder = -1, const std::string& name = "");
  void SeeTree(const TFolderRef& parent, const std::string& name, const std::string& relative, const struct stat& st);
  // The restored folder, only while it is the one carried into; null if not.
  TFolderRef OpenRestored() const;
  // The old folder where FRoot says it is (through the held work folder when
  // it lies there), only while it is the folder identity names (none: any
  // folder there). Throws EError otherwise.
  TFolderRef OpenOld(std::pair<dev_t, ino_t> identity) const;
  // Whether anything stands where FRoot says (a link not followed).
  bool OldStands() const;
  // Whether relative stands below the old folder held (no link on the way followed).
  static bool StandsBelow(const TFolderRef& old, const std::string& relative);
  // RemoveOld for OfItem's entry.
  TLeft RemoveOldItem(const TItemIdentity& seen) noexcept;
  void RemoveSeen(const TFolderRef& folder, const std::string& relative, TLeft& left);

  std::string FRoot;  // where the old folder is now
  std::string FStaged;
  std::string FWork;  // the run's work folder, for the carry-over's temporaries
  TFolderRef FWorkHeld;  // the same, held (null: by FWork)
  std::string FSkipName;
  std::pair<dev_t, ino_t> FRootIdentity{}, FStagedIdentity{};  // as Run found them
  std::pair<dev_t, ino_t> FIntoIdentity{};  // the folder carried into after the swap
  bool FCarryLinks;
  bool FIntoNothing = false;  // IntoNoFolder
  TPass FPass = TPass::Before;
  TVrCaptureRules FRules;
  std::map<std::string, TMade> FMade;  // by relative path
  std::map<std::string, TItemIdentity> FSeen;  // by relative path, the old folder itself as ""
  // The birth time of each entry seen whose file system keeps one: a file
  // removed and made again under its number, size and time is not the one seen.
  std::map<std::string, timespec> FSeenBorn;
  std::vector<std::string> FDropped;
  std::set<std::string> FDroppedSet;
  std::vector<std::string> FKeptCarried;
  std::vector<std::string> FKept;  // kept work folders met, by relative path
  bool FAgainFailed = false;
};

}  // namespace tarvon::vr::restore
