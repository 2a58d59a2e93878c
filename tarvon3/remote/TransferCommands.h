#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The commands that change an FTP or SFTP server (delete, make a folder,
// rename), by absolute server path, run through the location's route
// (TransferRuns.h). Everything blocks the calling thread. Failures throw
// EError with the message a person sees.
namespace tarvon::t3 {

bool RunRemoteCommand(const TTransferLocationEntry& location, const std::string& first, const std::string& second);
// Server commands (on the psftp route any batch lines) in one session, or
// in as few as the command line allows (on curl perRun commands a session,
// TRANSFER_FILES_PER_RUN when 0); stops at the first that fails and throws
// "Remote command failed: " and its reason. Returns what the last session
// printed. psftpLog, when given, receives psftp's log of the session's
// packets (as RunPsftpBatch; "" on the curl route).
std::string RunRemoteCommands(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                              std::string* psftpLog = nullptr, std::size_t perRun = 0);
// The server command that removes path: a file or link, or an empty folder.
// Over psftp, which resolves the path first, a link put at that name to an
// item in another folder resolves to a name there that holds nothing; one to
// an item of the same folder still leads to that item.
std::string RemoteRemovalCommand(const TTransferLocationEntry& location, const std::string& path, bool folder);
// psftp resolves every path it is given, links included, before it acts: its
// rm, rmdir and mv would reach what a link points to. So on that route a
// link is refused rather than followed, with this error. (curl's commands
// and FTP servers act on a link itself.)
EError PsftpLinkRefusal(const char* what, const std::string& path);
// On the psftp route: path looked at first, and refused (what: "rename",
// "delete") when the server lists nothing there or a link.
void RequirePsftpCanActOn(const TTransferLocationEntry& location, const std::string& path, const char* what);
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

}  // namespace tarvon::t3
