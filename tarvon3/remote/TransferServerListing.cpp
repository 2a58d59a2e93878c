#include "TransferServerListing.h"

#include "PsftpProtocolLog.h"
#include "SftpHostKeys.h"
#include "TransferFailureText.h"
#include "TransferRuns.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <optional>

namespace tarvon::t3 {

namespace {

// A listing without a trusted key asks the person first; an approved key is
// stored and used for this listing.
void TrustHostKeyForListing(TTransferLocationEntry& copy) {
  if (!Trim(copy.HostKeyFingerprint).empty()) return;
  std::string fingerprint;
  if (AskToTrustAndStoreSftpHostKey(copy, fingerprint)) {
    copy.HostKeyFingerprint = fingerprint;
    return;
  }
  if (!copy.AllowInsecure) throw EError(std::string("Could not list SFTP location: ") + NO_TRUSTED_HOST_KEY_TEXT);
}

// extra: batch lines run after the listing, in the same session.
std::string ListViaPsftp(TTransferLocationEntry copy, const std::string& folder,
                         const std::vector<std::string>& extra = {}, std::string* protocolLog = nullptr) {
  TrustHostKeyForListing(copy);
  std::vector<std::string> commands = {"cd " + PsftpQuoted(RemoteWorkingFolder(copy)),
                                       "ls " + PsftpPatternQuoted(NormalizeRemotePathText(folder))};
  commands.insert(commands.end(), extra.begin(), extra.end());
  std::string output, error;
  bool ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS, false, protocolLog);
  if (ok) return output;
  if (Trim(copy.HostKeyFingerprint).empty()) {
    std::string fingerprint;
    if (AskToTrustAndStoreSftpHostKey(copy, fingerprint)) {
      copy.HostKeyFingerprint = fingerprint;
      ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS, false, protocolLog);
      if (ok) return output;
    }
  }
  std::string text = TransferErrorText(error, output);
  const std::string user = Trim(copy.UserName);
  const bool onlySignIn = text.empty() || EqualsIgnoreCase(text, "Using username \"" + user + "\".");
  // Signed in, psftp says why its command failed in the last line of its
  // output: that is the reason (its account of the session is not).
  if (onlySignIn && !Trim(output).empty()) throw EError("Could not list SFTP location: " + PsftpErrorText(error, output));
  if (onlySignIn) {
    std::string verboseOutput, verboseError;
    if (!RunPsftpBatch(copy, commands, verboseOutput, verboseError, true, REMOTE_LIST_TIMEOUT_MS)) {
      const std::string verboseText = TransferErrorText(verboseError, verboseOutput);
      if (!verboseText.empty()) text = verboseText;
    }
  }
  if (text.empty()) text = "Unknown SFTP error.";
  const bool signInOnly = text.find("Using username") != std::string::npos && !ContainsIgnoreCase(text, "host key") &&
                          !ContainsIgnoreCase(text, "access denied") && !ContainsIgnoreCase(text, "authentication");
  // psftp's own lines ("FATAL ERROR: ...") in words; its sign-in line only
  // where it is all there is.
  std::string said;
  for (const std::string& line : Split(ReplaceAll(text, "\r", ""), '\n'))
    if (!Trim(line).empty() && !StartsWith(Trim(line), "Using username "))
      said += (said.empty() ? "" : "\r\n") + PsftpLineInWords(line, TransferServerId(copy));
  if (!said.empty()) text = said;
  if (signInOnly) {
    if (!Trim(copy.HostKeyFingerprint).empty())
      text += "\r\nCheck the configured host key fingerprint and credentials.";
    else if (copy.AllowInsecure)
      text += "\r\nTarvon attempted to fetch the host key automatically. If this still fails, enter the server host "
              "key fingerprint explicitly in the SFTP configuration.";
    else
      text += "\r\nEnter the server host key fingerprint in the SFTP configuration, or enable \"Allow insecure or "
              "unverified remote connections\" so Tarvon can fetch it automatically.";
  }
  throw EError("Could not list SFTP location: " + text);
}

