#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TransferListing.h"
#include "base/Errors.h"
#include "base/MoveLedger.h"
#include "base/PartFile.h"
#include "base/SafeFileOps.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The primitive operations on one FTP or SFTP server, by absolute server
// path. Each picks its route anew: curl for FTP, and for SFTP when curl
// speaks it and can check the location's fingerprint; psftp with a batch
// file otherwise. Every SFTP run pins a host key: the location's trusted
// fingerprint, or, when the location allows insecure connections and trusts
// none, the one fetched for that run. Without either the run is refused
// before any program starts.
//
// Everything blocks the calling thread. Failures throw EError with the
// message a person sees; a program that cannot be started throws the
// launcher's EError. Names that come from a server are refused before they
// become a local path when they could lead outside the target folder.
namespace tarvon::t3 {

inline constexpr std::uint32_t REMOTE_LIST_TIMEOUT_MS = 20000;

// True when this location's SFTP runs go through curl.
bool UsesCurlRoute(const TTransferLocationEntry& location);

// psftp with the commands, the password and a converted key handed over as
// files without a name (HandedOverFile.h): a run killed at any point leaves
// none of them on a disk. keepGoing: a command that fails does not end the
// batch. protocolLog, when given, receives psftp's log of the session's
// packets (PsftpProtocolLog.h), which it writes into a file without a name
// too.
bool RunPsftpBatch(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                   std::string& output, std::string& errorOutput, bool verbose, std::uint32_t timeoutMs,
                   bool keepGoing = false, std::string* protocolLog = nullptr);
// Earlier versions wrote psftp's batch, password and unprotected converted
// key to named files ("tarvon3-psftp-...") in the private temporary folder,
// and a run killed during a transfer left them there. Nothing writes such
// names now, so the start removes those older than a minute. Never throws.
void RemoveLeftPsftpSecretFiles();
// A path in double quotes as psftp's batch commands read it ("" for a quote).
std::string PsftpQuoted(const std::string& path);
// The same for the commands that read their path as a wildcard pattern (ls,
// rm, rmdir, mv): the pattern names that one item.
std::string PsftpPatternQuoted(const std::string& path);
// One curl run of the location, its host key pinned on SFTP: the options
// extra, then url. As RunCurl otherwise.
bool RunCurlOnLocation(const TTransferLocationEntry& location, const std::vector<std::string>& extra,
                       const std::string& url, std::string& output, std::string& error, std::uint32_t timeoutMs);

// The folder's entries whose names can be trusted (CheckListing: on the curl
// route checked against a names-only listing made in the same run; on the
// psftp route each name by its bytes from psftp's protocol log), one listing
// for the pane and the tasks alike; leftOut, when given, grows by the number
// left out.
TTransferListingEntryArray ListRemoteDirectory(const TTransferLocationEntry& location, const std::string& folder,
                                               std::size_t* leftOut = nullptr);
// Curl route: the folders listed long, in the order given, then by names
// only, in one run; each checked as ListRemoteDirectory checks it. withNames
// (empty: all) picks the folders listed by names too; the others are
// checked without.
std::vector<TCheckedListing> ListFoldersViaCurl(const TTransferLocationEntry& location,
                                                const std::vector<std::string>& folders, std::uint32_t timeoutMs,
                                                const std::vector<bool>& withNames = {});
// What the server lists for path in its folder (a link as a link): false
// when no trusted line names it. Throws when the folder cannot be listed.
bool StatRemoteEntry(const TTransferLocationEntry& location, const std::string& path, TTransferListingEntry& entry);
using TTransferFilePairs = std::vector<std::pair<std::string, std::string>>;
using TDownloadPartFor = std::function<std::unique_ptr<TPartFile>(const std::string& localFile)>;
bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile, const TDownloadPartFor& partFor = {});
// (server file, local file) or (local file, server file) pairs, sent in as
// few runs as the command line allows: a run signs in once for many files.
// Each local file takes its name only once complete, through the part
// partFor makes for it (base/PartFile, base/DownloadFolders.h), which says
// what it may replace there; without partFor, what stood there when its
// transfer began (its folder made when missing). A file another program put
// or changed there meanwhile stays: the others still take their names, and
// then the first such refusal is thrown (ETargetExists,
// EOverwriteTargetChanged).
void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files,
                         const TDownloadPartFor& partFor = {});
