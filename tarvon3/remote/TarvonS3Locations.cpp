#include "TarvonS3Locations.h"

#include "base/EntryMoves.h"
#include "base/DownloadFolders.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "S3Signing.h"
#include "TransferServerPaths.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocalUploadTarget.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

namespace tarvon::t3 {

namespace {

const char* const kUnknownLocation = "The selected S3 location is no longer configured.";
const char* const kNameExists = "An item with that name already exists.";

std::string LogicalParentPrefix(const std::string& logicalKey) {
  const auto slash = logicalKey.rfind('/');
  return slash == std::string::npos ? std::string() : logicalKey.substr(0, slash + 1);
}

std::string FolderNameFromLogicalPrefix(const std::string& prefix) { return LeafName(prefix); }

std::string SafeFileName(const std::string& localPath) {
  const std::string name = LeafName(localPath);
  return name.empty() ? "item" : name;
}

// Names from the store must stay inside the local target.
std::string CheckedRelativePath(const std::string& relative) {
  return CheckedLocalRelativePath(relative, "S3 object name");
}

std::string S3TempFolder() {
  return BulkTempFolder("Tarvon3S3");
}

std::string UniqueTempPath(const std::string& fileName) {
  std::string name = fileName;
  if (name.empty()) name = "download.bin";
  CheckedRelativePath(name);
  if (name.find('/') != std::string::npos) throw EError("The name \"" + name + "\" cannot be used for a local file.");
  return UniqueNumberedPath(S3TempFolder() + "/" + name);
}

bool IsLocalFolder(const std::string& path) { return DirectoryExists(path); }

bool ParseAndResolve(const std::string& path, std::string& key, TS3PathKind& kind, std::string& logical,
                     TS3LocationResolved& resolved, bool unknownThrows, std::vector<std::string>* extraSegments = nullptr) {
  std::vector<std::string> extra;
  if (!ParseS3Path(path, key, kind, logical, extraSegments ? *extraSegments : extra)) return false;
  if (!ResolveS3Location(key, resolved)) {
    if (unknownThrows) throw EError(kUnknownLocation);
    return false;
  }
  return true;
}

// The prefix of a root or folder path: empty for a root.
std::string LogicalPrefixOf(TS3PathKind kind, const std::string& logical) {
  return kind == TS3PathKind::spkRoot ? std::string() : ExactFolderPrefix(logical);
}

// An object key is UTF-8 text: a local name that is not can be named by no
// key, and is left out by name rather than stored under a replaced one.
bool KeyCanHold(const std::string& localPath, TMoveLedger& arrivals) {
  if (IsValidUtf8(LeafName(localPath))) return true;
  arrivals.Refused(localPath, "Could not copy \"" + SanitizeUtf8(localPath) +
                                  "\": its name is not UTF-8 text, which an S3 object key must be, so it was left "
                                  "where it was.");
  return false;
}

std::optional<TS3ObjectInfo> FindObject(const TS3LocationResolved& resolved, const std::string& logicalKey);

// rules.Replace false: the key was free when the task was planned, so an
// object found there now is another writer's: a look first, and the put is
// conditional on the key being free where the store allows it (a store that
// ignores the condition leaves the moment between the look and the put).
// rules.Replace: the person chose to overwrite what the key holds. A look
// first: the object they chose (rules.Chosen, a file) must still be as the
// question's look saw it; without one (a file of a folder merged into, a
// sync, an answer stored before identities were kept) the object found now
// is the one that may be replaced, and a key found free stays so only while
// it is free. The put is conditional on the key still holding that object's
// ETag (If-Match; the chosen one's where it was kept), so a store that
// honours it refuses an object rewritten since; the file fails naming it
// and the others go on. A store that gives no ETag, or ignores the
// condition, leaves the moment between the look and the put.
void UploadOneFile(const TS3LocationResolved& resolved, const std::string& file, const std::string& objectKey,
                   TMoveLedger& arrivals, const TCopyTargetRules& rules) {
  if (!KeyCanHold(file, arrivals)) return;
  const TItemIdentity asRead = LocalItemIdentity(file);
  const std::string logical = objectKey.substr(std::min(objectKey.size(), resolved.BasePrefix.size()));
  try {
    const std::optional<TS3ObjectInfo> there = FindObject(resolved, logical);
    const bool chosenFile = rules.Replace && rules.Chosen.Type == TItemIdentity::TType::File;
    if (chosenFile) RequireChosenOverwriteTarget(logical, rules.Chosen, there ? ObjectIdentity(*there) : TItemIdentity{});
    if (!rules.Replace || !there) {
      if (there) throw ETargetExists(logical);
      AfterTheLook();
      UploadFileToObject(resolved, file, objectKey, true);
    } else {
      const std::string etag = chosenFile && !rules.Chosen.Tag.empty() ? rules.Chosen.Tag : there->ETag;
      AfterTheLook();
      if (!UploadFileToObject(resolved, file, objectKey, false, etag))
        throw EOverwriteTargetChanged(logical, "its content was changed");
    }
  } catch (const ETargetExists&) {
    arrivals.Refused(file, AppearedAfterQueuedText(logical));
    return;
  } catch (const EOverwriteTargetChanged& e) {
    arrivals.Refused(file, e.what());
    return;
  }
  arrivals.Arrived(file, asRead);
}

// A folder's marker: an empty object under the folder's key, put only where
// the key is free (one there, a marker or another writer's object, already
// makes the folder).
void PutFolderMarker(const TS3LocationResolved& resolved, const std::string& markerKey) {
  const std::string marker = CreateTempFile("folder", ".marker");
  TTempPath markerOwner(marker);
  try {
    UploadFileToObject(resolved, marker, markerKey, true);
  } catch (const ETargetExists&) {
  }
}

// The walk reads local names as bytes; links are not entered or sent, and
// entries that are no file or folder have nothing to send: neither is told
// arrived, so a move leaves them.
void UploadTree(const TS3LocationResolved& resolved, const std::string& folder, const std::string& entryKey,
                const std::string& relative, TMoveLedger& arrivals, const TCopyTargetRules& rules) {
  if (!KeyCanHold(folder, arrivals)) return;
  PutFolderMarker(resolved, entryKey + relative + "/");
  // A bucket holds no links: they are left out, never followed to what lies
  // outside the tree.
  for (const TFolderEntry& item : ReadFolderEntries(folder)) {
    const std::string path = JoinPath(folder, item.Name);
    if (item.Kind == TFolderEntry::TKind::fkFolder)
      UploadTree(resolved, path, entryKey, relative + "/" + item.Name, arrivals, rules);
    else if (item.Kind == TFolderEntry::TKind::fkFile)
      UploadOneFile(resolved, path, entryKey + relative + "/" + item.Name, arrivals, rules);
  }
}

bool CopyLocalPathToS3(const std::string& source, const std::string& target, TMoveLedger& arrivals,
                       const TCopyTargetRules& rules = {}) {
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(target, key, kind, logical, resolved, true)) return false;
  std::string entryKey = resolved.BasePrefix;
  if (kind == TS3PathKind::spkPrefix) entryKey += ExactFolderPrefix(logical);
  if (kind == TS3PathKind::spkFile) entryKey += logical;
  if (IsLocalFolder(source)) {
    UploadTree(resolved, source, entryKey, SafeFileName(source), arrivals, rules);
    return true;
  }
  UploadOneFile(resolved, source, kind == TS3PathKind::spkFile ? entryKey : entryKey + SafeFileName(source), arrivals,
                rules);
  return true;
}

// A local file or folder to exactly the S3 item that target names (the
// router's copies name the item to create). Segments after the path's own
// ("s3:/media/prefix/docs%2f/name", a shown folder and a name) continue it.
bool CopyLocalItemToS3(const std::string& source, const std::string& target, TMoveLedger& arrivals,
                       const TCopyTargetRules& rules = {}) {
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  std::vector<std::string> extra;
  if (!ParseAndResolve(target, key, kind, logical, resolved, true, &extra)) return false;
  std::string item = kind == TS3PathKind::spkRoot ? std::string() : logical;
  for (const std::string& segment : extra) item = (item.empty() ? "" : ExactFolderPrefix(item)) + segment;
  if (!item.empty() && item.back() == '/') item.pop_back();
  if (item.empty()) return CopyLocalPathToS3(source, target, arrivals, rules);  // into a location's root, under its own name
  if (!IsLocalFolder(source)) {
    UploadOneFile(resolved, source, resolved.BasePrefix + item, arrivals, rules);
    return true;
  }
  const std::size_t slash = item.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : item.substr(0, slash + 1);
  UploadTree(resolved, source, resolved.BasePrefix + parent, slash == std::string::npos ? item : item.substr(slash + 1),
             arrivals, rules);
  return true;
}

bool CopyS3PathToLocal(const std::string& source, const std::string& target, const TCopyTargetRules& rules = {}) {
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(source, key, kind, logical, resolved, true)) return false;
  if (kind == TS3PathKind::spkFile) {
    const std::unique_ptr<TPartFile> part = OneFileDownloadPart(target, ExtractFileName(logical), rules);
    DownloadObjectToPart(resolved, resolved.BasePrefix + logical, *part);
    return true;
  }
  // The whole tree is planned before anything is written. A key "x" beside
  // keys below "x/" names a file and a folder at once: the file takes the
  // first free numbered name ("x (2)"), so neither stops the other.
  const std::string prefix = LogicalPrefixOf(kind, logical);
  std::vector<std::pair<std::string, std::string>> files;  // object key, local path
  std::set<std::string> folders, taken, keys;
  for (const TS3ObjectInfo& object : ListObjectsFlat(resolved, prefix)) {
    // A key that a store lists twice (on two pages) is one object, fetched once.
    if (object.LogicalKey.size() <= prefix.size() || !keys.insert(object.LogicalKey).second) continue;
    std::string relative = object.LogicalKey.substr(prefix.size());
    const bool marker = EndsWith(relative, "/");
    if (marker) relative.pop_back();
    const std::string local = target + "/" + CheckedRelativePath(relative);
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      folders.insert(target + "/" + relative.substr(0, slash));
    if (marker) folders.insert(local);
    else files.emplace_back(resolved.BasePrefix + object.LogicalKey, local);
  }
  taken = folders;
  for (auto& file : files) {
    if (folders.count(file.second))
      file.second = FirstFreeNumberedPath(file.second, [&](const std::string& candidate) {
        return !taken.count(candidate) && !PathExists(candidate);
      });
    taken.insert(file.second);
  }
  // The local folders are held as the local copy's walk holds them: a link
  // where one goes is never written through (base/DownloadFolders.h).
  TDownloadFolders local(target, rules);
  for (const std::string& folder : folders) local.Folder(folder);
  // A file that could not take its name does not keep the others from
  // theirs: the first such failure is raised once all were tried.
  std::exception_ptr failed;
  for (const auto& [objectKey, file] : files) {
    const std::unique_ptr<TPartFile> part = local.Part(file);
    if (!part) continue;
    try {
      DownloadObjectToPart(resolved, objectKey, *part);
    } catch (const ETargetExists&) {
      if (!failed) failed = std::current_exception();
    } catch (const EOverwriteTargetChanged&) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  local.ThrowRefusals();
  return true;
}

std::optional<TS3ObjectInfo> FindObject(const TS3LocationResolved& resolved, const std::string& logicalKey) {
  for (const TS3ObjectInfo& object : ListObjectsStartingWith(resolved, logicalKey))
    if (object.LogicalKey == logicalKey) return object;
  return std::nullopt;
}

bool ObjectExists(const TS3LocationResolved& resolved, const std::string& logicalKey) {
  return FindObject(resolved, logicalKey).has_value();
}

bool PrefixContainsObjects(const TS3LocationResolved& resolved, const std::string& prefix) {
  return !ListObjectsFlat(resolved, prefix).empty();
}

// A move's source deleted after its copy (or a pane's delete after its
// read): only what is still as read goes; what changed or came later stays
// and is named (EError).
void DeleteS3ItemsAsReadOrName(const std::string& source, const std::map<std::string, TItemIdentity>& read,
                               const std::string& during = "the move") {
  const TS3Left left = DeleteS3PathAsRead(source, read);
  if (left.Changed > 0) throw EError(ChangedItemsText(left.FirstChanged, left.Changed, during));
  if (left.NotRead > 0)
    throw EError("The " + during.substr(during.find(' ') + 1) + " of \"" + source + "\" left " +
                 std::to_string(left.NotRead) + (left.NotRead == 1 ? " object" : " objects") +
                 " in the store, among them \"" + left.FirstNotRead + "\": " + (left.NotRead == 1 ? "it" : "they") +
                 " appeared there after " + (during == "the move" ? "the copy." : "it was read."));
}

bool MoveS3PathToLocal(const std::string& source, const std::string& target, const TCopyTargetRules& rules) {
  const std::map<std::string, TItemIdentity> read = ReadS3Items(source);
  if (!CopyS3PathToLocal(source, target, rules)) return false;
  DeleteS3ItemsAsReadOrName(source, read);
  return true;
}

class TS3LocationScheme : public ILocationScheme, public ILocalUploadTarget {
public:
  std::string NormalizePath(const std::string& path) const override { return NormalizeS3Path(path); }
  std::string ParentPath(const std::string& normalizedPath) const override { return ParentS3Path(normalizedPath); }
  std::string DisplayName(const std::string& path) const override { return S3PathDisplayName(path); }
  std::string PlaceText(const std::string& path) const override { return S3PathPlaceText(path); }
  TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t* namesLeftOut) override {
    return ListS3Entries(normalizedPath, namesLeftOut);
  }
  // The router names the item to create, so a local item lands at exactly
  // that path, where CopyS3PathToLocation would add a folder's name once more.
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    if (!TLocation::Parse(NormalizeS3Path(sourcePath)).Is(TLocationSchemeKind::lskS3) &&
        TLocation::Parse(NormalizeS3Path(targetPath)).Is(TLocationSchemeKind::lskS3)) {
      TMoveLedger arrivals;
      if (!CopyLocalItemToS3(sourcePath, targetPath, arrivals)) return false;
      arrivals.ThrowRefusals();
      return true;
    }
    return CopyS3PathToLocation(sourcePath, targetPath);
  }
  bool CopyLocalToLocation(const std::string& localPath, const std::string& targetPath, TMoveLedger& arrivals,
                           const TCopyTargetRules& rules) override {
    return CopyLocalItemToS3(localPath, targetPath, arrivals, rules);
  }
  TItemIdentity LookAt(const std::string& path) override {
    std::string key, logical;
    TS3PathKind kind;
    TS3LocationResolved resolved;
    if (!ParseAndResolve(path, key, kind, logical, resolved, true)) throw EError("The selected S3 path is invalid.");
    if (kind == TS3PathKind::spkRoot) return ListedItemIdentity(true, false, -1, "");
    if (kind == TS3PathKind::spkPrefix)
      return PrefixContainsObjects(resolved, ExactFolderPrefix(logical)) ? ListedItemIdentity(true, false, -1, "")
                                                                         : TItemIdentity{};
    const std::optional<TS3ObjectInfo> object = FindObject(resolved, logical);
    return object ? ObjectIdentity(*object) : TItemIdentity{};
  }
  void DeletePath(const std::string& path) override {
    if (!DeleteS3Path(path)) throw EError("The selected S3 path is invalid.");
  }
  bool MovePathToLocal(const std::string& sourcePath, const std::string& targetPath,
                       const TCopyTargetRules& rules = {}) override {
    return MoveS3PathToLocal(sourcePath, targetPath, rules);
  }
  bool CopyPathToLocalAsRead(const std::string& sourcePath, const std::string& targetPath, TItemsAsRead* read,
                             TTreeCopyResult*, const TCopyTargetRules& rules = {}) override {
    if (read) *read = ReadS3Items(sourcePath);
    return CopyS3PathToLocal(sourcePath, targetPath, rules);
  }
  TItemsAsRead ReadItems(const std::string& path) override { return ReadS3Items(path); }
  void DeleteAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during = "the move") override {
    DeleteS3ItemsAsReadOrName(path, read, during);
  }
  bool CreateFolderAt(const std::string& parentPath, const std::string& name, std::string& createdPath) override {
    return CreateS3FolderAtPath(parentPath, name, createdPath);
  }
  bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath) override {
    return RenameS3Path(path, newName, newPath);
  }
  std::string DownloadPathToTemp(const std::string& path) override {
    std::string temp;
    if (!DownloadS3PathToTemp(path, temp)) throw EError("The selected S3 path is invalid.");
    return temp;
  }
};

}  // namespace

