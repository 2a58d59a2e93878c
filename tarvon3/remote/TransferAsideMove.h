#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TransferAsideDelete.h"
#include "TransferFiles.h"
#include "base/ItemIdentity.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// A move of server files to the local disk on the curl route, which never
// deletes a server file other than the one it read. Each file is set aside
// first, within its folder, to a fresh name of the run's own (journaled
// before, as TransferAsideDelete.h sets files aside), so that only a handle
// opened before can still write it; a writer by path finds its name free and
// makes a new file there, which stays, and which the look in 3 finds
// (MadeAgain). Then, by the server's own clock:
//
// 1. In the session of the renames: each folder's time F (its last rename
//    sets it, so F is the server's clock at or after the file went aside),
//    then each aside's size S and time to the second M (on SFTP, M is the
//    time its transfer asks for just before it reads the file: one question
//    a file less).
// 2. The files are fetched from their aside names.
// 3. One more look: size S2, time M2 (on SFTP each time is a question of
//    its own, as dear as fetching a small file again: a file of up to 64 KiB
//    is not asked, and so is compared by its content as in 4).
// 4. A file is the one fetched when S2 == S == the bytes fetched, M2 == M and
//    M < F: any write after the look in 1 gives the file the server's time
//    of that write, which is >= F > M, so it would show. Where these facts
//    leave doubt (no folder time, no time to the second, M >= F) the local
//    copy's digest is compared with the aside's content fetched again: for
//    a file of up to 64 KiB whose doubt the facts of 1 and 2 already show
//    (any on SFTP, no folder time, M >= F) in the run of the look in 3, in
//    memory; else in a run of its own after it.
// 5. Each proven file takes its local name (a copy of any other never
//    does, and is dropped), then the proven files are deleted in one
//    session; every other goes back to its name while that is free, in one
//    session, else stays aside, named.
//
// Any failure puts every file still aside back before it throws; a run
// killed between the steps leaves the journal for the next start's
// RestoreDeadRunsServerAsides. Blocks the calling thread.
namespace tarvon::t3 {

struct TServerFileToMove {
  std::string Folder;     // its server folder
  std::string Name;       // its name there
  TItemIdentity Listed;   // as the folder's listing showed it
  std::string Local;      // the local file it is fetched into
};

struct TServerMoveOutcome {
  enum class TKind {
    Moved,       // fetched whole, took its local name, and the server's file is gone
    Changed,     // written meanwhile: back under its name (or never moved)
    KeptAside,   // changed, and its name was taken meanwhile: left at Aside
    NotArrived,  // the local side refused it (no room, a name taken): back under its name
    Refused,     // the server refused to set it aside: left as it is, not fetched
    Vanished,    // another program removed it from the server meanwhile
    Left,        // the move failed before it settled the file: back under its name
    StuckAside,  // set aside, and it could not go back (the server refused or did
                 // not answer): it may stand at Aside, recorded for the next start
    CopyGone,    // proven, but its copy that had taken its local name was gone
                 // (another program removed or changed it): back under its name
  };
  TKind Kind = TKind::Changed;
  std::string Why;    // Changed, KeptAside: how it differs
  std::string Aside;  // KeptAside, StuckAside: the server path it was left at
  // Changed, Vanished: the copy fetched of it never took its name (it may
  // hold parts of two versions, or not be whole) and is gone again. A file
  // that vanished after it was fetched whole keeps its copy, the only one.
  bool CopyRemoved = false;
  // Moved: the look after its transfer found another item under its name,
  // which another program made there once the file went aside (a writer by
  // name, as ">>" writes, makes a new file): it stays on the server.
  bool MadeAgain = false;
  // StuckAside: whether its rename aside is not known to have happened (the
  // server stopped answering in the session that sent it, or where it stood
  // could not be looked at): it stands under its name or at Aside, and its
  // record stays for the next start, which puts it back if it stands aside.
  bool MaybeAside = false;
};

// A file takes its local name only once it is proven the file fetched,
// just before its server file is deleted: a copy of one found changed never
// stands under its name.
//
// outcomes receives one outcome per file, in the order given, also when the
// local side refused some (then the first such refusal is thrown once every
// file was settled: ENoSpace, ETargetExists, EOverwriteTargetChanged, as
// DownloadRemoteFiles throws them). taken: each folder's names as its
// listing showed them (FTP's rename may replace: fresh names avoid them).
// Any other failure (a transfer the stall limit ended among them) throws
// EError once every file still aside was put back, in one session within
// the short bound of a put-back after a failure (TransferTools.h); outcomes
// then holds those of the sessions that ended before it and those of the
// failing one (Left, or StuckAside where a file could not go back).
void MoveServerFilesToLocal(const TTransferLocationEntry& location, const std::vector<TServerFileToMove>& files,
                            const std::map<std::string, std::set<std::string>>& taken,
                            const TDownloadPartFor& partFor, std::vector<TServerMoveOutcome>& outcomes);

// The sentence of a Refused outcome of the file name.
std::string RefusedAsideText(const std::string& name);

// For tests: the files whose content this process fetched a second time
// because the cheap facts left doubt.
std::size_t ServerMoveRefetches();
// For tests: the bytes the looks again brought of the files fetched along.
std::size_t ServerMoveBytesFetchedAlong();

}  // namespace tarvon::t3
