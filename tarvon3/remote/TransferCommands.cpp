#include "TransferCommands.h"

#include "TransferFiles.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <cstring>

namespace tarvon::t3 {

namespace {

// SFTP server commands take their paths in double quotes; curl reads a
// backslash escape inside them, psftp a doubled quote (and, in a pattern,
// the escapes above).
std::string SftpQuoted(const TTransferLocationEntry& location, const std::string& path, bool pattern = false) {
  RequireSingleLine(path);
  if (!UsesCurlRoute(location)) return pattern ? PsftpPatternQuoted(path) : PsftpQuoted(path);
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool RunRemoteCommand(const TTransferLocationEntry& location, const std::string& first, const std::string& second) {
  std::vector<std::string> commands = {first};
  if (!second.empty()) commands.push_back(second);
  RunRemoteCommands(location, commands);
  return true;
}

std::string RunRemoteCommands(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                              std::string* psftpLog, std::size_t perRun) {
  if (perRun == 0) perRun = TRANSFER_FILES_PER_RUN;
  for (const std::string& command : commands) RequireSingleLine(command);
  std::string output, error;
  if (psftpLog) psftpLog->clear();
  if (UsesCurlRoute(location)) {
    for (std::size_t first = 0; first < commands.size(); first += perRun) {
      // --head: the commands alone, without a listing of the folder the URL
      // names after them (a large one would be sent whole each time).
      std::vector<std::string> quotes = {"--head"};
      if (!IsSftpLocation(location)) quotes.push_back("--verbose");
      for (std::size_t i = first; i < std::min(commands.size(), first + perRun); ++i)
        quotes.insert(quotes.end(), {"--quote", commands[i]});
      if (!RunCurlOnLocation(location, quotes, RemoteUrl(location, RemoteWorkingFolder(location), true), output, error, 0))
        throw EError("Remote command failed: " +
                     (IsSftpLocation(location) ? TransferErrorText(error, output) : FtpCommandFailureText(error)));
    }
    return output;
  }
  if (!RunPsftpBatch(location, commands, output, error, false, 0, false, psftpLog))
    throw EError("Remote command failed: " + PsftpErrorText(error, output));
  return output;
}

std::string RemoteRemovalCommand(const TTransferLocationEntry& location, const std::string& path, bool folder) {
  if (IsSftpLocation(location)) {
    // psftp resolves the path it removes on the server, a link at its last
    // name followed. Stepping out of the item and back in by its name keeps
    // an item that is no link at its own path, which the server removes
    // without following anything; a link put there resolves to that name
    // beside what it leads to, which in another folder holds nothing of
    // that name. A link to an item of the same folder still leads to it.
    std::string target = path;
    if (!UsesCurlRoute(location)) {
      const auto [parent, leaf] = SplitServerPath(path);
      if (!leaf.empty()) target = (parent.empty() ? leaf : RemoteChildPath(parent, leaf)) + "/../" + leaf;
    }
    return (folder ? "rmdir " : "rm ") + SftpQuoted(location, target, true);
  }
  return (folder ? "RMD " : "DELE ") + path;
}

EError PsftpLinkRefusal(const char* what, const std::string& path) {
  return EError(std::string("Could not ") + what + " the link \"" + path +
                "\": over this SFTP connection (psftp) it would act on what the link points to.");
}

void RequirePsftpCanActOn(const TTransferLocationEntry& location, const std::string& path, const char* what) {
  if (UsesCurlRoute(location)) return;
  TTransferListingEntry entry;
  if (!StatRemoteEntry(location, path, entry))
    throw EError(std::string("Could not ") + what + " \"" + path + "\": the server lists no such item.");
  if (entry.IsLink) throw PsftpLinkRefusal(what, path);
}

bool DeleteRemoteFile(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  RequirePsftpCanActOn(location, path, "delete");
  return RunRemoteCommand(location, RemoteRemovalCommand(location, path, false), "");
}

bool DeleteRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  RequirePsftpCanActOn(location, path, "delete");
  return RunRemoteCommand(location, RemoteRemovalCommand(location, path, true), "");
}

namespace {
// Whether the server lists an item at path now (false when it cannot be
// looked at): what a refused command that was to make that name learns.
bool RemoteNameTaken(const TTransferLocationEntry& location, const std::string& path) {
  TTransferListingEntry there;
  try {
    return StatRemoteEntry(location, path, there);
  } catch (const EError&) {
    return false;
  }
}
}  // namespace

bool CreateRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  try {
    RunRemoteCommand(location, IsSftpLocation(location) ? "mkdir " + SftpQuoted(location, path) : "MKD " + path, "");
  } catch (const EError& e) {
    // An item that has the name says so; any other refusal gives the
    // server's reason, never the transfer program's words.
    const std::string name = QuotedForMessage(ExtractRemoteName(path));
    std::string said = e.what();
    if (StartsWith(said, "Remote command failed: ")) said.erase(0, std::strlen("Remote command failed: "));
    if (const std::string reason = NotReachedReason(said); !reason.empty())
      throw EServerNotReached("Could not create the folder " + name + ": the server " + TransferServerId(location) +
                              " could not be reached: " + reason);
    if (RemoteNameTaken(location, path))
      throw EError("An item named " + name + " already exists in that folder, so no folder was created under that name.");
    throw EError("The server refused to create the folder " + name + ": " + RemoteRefusalReason(location, e.what()));
  }
  return true;
}

bool RenameRemotePath(const TTransferLocationEntry& location, const std::string& oldPath, const std::string& newPath) {
  RequireSingleLine(oldPath);
  RequireSingleLine(newPath);
  RequirePsftpCanActOn(location, oldPath, "rename");
  try {
    RunRemoteCommands(location, RemoteRenameCommands(location, oldPath, newPath));
  } catch (const EError& e) {
    // Another writer's item at the new name says so; any other refusal
    // gives the server's reason.
    const std::string name = QuotedForMessage(ExtractRemoteName(oldPath));
    if (RemoteNameTaken(location, newPath))
      throw EError("An item named \"" + SanitizeUtf8(ExtractRemoteName(newPath)) +
                   "\" appeared in that folder just before the rename, so " + name + " was not renamed.");
    throw EError("The server refused to rename " + name + ": " + RemoteRefusalReason(location, e.what()));
  }
  return true;
}

std::string RemoteRefusalReason(const TTransferLocationEntry& location, const std::string& message) {
  std::string text = message;
  if (StartsWith(text, "Remote command failed: ")) text.erase(0, std::strlen("Remote command failed: "));
  // psftp names a refusal as "<command> <paths>: <status>".
  if (!UsesCurlRoute(location)) return text.rfind(": ") == std::string::npos ? text : text.substr(text.rfind(": ") + 2);
  if (StartsWith(text, "curl: (") && text.find(") ") != std::string::npos) text.erase(0, text.find(") ") + 2);
  // curl names an SFTP status as "rename command failed: <status>".
  const std::string said = " command failed: ";
  return text.find(said) == std::string::npos ? text : text.substr(text.find(said) + said.size());
}

std::vector<std::string> RemoteRenameCommands(const TTransferLocationEntry& location, const std::string& oldPath,
                                              const std::string& newPath) {
  RequireSingleLine(oldPath);
  RequireSingleLine(newPath);
  if (IsSftpLocation(location)) return {"rename " + SftpQuoted(location, oldPath, true) + " " + SftpQuoted(location, newPath)};
  return {"RNFR " + oldPath, "RNTO " + newPath};
}

}  // namespace tarvon::t3