bool ParseS3Path(const std::string& path, std::string& locationKey, TS3PathKind& kind, std::string& logicalPart) {
  std::vector<std::string> extra;
  return ParseS3Path(path, locationKey, kind, logicalPart, extra);
}

bool ParseS3Path(const std::string& path, std::string& locationKey, TS3PathKind& kind, std::string& logicalPart,
                 std::vector<std::string>& extraSegments) {
  extraSegments.clear();
  locationKey.clear();
  kind = TS3PathKind::spkUnknown;
  logicalPart.clear();
  std::string text = RemoteLocationPathText(path);
  if (StartsWithIgnoreCase(text, "s3://")) text = "s3:/" + text.substr(5);
  if (EqualsIgnoreCase(text, "s3:") || EqualsIgnoreCase(text, "s3:/")) text = "s3:/root";
  if (!StartsWithIgnoreCase(text, "s3:/")) return false;
  std::vector<std::string> segments;
  for (const std::string& s : Split(text.substr(4), '/'))
    if (!s.empty()) segments.push_back(s);
  if (segments.empty()) return false;
  if (EqualsIgnoreCase(segments[0], "root")) {
    const std::vector<TS3LocationEntry> locations = S3LocationsNow();
    if (locations.empty()) return false;
    locationKey = locations[0].LocationKey;
    kind = TS3PathKind::spkRoot;
    extraSegments.assign(segments.begin() + 1, segments.end());
    return true;
  }
  locationKey = Trim(segments[0]);
  if (segments.size() >= 2 && EqualsIgnoreCase(segments[1], "root")) {
    kind = TS3PathKind::spkRoot;
    extraSegments.assign(segments.begin() + 2, segments.end());
    return true;
  }
  if (segments.size() >= 3 && (EqualsIgnoreCase(segments[1], "prefix") || EqualsIgnoreCase(segments[1], "file"))) {
    kind = EqualsIgnoreCase(segments[1], "prefix") ? TS3PathKind::spkPrefix : TS3PathKind::spkFile;
    logicalPart = PercentDecode(segments[2]);
    extraSegments.assign(segments.begin() + 3, segments.end());
    return true;
  }
  locationKey.clear();
  return false;
}

