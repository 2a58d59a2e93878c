/*
 * Turns the text of an FTP or SFTP path into a configured location plus a path on its server, and
 * runs the panes' listing, copying, moving, deleting, creating and renaming through the transfer
 * helpers. Most operations go the same way: ParseTransferPath splits the text,
 * ResolveTransferLocation finds the location's settings, ServerPath gives the server's path, and a
 * helper does the work. The Build functions write the same text back, so the path of a listed row
 * can be handed to the other functions. The scheme class is a thin adapter without state of its
 * own; settings are looked up per call. A move that must lose nothing depends on order: what was
 * read is recorded before or during the copy, and the delete then compares against that record.
 */
#include "TarvonFtpLocations.h"

#include "TransferAsideDelete.h"
#include "TransferAsideMove.h"
#include "TransferCommands.h"
#include "TransferDownloadTree.h"
#include "TransferFiles.h"
#include "TransferMoveOut.h"
#include "TransferMoveTally.h"
#include "TransferServerListing.h"
#include "TransferDeleteTree.h"
#include "TransferExactTimes.h"
#include "TransferRuns.h"
#include "TransferTools.h"
#include "TransferUpload.h"
#include "base/AddressPasswords.h"
#include "base/DownloadFolders.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/PercentEscapes.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocalUploadTarget.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tarvon::t3 {

