// The renames onto a free name by which the delete sets files aside and puts
// them back, on every route (declared in TransferAsideDelete.h): a server
// rename that would replace an item, or go into a folder or through a link
// standing at the new name, is refused or taken back.
#include "TransferAsideDelete.h"

#include "PsftpProtocolLog.h"
#include "TransferCommands.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <algorithm>

namespace tarvon::t3 {

namespace {

bool IsTaken(const TTransferLocationEntry& location, const std::string& path) {
  TTransferListingEntry entry;
  return StatRemoteEntry(location, path, entry);
}

// psftp's rename moves a file into a folder (or what a link leads to) that
// stands at the new name, under its old name there. So on that route each
// rename is sent, all in one session, and what the server did with each is
// read from the session's log: one that went into a folder at its new name
// is renamed back to the name it has just left (its own fresh name) and
// counts as refused, the name taken. psftp also resolves the new name
// through a link that stands there, even one leading nowhere: every rename
// here stays in its folder, so one that the server did into another folder
// (the same leaf there or not) went astray the same way and comes back.
std::vector<TFreeNameRename> PsftpRenameEach(const TTransferLocationEntry& location,
                                             const std::vector<std::pair<std::string, std::string>>& moves) {
  std::vector<TFreeNameRename> done(moves.size());
  std::vector<std::string> commands, back;
  for (const auto& [from, to] : moves)
    for (const std::string& command : RemoteRenameCommands(location, from, to)) commands.push_back(command);
  std::vector<TSftpLoggedRename> sent;
  std::string output, error, log, failure;
  try {
    RunPsftpBatch(location, commands, output, error, false, 0, true, &log);
    sent = SftpRenamesFromPsftpLog(log);
    // psftp names a refusal as "<command> <paths>: <status>".
    for (const std::string& line : Split(ReplaceAll(error, "\r", ""), '\n'))
      if (line.find(": ") != std::string::npos) failure = RemoteRefusalReason(location, Trim(line));
  } catch (const EError& e) {
    failure = RemoteRefusalReason(location, e.what());
  }
  std::vector<std::size_t> astray;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    const std::string name = QuotedForMessage(ExtractRemoteName(from));
    const auto logged = std::find_if(sent.begin(), sent.end(), [&](const TSftpLoggedRename& one) {
      return ExtractRemoteName(one.From) == ExtractRemoteName(from);
    });
    if (logged != sent.end() && logged->Done && ExtractRemoteName(logged->To) == ExtractRemoteName(to) &&
        SplitServerPath(logged->To).first == SplitServerPath(logged->From).first) {
      done[i].Done = true;
      continue;
    }
    try {
      done[i].Taken = IsTaken(location, to);
    } catch (const EError&) {
    }
    if (done[i].Taken)
      done[i].Why = "An item named \"" + SanitizeUtf8(ExtractRemoteName(to)) +
                    "\" appeared in that folder just before the rename, so " + name + " was not renamed.";
    else
      done[i].Why = "The server refused to rename " + name + (failure.empty() ? "." : ": " + failure);
    if (logged != sent.end() && logged->Done) {
      for (const std::string& command : RemoteRenameCommands(location, logged->To, from)) back.push_back(command);
      astray.push_back(i);
    }
  }
  if (astray.empty()) return done;
  try {
    std::string backOutput, backError, backLog;
    RunPsftpBatch(location, back, backOutput, backError, false, 0, true, &backLog);
  } catch (const EError&) {
  }
  for (const std::size_t i : astray) {
    bool home = false;
    try {
      home = IsTaken(location, moves[i].first);
    } catch (const EError&) {
    }
    if (!home) done[i].Why += " It was moved into the item at that name and could not be taken back.";
  }
  return done;
}

}  // namespace

// Four commands each on FTP, so a session of 200 holds whole ones.
std::vector<std::string> FreeNameRenameCommands(const TTransferLocationEntry& location, const std::string& from,
                                                const std::string& to) {
  if (IsSftpLocation(location)) return RemoteRenameCommands(location, from, to);
  std::vector<std::string> commands = {"MKD " + to, "RMD " + to};
  for (const std::string& command : RemoteRenameCommands(location, from, to)) commands.push_back(command);
  return commands;
}

bool PutServerItemBack(const TTransferLocationEntry& location, const std::string& aside, const std::string& path) {
  try {
    RenameToFreeName(location, aside, path, false);
    return true;
  } catch (const EError&) {
    if (IsTaken(location, path)) return false;
    throw;
  }
}