std::string BuildS3RootPath(const std::string& locationKey) { return "s3:/" + Trim(locationKey) + "/root"; }

std::string BuildS3PrefixPath(const std::string& locationKey, const std::string& logicalPrefix) {
  const std::string prefix = ExactFolderPrefix(logicalPrefix);
  if (prefix.empty()) return BuildS3RootPath(locationKey);
  return "s3:/" + Trim(locationKey) + "/prefix/" + PercentEncode(prefix, false);
}

std::string BuildS3FilePath(const std::string& locationKey, const std::string& logicalKey) {
  return "s3:/" + Trim(locationKey) + "/file/" + PercentEncode(logicalKey, false);
}

std::string NormalizeS3Path(const std::string& path) {
  const std::string text = RemoteLocationPathText(path);
  if (text.empty() || !StartsWithIgnoreCase(text, "s3:")) return text;
  if (EqualsIgnoreCase(text, "s3:") || EqualsIgnoreCase(text, "s3:/")) {
    const std::vector<TS3LocationEntry> locations = S3LocationsNow();
    return locations.empty() ? "s3:/root" : BuildS3RootPath(locations[0].LocationKey);
  }
  std::string key, logical;
  TS3PathKind kind;
  if (!ParseS3Path(text, key, kind, logical)) return StartsWithIgnoreCase(text, "s3://") ? "s3:/" + text.substr(5) : text;
  switch (kind) {
    case TS3PathKind::spkRoot: return BuildS3RootPath(key);
    case TS3PathKind::spkPrefix: return BuildS3PrefixPath(key, logical);
    case TS3PathKind::spkFile: return BuildS3FilePath(key, logical);
    case TS3PathKind::spkUnknown: break;
  }
  return text;
}