namespace {

// Works on decoded logical paths without a leading slash: "a/b/c" gives "a/b", while "c" gives an
// empty text, which callers take as the server's root.
std::string LogicalParent(const std::string& logical) {
  const auto slash = logical.rfind('/');
  return slash == std::string::npos ? std::string() : logical.substr(0, slash);
}

// One path after parsing. Location is filled only when the key was found in the settings, so it
// may be used only after Resolve, or a ResolveTransferLocation of the same key, returned true; a
// failed parse can still leave Key set.
struct TResolvedPath {
  TTransferLocationProtocol Protocol = TTransferLocationProtocol::tlpFTP;
  std::string Key;
  TTransferPathKind Kind = TTransferPathKind::tpkUnknown;
  std::string Logical;
  TTransferLocationEntry Location;
};

// False covers two cases, a text that does not parse and a key that is not configured. A caller
// that has to tell them apart parses and looks up in two steps, as RequireLocationOf and
// ListTransferEntries do.
bool Resolve(const std::string& path, TResolvedPath& resolved) {
  return ParseTransferPath(path, resolved.Protocol, resolved.Key, resolved.Kind, resolved.Logical) &&
         resolved.Kind != TTransferPathKind::tpkUnknown && ResolveTransferLocation(resolved.Key, resolved.Location);
}

// A path a copy or move is to read or write: one that names no configured
// location (a typed server address such as "sftp://u@host:22/x", a location
// removed since) is refused with the reason, never a bare failure.
void RequireLocationOf(const std::string& path) {
  // Used for its checks alone: the parts found here are dropped and the caller resolves the path
  // again. The messages hide the user info, because a typed address may carry a password.
  TResolvedPath resolved;
  if (!ParseTransferPath(path, resolved.Protocol, resolved.Key, resolved.Kind, resolved.Logical) ||
      resolved.Kind == TTransferPathKind::tpkUnknown)
    throw EError("\"" + TextWithAddressUserInfoHidden(path) +
                 "\" names no FTP or SFTP location set up in the settings: a server is reached through a location "
                 "set up there, whose paths the pane shows.");
  if (!ResolveTransferLocation(resolved.Key, resolved.Location))
    throw EError("The FTP or SFTP location of \"" + TextWithAddressUserInfoHidden(path) + "\" is no longer set up in the settings.");
}

// A root path has an empty logical part, so it is mapped to "/" here. This is the server's own
// root, not the start folder in the location's RootPath, which only TransferLocationRootPath
// reads.
std::string ServerPath(const TResolvedPath& resolved) {
  return resolved.Kind == TTransferPathKind::tpkRoot ? "/" : AbsoluteRemotePathFromLogical(resolved.Logical);
}

std::string TransferTempFolder() {
  return BulkTempFolder("Tarvon3Transfer");
}

// A local item into the folder target names, under its own name (a file
// target is replaced).
bool UploadIntoFolder(const std::string& sourcePath, const TResolvedPath& target, TMoveLedger& arrivals,
                      const TCopyTargetRules& rules) {
  // For a folder target "/pub" and a local "a.txt" the upload goes to "/pub/a.txt". The root is
  // already "/", so the check for a closing slash keeps it from becoming "//a.txt".
  std::string serverTarget = ServerPath(target);
  if (target.Kind != TTransferPathKind::tpkFile) {
    if (!EndsWith(serverTarget, "/")) serverTarget += "/";
    serverTarget += LeafName(sourcePath);
  }
  // The result is true whenever the upload returns. Items that were refused are held in arrivals,
  // so the caller has to look there before it reports success.
  UploadLocalRecursive(target.Location, sourcePath, serverTarget, arrivals, rules);
  return true;
}

// A remote file or folder to a local path (a file onto an existing local
// folder, never a link, goes into it under its own name) under the copy's
// rules (base/DownloadFolders.h); read, when given, receives each item
// fetched as it was listed just before. A server link, the item itself or
// one in a folder, is left out, and counted and named in tally.
bool DownloadItem(const TResolvedPath& source, const std::string& targetPath, TRemoteItemsAsRead* read,
                  TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {}, bool* partly = nullptr) {
  // Checked first, for files and folders alike, so a name that cannot be matched in a listing is
  // refused before anything is written locally.
  RequireNameReadableFromListing(ServerPath(source), source.Kind != TTransferPathKind::tpkFile);
  if (source.Kind != TTransferPathKind::tpkFile)
    return DownloadRemoteRecursive(source.Location, ServerPath(source), targetPath, read, tally, rules, partly);
  // With read given, the exact look is used: DeleteTransferItemAsRead later compares this identity
  // with another exact look, and a coarser time on one side would make an untouched file seem
  // changed. Without read nothing is compared later, so the plain look is enough.
  TTransferListingEntry entry;
  const bool listed = read ? StatRemoteEntryExactly(source.Location, ServerPath(source), entry)
                           : StatRemoteEntry(source.Location, ServerPath(source), entry);
  if (!listed) throw EError("Could not download remote file: the server lists no \"" + ServerPath(source) + "\".");
  // A link counts as handled although nothing is written. The marker stored in read is what makes
  // a later DeleteTransferItemAsRead refuse to delete the link, which has no local copy.
  if (entry.IsLink) {
    if (tally) tally->LeaveOutLink(ServerPath(source));
    if (read) (*read)[ServerPath(source)] = LinkLeftOutIdentity();
    return true;
  }
  // Recorded before the transfer starts, so that a change made on the server while the body is
  // being read shows up as a difference when the source is about to be deleted.
  if (read) (*read)[ServerPath(source)] = ListingIdentity(entry);
  // Both are filled during DownloadRemoteFile: file by the callback, once the part has settled its
  // final local name, and tag by the download itself, only when read is kept. They mean something
  // only after that call has returned.
  std::string file, tag;
  DownloadRemoteFile(
      source.Location, ServerPath(source), targetPath,
      [&](const std::string& local) {
        std::unique_ptr<TPartFile> part = OneFileDownloadPart(local, ExtractRemoteName(source.Logical), rules);
        file = part->Target();
        return part;
      },
      read ? &tag : nullptr, ListedBefore1971(entry.ModifiedAt));
  if (read) KeepWhatProvesTheRead((*read)[ServerPath(source)], file, tag);
  return true;
}

// Each item of a file or folder tree as the server lists it now: what a move
// reads before its copy.
void ReadTreeInto(const TTransferLocationEntry& location, const std::string& folder, TRemoteItemsAsRead& read) {
  // The exact times are added before the identities are taken, since those are compared later with
  // exact looks. The start folder itself gets no entry; the keys are the full server paths of what
  // lies below it.
  TTransferListingEntryArray entries = ListRemoteDirectory(location, folder);
  AddExactTimes(location, folder, entries);
  for (const TTransferListingEntry& entry : entries) {
    const std::string path = RemoteChildPath(folder, entry.Name);
    read[path] = ListingIdentity(entry);
    // A link to a folder is recorded but not entered. Following it could leave the tree being
    // moved, or go round forever when it points back to a folder above it.
    if (entry.IsDirectory && !entry.IsLink) ReadTreeInto(location, path, read);
  }
}

TRemoteItemsAsRead ReadTransferItems(const TResolvedPath& source) {
  TRemoteItemsAsRead read;
  const std::string server = ServerPath(source);
  TTransferListingEntry entry;
  if (source.Kind == TTransferPathKind::tpkFile) {
    // A file the server no longer lists leaves the map empty. The delete then finds no entry for
    // it and compares against an empty identity.
    if (StatRemoteEntryExactly(source.Location, server, entry)) read[server] = ListingIdentity(entry);
    return read;
  }
  ReadTreeInto(source.Location, server, read);
  return read;
}

// What a delete walk of the folder server left on the server, named
// (EError): every file left under a hidden name and every one that changed
// (the first named, the others counted), the links, and what came later.
void ThrowWhatTheWalkLeft(const std::string& server, const TRemoteLeft& left, const std::string& during) {
  // Each kind of leftover adds one sentence and all of them go into a single error, so one finding
  // does not hide another. With nothing left over the function simply returns.
  std::vector<std::string> said;
  if (!left.KeptAsideTexts.empty()) {
    // Only the first file's text is given in full. With three files kept aside, more is 2 and the
    // text goes on with "2 more files were"; with one file it is 0 and nothing is added.
    const std::size_t more = left.KeptAsideTexts.size() - 1;
    said.push_back(left.KeptAsideTexts.front() +
                   (more == 0 ? "" : " " + std::to_string(more) + (more == 1 ? " more file was" : " more files were") +
                                         " left under a hidden name the same way."));
  }
  // A path can be in both lists. With changed files a and b, of which a was also kept aside, only
  // b is named here, because a has been told above.
  std::vector<std::string> changed;
  for (const std::string& path : left.ChangedPaths)
    if (std::find(left.KeptAsidePaths.begin(), left.KeptAsidePaths.end(), path) == left.KeptAsidePaths.end())
      changed.push_back(path);
  if (!changed.empty()) said.push_back(ChangedItemsText(changed.front(), changed.size(), during, server));
  // A move's copies of what another program removed are the only ones; a
  // delete has nothing left to say of them.
  if (!left.VanishedPaths.empty() && during == "the move") said.push_back(VanishedText(left.VanishedPaths, server));
  // Takes the words after the first space: "the move" has it at index 3, so the text from index 4
  // is "move". Without a space, npos + 1 wraps to 0 and the whole text is used.
  const std::string step = during.substr(during.find(' ') + 1);
  if (left.LinksLeftOut > 0)
    said.push_back("The " + step + " of \"" + server + "\" left " + std::to_string(left.LinksLeftOut) +
                   (left.LinksLeftOut == 1 ? " link" : " links") +
                   " on the server, with the folders holding them: a download leaves server links out.");
  if (left.NotRead > 0)
    said.push_back(CameLaterText(step, server, left.NotRead, left.FirstNotRead,
                                 during == "the move" ? "the copy" : "it was read"));
  if (!said.empty()) throw EError(Join(said, " "));
}

// A move's source deleted after its copy (or a pane's folder or file after
// the person confirmed): only what is still as read goes; what changed or
// came later stays and is named (EError). during names the step.
void DeleteTransferItemAsRead(const TResolvedPath& source, const TRemoteItemsAsRead& read,
                              const std::string& during = "the move") {
  // The second test catches a folder path with nothing after it: "ftp:/k/dir/" parses as a folder
  // with an empty logical part, which is the server's root just as "ftp:/k/root" is.
  if (source.Kind == TTransferPathKind::tpkRoot || TrimLeadingRemoteSlash(source.Logical).empty())
    throw EError("Deleting the root of a remote location is not allowed.");
  const std::string server = ServerPath(source);
  if (source.Kind == TTransferPathKind::tpkFile) {
    // A file without an entry in read gets an empty identity. The link marker is tested before any
    // comparison, because a link that was left out must stay even when it is unchanged.
    const auto kept = read.find(server);
    TTransferListingEntry now;
    const TItemIdentity asRead = kept == read.end() ? TItemIdentity{} : kept->second;
    if (asRead == LinkLeftOutIdentity())
      throw EError("\"" + ExtractRemoteName(server) + "\" is a link on the server, which a download leaves out; it stays.");
    // A first look that touches nothing on the server. Only the listed part is compared, as a
    // fresh listing carries no proof of the content; a file that is gone by now is compared as an
    // empty identity.
    RequireUnchanged(server, ListedPartOf(asRead),
                     StatRemoteEntryExactly(source.Location, server, now) ? ListingIdentity(now) : TItemIdentity{}, during);
    // Set aside, compared there (the content too, where the copy read it)
    // and deleted only when it is the file read.
    const auto [folder, name] = SplitServerPath(server);
    // One file is passed in, so front() is its outcome. The full identity goes along here, unlike
    // in the look above, so that the content can be compared as well.
    const TServerDeleteOutcome outcome = DeleteServerFilesAsRead(source.Location, folder, {{name, asRead, ""}}).front();
    // The file left under a hidden name is reported first, since the person has to be told where
    // it now lies. A vanished file is settled before the Changed test, so that a plain delete ends
    // quietly when the file is already gone.
    if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside) throw EError(KeptAsideText(server, outcome, during));
    // Another program removed it meanwhile: a move says so (its copy is the
    // only one), a delete has nothing left to do.
    if (outcome.Vanished && during == "the move") throw EError(VanishedText({server}, ""));
    if (outcome.Vanished) return;
    if (outcome.Kind == TServerDeleteOutcome::TKind::Changed) throw EItemChanged(server, outcome.Why, during);
    return;
  }
  ThrowWhatTheWalkLeft(server, DeleteRemoteTreeAsRead(source.Location, server, read, during), during);
}

