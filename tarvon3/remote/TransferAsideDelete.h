#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TransferListing.h"
#include "TransferTools.h"
#include "base/ItemIdentity.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The delete of server files that takes only the file its run read. FTP and
// SFTP delete by name, and nothing a server offers compares the item first,
// so another writer could rewrite or replace a file in the moment between a
// look and DELE or rm. So each file is first renamed aside, within its
// folder, to a fresh name of this run's own (".tarvon3-aside-" and 32
// random hexadecimal digits: 128 random bits), by a rename that does not
// replace (SFTP's refuses a taken name; on FTP, whose RNTO may replace, the
// fresh name is looked at first). Whatever stands at the aside name then is
// out of every other writer's way under its own name; it is compared there
// with what was read (the listing, and where a download read the content,
// the content fetched again) and deleted only when it is that item. Any other
// goes back to its name while that name is free, and is otherwise left at
// the aside name, named in the result.
//
// A file read may also be replaced by a file of the run's own beside it (an
// upload's sent copy): once the file read is aside and found as read, the
// replacement takes the freed name by a rename onto a free name
// (RenameEachToFreeName), and only then does the file read go; a
// replacement that cannot take the name (another writer's item took it in
// between) leaves the file read to go back under its name while it is free.
//
// On the curl route the renames, the look at what then stands at the aside
// names (the listing, the times to the second, the content) go in one
// session, the deletes in the next; psftp takes one session for each step.
//
// Each aside is written in the run's journal (base/AsideFolders.h) before
// the rename, with the identity read, restated with what stood there once it
// has been looked at, and struck once it is deleted or back. A run killed
// between setting a file aside and its replacement taking the name leaves
// the name free and the file aside, recorded. The next start
// (RestoreDeadRunsServerAsides) puts back what an ended run left aside, only
// while it is still the item last recorded and its name is free.
//
// psftp resolves every path it is given, links included: a link is refused
// on its route, as by the other primitives (TransferCommands.h).
//
// Blocks the calling thread; throws EError when the server cannot be
// reached or refuses a step, with every file that was set aside put back
// (or named where it stays).
namespace tarvon::t3 {

// One file of folder: its name there and its identity as read (a content
// tag, "sha256:...", makes the content compared too).
struct TServerFileAsRead {
  std::string Name;
  TItemIdentity AsRead;
  // Empty: the file is deleted. Else the name, in the same folder, of a file
  // of the run's own that takes Name in place of the file read.
  std::string Replacement;
  // A move's local copy of the file, or empty: the file goes only while
  // that copy still stands there (LocalCopyStands, with the size read),
  // else it goes back (CopyGone).
  std::string KeptLocally = {};
};

struct TServerDeleteOutcome {
  enum class TKind {
    Deleted,    // it was the file read, and is gone
    Changed,    // another item, or changed: back under its name, or never moved
    KeptAside,  // changed, and its name was taken meanwhile: left at Aside
  };
  TKind Kind = TKind::Deleted;
  std::string Why;    // how it differs from what was read (Changed, KeptAside)
  std::string Aside;  // KeptAside: the server path it was left at
  // KeptAside: its rename went through a link put on its way meanwhile, so
  // Aside is in another folder than its own.
  bool Astray = false;
  // With a Replacement, when the file was as read and its replacement could
  // not take the name: why (the file read then went back, or was kept aside
  // where another item took the name), and whether another item took it.
  std::string NotPlaced;
  bool NameTaken = false;
  // KeptAside: its way back was refused or not answered (its name may be
  // free), rather than taken by another item.
  bool NotBack = false;
  // As read, and kept because its copy at KeptLocally was gone.
  bool CopyGone = false;
  // Changed: it stood neither at its aside name nor under its name, as
  // another program removed it (a move's copy of it is the only one left).
  bool Vanished = false;
  // Deleted (without a Replacement): the look after its rename found
  // another item under its name, which another program made there once the
  // file went aside (a writer by name, as ">>" writes, makes a new file).
  bool MadeAgain = false;
};

// folder: the files' server folder (on the psftp route, its real path).
// One outcome per file, in the order given; Deleted for a file with a
// Replacement means the replacement has its name. Call it right after the last
// look at the files; listedNow, when given, is that look's listing of the
// folder, which the fresh names are checked against.
std::vector<TServerDeleteOutcome> DeleteServerFilesAsRead(const TTransferLocationEntry& location,
                                                          const std::string& folder,
                                                          const std::vector<TServerFileAsRead>& files,
                                                          const TTransferListingEntryArray* listedNow = nullptr);

// The journal's identity of a file a run found changed where it stood aside
// (RestateServerFileAside): whatever file stands at its aside name is that
// file as another program wrote it, and the next start puts it back under
// its name while that is free, as it puts back a file as recorded.
TItemIdentity ChangedAsideIdentity();

// Whether a move's local copy of a server file still stands at local, just
// before the server file goes: a file (not a link) of size bytes (any size
// when size is below 0). Another program may remove it after the download.
bool LocalCopyStands(const std::string& local, std::int64_t size);

// What a run that has ended left aside: each file goes back to its name when
// it is still the item that run last recorded (any file, where the run
// recorded it changed: ChangedAsideIdentity) and the name is free; one
// whose name is taken, or that changed since, stays at its aside name: the
// list names each such ("<location's name>: <server path of the aside
// name> (a move set it aside as "x", and another program has made a new
// item at that name since)", KeptAsideEntry), for the person to be told where
// it is kept and why. One not found at its aside name whose folder is not
// found either (the person renamed or removed it since) is named too, so
// that it is never left unnamed under its hidden name. Each server folder's
// records take one listing and one session of renames back, whatever their
// number. A location no longer configured, or a server that cannot be
// reached or sends nothing for the stall limit (which ends what was to be
// asked of it at this start), keeps the records for the next start. The
// folders a tree delete set aside before their removal are put back too, and
// named so (RestoreDeadRunsServerFolderAsides). Never throws.
std::vector<std::string> RestoreDeadRunsServerAsides();

// Renames from to the free name to (its folder's item when folder is set).
// SFTP's rename refuses a taken name. FTP's RNTO replaces one on most
// servers and FTP has no command that creates a file only where its name is
// free; MKD makes a folder so, so a folder is renamed onto an empty folder
// of this rename's own, made just before (a rename replaces a folder only
// while it is empty: one another writer fills, or a file put in its place,
// refuses it). A file's name is reserved the same way and freed again in
// the same session just before RNTO: that leaves the moment between the
// last two replies open, which no FTP command closes. A server that refuses
// MKD is asked after a look at the name. Throws EError naming an item that
// took the name, or with the server's reason.
void RenameToFreeName(const TTransferLocationEntry& location, const std::string& from, const std::string& to,
                      bool folder);

// Each (from, to) renamed onto the free name to, a file (see
// RenameToFreeName), in as few sessions as the server allows: every rename
// of one session until one is refused, then each of the others alone.
// Never throws: each says whether it took its name, and why not.
struct TFreeNameRename {
  bool Done = false;
  bool Taken = false;  // not done, and an item stands at to
  std::string Why;     // not done: the error, in the person's words
};
std::vector<TFreeNameRename> RenameEachToFreeName(const TTransferLocationEntry& location,
                                                 const std::vector<std::pair<std::string, std::string>>& moves);

// Whether folder is no longer on the server: it, or a folder above it, is
// not listed in its parent as a folder. Throws EError when the server could
// not be asked (no folder above it could be listed).
bool ServerFolderGone(const TTransferLocationEntry& location, const std::string& folder);
// The list's entry for an item kept aside: "<location's name>: <server path
// of the aside name>"; found false: its folder was not found there either
// (renamed or removed since), which the entry says; why, when given, follows
// in brackets (how it came to stay).
std::string KeptAsideEntry(const TTransferLocationEntry& location, const std::string& aside, bool found,
                           const std::string& why = "");

// The journal kind of the server files set aside (base/AsideFolders.h): what
// RecordServerFileAside writes and RestoreDeadRunsServerAsides reads back.
inline constexpr const char* kServerFileJournalKind = "server-file";
// The entries of folder (the root when empty) by name, as the server lists
// them; throws EError when it cannot be listed.
std::map<std::string, TTransferListingEntry> ListedByName(const TTransferLocationEntry& location,
                                                          const std::string& folder);

// What set a server file aside, as its record keeps it for the words of a
// later start (the numbers are stored).
enum class TServerAsideBy { Move = 1, Delete = 2, Overwrite = 3 };
// The journal's record of one server file set aside (folder, its name
// there, the aside name, the item as last seen, what set it aside), written
// before its rename; restated once the item has been looked at where it
// stands aside. Struck with DropOtherAside (base/AsideFolders.h); what an
// ended run left is put back by RestoreDeadRunsServerAsides.
std::string RecordServerFileAside(const TTransferLocationEntry& location, const std::string& folder,
                                  const std::string& name, const std::string& aside, const TItemIdentity& item,
                                  TServerAsideBy by);
void RestateServerFileAside(const std::string& record, const TTransferLocationEntry& location,
                            const std::string& folder, const std::string& name, const std::string& aside,
                            const TItemIdentity& item, TServerAsideBy by);
// The commands of one file's rename onto the free name to, for one session
// (see RenameToFreeName): SFTP's rename refuses a taken name; on FTP a folder
// made and removed again just before RNFR and RNTO holds the name.
std::vector<std::string> FreeNameRenameCommands(const TTransferLocationEntry& location, const std::string& from,
                                                const std::string& to);

// The fresh names aside: the prefix and 128 random bits, as 32 hexadecimal
// digits.
inline constexpr const char* kServerAsidePrefix = ".tarvon3-aside-";
std::string FreshServerAsideName();
// Whether name has the very shape FreshServerAsideName gives (the prefix and
// 32 lowercase hexadecimal digits): an item a move or delete under way (or one
// that ended, until the next start puts it back) holds aside, not a person's.
bool IsServerAsideName(const std::string& name);
// Back from aside to path (the same folder's) only while path is free, as
// RenameToFreeName renames: true when it went back, false when another item
// has taken path. Throws EError when the server refused otherwise.
bool PutServerItemBack(const TTransferLocationEntry& location, const std::string& aside, const std::string& path);

// Each (aside, path) back from aside to its name while that is free, as
// RenameEachToFreeName renames them: in one session, then each refused one
// alone. All of it within a bound, so that a server that stopped answering
// leaves the rest where they stand: after a failure AfterFailureBounds, else
// the stall limit and a tenth of a second a file (TransferTools.h), where a
// session silent for the stall limit ends the rest at once. One answer each,
// in the order given; never throws.
// The bounds of what a failure leaves to do on the server (a look at what
// stands aside, putting it back): PutBackLimitMs(files) in all, and a session
// that brings nothing for PutBackLimitMs(0) (the stall limit where that is
// shorter) ends it and every later session under them at once, "the server
// H:P did not answer within N seconds": a server that stopped answering is
// not waited for again, nor a tenth of a second a file.
TRunBounds AfterFailureBounds(const TTransferLocationEntry& location, std::size_t files);

enum class TPutBack {
  Back,     // under its name again
  Taken,    // another item holds its name: it stays aside
  NotBack,  // the server refused or did not answer: it may stand aside
};
std::vector<TPutBack> PutServerItemsBack(const TTransferLocationEntry& location,
                                         const std::vector<std::pair<std::string, std::string>>& items,
                                         bool afterFailure);

// The message of a file kept aside: "\"a.txt\" changed during the delete
// (how); another item has taken its name since, so it was left as <aside>;
// Tarvon3 puts it back at its next start if its name is free by then." (Or,
// with NotBack, that it could not go back to its name.)
// within: the folder being deleted, below which the file is named by its
// path (ShownItemName).
std::string KeptAsideText(const std::string& path, const TServerDeleteOutcome& outcome, const std::string& during,
                          const std::string& within = "");

}  // namespace tarvon::t3
