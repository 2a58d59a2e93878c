#pragma once
// The smallest acts on one entry of a folder, each taking what it may act on:
// a move that takes a name only while it is free, and a removal of an entry
// only while it is still the one that was read or made. Neither follows a
// link. Any thread.

#include "ItemIdentity.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace tarvon {

// Moves the entry from to the name to unless something stands there (then
// false, nothing moved): renameat2 with RENAME_NOREPLACE. On a file system
// without that flag, a file or link is linked to the name (link never
// replaces) and its old name removed; a folder, or a file where the file
// system has no hard links, is renamed onto an empty entry of its kind that
// this call has just made there exclusively, so what can be replaced is only
// that entry of its own. Throws EError with the reason on any other failure.
bool MoveToFreeName(const std::string& from, const std::string& to);
// The same as a system call works, relative to held folders: false with
// errno set (EEXIST where the name is taken).
bool MoveToFreeNameAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

// Exchanges the entries fromName and toName of the held folders in one step;
// neither is removed, nothing else moves. As a system call works: false with
// errno set, EINVAL or ENOSYS where the file system cannot exchange two names
// (or where PretendFileSystemLacks says so).
bool ExchangeEntriesAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

// Puts the file or link from in place of the file or link at to only while
// to is still the item kept (as RemoveEntryIfStill compares): the two are
// exchanged in one step, the one displaced is compared with kept and, when
// it is another item (written or put there since), exchanged back: false,
// errno ESTALE, nothing changed. The item kept is removed once replaced.
// Where the file system cannot exchange names, the item at to is first moved
// into a fresh folder of this call's own beside it (".NAME.aside-XXXXXX",
// so nothing can take its place in the one it leaves but under a free name)
// and compared there; only the item kept lets from take the name, by a move
// to a free name, and any other comes back to its name. A kill between those
// steps leaves the item kept in that folder, never lost. Throws EError with
// the reason on any other failure.
bool ReplaceEntryIfStill(const std::string& from, const std::string& to, const TItemIdentity& kept);
// The same relative to held folders; the item kept must be no folder.
// Returns "" when from took the name, else the plain words of how the item
// under the name differs from kept (IdentityChange), nothing changed.
std::string ReplaceEntryIfStillAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                                  const TItemIdentity& kept);

// Told of each folder ReplaceEntryIfStillAt sets aside (making: the held
// folder and the aside folder's name, before it is made, may throw and then
// nothing is made; unmade: that name when it could not be made after all;
// made: the held folder, the name the item had there, the aside folder's
// name, device and inode, before anything is moved into it; may throw, and
// then nothing is moved) and of each it removes again (dropped: device and
// inode), so that a run killed in between leaves a record of what it set
// aside, an empty folder included. Likewise of each exchange of two names
// (exchanging: both entries, the item kept that the incoming one is to
// replace and the incoming one, before the names are exchanged; returns
// the record's id; may throw, and then nothing is exchanged; exchanged: that
// id once the item kept is removed, or put back, or the exchange failed),
// so that a run killed between the exchange and the removal leaves a record
// of which item came out from under the name. One watcher for the process;
// an empty one (the default) records nothing.
struct TAsideWatch {
  std::function<void(int folder, const std::string& aside)> Making;
  std::function<void(int folder, const std::string& aside)> Unmade;
  std::function<void(int folder, const std::string& name, const std::string& aside, dev_t device, ino_t inode)> Made;
  std::function<void(dev_t device, ino_t inode)> Dropped;
  std::function<std::string(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                            const TItemIdentity& kept, const TItemIdentity& incoming)>
      Exchanging;
  std::function<void(const std::string& id)> Exchanged;
};
void WatchAsideFolders(TAsideWatch watch);

// For tests: behave from now on as on a file system that lacks the renameat2
// flags named (RENAME_NOREPLACE, RENAME_EXCHANGE) and, with noLinks, hard
// links, so the ways taken there can be tried on any file system. 0 and
// false: as the file system is.
void PretendFileSystemLacks(unsigned renameFlags, bool noLinks = false);
// For tests: runs meanwhile once, in the instant after the next
// ReplaceEntryIfStillAt, or the next act that calls AfterTheLook, has looked
// at its target and before it acts, as another program that writes there
// just then would.
void RunOnceAfterTheLook(std::function<void()> meanwhile);
// Where an act on an item lies outside this unit (a server's delete), the
// instant after its last look at the item and before it acts: runs what
// RunOnceAfterTheLook left, if anything. Nothing otherwise.
void AfterTheLook();
// For tests: runs meanwhile once, in the instant after the next replacement
// by way of an aside folder has moved the item it replaces into that folder,
// before the new item takes the name (or after the next AfterSettingAside).
void RunOnceWhenSetAside(std::function<void()> meanwhile);
// Where the setting aside lies outside this unit (a server's delete), the
// instant after the item went aside: runs what RunOnceWhenSetAside left, if
// anything.
void AfterSettingAside();
// For tests: runs meanwhile once, in the instant after the next replacement
// by way of an aside folder has made that folder, before it is recorded as made.
void RunOnceWhenAsideFolderMade(std::function<void()> meanwhile);
// For tests: runs meanwhile once, in the instant after the next exchange of
// two names by ReplaceEntryIfStillAt, before what came out is looked at.
void RunOnceWhenExchanged(std::function<void()> meanwhile);

// Removes the entry at path (a file, a link, or an empty folder) while it is
// still the item identity names (type, device and inode; size and time too
// for what is no folder). False, nothing removed, when it is not (gone,
// changed, replaced, or a folder that is not empty). Throws EError on any
// other failure.
bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity);
// The same for name in the held folder (shownPath names it in the error).
bool RemoveEntryIfStillAt(int folder, const std::string& name, const TItemIdentity& identity,
                          const std::string& shownPath);
// Removes the entry (a folder only while empty) only while it is the very
// item, by device and inode, its caller made or read: for a file whose size
// and time its maker never knew (a killed run's temporary). As a system call
// works: false with errno set (ESTALE where another item has the name now).
bool RemoveIfStillAt(int folder, const std::string& name, dev_t device, ino_t inode);
bool RemoveIfStill(const std::string& path, dev_t device, ino_t inode);

}  // namespace tarvon