// A move to a local path (TransferMoveOut.h).
bool MoveTransferPathToLocal(const std::string& sourcePath, const std::string& targetPath,
                             const TCopyTargetRules& rules) {
  TResolvedPath source;
  if (!Resolve(sourcePath, source)) return false;
  // A move ends by deleting its source, which is not allowed for the root, so the root is refused
  // here before anything is copied.
  if (source.Kind == TTransferPathKind::tpkRoot || TrimLeadingRemoteSlash(source.Logical).empty())
    throw EError("Deleting the root of a remote location is not allowed.");
  return MoveServerItemToLocal(source.Location, ServerPath(source), source.Kind != TTransferPathKind::tpkFile,
                               targetPath, rules);
}

// Joins the two interfaces to the functions of this unit. Those answer false for a path that does
// not resolve; several methods turn that into an error, while the copy, create and rename methods
// can pass false on. There are no fields, so one instance keeps nothing between calls.
class TTransferLocationScheme : public ILocationScheme, public ILocalUploadTarget {
public:
  std::string NormalizePath(const std::string& path) const override { return NormalizeTransferPath(path); }
  std::string ParentPath(const std::string& normalizedPath) const override {
    return ParentTransferPath(normalizedPath);
  }
  std::string DisplayName(const std::string& path) const override { return TransferPathDisplayName(path); }
  std::string PlaceText(const std::string& path) const override { return TransferPathPlaceText(path); }
  // Looks at the form alone: a path whose key was removed from the settings still passes. The
  // exception is the short "ftp:/root", which parses only while at least one location is
  // configured.
  bool IsWellFormed(const std::string& path) const override {
    TTransferLocationProtocol protocol;
    std::string key, logical;
    TTransferPathKind kind;
    return ParseTransferPath(path, protocol, key, kind, logical) && kind != TTransferPathKind::tpkUnknown;
  }
  TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t* namesLeftOut) override {
    return ListTransferEntries(normalizedPath, namesLeftOut);
  }
  // The router names the item to create (the target folder and the item's
  // own name), so an upload goes to exactly that server path, where
  // CopyTransferPathToLocation would add the source's name to a folder once
  // more.
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    // Only the remote ends are checked, both before any transfer begins, so a remote copy with an
    // unusable target fails before its source has been downloaded.
    for (const std::string& path : {sourcePath, targetPath})
      if (TLocation::Parse(NormalizeTransferPath(path)).Is(TLocationSchemeKind::lskTransfer)) RequireLocationOf(path);
    // Only a local source with a remote target goes on below. All other pairs are handed over,
    // including two local paths, for which the answer is false.
    if (TLocation::Parse(NormalizeTransferPath(sourcePath)).Is(TLocationSchemeKind::lskTransfer) ||
        !TLocation::Parse(NormalizeTransferPath(targetPath)).Is(TLocationSchemeKind::lskTransfer))
      return CopyTransferPathToLocation(sourcePath, targetPath);
    TMoveLedger arrivals;
    if (!CopyLocalToLocation(sourcePath, targetPath, arrivals, {})) return false;
    // Refused items are gathered in the ledger during the upload and do not stop it. Without this
    // call a copy that left some of them out would be reported as complete.
    arrivals.ThrowRefusals();
    return true;
  }
  bool CopyLocalToLocation(const std::string& localPath, const std::string& targetPath, TMoveLedger& arrivals,
                           const TCopyTargetRules& rules) override {
    RequireLocationOf(targetPath);
    TResolvedPath target;
    if (!Resolve(targetPath, target)) return false;
    // The root names no item, so here the source's own name has to be added. Any other target is
    // already the exact path to create: for "/pub/a.txt" nothing is appended, where
    // UploadIntoFolder would make "/pub/a.txt/a.txt" of a folder path.
    if (target.Kind == TTransferPathKind::tpkRoot) return UploadIntoFolder(localPath, target, arrivals, rules);
    UploadLocalRecursive(target.Location, localPath, ServerPath(target), arrivals, rules);
    return true;
  }
  std::string DownloadPathToTemp(const std::string& path) override {
    std::string temp;
    // Folders and the root end here too, not only malformed paths, because
    // DownloadTransferPathToTemp accepts files alone.
    if (!DownloadTransferPathToTemp(path, temp)) throw EError("The selected remote path is invalid.");
    return temp;
  }
  TItemIdentity LookAt(const std::string& path) override {
    TResolvedPath resolved;
    if (!Resolve(path, resolved)) throw EError("The selected remote path is invalid.");
    // The root is in no parent's listing, so it gets a fixed identity without asking the server;
    // success here does not show that the server answers. Any other item that is not found gives
    // an empty identity, not an error.
    if (resolved.Kind == TTransferPathKind::tpkRoot) return ListedItemIdentity(true, false, -1, "");
    TTransferListingEntry entry;
    if (!StatRemoteEntryExactly(resolved.Location, ServerPath(resolved), entry)) return {};
    return ListingIdentity(entry);
  }
  void DeletePath(const std::string& path) override {
    if (!DeleteTransferPath(path)) throw EError("The selected remote path is invalid.");
  }
  bool MovePathToLocal(const std::string& sourcePath, const std::string& targetPath,
                       const TCopyTargetRules& rules = {}) override {
    RequireLocationOf(sourcePath);
    return MoveTransferPathToLocal(sourcePath, targetPath, rules);
  }
  bool CopyPathToLocalAsRead(const std::string& sourcePath, const std::string& targetPath, TItemsAsRead* read,
                             TTreeCopyResult* tally, const TCopyTargetRules& rules = {}) override {
    RequireLocationOf(sourcePath);
    TResolvedPath source;
    return Resolve(sourcePath, source) &&
           DownloadItem(source, targetPath, read, tally, rules);
  }
  // The first half of a guarded delete: the map returned here, or the one filled by
  // CopyPathToLocalAsRead, is what DeleteAsRead takes. It has to be taken before the copy or the
  // question to the person, or later changes would count as already seen.
  TItemsAsRead ReadItems(const std::string& path) override {
    TResolvedPath source;
    if (!Resolve(path, source)) throw EError("The selected remote path is invalid.");
    return ReadTransferItems(source);
  }
  void DeleteAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during = "the move") override {
    TResolvedPath source;
    if (!Resolve(path, source)) throw EError("The selected remote path is invalid.");
    DeleteTransferItemAsRead(source, read, during);
  }
  bool CreateFolderAt(const std::string& parentPath, const std::string& name, std::string& createdPath) override {
    return CreateTransferFolderAtPath(parentPath, name, createdPath);
  }
  bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath) override {
    return RenameTransferPath(path, newName, newPath);
  }
};

}  // namespace

