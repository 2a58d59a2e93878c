/*
 * Turns a location text into a kind with its parts and answers questions about the result. Parse
 * splits once and stores the parts beside the untouched text; the other methods choose their
 * answer by kind, and names of remote places come from the registered scheme. Normalized and
 * Parent work out a new text and parse that again, so their result may be of another kind than the
 * value they started from.
 */
#include "tarvon3/locations/Location.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/locations/LocationPaths.h"

namespace tarvon::t3 {

namespace {

// "<scheme>:/<connection>/<path>": the account-less forms ("s3:/root",
// "gdrive:/file/<id>") name no connection, the kind's first one serves them.
void SplitRemote(const std::string& trimmed, std::string& connection, std::string& path) {
  // For "s3:/acct/dir/a.txt" the rest after the slashes is "acct/dir/a.txt", which gives the
  // connection "acct" and the path "dir/a.txt"; "s3:/acct" gives an empty path.
  const std::size_t colon = trimmed.find(':');
  std::size_t at = colon == std::string::npos ? trimmed.size() : colon + 1;
  while (at < trimmed.size() && (trimmed[at] == '/' || trimmed[at] == '\\')) ++at;
  const std::string rest = trimmed.substr(at);
  const std::size_t slash = rest.find_first_of("/\\");
  const std::string first = rest.substr(0, slash);
  // The word stays in the path, and connection keeps what the caller passed in: an empty string,
  // since Parse starts from a fresh value.
  if (EqualsIgnoreCase(first, "root") || EqualsIgnoreCase(first, "file")) {
    path = rest;
    return;
  }
  connection = first;
  if (slash != std::string::npos) path = rest.substr(slash + 1);
}

}  // namespace

TLocation TLocation::Parse(const std::string& text) {
  TLocation location;
  location.FText = text;
  location.FHasArchiveMarker = IsArchiveVirtualPath(text);
  // The remote test comes first, so a remote text that also holds "::zip::" stays remote and only
  // the marker flag tells of it.
  if ((location.FScheme = RemoteSchemeKindOfPath(text))) {
    location.FKind = TLocationKind::lkRemote;
    if (*location.FScheme == TLocationSchemeKind::lskDatabase) {
      TDatabasePathKind kind;
      ParseDatabasePath(text, location.FConnection, kind, location.FDatabaseName, location.FTableName);
    } else {
      // Only the parts come from the trimmed text; FText keeps its outer spaces, so later uses of
      // a remote text trim it again.
      SplitRemote(Trim(text), location.FConnection, location.FRemotePath);
    }
  } else if (IsDrivesVirtualPath(text)) {
    location.FKind = TLocationKind::lkDrives;
  } else if (IsSearchResultsVirtualPath(text)) {
    location.FKind = TLocationKind::lkSearchResults;
  } else if (TrySplitArchiveVirtualPath(text, location.FArchiveFile, location.FInnerPath)) {
    location.FKind = TLocationKind::lkArchive;
  }
  return location;
}

bool TLocation::NamesZipFile() const { return IsLocal() && IsZipFilePath(FText); }

bool TLocation::IsRoot() const { return IsLocal() && IsRootPath(FText); }

TLocation TLocation::Normalized() const { return Parse(NormalizeDirectoryPath(FText)); }

TLocation TLocation::Parent() const { return Parse(ParentDirectoryPath(FText)); }

std::string TLocation::LeafName() const {
  switch (FKind) {
    case TLocationKind::lkRemote: return LocationSchemeFor(*FScheme)->DisplayName(Trim(FText));
    case TLocationKind::lkArchive: return ::tarvon::LeafName(FInnerPath.empty() ? FArchiveFile : FInnerPath);
    case TLocationKind::lkLocal: return ::tarvon::LeafName(FText);
    default: return "";
  }
}

std::string TLocation::DisplayText() const {
  if (!IsArchive()) return FText;
  return FInnerPath.empty() ? FArchiveFile : "\"" + FInnerPath + "\" in " + FArchiveFile;
}

std::string TLocation::PlaceText() const {
  if (IsRemote()) {
    // A kind this program has not registered keeps its text.
    const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(*FScheme);
    return scheme ? scheme->PlaceText(Trim(FText)) : FText;
  }
  return DisplayText();
}

std::string TLocation::Child(const std::string& name) const {
  switch (FKind) {
    case TLocationKind::lkLocal:
      if (name.find(kArchiveVirtualSeparator) != std::string::npos)
        throw EError("The name \"" + name + "\" cannot be used in a local folder: it holds \"" +
                     kArchiveVirtualSeparator + "\", which names a place inside a ZIP archive.");
      return LocalChildPath(FText, name);
    case TLocationKind::lkArchive:
      RequireInsideArchive(FText);
      RequireNameArchivesCanHold(name);
      return BuildArchiveVirtualPath(FArchiveFile, FInnerPath.empty() ? name : FInnerPath + "/" + name);
    default: {
      // Trailing slashes go first so that the join adds exactly one: "s3:/acct/dir//" and "b.txt"
      // give "s3:/acct/dir/b.txt".
      std::string folder = Trim(FText);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return folder + "/" + name;
    }
  }
}

bool TLocation::SamePlace(const TLocation& other) const { return SameLocationPath(FText, other.FText); }

}  // namespace tarvon::t3