std::string ParentS3Path(const std::string& path) {
  std::string key, logical;
  TS3PathKind kind;
  if (!ParseS3Path(path, key, kind, logical)) return "s3:/root";
  if (kind == TS3PathKind::spkRoot) return BuildS3RootPath(key);
  std::string item = kind == TS3PathKind::spkPrefix ? ExactFolderPrefix(logical) : logical;
  if (EndsWith(item, "/")) item.pop_back();
  const auto slash = item.rfind('/');
  if (slash == std::string::npos) return BuildS3RootPath(key);
  return BuildS3PrefixPath(key, item.substr(0, slash + 1));
}

std::string S3PathDisplayName(const std::string& path) {
  std::string key, logical;
  TS3PathKind kind;
  const std::string fallback = ExtractFileName(RemoteLocationPathText(path));
  if (!ParseS3Path(path, key, kind, logical)) return fallback;
  if (kind == TS3PathKind::spkRoot) {
    TTarvonAppSettings settings;
    settings.S3Locations = S3LocationsNow();
    const int index = FindS3LocationIndex(settings.S3Locations, key);
    return index < 0 ? fallback : S3LocationDisplayName(settings, index);
  }
  if (kind == TS3PathKind::spkPrefix) return FolderNameFromLogicalPrefix(ExactFolderPrefix(logical));
  return ExtractFileName(logical);
}