bool ParseTransferPath(const std::string& path, TTransferLocationProtocol& protocol, std::string& locationKey,
                       TTransferPathKind& kind, std::string& logicalPart) {
  // The outputs are reset first, so nothing from an earlier call survives. Each false result
  // leaves kind as tpkUnknown, and each true result sets root, folder or file; the key may be
  // filled even when the answer is false.
  protocol = TTransferLocationProtocol::tlpFTP;
  locationKey.clear();
  kind = TTransferPathKind::tpkUnknown;
  logicalPart.clear();
  const std::string text = RemoteLocationPathText(path);
  if (StartsWithIgnoreCase(text, "ftp:/")) protocol = TTransferLocationProtocol::tlpFTP;
  else if (StartsWithIgnoreCase(text, "sftp:/")) protocol = TTransferLocationProtocol::tlpSFTP;
  else return false;
  const std::string rest = text.substr(text.find(":/") + 2);
  std::vector<std::string> segments;
  for (const std::string& s : Split(rest, '/'))
    if (!s.empty()) segments.push_back(s);
  if (segments.empty()) return false;
  // The short form "ftp:/root" names no key and stands for the first configured location. With no
  // location configured there is nothing to stand for, and the path is refused.
  if (EqualsIgnoreCase(segments[0], "root")) {
    const std::vector<TTransferLocationEntry> locations = TransferLocationsNow();
    if (locations.empty()) return false;
    locationKey = locations[0].LocationKey;
    kind = TTransferPathKind::tpkRoot;
    return true;
  }
  locationKey = Trim(segments[0]);
  if (segments.size() < 2) return false;
  if (EqualsIgnoreCase(segments[1], "root")) {
    kind = TTransferPathKind::tpkRoot;
    return true;
  }
  for (const char* word : {"dir", "file"}) {
    if (!EqualsIgnoreCase(segments[1], word)) continue;
    kind = std::string(word) == "dir" ? TTransferPathKind::tpkDir : TTransferPathKind::tpkFile;
    // Built from the raw segments, not the trimmed key, because it is searched for in the raw
    // text. Cutting after it keeps the rest whole, slashes included: "k/dir/pub/sub" gives
    // "pub/sub". "k/dir" alone has no such mark, so the logical part stays empty and the path is
    // still accepted.
    const std::string marker = segments[0] + "/" + segments[1] + "/";
    const auto at = rest.find(marker);
    // The server's names are bytes: a sanitised one would name another file.
    if (at != std::string::npos) logicalPart = PercentDecodeBytes(rest.substr(at + marker.size()));
    else if (segments.size() >= 3) logicalPart = PercentDecodeBytes(segments[2]);
    return true;
  }
  return false;
}