std::vector<TPutBack> PutServerItemsBack(const TTransferLocationEntry& location,
                                         const std::vector<std::pair<std::string, std::string>>& items,
                                         bool afterFailure) {
  std::vector<TPutBack> answers(items.size(), TPutBack::NotBack);
  if (items.empty()) return answers;
  const std::string silent = "the server " + TransferServerId(location) + " did not answer within %d seconds";
  const TRunBounds within = afterFailure ? AfterFailureBounds(location, items.size())
                                         : TRunBounds(TransferStallLimitMs() + PutBackLimitMs(items.size()), silent,
                                                      TransferStallLimitMs());
  RunStep("server put-back: sending");
  const std::vector<TFreeNameRename> done = RenameEachToFreeName(location, items);
  for (std::size_t i = 0; i < items.size(); ++i)
    answers[i] = done[i].Done ? TPutBack::Back : done[i].Taken ? TPutBack::Taken : TPutBack::NotBack;
  return answers;
}

void RenameToFreeName(const TTransferLocationEntry& location, const std::string& from, const std::string& to,
                      bool folder) {
  // SFTP's rename refuses a name that is taken; psftp's would go into a
  // folder there, which its log tells (PsftpRenameEach).
  if (IsSftpLocation(location)) {
    if (UsesCurlRoute(location)) {
      RenameRemotePath(location, from, to);
      return;
    }
    RequirePsftpCanActOn(location, from, "rename");
    const TFreeNameRename done = PsftpRenameEach(location, {{from, to}}).front();
    if (!done.Done) throw EError(done.Why);
    return;
  }
  const std::string name = QuotedForMessage(ExtractRemoteName(from));
  const auto appeared = [&] {
    return EError("An item named \"" + SanitizeUtf8(ExtractRemoteName(to)) +
                  "\" appeared in that folder just before the rename, so " + name + " was not renamed.");
  };
  const auto refusal = [&](const EError& e) {
    return EError("The server refused to rename " + name + ": " + RemoteRefusalReason(location, e.what()));
  };
  // FTP's RNTO replaces what holds the new name on most servers, and no FTP
  // command creates a file only where its name is free. MKD does that for
  // a folder: a folder goes onto an empty folder of the rename's own, which
  // a rename replaces only while it is still empty; a folder another writer
  // fills or a file that takes its place refuses it.
  if (folder) {
    try {
      RunRemoteCommands(location, {"MKD " + to});
    } catch (const EError& e) {
      if (IsTaken(location, to)) throw appeared();
      throw refusal(e);
    }
    try {
      RunRemoteCommands(location, RemoteRenameCommands(location, from, to));
      return;
    } catch (const EError& e) {
      // A server that refuses to rename onto any folder: the reserved one
      // goes (only while empty), and the file's form below serves.
      try {
        RunRemoteCommands(location, {"RMD " + to});
      } catch (const EError&) {
        throw refusal(e);
      }
    }
  }
  // A file: the name is reserved by a folder made and removed again in the
  // same session just before RNTO, which leaves only the moment between the
  // last two replies open.
  try {
    RunRemoteCommands(location, FreeNameRenameCommands(location, from, to));
  } catch (const EError& e) {
    if (!IsTaken(location, from)) throw refusal(e);
    if (IsTaken(location, to)) throw appeared();
    // A server that makes no folders here: the rename itself, just after
    // that look.
    try {
      RunRemoteCommands(location, RemoteRenameCommands(location, from, to));
    } catch (const EError& again) {
      if (IsTaken(location, to)) throw appeared();
      throw refusal(again);
    }
  }
}

std::vector<TFreeNameRename> RenameEachToFreeName(const TTransferLocationEntry& location,
                                                 const std::vector<std::pair<std::string, std::string>>& moves) {
  std::vector<TFreeNameRename> done(moves.size());
  if (moves.empty()) return done;
  if (!UsesCurlRoute(location)) return PsftpRenameEach(location, moves);
  std::vector<std::string> commands;
  for (const auto& [from, to] : moves)
    for (const std::string& command : FreeNameRenameCommands(location, from, to)) commands.push_back(command);
  try {
    RunRemoteCommands(location, commands);
    for (TFreeNameRename& one : done) one.Done = true;
    return done;
  } catch (const EError&) {
  }
  // The session stopped at the command refused: the renames before it took
  // effect (their from is gone), and each other is tried alone.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    try {
      if (IsTaken(location, from)) RenameToFreeName(location, from, to, false);
      done[i].Done = true;
    } catch (const EError& e) {
      done[i].Why = e.what();
      try {
        done[i].Taken = IsTaken(location, to);
      } catch (const EError&) {
      }
    }
  }
  return done;
}

}  // namespace tarvon::t3