// psftp prints every name it lists through a filter that drops the bytes
// that are not UTF-8 and the control characters: "caf\xe9.txt" is listed as
// "caf.txt", which names no file; and it prints a line break of a name as it
// stands, so that "line\nbreak" shows as an item "line". Its wildcards match
// names as bytes, so the listing's session also lists every name that holds
// a byte other than printable ASCII (this pattern, which needs no such byte
// itself), and whatever those names print as is left out and counted. This
// serves only where psftp's protocol log holds no listing: a listing reads
// every name from that log (CheckedListingFromPsftpLog).
const char* const kPsftpFilteredNames = "*[^ -~]*";

// The lines of a psftp output from the last heading "Listing directory ..."
// on (none when it has none), and the text before it in before.
std::string AfterLastListingHeading(const std::string& output, std::string& before) {
  const std::string heading = "Listing directory ";
  std::size_t at = output.rfind("\n" + heading);
  if (at == std::string::npos) {
    before = output;
    return "";
  }
  before = output.substr(0, at + 1);
  const std::size_t end = output.find('\n', at + 1);
  return end == std::string::npos ? "" : output.substr(end + 1);
}

// The folder's listing as psftp gives it, its names checked, with psftp's
// listing of the names it shows other than they are (see
// kPsftpFilteredNames) in filtered. The folder is entered first: the folder
// part of a pattern path would be taken as it stands.
TCheckedListing ListPsftpFolderChecked(const TTransferLocationEntry& location, const std::string& folder,
                                       std::string& filtered) {
  const std::string server = NormalizeRemotePathText(folder);
  std::string listing;
  filtered = AfterLastListingHeading(
      ListViaPsftp(location, folder, {"cd " + PsftpQuoted(server), "ls " + PsftpQuoted(kPsftpFilteredNames)}),
      listing);
  return CheckListing(listing, nullptr);
}

// The folder as psftp lists it, its names checked, and those psftp shows
// other than they are (see kPsftpFilteredNames) left out and counted.
TCheckedListing ListPsftpFolderShown(const TTransferLocationEntry& location, const std::string& folder) {
  std::string filtered;
  TCheckedListing checked = ListPsftpFolderChecked(location, folder, filtered);
  // A name psftp shows with bytes dropped names no file, or another one: it
  // is left out and counted. (Where it shows as the name of an item that is
  // there too, the check left both out and counted them already.)
  for (const TTransferListingEntry& entry : ParseListing(filtered)) {
    const auto shown = std::find_if(checked.Entries.begin(), checked.Entries.end(),
                                    [&](const TTransferListingEntry& e) { return e.Name == entry.Name; });
    if (shown == checked.Entries.end() || entry.Name == "." || entry.Name == "..") continue;
    checked.Entries.erase(shown);
    ++checked.LeftOut;
  }
  return checked;
}

// The folder's names by their own bytes, from psftp's log of the listing's
// packets; where psftp's settings keep the session's data out of its log,
// the printed listing serves, without the names it prints other than they
// are (never a guess).
TCheckedListing ListPsftpFolder(const TTransferLocationEntry& location, const std::string& folder) {
  std::string log;
  ListViaPsftp(location, folder, {}, &log);
  if (std::optional<TCheckedListing> exact = CheckedListingFromPsftpLog(log)) return std::move(*exact);
  return ListPsftpFolderShown(location, folder);
}