std::string BuildTransferRootPath(TTransferLocationProtocol protocol, const std::string& locationKey) {
  return ProtocolScheme(protocol) + ":/" + Trim(locationKey) + "/root";
}

std::string BuildTransferDirPath(TTransferLocationProtocol protocol, const std::string& locationKey,
                                 const std::string& logicalFolder) {
  // An empty folder or "/" becomes the root path, so that the server's root has one spelling and
  // comparisons of normalized paths hold. The leading slash is taken off because logical parts are
  // kept without one: "/pub" ends as ".../dir/pub".
  std::string logical = NormalizeRemotePathText(logicalFolder);
  if (logical.empty() || logical == "/") return BuildTransferRootPath(protocol, locationKey);
  if (logical[0] == '/') logical.erase(0, 1);
  return ProtocolScheme(protocol) + ":/" + Trim(locationKey) + "/dir/" + PercentEncode(logical, true);
}

std::string BuildTransferFilePath(TTransferLocationProtocol protocol, const std::string& locationKey,
                                  const std::string& logicalFile) {
  // Unlike a folder, an empty file name is not turned into the root path; it yields a text that
  // ends in "/file/".
  std::string logical = NormalizeRemotePathText(logicalFile);
  if (!logical.empty() && logical[0] == '/') logical.erase(0, 1);
  return ProtocolScheme(protocol) + ":/" + Trim(locationKey) + "/file/" + PercentEncode(logical, true);
}

// Parses the text and builds it again, so spellings such as "/DIR/" and "/dir/" come out alike and
// can be compared. A text of another scheme, or one that does not parse, comes back as
// RemoteLocationPathText gave it.
std::string NormalizeTransferPath(const std::string& path) {
  const std::string text = RemoteLocationPathText(path);
  if (!TLocation::Parse(text).Is(TLocationSchemeKind::lskTransfer)) return text;
  // A bare "ftp:/" has no segments and would fail to parse, so it is handled first and becomes the
  // root of the first location. Without locations it becomes "ftp:/root", which further calls
  // return unchanged.
  for (const auto protocol : {TTransferLocationProtocol::tlpFTP, TTransferLocationProtocol::tlpSFTP}) {
    if (!EqualsIgnoreCase(text, ProtocolScheme(protocol) + ":/")) continue;
    const std::vector<TTransferLocationEntry> locations = TransferLocationsNow();
    return locations.empty() ? ProtocolScheme(protocol) + ":/root"
                             : BuildTransferRootPath(protocol, locations[0].LocationKey);
  }
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  if (!ParseTransferPath(text, protocol, key, kind, logical)) return text;
  switch (kind) {
    case TTransferPathKind::tpkRoot: return BuildTransferRootPath(protocol, key);
    case TTransferPathKind::tpkDir: return BuildTransferDirPath(protocol, key, logical);
    case TTransferPathKind::tpkFile: return BuildTransferFilePath(protocol, key, logical);
    case TTransferPathKind::tpkUnknown: break;
  }
  return text;
}