std::string S3PathPlaceText(const std::string& path) {
  std::string key, logical;
  TS3PathKind kind;
  if (!ParseS3Path(path, key, kind, logical) || kind == TS3PathKind::spkUnknown) return RemoteLocationPathText(path);
  TTarvonAppSettings settings;
  settings.S3Locations = S3LocationsNow();
  const int index = FindS3LocationIndex(settings.S3Locations, key);
  const std::string location = index >= 0 ? S3LocationDisplayName(settings, index) : "S3";
  while (!logical.empty() && logical.back() == '/') logical.pop_back();
  return logical.empty() ? location : "/" + logical + " on " + location;
}

std::string S3FileSizeText(std::int64_t size) { return size < 0 ? "--" : FormatFileSize(size); }

TFileEntryArray ListS3Entries(const std::string& path, std::size_t* namesLeftOut) {
  std::string key, logical;
  TS3PathKind kind;
  if (!ParseS3Path(path, key, kind, logical)) throw EError("The selected S3 path is invalid.");
  if (kind == TS3PathKind::spkFile) throw EError("The selected S3 path is a file, not a folder.");
  TS3LocationResolved resolved;
  if (!ResolveS3Location(key, resolved)) throw EError(kUnknownLocation);
  const std::string prefix = LogicalPrefixOf(kind, logical);
  TFileEntryArray entries;
  const std::string normalized = NormalizeS3Path(path);
  const std::string parent = ParentS3Path(path);
  if (!EqualsIgnoreCase(parent, normalized)) entries.push_back(MakeParentLinkEntry(normalized, parent, "s3"));
  std::vector<std::string> folders;
  TS3ObjectInfoArray objects;
  ListObjectsPage(resolved, prefix, folders, objects);
  std::size_t leftOut = 0;
  for (const std::string& folder : folders) {
    TFileEntry entry;
    entry.Id = entry.FullPath = BuildS3PrefixPath(key, folder);
    entry.Name = FolderNameFromLogicalPrefix(folder.size() > prefix.size() ? folder.substr(prefix.size()) : folder);
    // A name that would be the folder itself, its parent or nothing is left
    // out: every operation on it would act somewhere else.
    if (!IsSafeLocalName(entry.Name)) {
      ++leftOut;
      continue;
    }
    entry.Kind = TItemKind::ikFolder;
    entry.SizeText = "--";
    entry.CanEnter = true;
    entry.Flags = {"s3"};
    entries.push_back(entry);
  }
  for (const TS3ObjectInfo& object : objects) {
    if (!IsSafeLocalName(object.DisplayName)) {
      ++leftOut;
      continue;
    }
    TFileEntry entry;
    entry.Id = entry.FullPath = BuildS3FilePath(key, object.LogicalKey);
    entry.Name = object.DisplayName;
    entry.Kind = TItemKind::ikFile;
    entry.SizeBytes = object.Size;
    entry.SizeText = S3FileSizeText(object.Size);
    entry.ModifiedAt = object.ModifiedAt;
    entry.Flags = {"s3"};
    entries.push_back(entry);
  }
  if (namesLeftOut) *namesLeftOut += leftOut;
  return entries;
}