// A transfer that never reached its server (the connection was refused,
// timed out, or its host is unknown): nothing of it was sent.
class EServerNotReached : public EError {
public:
  using EError::EError;
};
// Each local file written to exactly its server path (missing folders on
// the way made on the curl route), in as few runs as the command line
// allows. It writes the path as the server resolves it: callers send only to
// names they made themselves (see TransferUpload.h). Throws
// EServerNotReached when a run could not reach the server, with the
// system's reason.
void SendLocalFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files);
bool RunRemoteCommand(const TTransferLocationEntry& location, const std::string& first, const std::string& second);
// Server commands (on the psftp route any batch lines) in one session, or
// in as few as the command line allows; stops at the first that fails and
// throws "Remote command failed: " and its reason. Returns what the last
// session printed.
std::string RunRemoteCommands(const TTransferLocationEntry& location, const std::vector<std::string>& commands);
// The server command that removes path: a file or link, or an empty folder.
std::string RemoteRemovalCommand(const TTransferLocationEntry& location, const std::string& path, bool folder);
// psftp resolves every path it is given, links included, before it acts: its
// rm, rmdir and mv would reach what a link points to. So on that route a
// link is refused rather than followed, with this error. (curl's commands
// and FTP servers act on a link itself.)
EError PsftpLinkRefusal(const char* what, const std::string& path);
// A file or link, or an empty folder, removed itself. psftp would act on what
// a link points to, so on its route these and the rename refuse a link.
bool DeleteRemoteFile(const TTransferLocationEntry& location, const std::string& path);
bool DeleteRemoteDirectory(const TTransferLocationEntry& location, const std::string& path);
bool CreateRemoteDirectory(const TTransferLocationEntry& location, const std::string& path);
// A refused rename says why: another writer's item that took the new name
// meanwhile, or the server's reason (RemoteRefusalReason).
bool RenameRemotePath(const TTransferLocationEntry& location, const std::string& oldPath, const std::string& newPath);
// The reason in a refused server command's message, without the program's
// own words around it: an FTP server's reply ("550 ..."), an SFTP status
// ("Operation failed", "failure", "no such file or directory").
std::string RemoteRefusalReason(const TTransferLocationEntry& location, const std::string& message);
// The server commands that rename oldPath to newPath (no look first; on the
// psftp route oldPath is matched as a pattern of that one name).
std::vector<std::string> RemoteRenameCommands(const TTransferLocationEntry& location, const std::string& oldPath,
                                              const std::string& newPath);
// Remote items as a task read them: each server path with its identity as
// listed just before the task fetched it.
using TRemoteItemsAsRead = std::map<std::string, TItemIdentity>;
// A server lists a file's time to the minute at best, so a change within
// that minute that keeps the size shows in no listing. What a move read of a
// file is therefore also its content: the digest of the bytes its download
// wrote into localFile, kept as the identity's tag ("sha256:...").
std::string DownloadedContentTag(const std::string& localFile);
// The identity as listed, without the content tag (what a listing compares).
TItemIdentity ListedPartOf(TItemIdentity identity);
// Whether each server file (path, identity as read) still holds the content
// it was read with: each is fetched again (in as few runs as the command line
// allows) into a working folder of this run and its digest compared. A file
// read without a content tag counts as still as read. Throws EError when a
// fetch fails.
std::vector<bool> ServerContentsStillAsRead(const TTransferLocationEntry& location,
                                            const std::vector<std::pair<std::string, TItemIdentity>>& files);
// A server link (to a file, a folder, or nothing) is never fetched: what it
// leads to is no part of the folder, and following it could fetch another
// tree or fail the whole copy. It is left out and counted, and read marks
// it so (LinkLeftOutIdentity) for the move's delete, which keeps it.
TItemIdentity LinkLeftOutIdentity();
// read, when given, receives every file and folder fetched, as listed, each
// file with its content tag; tally, when given, counts and names (by server
// path) the links left out. The local folders are held as base/DownloadFolders.h says (a
// link where one goes is never written through, and is named once the
// rest has arrived); localFolder may exist already only where rules allow
// (Replace or KeepEarlierCopies).
bool DownloadRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder,
                             const std::string& localFolder, TRemoteItemsAsRead* read = nullptr,
                             TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {});

}  // namespace tarvon::t3
