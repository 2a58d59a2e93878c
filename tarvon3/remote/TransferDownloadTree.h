#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TransferMoveTally.h"
#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// A server folder fetched whole, and what the fetch read of each item, so
// that a move deletes on the server only what it copied. Everything blocks
// the calling thread; failures throw EError with the message a person sees.
namespace tarvon::t3 {

// Remote items as a task read them: each server path with its identity as
// listed just before the task fetched it.
using TRemoteItemsAsRead = std::map<std::string, TItemIdentity>;
// A server lists a file's time to the minute at best, so a change within
// that minute that keeps the size shows in no listing. What a move read of a
// file is therefore also its content (KeepWhatProvesTheRead): the digest of
// the bytes its download wrote into localFile, kept as the identity's tag
// ("sha256:...").
std::string DownloadedContentTag(const std::string& localFile);
// The same tag of bytes in hand.
std::string ContentTagOfBytes(std::string_view bytes);
// What a move keeps of a file it downloaded into localFile, to tell before
// its delete that the server still holds the file it read (asRead: its
// identity as listed, which this completes): its content tag (no time
// proves the content). arrivedTag: the tag summed as the download's bytes
// arrived (TDownloadExtras::SumArriving); only without one is the copy read
// again.
void KeepWhatProvesTheRead(TItemIdentity& asRead, const std::string& localFile, const std::string& arrivedTag = "");
// The identity as listed, without the content tag (what a listing compares).
TItemIdentity ListedPartOf(TItemIdentity identity);
// Whether each server file (path, identity as read) still holds the content
// it was read with: each is fetched again (in as few runs as the command line
// allows, perRun files a run as DownloadRemoteFiles takes it) into a working
// folder of this run, summed as it arrives, and its digest compared. A file
// read without a content tag counts as still as read. Throws EError when a
// fetch fails.
std::vector<bool> ServerContentsStillAsRead(const TTransferLocationEntry& location,
                                            const std::vector<std::pair<std::string, TItemIdentity>>& files,
                                            std::size_t perRun = 0);
// A server link (to a file, a folder, or nothing) is never fetched: what it
// leads to is no part of the folder, and following it could fetch another
// tree or fail the whole copy. It is left out and counted, and read marks
// it so (LinkLeftOutIdentity) for the move's delete, which keeps it.
TItemIdentity LinkLeftOutIdentity();
// The local path a download of the server folder top into localTop gave the
// server item at server (top itself, or an item below it).
std::string LocalPathOfServerItem(const std::string& top, const std::string& server, const std::string& localTop);
// The tree level by level: each level's folders listed in one run and its
// files fetched in another. read, when given, receives every file and folder
// fetched, as listed, each file with its content tag; tally, when given,
// counts and names (by server path) the links left out. The local folders
// are held as base/DownloadFolders.h says (a link where one goes is never
// written through, and is named once the rest has arrived); localFolder
// is merged into when it exists. Items whose names could not be read safely
// are not copied, nor files the local disk has no room for or whose names
// another program's items took (DownloadRemoteFiles), nor files the server
// no longer lists when their turn comes (another program removed them since
// the listing): the copy then throws
// saying so, once the rest has arrived. partly, when given, tells whether
// such a throw came after the rest arrived (read then marks what did not
// arrive so: NotArrivedIdentity); any other failure leaves it false.
bool DownloadRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder,
                             const std::string& localFolder, TRemoteItemsAsRead* read = nullptr,
                             TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {},
                             bool* partly = nullptr);

// A move's fetch of a tree, which keeps in tally what it did with each file
// (also when it throws). On the curl route it is as DownloadRemoteRecursive
// with read, but each level's files are set aside, fetched from their aside
// names, take their local names once proven the files fetched and are then
// deleted on the server (TransferAsideMove.h). read then holds what the
// delete walk that follows (DeleteRemoteTreeAsRead) is to settle: the
// folders and links as read; a file moved is no longer in it, and one that
// changed is marked so (MovedOutChangedIdentity), as is the aside name of
// one left aside. A file the server refused to set aside is neither fetched
// nor read, and the move throws saying so once the rest has arrived (partly
// is then true). On psftp's route the tree is fetched as
// DownloadRemoteRecursive fetches it, for the delete walk after to take
// what arrived. On both a file the server no longer lists when its turn
// comes (another program removed it) is passed over and named in tally.
bool MoveRemoteTreeToLocal(const TTransferLocationEntry& location, const std::string& folder,
                           const std::string& localFolder, TRemoteItemsAsRead& read, const TCopyTargetRules& rules,
                           bool* partly, TMoveTally& tally);
// The mark of a file that a move found changed and left on the server: it
// never equals what a listing shows, so the walk keeps it and counts it.
TItemIdentity MovedOutChangedIdentity();
// The mark of a file a download read but could not bring (no room for it,
// another program's item at its local name): the delete walk after keeps it
// as a file of the move's own that stays, never as one that came later.
TItemIdentity NotArrivedIdentity();

}  // namespace tarvon::t3