bool DownloadS3PathToTemp(const std::string& path, std::string& tempPath) {
  tempPath.clear();
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(path, key, kind, logical, resolved, false)) return false;
  if (kind == TS3PathKind::spkFile) {
    tempPath = UniqueTempPath(ExtractFileName(logical));
    DownloadObjectToFile(resolved, resolved.BasePrefix + logical, tempPath);
    return true;
  }
  std::string name = FolderNameFromLogicalPrefix(LogicalPrefixOf(kind, logical));
  if (name.empty()) name = "root";
  tempPath = UniqueTempPath(name);
  return CopyS3PathToLocal(path, tempPath);
}

bool CopyS3PathToLocation(const std::string& sourcePath, const std::string& targetPath) {
  const bool sourceS3 = TLocation::Parse(NormalizeS3Path(sourcePath)).Is(TLocationSchemeKind::lskS3);
  const bool targetS3 = TLocation::Parse(NormalizeS3Path(targetPath)).Is(TLocationSchemeKind::lskS3);
  if (sourceS3 && targetS3) {
    // Staged in a folder of its own, so the copy keeps the source's name even
    // when an earlier download of that name is still in the temporary folder;
    // the staging copy is removed afterwards.
    std::string key, logical;
    TS3PathKind kind;
    TS3LocationResolved resolved;
    if (!ParseAndResolve(sourcePath, key, kind, logical, resolved, false)) return false;
    TTempPath stage(CreateBulkTempDir("Tarvon3S3-stage-"));
    std::string name = kind == TS3PathKind::spkFile ? ExtractFileName(logical)
                                                    : FolderNameFromLogicalPrefix(LogicalPrefixOf(kind, logical));
    if (name.empty()) name = "root";
    const std::string staged = stage.Path() + "/" + CheckedRelativePath(name);
    if (!CopyS3PathToLocal(sourcePath, staged)) return false;
    TMoveLedger arrivals;
    if (!CopyLocalPathToS3(staged, targetPath, arrivals)) return false;
    arrivals.ThrowRefusals();
    return true;
  }
  if (sourceS3) return CopyS3PathToLocal(sourcePath, targetPath);
  if (targetS3) {
    TMoveLedger arrivals;
    if (!CopyLocalPathToS3(sourcePath, targetPath, arrivals)) return false;
    arrivals.ThrowRefusals();
    return true;
  }
  return false;
}