// Names-only listings come beside the long ones in the same curl run: one
// operation lists each folder long, the next by names only (one sign-in).
std::vector<TCheckedListing> ListFoldersOnce(const TTransferLocationEntry& location,
                                             const std::vector<std::string>& folders, std::uint32_t timeoutMs,
                                             const std::vector<bool>& withNames,
                                             const std::vector<std::vector<std::string>>& after,
                                             std::string* afterPrinted, const std::vector<std::string>& before) {
  std::vector<TTempPath> longFiles, nameFiles;
  // The operations after the listings may fail on their own (a file gone):
  // then each listing's transfer says by itself that it arrived, and the
  // run goes on after a failed one, whose failure is then thrown.
  const std::string listed = "listed ";
  std::vector<std::string> longArgs = {"--fail-early"}, nameArgs = {"--list-only"};
  if (!after.empty()) {
    longArgs = {"--write-out", listed + "%{exitcode}\\n"};
    nameArgs.insert(nameArgs.end(), longArgs.begin(), longArgs.end());
  }
  // A folder's names are listed right after its long listing, in the same
  // folder, and the root's long listing is in the folder curl signs in to.
  const std::vector<std::string> prompt = CurlPromptDataConnectionArguments(location);
  longArgs.insert(longArgs.end(), prompt.begin(), prompt.end());
  nameArgs.insert(nameArgs.end(), prompt.begin(), prompt.end());
  if (!before.empty() && folders.size() != 1)
    throw EError("Commands before a listing go with the listing of one folder.");
  for (const std::string& command : before) {
    RequireSingleLine(command);
    longArgs.insert(longArgs.end(), {"--quote", "*" + command});
  }
  std::size_t transfers = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    RequireSingleLine(folders[i]);
    longFiles.emplace_back(CreateTempFile("tarvon3-listing-", ".txt"));
    nameFiles.emplace_back(CreateTempFile("tarvon3-names-", ".txt"));
    const std::string url = RemoteUrl(location, folders[i], true);
    longArgs.insert(longArgs.end(), {"--output", longFiles.back().Path(), url});
    ++transfers;
    if (withNames.empty() || withNames[i]) {
      nameArgs.insert(nameArgs.end(), {"--output", nameFiles.back().Path(), url});
      ++transfers;
    }
  }
  std::vector<std::vector<std::string>> operations = {longArgs, nameArgs};
  operations.insert(operations.end(), after.begin(), after.end());
  std::string output, error;
  bool ok = RunCurlOperationsOnLocation(location, operations, output, error, timeoutMs);
  if (!after.empty()) {
    std::size_t arrived = 0;
    std::string printed;
    for (const std::string& line : Split(output, '\n')) {
      if (!StartsWith(line, listed)) printed += line + "\n";
      else if (line == listed + "0") ++arrived;
    }
    ok = arrived == transfers;
    if (afterPrinted) *afterPrinted = printed;
  }
  if (!ok)
    throw EError("Could not list " + ProtocolLabel(location.Protocol) + " location: " + TransferErrorText(error, ""));
  std::vector<TCheckedListing> listings;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string names = ReadFileBytes(nameFiles[i].Path());
    const bool named = withNames.empty() || withNames[i];
    listings.push_back(CheckListing(ReadFileBytes(longFiles[i].Path()), named ? &names : nullptr));
  }
  return listings;
}

}  // namespace

