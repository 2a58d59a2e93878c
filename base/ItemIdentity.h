#pragma once
// What a task saw of an item when it read it (listed it, downloaded it,
// uploaded from it), kept so that, immediately before the task replaces,
// renames over or deletes that item, it can look again and act only while
// the item is still the one it read. Another program, another window or
// another user of a server may change the item meanwhile; an item that
// changed is left where it is and named, never destroyed.
//
// Local items: the entry itself (a link is not followed): its type, device,
// inode, size and modification time to the nanosecond.
// Remote items: what the server or store lists: the type, the size, the time
// text exactly as listed and, where the store gives one, the ETag. A listed
// time may be exact to the minute only, so a change that keeps the size
// within that minute is seen only where the look carries more: an ETag, or
// the server's time to the second (ExactTime), asked for beside the listing.
//
// A value; any thread.

#include "Errors.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarvon {

struct TItemIdentity {
  enum class TType : char { None = 0, File = 'f', Folder = 'd', Link = 'l', Other = 'o' };
  TType Type = TType::None;  // None: nothing stands under the name
  dev_t Device = 0;          // local items only
  ino_t Inode = 0;
  std::int64_t Size = -1;  // -1: not known (a folder, a listing without sizes)
  std::string Time;        // local: "seconds.nanoseconds"; remote: as listed
  std::string Tag;         // an ETag, quotes kept as the store gave them
  // Remote files: the server's modification time to the second where it
  // gives one (FTP MDTM, SFTP attributes), as "yyyy-mm-ddThh:nn:ssZ", or
  // finer where the listing itself holds it (Drive's, ExactTimeOfNs); ""
  // where the look had only the listing's text.
  std::string ExactTime;

  bool Exists() const { return Type != TType::None; }
  bool operator==(const TItemIdentity&) const = default;
};

// The entry at path as it stands (lstat); Type None when nothing is there.
// Throws EError when path cannot be looked at for another reason (a folder
// on the way that may not be searched).
TItemIdentity LocalItemIdentity(const std::string& path);
// The entry name of the held folder as it stands (fstatat, a link not
// followed); Type None when nothing is there. Never throws.
TItemIdentity ItemIdentityAt(int folderFd, const std::string& name);
// The identity of what a look (lstat) found.
TItemIdentity ItemIdentityOfStat(const struct stat& st);
// When the entry name of the held folder (a link not followed; "" for the
// folder or file folderFd itself) came into being, where its file system
// keeps that (statx's birth time): with the device and inode it tells an
// item from one made later under a number the file system freed and gave
// again (ext4 does). False, born untouched, where it keeps none or the entry
// cannot be looked at.
bool BirthTimeAt(int folderFd, const std::string& name, timespec& born);
// Every entry of a local tree, root included, by path (links not followed,
// real folders entered): what a copy of the whole tree is about to read.
std::map<std::string, TItemIdentity> ReadLocalTree(const std::string& root);
// A time to the nanosecond as an exact time ("yyyy-mm-ddThh:nn:ss.nnnnnnnnnZ"):
// a kind whose listing and look both give it finer than to the second.
std::string ExactTimeOfNs(std::int64_t ns);
// A remote item as a listing gave it.
TItemIdentity ListedItemIdentity(bool folder, bool link, std::int64_t size, const std::string& time,
                                 const std::string& tag = "");

// Plain words for how now differs from kept (a tag kept empty is not
// compared; where both looks carry an exact time it is compared in place of
// the listed time text, and where either lacks one the text is) ("it was deleted or renamed",
// "its content was changed", "another item took its name", "an item now
// stands under its name"); "" when it is the same.
std::string IdentityChange(const TItemIdentity& kept, const TItemIdentity& now);

// An item as messages name it: its path below within, the folder a step
// acts on as a whole ("b/f.txt" in a tree being deleted), so that items of
// one name in different folders are told apart; its name alone when within
// is "" or does not hold it.
std::string ShownItemName(const std::string& path, const std::string& within = "");

// A destructive step left an item as it was because it is no longer what the
// task read. during names the task's step ("the move", "the copy"): the
// message reads "\"a.txt\" changed during the move; left where it was."
// within: as ShownItemName.
class EItemChanged : public EError {
public:
  EItemChanged(const std::string& path, const std::string& why, const std::string& during = "the move",
               const std::string& within = "");
  std::string Path, Why;
};

// The look before acting: throws EItemChanged for path when now (a fresh
// look at the item) differs from kept. Call it immediately before the step
// that replaces, renames over or deletes the item.
void RequireUnchanged(const std::string& path, const TItemIdentity& kept, const TItemIdentity& now,
                      const std::string& during = "the move");

// The look before a delete the person chose: as RequireUnchanged, except
// that a folder is compared as the same folder only (its device and inode),
// since it goes with whatever it holds now, as the question said. A file or
// link that changed, or another item under the name (a folder on the way
// made a link leads the look to another item), throws EItemChanged.
void RequireUnchangedForDelete(const std::string& path, const TItemIdentity& kept, const TItemIdentity& now);

// An overwrite the person chose is carried out only on the item they chose
// to overwrite (see TTaskEntry::OverwriteTargets): when the task comes to
// the target and finds another item there, or that item changed, the target
// is left as it is: "\"a.zip\" changed after you chose to overwrite it; it
// was left as it is: /d/a.zip".
class EOverwriteTargetChanged : public EError {
public:
  EOverwriteTargetChanged(const std::string& path, const std::string& why);
  std::string Path, Why;
};
// Throws EOverwriteTargetChanged for path when now (a fresh look at it)
// differs from chosen.
void RequireChosenOverwriteTarget(const std::string& path, const TItemIdentity& chosen, const TItemIdentity& now);

// The row text for items a task left because they changed: the first one's
// name, and how many more ("\"a.txt\" and 2 more items changed during the
// move; left where they were."); within: as ShownItemName.
std::string ChangedItemsText(const std::string& firstPath, std::size_t count, const std::string& during = "the move",
                             const std::string& within = "");

// The row text for a target that was free when the task was planned and
// was taken when the task came to write it: "An item named \"a.txt\"
// appeared in the target folder after the task was queued and was left as it
// is: <target>".
std::string AppearedAfterQueuedText(const std::string& target);

}  // namespace tarvon