bool CreateS3FolderAtPath(const std::string& parentPath, const std::string& folderName, std::string& createdPath) {
  createdPath.clear();
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(parentPath, key, kind, logical, resolved, false)) return false;
  const std::string name = NormalizeLogicalPrefix(folderName);
  // A name of separators only would write a marker for the folder itself.
  if (name.empty()) throw EError("Enter a valid folder name.");
  const std::string relative = LogicalPrefixOf(kind, logical) + name;
  PutFolderMarker(resolved, resolved.BasePrefix + relative);
  createdPath = BuildS3PrefixPath(key, relative);
  return true;
}

bool DeleteS3Path(const std::string& path) {
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(path, key, kind, logical, resolved, false)) return false;
  if (kind == TS3PathKind::spkRoot) throw EError("Deleting the root of an S3 location is not allowed.");
  if (kind == TS3PathKind::spkFile) {
    DeleteObject(resolved, resolved.BasePrefix + logical);
    return true;
  }
  const std::string prefix = ExactFolderPrefix(logical);
  if (prefix.empty()) throw EError("Deleting the root of an S3 location is not allowed.");
  // A store may list keys outside the prefix (one that matches it in any
  // letter case lists its case twins): only the folder's own go.
  for (const TS3ObjectInfo& object : ListObjectsFlat(resolved, prefix))
    if (StartsWith(object.LogicalKey, prefix)) DeleteObject(resolved, resolved.BasePrefix + object.LogicalKey);
  return true;
}

namespace {

// A rename's copy of object under newKey, a key looked at just before and
// found free: the copy is conditional on the key still being free and on
// the source still holding the ETag read, so a store that honours the
// conditions never replaces an object that took the key meanwhile, nor
// copies a source rewritten since. (A store that ignores them leaves the
// moment between the look and the copy.) False for a copy that failed;
// throws EError naming a key that was taken or a source that changed.
bool CopyUnderFreeKey(const TS3LocationResolved& resolved, const TS3ObjectInfo& object, const std::string& newKey) {
  if (ObjectExists(resolved, newKey)) throw EError(kNameExists);
  bool copied = false;
  try {
    copied = CopyObjectToObject(resolved, resolved.BasePrefix + object.LogicalKey, resolved.BasePrefix + newKey, true,
                                object.ETag);
  } catch (const EError&) {
    return false;
  }
  if (copied) return true;
  if (ObjectExists(resolved, newKey)) throw EError(kNameExists);
  throw EItemChanged(object.LogicalKey, "its content was changed", "the rename");
}

// The sources of a rename's copies go only while each is still the object
// copied (looked at, then deleted on the condition of its ETag); one another
// writer changed or replaced since stays beside its copy, and the rename
// says so naming it.
void DeleteCopiedSources(const TS3LocationResolved& resolved, const TS3ObjectInfoArray& copied,
                         const std::string& shownName) {
  std::size_t changed = 0;
  std::string first;
  for (const TS3ObjectInfo& object : copied) {
    const std::optional<TS3ObjectInfo> now = FindObject(resolved, object.LogicalKey);
    if (!now) continue;
    if (!IdentityChange(ObjectIdentity(object), ObjectIdentity(*now)).empty() ||
        !DeleteObject(resolved, resolved.BasePrefix + object.LogicalKey, object.ETag)) {
      if (changed++ == 0) first = object.LogicalKey;
      continue;
    }
  }
  if (changed > 0)
    throw EError("\"" + shownName + "\" was copied under its new name, but " + ChangedItemsText(first, changed, "the rename") +
                 " Both names are in the store now.");
}

}  // namespace

bool RenameS3Path(const std::string& path, const std::string& newName, std::string& renamedPath) {
  renamedPath.clear();
  const std::string name = Trim(newName);
  if (name.empty() || name == "." || name == "..") throw EError("Enter a valid new name.");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    throw EError("The new name cannot contain path separators.");
  std::string key, logical;
  TS3PathKind kind;
  TS3LocationResolved resolved;
  if (!ParseAndResolve(path, key, kind, logical, resolved, true)) return false;
  if (kind == TS3PathKind::spkRoot) throw EError("Renaming the root of an S3 location is not allowed.");
  if (kind == TS3PathKind::spkPrefix) {
    const std::string oldPrefix = ExactFolderPrefix(logical);
    if (oldPrefix.empty()) throw EError("Renaming the root of an S3 location is not allowed.");
    const std::string newPrefix = LogicalParentPrefix(oldPrefix.substr(0, oldPrefix.size() - 1)) + name + "/";
    if (EqualsIgnoreCase(oldPrefix, newPrefix)) return false;
    if (PrefixContainsObjects(resolved, newPrefix)) throw EError(kNameExists);
    // Only objects that were copied go: an object the listing held outside
    // the prefix (a store that matched it in another letter case) stays.
    TS3ObjectInfoArray copied;
    for (const TS3ObjectInfo& object : ListObjectsFlat(resolved, oldPrefix))
      if (StartsWith(object.LogicalKey, oldPrefix)) {
        const std::string newKey = newPrefix + object.LogicalKey.substr(oldPrefix.size());
        if (!CopyUnderFreeKey(resolved, object, newKey)) return false;
        copied.push_back(object);
      }
    DeleteCopiedSources(resolved, copied, oldPrefix);
    renamedPath = BuildS3PrefixPath(key, newPrefix);
    return true;
  }
  const std::string oldKey = logical;
  const std::string newKey = LogicalParentPrefix(oldKey) + name;
  if (EqualsIgnoreCase(oldKey, newKey)) return false;
  const std::optional<TS3ObjectInfo> object = FindObject(resolved, oldKey);
  if (!object) return false;
  if (!CopyUnderFreeKey(resolved, *object, newKey)) return false;
  DeleteCopiedSources(resolved, {*object}, oldKey);
  renamedPath = BuildS3FilePath(key, newKey);
  return true;
}