// The parent of "ftp:/k/file/a/b.txt" is "ftp:/k/dir/a", and that of "ftp:/k/file/b.txt" is the
// root path. The root is its own parent, which ListTransferEntries relies on. The location's
// RootPath is not a limit: going up can pass it, as far as the server's root.
std::string ParentTransferPath(const std::string& path) {
  const std::string normalized = NormalizeTransferPath(path);
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  if (!ParseTransferPath(normalized, protocol, key, kind, logical)) return normalized;
  if (kind == TTransferPathKind::tpkRoot) return BuildTransferRootPath(protocol, key);
  const std::string parent = LogicalParent(logical);
  return parent.empty() ? BuildTransferRootPath(protocol, key) : BuildTransferDirPath(protocol, key, parent);
}

std::string TransferPathDisplayName(const std::string& path) {
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  const std::string text = RemoteLocationPathText(path);
  const auto slash = text.rfind('/');
  // The fallback name is the raw text after the last slash, still percent-encoded. For the root of
  // a location that has since been removed it is the word "root".
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (!ParseTransferPath(text, protocol, key, kind, logical) || kind == TTransferPathKind::tpkUnknown) return last;
  if (kind == TTransferPathKind::tpkRoot) {
    // The index is used on the same settings object it was found in. A second read of the settings
    // could have a different order, and the index would then name another location.
    const TTarvonAppSettings settings = TransferSettingsNow();
    const int index = FindTransferLocationIndex(settings, key);
    if (index >= 0) return TransferLocationDisplayName(settings, index);
    return last;
  }
  return ExtractRemoteName(logical);
}

int TransferLocationCount(const TTarvonAppSettings& settings) {
  return static_cast<int>(settings.TransferLocations.size());
}

std::string TransferPathPlaceText(const std::string& path) {
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  const std::string text = RemoteLocationPathText(path);
  if (!ParseTransferPath(text, protocol, key, kind, logical) || kind == TTransferPathKind::tpkUnknown) return text;
  const TTarvonAppSettings settings = TransferSettingsNow();
  const int index = FindTransferLocationIndex(settings, key);
  // When the key is no longer configured the protocol's label takes the place of the location's
  // name, so the text still says what kind of server it was.
  const std::string location = index >= 0 ? TransferLocationDisplayName(settings, index) : ProtocolLabel(protocol);
  // Closing slashes are cut so that a folder reads the same with or without them: "pub/a/" becomes
  // "pub/a" and is shown as "/pub/a on" followed by the location. An empty part or a lone "/"
  // shows the location alone.
  std::string below = logical;
  while (below.size() > 1 && below.back() == '/') below.pop_back();
  if (below.empty() || below == "/") return location;
  return (StartsWith(below, "/") ? below : "/" + below) + " on " + location;
}

std::string TransferLocationDisplayName(const TTarvonAppSettings& settings, int index) {
  // An index outside the list gives an empty text, not an error, so callers may pass the result of
  // a failed search.
  if (index < 0 || index >= TransferLocationCount(settings)) return "";
  const TTransferLocationEntry& entry = settings.TransferLocations[static_cast<std::size_t>(index)];
  const std::string name = Trim(entry.DisplayName);
  return name.empty() ? ProtocolLabel(entry.Protocol) + " " + Trim(entry.Host) : name;
}

std::string TransferLocationRootPath(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= TransferLocationCount(settings)) return "";
  const TTransferLocationEntry& entry = settings.TransferLocations[static_cast<std::size_t>(index)];
  // The path a pane starts from. A start folder of "/home/x" gives ".../dir/home/x"; "/" gives the
  // root form, the same text NormalizeTransferPath makes for it.
  const std::string root = NormalizeRootPath(entry.RootPath);
  if (root != "/") return BuildTransferDirPath(entry.Protocol, Trim(entry.LocationKey), root);
  return BuildTransferRootPath(entry.Protocol, entry.LocationKey);
}

std::string TransferLocationsStatusText(const TTarvonAppSettings& settings) {
  const int count = TransferLocationCount(settings);
  if (count == 0) return "No FTP or SFTP locations configured yet.";
  if (count == 1) return "Configured: " + TransferLocationDisplayName(settings, 0);
  return "Configured locations: " + std::to_string(count);
}

std::string BuildTransferLocationKey(const std::string& displayName, const std::string& host,
                                     TTransferLocationProtocol protocol, const TTarvonAppSettings& existing) {
  // The "remote" argument is the fallback name given to SlugifyName. A key in use gets a number,
  // starting at 2: base, then base-2, then base-3, until no configured location has it. The key is
  // part of each path, so two locations must not share one.
  const std::string base =
      SlugifyName(ProtocolLabel(protocol) + "-" + Trim(displayName) + "-" + Trim(host), "remote");
  std::string candidate = base;
  for (int counter = 2; FindTransferLocationIndex(existing, candidate) >= 0; ++counter)
    candidate = base + "-" + std::to_string(counter);
  return candidate;
}