// A name that appeared or vanished between a folder's two listings (an
// editor's temporary file, say) leaves out what it touched: each such folder
// is listed again, the lot in one run of their own, and a listing whose
// names then agree serves whole. Names that still disagree, and differently
// than before, keep coming and going: they are counted as such.
std::vector<TCheckedListing> ListFoldersViaCurl(const TTransferLocationEntry& location,
                                                const std::vector<std::string>& folders, std::uint32_t timeoutMs,
                                                const std::vector<bool>& withNames,
                                                const std::vector<std::vector<std::string>>& after,
                                                std::string* afterPrinted, const std::vector<std::string>& before) {
  std::vector<TCheckedListing> listings =
      ListFoldersOnce(location, folders, timeoutMs, withNames, after, afterPrinted, before);
  // A run that lists a folder between two listings of its parent (each of
  // which must show it as a folder) is listed again whole: a folder's
  // listing taken again alone would stand outside that bracket, after
  // another program may have made the folder a link.
  const bool bracketed = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return std::count(folders.begin(), folders.end(), folder) > 1;
  });
  if (bracketed && before.empty() && after.empty() &&
      std::any_of(listings.begin(), listings.end(), [](const TCheckedListing& one) { return !one.Unsettled.empty(); })) {
    std::vector<TCheckedListing> second;
    try {
      second = ListFoldersOnce(location, folders, timeoutMs, withNames, {}, nullptr, {});
    } catch (const EError&) {
      return listings;
    }
    for (std::size_t i = 0; i < folders.size(); ++i)
      if (second[i].LeftOut > 0 && second[i].Unsettled != listings[i].Unsettled) second[i].Changing = second[i].LeftOut;
    return second;
  }
  std::vector<std::string> again;
  std::vector<std::size_t> which;
  // (A folder listed more than once in the run brackets another's listing,
  // before and after it: a later listing would not stand for the earlier.)
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (!listings[i].Unsettled.empty() && std::count(folders.begin(), folders.end(), folders[i]) == 1) {
      again.push_back(folders[i]);
      which.push_back(i);
    }
  if (again.empty()) return listings;
  std::vector<TCheckedListing> second;
  try {
    second = ListFoldersOnce(location, again, timeoutMs, {}, {}, nullptr, {});
  } catch (const EError&) {
    return listings;
  }
  for (std::size_t k = 0; k < again.size(); ++k) {
    TCheckedListing& now = second[k];
    if (now.LeftOut > 0 && now.Unsettled != listings[which[k]].Unsettled) now.Changing = now.LeftOut;
    listings[which[k]] = std::move(now);
  }
  return listings;
}

// Several folders listed in one curl run (one sign-in), in the order given;
// leftOut grows by the names their listings left out.
std::vector<TTransferListingEntryArray> ListRemoteDirectories(const TTransferLocationEntry& location,
                                                              const std::vector<std::string>& folders,
                                                              std::size_t& leftOut, std::size_t* changing) {
  std::vector<TTransferListingEntryArray> listings;
  for (std::size_t first = 0; first < folders.size(); first += TRANSFER_FILES_PER_RUN) {
    const std::size_t last = std::min(folders.size(), first + TRANSFER_FILES_PER_RUN);
    for (TCheckedListing& checked :
         ListFoldersViaCurl(location, std::vector<std::string>(folders.begin() + first, folders.begin() + last), 0)) {
      leftOut += checked.LeftOut;
      if (changing) *changing += checked.Changing;
      listings.push_back(std::move(checked.Entries));
    }
  }
  return listings;
}

TTransferListingEntryArray ListRemoteDirectory(const TTransferLocationEntry& location, const std::string& folder,
                                               std::size_t* leftOut, std::size_t* changing) {
  RequireSingleLine(folder);
  TCheckedListing checked;
  if (!UsesCurlRoute(location)) {
    checked = ListPsftpFolder(location, folder);
  } else {
    TTransferLocationEntry copy = location;
    if (IsSftpLocation(copy)) TrustHostKeyForListing(copy);
    checked = std::move(ListFoldersViaCurl(copy, {folder}, REMOTE_LIST_TIMEOUT_MS).front());
  }
  if (leftOut) *leftOut += checked.LeftOut;
  if (changing) *changing += checked.Changing;
  return std::move(checked.Entries);
}

bool StatRemoteEntry(const TTransferLocationEntry& location, const std::string& path, TTransferListingEntry& entry) {
  RequireSingleLine(path);
  const auto [folder, name] = SplitServerPath(path);
  if (name.empty() || name == "/") return false;
  // A bare name stands in the folder the route starts in.
  const std::string in = !folder.empty() ? folder : UsesCurlRoute(location) ? "/" : RemoteWorkingFolder(location);
  for (TTransferListingEntry& item : ListRemoteDirectory(location, in))
    if (item.Name == name) {
      entry = std::move(item);
      return true;
    }
  return false;
}

}  // namespace tarvon::t3