std::string S3LocationRootPath(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= S3LocationCount(settings)) return "s3:/root";
  return BuildS3RootPath(settings.S3Locations[static_cast<std::size_t>(index)].LocationKey);
}

namespace {
// The object or the folder's objects a path names, with the location and the
// folder's prefix ("" for an object). Throws for the root and paths of no location.
std::string MovablePrefix(const std::string& path, TS3LocationResolved& resolved, TS3PathKind& kind,
                          std::string& logical) {
  std::string key;
  if (!ParseAndResolve(path, key, kind, logical, resolved, true)) throw EError("The selected S3 path is invalid.");
  if (kind == TS3PathKind::spkRoot || (kind == TS3PathKind::spkPrefix && ExactFolderPrefix(logical).empty()))
    throw EError("Deleting the root of an S3 location is not allowed.");
  return kind == TS3PathKind::spkFile ? "" : ExactFolderPrefix(logical);
}
}  // namespace

std::map<std::string, TItemIdentity> ReadS3Items(const std::string& path) {
  TS3LocationResolved resolved;
  TS3PathKind kind;
  std::string logical;
  const std::string prefix = MovablePrefix(path, resolved, kind, logical);
  std::map<std::string, TItemIdentity> read;
  if (kind == TS3PathKind::spkFile) {
    const std::optional<TS3ObjectInfo> object = FindObject(resolved, logical);
    if (!object) throw EError("Could not download S3 object: \"" + logical + "\" is no longer there.");
    read[logical] = ObjectIdentity(*object);
    return read;
  }
  for (const TS3ObjectInfo& object : ListObjectsFlat(resolved, prefix))
    if (StartsWith(object.LogicalKey, prefix)) read[object.LogicalKey] = ObjectIdentity(object);
  return read;
}

TS3Left DeleteS3PathAsRead(const std::string& path, const std::map<std::string, TItemIdentity>& read) {
  TS3LocationResolved resolved;
  TS3PathKind kind;
  std::string logical;
  const std::string prefix = MovablePrefix(path, resolved, kind, logical);
  TS3ObjectInfoArray now;
  if (kind != TS3PathKind::spkFile) {
    for (const TS3ObjectInfo& object : ListObjectsFlat(resolved, prefix))
      if (StartsWith(object.LogicalKey, prefix)) now.push_back(object);
  } else if (std::optional<TS3ObjectInfo> object = FindObject(resolved, logical)) {
    now.push_back(*object);
  }
  TS3Left left;
  for (const auto& [key, identity] : read)
    if (kind == TS3PathKind::spkFile && std::none_of(now.begin(), now.end(), [&](const TS3ObjectInfo& o) {
          return o.LogicalKey == key;
        }) && left.Changed++ == 0)
      left.FirstChanged = key;
  for (const TS3ObjectInfo& object : now) {
    const auto found = read.find(object.LogicalKey);
    if (found == read.end()) {
      if (left.NotRead++ == 0) left.FirstNotRead = object.LogicalKey;
    } else if (!IdentityChange(found->second, ObjectIdentity(object)).empty()) {
      if (left.Changed++ == 0) left.FirstChanged = object.LogicalKey;
    } else {
      // On the condition of the ETag read: an object rewritten in the
      // instant since the look is refused by a store that honours it.
      AfterTheLook();
      if (!DeleteObject(resolved, resolved.BasePrefix + object.LogicalKey, found->second.Tag) && left.Changed++ == 0)
        left.FirstChanged = object.LogicalKey;
    }
  }
  return left;
}

std::shared_ptr<ILocationScheme> MakeS3LocationScheme() { return std::make_shared<TS3LocationScheme>(); }

}  // namespace tarvon::t3