bool ValidateTransferLocationEntry(TTransferLocationEntry& entry, const TTarvonAppSettings& existing,
                                   std::string& errorMessage) {
  // The entry is tidied in place even when the answer is false, so the caller sees the trimmed
  // values and defaults beside the message. Host is trimmed before it serves in the default
  // display name, and that name later goes into the key.
  errorMessage.clear();
  entry.DisplayName = Trim(entry.DisplayName);
  entry.Host = Trim(entry.Host);
  entry.UserName = Trim(entry.UserName);
  entry.PrivateKeyPath = Trim(entry.PrivateKeyPath);
  entry.HostKeyFingerprint = Trim(entry.HostKeyFingerprint);
  entry.RootPath = NormalizeRootPath(entry.RootPath);
  if (entry.Port < 1) entry.Port = DefaultPort(entry.Protocol);
  if (entry.DisplayName.empty()) entry.DisplayName = ProtocolLabel(entry.Protocol) + " " + entry.Host;
  const bool sftp = entry.Protocol == TTransferLocationProtocol::tlpSFTP;
  // The first check that fails gives the message; the later ones are not tried.
  if (entry.Host.empty()) {
    errorMessage = "Enter a host name.";
  } else if (entry.UserName.empty()) {
    errorMessage = "Enter a user name.";
  } else if (sftp && !entry.PrivateKeyPath.empty() && !FileExists(entry.PrivateKeyPath)) {
    errorMessage = "Private key file not found.";
  } else if ((!sftp && entry.Password.empty()) || (sftp && entry.Password.empty() && entry.PrivateKeyPath.empty())) {
    // FTP always needs a password. SFTP takes a password or a private key, so this is reached for
    // it only when both are empty.
    errorMessage = "Enter a password.";
  } else {
    // Tried last, when the fields above are known to be filled. Its EError becomes the message
    // shown for the entry; an exception of another type passes through to the caller.
    try {
      CheckTransferEndpoint(entry);
    } catch (const EError& e) {
      errorMessage = e.what();
    }
  }
  if (!errorMessage.empty()) return false;
  // An existing key is kept, because paths already in use contain it and would stop resolving
  // under a new one. A new key is made only for an entry that passed every check.
  if (Trim(entry.LocationKey).empty())
    entry.LocationKey = BuildTransferLocationKey(entry.DisplayName, entry.Host, entry.Protocol, existing);
  return true;
}

TFileEntryArray ListTransferEntries(const std::string& path, std::size_t* namesLeftOut) {
  TResolvedPath resolved;
  // Parsed here and not through Resolve, so that a malformed path, a file path and a removed
  // location each get a message of their own.
  if (!ParseTransferPath(path, resolved.Protocol, resolved.Key, resolved.Kind, resolved.Logical) ||
      resolved.Kind == TTransferPathKind::tpkUnknown)
    throw EError("The selected remote path is invalid.");
  if (resolved.Kind == TTransferPathKind::tpkFile) throw EError("The selected remote path is a file, not a folder.");
  if (!ResolveTransferLocation(resolved.Key, resolved.Location))
    throw EError("The selected remote location is no longer configured.");
  const std::string flag = ToLowerAscii(ProtocolLabel(resolved.Protocol));
  TFileEntryArray entries;
  const std::string normalized = NormalizeTransferPath(path);
  const std::string parent = ParentTransferPath(path);
  // At the server's root the parent equals the path itself, so no parent row is added there; it
  // would only lead back to the same folder.
  if (!EqualsIgnoreCase(parent, normalized)) entries.push_back(MakeParentLinkEntry(normalized, parent, flag));
  const std::string folder = ServerPath(resolved);
  // The root "/" gives an empty base, so an item there is just "a.txt"; in "/pub" it is
  // "pub/a.txt". Without the test for an empty base, items in the root would get a leading slash.
  const std::string base = TrimLeadingRemoteSlash(folder);
  for (const TTransferListingEntry& item : ListRemoteDirectory(resolved.Location, folder, namesLeftOut)) {
    const std::string logical = base.empty() ? item.Name : base + "/" + item.Name;
    TFileEntry entry;
    entry.Id = entry.FullPath = item.IsDirectory ? BuildTransferDirPath(resolved.Protocol, resolved.Key, logical)
                                                 : BuildTransferFilePath(resolved.Protocol, resolved.Key, logical);
    entry.Name = item.Name;
    entry.Kind = item.IsDirectory ? TItemKind::ikFolder : TItemKind::ikFile;
    // A link's listed size is its text's length, not a file's: it shows as
    // a link, as a local one does, and is never taken for that file.
    entry.SizeBytes = item.IsLink ? -1 : item.SizeBytes;
    entry.SizeText = item.IsLink ? "Link" : item.SizeText;
    entry.ModifiedAt = item.ModifiedAt;
    entry.CanEnter = item.IsDirectory;
    entry.Flags = {flag};
    if (item.IsLink) entry.Flags.push_back(kLinkEntryFlag);
    entries.push_back(entry);
  }
  return entries;
}

bool CopyTransferPathToLocation(const std::string& sourcePath, const std::string& targetPath) {
  const bool sourceRemote = TLocation::Parse(NormalizeTransferPath(sourcePath)).Is(TLocationSchemeKind::lskTransfer);
  const bool targetRemote = TLocation::Parse(NormalizeTransferPath(targetPath)).Is(TLocationSchemeKind::lskTransfer);
  if (sourceRemote && targetRemote) {
    // Two servers are joined through a local temporary file, so this works for single files; a
    // remote folder makes the download answer false. The second call sees a local source and takes
    // the upload branch below.
    std::string temp;
    if (!DownloadTransferPathToTemp(sourcePath, temp)) return false;
    return CopyTransferPathToLocation(temp, targetPath);
  }
  if (sourceRemote) {
    TResolvedPath source;
    return Resolve(sourcePath, source) && DownloadItem(source, targetPath, nullptr);
  }
  if (targetRemote) {
    TResolvedPath target;
    if (!Resolve(targetPath, target)) return false;
    // As in CopyPathToLocation, refusals collect here and are thrown after the upload, so items
    // that could be written still arrive.
    TMoveLedger arrivals;
    UploadIntoFolder(sourcePath, target, arrivals, {});
    arrivals.ThrowRefusals();
    return true;
  }
  return false;
}

