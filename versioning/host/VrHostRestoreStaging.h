#pragma once
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "VrHostRestoreCarryOver.h"
#include "VrHostRestoreSource.h"

// A target is copied in full into a hidden staging folder beside its
// destination and made complete there before anything at the destination
// changes. These are the steps on that copy.
namespace tarvon::vr::restore {

// Staging folders are named this prefix + the run's owner part and hold
// their run's marker; those of runs that are gone are leftovers.
inline constexpr const char* kRestoreStagingPrefix = ".vr-restore-";
// A staging folder holding an entry that could not be settled (an old folder,
// an entry that could not be put back): kept, and named by every later sweep,
// until the person removes it.
inline constexpr const char* kKeptMarkName = ".vr-kept";

// True for a working folder of a restore run, live or dead: a staging folder
// beside a target or inside one, holding its run's marker. Such folders are
// the runs' own: never captured into a version, moved or carried by another run.
bool IsRestoreWorkFolder(const std::string& path);
// IsRestoreWorkFolder, of a run that has ended.
bool IsDeadRestoreWorkFolder(const std::string& path);
// True for a work folder that a restore which has ended left marked kept
// (kKeptMarkName in it): what it holds was named to a person as theirs to
// take, so it is theirs from then on, whoever's run made it (root's in a
// person's folder, or the person's own). No later restore removes it with
// the folder that holds it, and a version captures it as any folder of the
// person's. A link at its name, or a folder without its run's marker, is
// none.
bool IsKeptRestoreWorkFolder(const std::string& path);
// True for a work folder of a run that has ended after it began to move
// entries of its folder (entries moved out of their place in ".previous",
// names noted in ".added" as placed): the folder is part old, part restored
// until a restore's sweep puts it back.
bool HoldsEntriesMovedAway(const std::string& path);

// Every file the manifest lists must be in the restored copy: one the source
// lacks is taken from the folder mirror when it has it; otherwise throws
// EError naming what is missing. copied: the files (paths below staged, ""
// for a file target) the copy reported as copied, which need no look.
// staging: the run's staging folder, held, in which staged lies; every look
// and write goes below it by handles.
void CompleteFromManifest(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                          const TVrVersionRestoreManifest& manifest, const TSource& source, const std::string& staged,
                          const std::function<TVrHostS3Curl&()>& s3, const TFolderRef& staging,
                          const std::unordered_set<std::string>& copied = {});
// Written into the staging folder just before a restored copy takes the place
// of a folder whose entries it carried: the copy's identity and the carry,
// so that the sweep of a run killed after the swap can tell the copy from the
// old folder and carry again from the old folder what was written into it.
// staging: the run's staging folder, held; stagedName: the copy's name there.
void SaveSwapRecord(const TFolderRef& staging, const std::string& stagedName, const TCarryOver& carry);
// Once the carry is done again after the swap, before the old folder is
// removed: a run killed while it removes the old folder must not leave a
// record that would read the missing part as removed by someone else.
// Throws EError.
void DropSwapRecord(const TFolderRef& staging);

// The name of the record, in a restore's staging folder, of what the
// carry-over's last look at the old folder saw (TCarryOver::State after
// Again).
inline constexpr const char* kRemovalRecordName = ".vr-removal";

// Removes the old folder a restore replaced, once the carry-over has looked
// at it again after the swap (Again): first records what that look saw
// (into staging, as kRemovalRecordName; the swap record then goes), so that
// a run killed part way leaves the next sweep a record by which it removes
// only that; then TCarryOver::RemoveOld (carrying into restored what was
// written there since, unless carryNewer is false). recorded: the record is
// there already (a sweep finishing a killed run's removal). When something
// written since is left, the staging folder is marked kept (kKeptMarkName),
// so that no sweep removes it. Where the record cannot be written nothing
// is removed: what is left is then the whole old folder (Stuck and
// Unrecorded, with the reason), nothing is said to have gone (the carry's
// Dropped is emptied), and the staging folder is marked kept. Never throws.
TCarryOver::TLeft RemoveReplacedFolder(const TFolderRef& staging, const std::string& restored, TCarryOver& carry,
                                       bool carryNewer, bool recorded = false);
// RemoveReplacedFolder as a sweep runs it for a restore that ended earlier,
// whose old folder is oldName in the staging folder held; adds to notes the
// sentence, beginning with lead ("A restore of <folder> that was killed"),
// that names what of the old folder goes now, as the run that replaced it
// did not answer for it (it was killed, or could not remove it then).
TCarryOver::TLeft SweepReplacedFolder(const TFolderRef& staging, const std::string& oldName, const std::string& restored,
                                      TCarryOver& carry, bool carryNewer, bool recorded, const std::string& lead,
                                      std::vector<std::string>& notes);
// The sentences for a restore's result that name what RemoveReplacedFolder
// left of the old folder old (inside the staging folder): entries written
// there after the restore had taken its place, kept there; entries this
// user may not remove. "" when nothing is left.
std::string LeftNote(const TCarryOver::TLeft& left, const std::string& old, const std::string& staging);

// The sentence for a restore's result that names the work folders an
// earlier restore kept for the person (TCarryOver::KeptFolders) that stay at
// their places in the folder restored. "" when there are none.
std::string KeptFoldersNote(const std::vector<std::string>& kept, const std::string& restored);

// The sentence for a restore's result that names what TCarryOver::KeptCarried
// left in the restored folder restored; who begins it ("The restore", "A
// restore of <folder> that was killed"). "" when nothing is left.
std::string KeptCarriedNote(const std::vector<std::string>& kept, const std::string& restored,
                            const std::string& who = "The restore");

// Marks a run's work folder kept (a file named kKeptMarkName in it), so that
// no sweep removes it and what it holds stays for its person to take. Run as
// root (over a person's folder), the folder becomes passable to everyone
// (0711): the person reaches the entries a result names there, as they
// could where those stood, and can neither list the folder nor change its
// records. The folder is the held one: a link or another folder put at its
// name since is never marked. Where there is no room for the mark (a full
// disk), a swap record in the folder becomes it (a rename takes no room).
// Throws EError when the mark cannot be written either way.
void MarkWorkFolderKept(const TFolderRef& staging);

// Removes the staging folders of runs that are gone from folder (those
// holding their run's marker, see VrHostRunLeftovers.h: never a folder that
// is only named like one). An entry a run left as ".previous" goes back to
// its place first, and is never deleted. The old folder of a run killed after
// its swap is carried from again into the restored one that took its place
// (as that run would have done), and then removed as RemoveReplacedFolder
// removes it (only what that look, or the killed run's own, saw); when the
// carry cannot be done (the restored copy is no longer there, or an entry
// cannot be carried), or something written since is left, the staging
// folder is kept. Errors are ignored: a leftover stays for the
// next run. Returns sentences for the restore's result: what was removed with
// an old folder, and what is kept and where.
std::vector<std::string> SweepRestoreLeftovers(const std::string& folder);

}  // namespace tarvon::vr::restore