bool DownloadTransferPathToTemp(const std::string& path, std::string& tempFileName) {
  // Cleared first and set only after the whole download has returned, so a name in tempFileName
  // always belongs to a finished file, also when the download throws.
  tempFileName.clear();
  TResolvedPath resolved;
  if (!Resolve(path, resolved) || resolved.Kind != TTransferPathKind::tpkFile) return false;
  // The name comes from the server, so it is checked as a local name before it becomes part of a
  // local path.
  const std::string temp = UniqueTransferTempPath(CheckedLocalName(ExtractRemoteName(resolved.Logical)));
  DownloadRemoteFile(resolved.Location, ServerPath(resolved), temp);
  tempFileName = temp;
  return true;
}

std::string UniqueTransferTempPath(const std::string& fileName) {
  // Folder parts are dropped, so the result stays directly in the temporary folder. The extension
  // is kept apart so that the numbering can go before it; a name that is nothing but an extension
  // gets "download" in front.
  const std::string name = ExtractFileName(fileName);
  const std::string ext = ExtractFileExt(name);
  const std::string base = name.substr(0, name.size() - ext.size());
  return UniqueNumberedPath(TransferTempFolder() + "/" + (base.empty() ? "download" : base) + ext);
}

bool CreateTransferFolderAtPath(const std::string& parentPath, const std::string& folderName,
                                std::string& createdPath) {
  createdPath.clear();
  TResolvedPath parent;
  if (!Resolve(parentPath, parent)) return false;
  // The root's logical part is empty, and joining it as below would put a slash before the new
  // name. createdPath is filled only after the server has made the folder.
  const std::string serverPath = parent.Kind == TTransferPathKind::tpkRoot
                                     ? AbsoluteRemotePathFromLogical(folderName)
                                     : AbsoluteRemotePathFromLogical(parent.Logical + "/" + folderName);
  CreateRemoteDirectory(parent.Location, serverPath);
  createdPath = BuildTransferDirPath(parent.Protocol, parent.Key, TrimLeadingRemoteSlash(serverPath));
  return true;
}

bool DeleteTransferPath(const std::string& path) {
  TResolvedPath resolved;
  if (!Resolve(path, resolved)) return false;
  // The same guard as in DeleteTransferItemAsRead: a folder path with an empty logical part is the
  // root too, and a recursive delete of it would empty the server.
  if (resolved.Kind == TTransferPathKind::tpkRoot || TrimLeadingRemoteSlash(resolved.Logical).empty())
    throw EError("Deleting the root of a remote location is not allowed.");
  // The kind written in the path decides, not a look at the server. Nothing is compared with an
  // earlier reading here; a delete that must spare changed items goes through
  // DeleteTransferItemAsRead.
  if (resolved.Kind == TTransferPathKind::tpkFile) DeleteRemoteFile(resolved.Location, ServerPath(resolved));
  else DeleteRemoteRecursive(resolved.Location, ServerPath(resolved));
  return true;
}

bool RenameTransferPath(const std::string& path, const std::string& newName, std::string& newPath) {
  newPath.clear();
  TResolvedPath resolved;
  if (!Resolve(path, resolved)) return false;
  if (resolved.Kind == TTransferPathKind::tpkRoot || TrimLeadingRemoteSlash(resolved.Logical).empty())
    throw EError("Renaming the root of a remote location is not allowed.");
  // A separator would turn the rename into a move to another folder. "." and ".." are refused
  // below for the same reason: they name folders that already exist.
  if (newName.find('/') != std::string::npos || newName.find('\\') != std::string::npos)
    throw EError("The new name cannot contain path separators.");
  if (Trim(newName).empty() || newName == "." || newName == "..") throw EError("Enter a valid new name.");
  // The item stays in its folder: "a/b.txt" renamed to "c.txt" becomes "a/c.txt". Directly below
  // the root the parent is empty, and the new name stands alone.
  const std::string parent = LogicalParent(resolved.Logical);
  const std::string logical = parent.empty() ? newName : parent + "/" + newName;
  // A taken name is refused by name on every route; the rename itself
  // takes only a free name (an FTP server's would replace what holds it).
  TTransferListingEntry taken;
  if (StatRemoteEntry(resolved.Location, AbsoluteRemotePathFromLogical(logical), taken))
    throw EError("An item named \"" + SanitizeUtf8(newName) + "\" already exists in that folder, so \"" +
                 SanitizeUtf8(ExtractRemoteName(resolved.Logical)) + "\" was not renamed.");
  AfterTheLook();
  RenameToFreeName(resolved.Location, ServerPath(resolved), AbsoluteRemotePathFromLogical(logical),
                   resolved.Kind == TTransferPathKind::tpkDir);
  // Set only after the rename has succeeded, and with the item's old kind, so the pane can select
  // the item under its new path. After a refusal newPath stays empty.
  newPath = resolved.Kind == TTransferPathKind::tpkDir ? BuildTransferDirPath(resolved.Protocol, resolved.Key, logical)
                                                       : BuildTransferFilePath(resolved.Protocol, resolved.Key, logical);
  return true;
}

std::shared_ptr<ILocationScheme> MakeTransferLocationScheme() { return std::make_shared<TTransferLocationScheme>(); }

}  // namespace tarvon::t3
