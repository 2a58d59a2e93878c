#include "GoogleDriveAccounts.h"
#include "GoogleDrivePaths.h"
#include "GoogleDriveRequests.h"
#include "base/EntryMoves.h"
#include "base/DownloadFolders.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/HttpsClient.h"
#include "base/ItemIdentity.h"
#include "base/Json.h"
#include "base/LocalNames.h"
#include "base/PartFile.h"
#include "base/RunMarks.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocalUploadTarget.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <cerrno>
#include <set>
#include <chrono>
#include <functional>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

// Transfers -----------------------------------------------------------------------

namespace {

// Drive names keep one rule more: a name that begins with "-" could read as
// an option where an outside program is handed the file.
bool IsSafeDriveName(const std::string& name) { return IsSafeLocalName(name) && name[0] != '-'; }

// A Drive name that would write outside its target folder (or read as an
// option) never becomes a local name.
void CheckLocalName(const std::string& name) {
  if (!IsSafeDriveName(name)) throw EError("The Google Drive name \"" + name + "\" cannot be used for a local file.");
}

void CheckNewDriveName(const std::string& name) {
  if (!IsSafeDriveName(name)) throw EError("The name \"" + name + "\" cannot be used for a Google Drive item.");
}

std::string LocalTimeStamp17() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local {};
  ::localtime_r(&seconds, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

// The export extension replaces the target's own, unless it is there already.
std::string WithExtension(const std::string& target, const std::string& extension) {
  if (EndsWithIgnoreCase(target, extension)) return target;
  const std::string name = ExtractFileName(target);
  const std::string ext = ExtractFileExt(name);
  const std::string stem = ext.size() < name.size() ? target.substr(0, target.size() - ext.size()) : target;
  return stem + extension;
}

// Where a downloaded file lands and what it may replace there (base/PartFile,
// base/DownloadFolders.h), asked with the file's final name.
using TPartFor = std::function<std::unique_ptr<TPartFile>(const std::string& file)>;

// A file of the caller's own (a temporary it made): it may replace what
// stands there when the transfer begins.
std::unique_ptr<TPartFile> PartWhereItStands(const std::string& file) {
  const std::string folder = ExtractFileDir(file);
  if (!folder.empty() && !ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
  return std::make_unique<TPartFile>(file);
}

// Streams the item into the download's sibling of target (base/PartFile),
// which takes target's name (with a Google document's export extension)
// once the whole answer has arrived, in place of what partFor says it may
// replace. A file another program put or changed there meanwhile stays as
// it is: false, naming it, with refused (when given) set.
bool DownloadItemToFile(const std::string& accountKey, const TGoogleDriveMetadata& meta, const std::string& target,
                        const TPartFor& partFor, std::string& finalFile, std::string& errorMessage,
                        bool* refused = nullptr) {
  finalFile.clear();
  std::string file = target, exportType, extension;
  TDriveCall call;
  if (IsGoogleWorkspaceMimeType(meta.MimeType)) {
    if (!ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension)) {
      errorMessage = "That Google Drive document type cannot be downloaded yet.";
      return false;
    }
    file = WithExtension(target, extension);
    call.PathAndQuery = "/drive/v3/files/" + UrlEncode(meta.Id) + "/export?mimeType=" + UrlEncode(exportType);
  } else {
    call.PathAndQuery = "/drive/v3/files/" + UrlEncode(meta.Id) + "?alt=media";
  }
  try {
    const std::unique_ptr<TPartFile> part = partFor(file);
    call.OutputFile = part->PathToWrite();
    THttpsResponse response;
    if (!DriveRequest(accountKey, call, response, errorMessage)) return false;
    part->Commit();
    finalFile = part->Target();
  } catch (const ETargetExists&) {
    errorMessage = AppearedAfterQueuedText(file);
    if (refused) *refused = true;
    return false;
  } catch (const EOverwriteTargetChanged& e) {
    errorMessage = e.what();
    if (refused) *refused = true;
    return false;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  return true;
}

// Sends a request that creates one item and reads the new item's id from the
// answer. False with the reason in errorMessage.
bool DriveCreateRequest(const std::string& accountKey, const TDriveCall& call, const std::string& what,
                        const std::string& itemKind, std::string& newId, std::string& errorMessage) {
  THttpsResponse response;
  if (!DriveRequest(accountKey, call, response, errorMessage)) return false;
  const Json answer = ParseJsonObjectOrNull(response.Body);
  if (!answer.is_object()) {
    errorMessage = what + " returned an unexpected response.";
    return false;
  }
  newId = Trim(JsonText(answer, "id"));
  if (newId.empty()) {
    errorMessage = what + " did not return a " + itemKind + " id.";
    return false;
  }
  return true;
}

bool CreateFolderIn(const std::string& accountKey, const std::string& parentId, const std::string& name,
                    std::string& folderId, std::string& errorMessage) {
  TDriveCall call;
  call.Method = "POST";
  call.PathAndQuery = "/drive/v3/files?supportsAllDrives=true";
  call.Headers = {{"Content-Type", "application/json"}};
  call.Body = DumpCompactJson(Json {{"name", name}, {"mimeType", kGoogleDriveFolderMimeType},
                                    {"parents", Json::array({parentId})}});
  return DriveCreateRequest(accountKey, call, "Google Drive folder creation", "folder", folderId, errorMessage);
}

bool UploadFile(const std::string& accountKey, const std::string& parentId, const std::string& source,
                const std::string& name, std::string& fileId, std::string& errorMessage) {
  if (!FileExists(source)) {
    errorMessage = "The source file \"" + source + "\" does not exist.";
    return false;
  }
  std::string content;
  try {
    content = ReadFileBytes(source);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  const std::string boundary = "tarvon3gdrive" + LocalTimeStamp17();
  // Written by the JSON writer, so any name (quotes, backslashes, control
  // characters) reaches Drive as it is.
  const std::string metadata = DumpCompactJson(Json {{"name", name}, {"parents", Json::array({parentId})}});
  TDriveCall call;
  call.Method = "POST";
  call.PathAndQuery = "/upload/drive/v3/files?uploadType=multipart&supportsAllDrives=true";
  call.Headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
  call.Body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" +
              boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
              "--\r\n";
  return DriveCreateRequest(accountKey, call, "Google Drive upload", "file", fileId, errorMessage);
}

// A Drive item as read: its type, size and time, and as its tag the version,
// head revision and MD5 Drive gives, so that any change of it shows (Drive
// counts every change in the version; a new revision keeps the id).
TItemIdentity DriveIdentity(const TGoogleDriveMetadata& meta) {
  TItemIdentity identity =
      ListedItemIdentity(meta.MimeType == kGoogleDriveFolderMimeType, false, meta.Size, meta.ModifiedTime,
                         "v" + meta.Version + "/" + meta.HeadRevisionId + "/" + meta.Md5Checksum);
  // As a listing gives it, which a pane's delete compares (it has no tag).
  if (const std::optional<std::int64_t> ns = DriveModifiedNs(meta.ModifiedTime)) identity.ExactTime = ExactTimeOfNs(*ns);
  return identity;
}

// An edited copy going back where it came from, or an overwrite the person
// chose: the bytes replace the Drive file's content and the file keeps its
// id, name and folder. chosen, when given, is the file as the person was
// asked about it: one that is no longer that file at the write's last look
// is left as it is (EOverwriteTargetChanged naming shown). A Google
// document was downloaded as an export, so its copy cannot replace it.
void ReplaceDriveFileContent(const std::string& accountKey, const std::string& fileId, const std::string& source,
                             const TItemIdentity& chosen = {}, const std::string& shown = "") {
  if (!FileExists(source)) throw EError("The source file \"" + source + "\" does not exist.");
  std::string error;
  TGoogleDriveMetadata meta;
  if (!MetadataFor(accountKey, fileId, meta, error)) throw EError(error);
  if (chosen.Exists()) RequireChosenOverwriteTarget(shown, chosen, DriveIdentity(meta));
  if (IsGoogleWorkspaceMimeType(meta.MimeType))
    throw EError("\"" + meta.Name + "\" is a Google document; an exported copy cannot replace it.");
  TDriveCall call;
  call.Method = "PATCH";
  call.PathAndQuery = "/upload/drive/v3/files/" + UrlEncode(fileId) +
                      "?uploadType=media&supportsAllDrives=true&fields=headRevisionId";
  call.Headers = {{"Content-Type", "application/octet-stream"}};
  call.Body = ReadFileBytes(source);
  AfterTheLook();
  THttpsResponse response;
  if (!DriveRequest(accountKey, call, response, error)) throw EError(error);
  KeepRevisionsSupersededSince(accountKey, meta, JsonText(ParseJsonObjectOrNull(response.Body), "headRevisionId"));
}

// Targets are built from names; one that climbs out of its folder is refused.
void CheckLocalTarget(const std::string& target) {
  for (const std::string& segment : Split(target, '/'))
    if (segment == "..") throw EError("The local target \"" + target + "\" leaves its folder.");
}

void DeleteDriveItem(const std::string& accountKey, const std::string& id) {
  TDriveCall call;
  call.Method = "DELETE";
  call.PathAndQuery = "/drive/v3/files/" + UrlEncode(id) + "?supportsAllDrives=true";
  call.Accepted = {200, 204};
  THttpsResponse response;
  std::string error;
  if (!DriveRequest(accountKey, call, response, error)) throw EError(error);
}

// A Drive folder may hold several items of one name (and a Google document
// "Plan" beside a file "Plan.docx" ends as that name too): each later one
// gets the first free numbered name, "report (2).txt", so none replaces
// another. A name that existed before the copy is replaced as asked.
// A Drive name may be longer than a local one: it is fitted (FitLocalName)
// first.
std::string DistinctLocalName(const std::string& folder, const std::string& driveName, std::set<std::string>& taken) {
  const std::string name = FitLocalName(driveName);
  std::string chosen = name;
  if (taken.count(name) > 0)
    chosen = ExtractFileName(FirstFreeNumberedPath(JoinPath(folder, name), [&](const std::string& candidate) {
      return taken.count(ExtractFileName(candidate)) == 0 && !PathExists(candidate);
    }));
  taken.insert(chosen);
  return chosen;
}

// The local name an item arrives under: a Google document's with its export
// extension (the one DownloadItemToFile gives it).
std::string LocalNameOf(const TGoogleDriveMetadata& meta) {
  std::string exportType, extension;
  if (IsGoogleWorkspaceMimeType(meta.MimeType) && ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension))
    return WithExtension(meta.Name, extension);
  return meta.Name;
}


// What a move's deletes left on Drive.
struct TDriveLeft {
  std::size_t Changed = 0, NotRead = 0;
  std::string FirstChanged, FirstNotRead;
  void Change(const std::string& name) {
    if (Changed++ == 0) FirstChanged = name;
  }
  void Throw(const std::string& during = "the move") const {
    if (Changed > 0) throw EError(ChangedItemsText(FirstChanged, Changed, during));
    if (NotRead > 0)
      throw EError("The " + during.substr(during.find(' ') + 1) + " left " + std::to_string(NotRead) +
                   (NotRead == 1 ? " item" : " items") + " on Google Drive, among them \"" + FirstNotRead + "\": " +
                   (NotRead == 1 ? "it" : "they") + " appeared there after " +
                   (during == "the move" ? "the copy." : "it was read."));
  }
};

// Puts the item into Drive's trash, or takes it back out; the answer is the
// item as it stands right after (its version counts this change).
TGoogleDriveMetadata SetDriveTrashed(const std::string& account, const std::string& id, bool trashed) {
  TDriveCall call;
  call.Method = "PATCH";
  call.PathAndQuery = "/drive/v3/files/" + UrlEncode(id) + "?supportsAllDrives=true&fields=" +
                      UrlEncode("id,name,mimeType,size,modifiedTime,parents,version,headRevisionId,md5Checksum");
  call.Headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  call.Body = std::string("{\"trashed\":") + (trashed ? "true" : "false") + "}";
  THttpsResponse response;
  std::string error;
  if (!DriveRequest(account, call, response, error)) throw EError(error);
  return MetadataFromJson(ParseJsonObjectOrNull(response.Body), id);
}

// Drive deletes an item with whatever it is (and, for a folder, holds) at
// that moment, and takes no delete on condition. So the item goes into
// Drive's trash first and is looked at there: stillAsRead, given the trash's
// own answer, tells whether it is still what was read. What is not comes
// back out of the trash at once. True when the item stays in the trash.
// A look that fails (throws) takes the item back out too, and passes on.
bool TrashAndLook(const std::string& account, const std::string& id, const std::string& shownName,
                  const std::function<bool(const TGoogleDriveMetadata&)>& stillAsRead) {
  const TGoogleDriveMetadata trashed = SetDriveTrashed(account, id, true);
  bool same = false;
  try {
    same = stillAsRead(trashed);
  } catch (const std::exception&) {
    SetDriveTrashed(account, id, false);
    throw;
  }
  if (same) return true;
  try {
    SetDriveTrashed(account, id, false);
  } catch (const std::exception& e) {
    throw EError("\"" + shownName + "\" changed after it was read and is in Google Drive's trash, where taking it "
                 "back out failed: " + e.what());
  }
  return false;
}

// What tells a file's content: its type, size, head revision and MD5 (not
// its version and time, which the trash itself changes).
TItemIdentity DriveContentIdentity(const TGoogleDriveMetadata& meta) {
  return ListedItemIdentity(meta.MimeType == kGoogleDriveFolderMimeType, false, meta.Size, "",
                            meta.HeadRevisionId + "/" + meta.Md5Checksum);
}

// An item of a move (for good) or of a pane's delete (for good, or to
// Drive's trash, where it then stays) goes only while Drive still holds it
// as read: looked at, then into the trash, where the trash's answer must
// still show the content read and a look there nothing changed since the
// trash; only then, for good, files.delete, which keeps no revision. What
// changed stays where it was (out of the trash again) and is counted. An
// item gone meanwhile is left to whoever removed it.
void DeleteDriveItemAsRead(const std::string& account, const std::string& id, const TItemIdentity& asRead,
                           const std::string& shownName, TDriveLeft& left, bool forGood = true) {
  TGoogleDriveMetadata now;
  std::string error;
  if (!MetadataFor(account, id, now, error) || !IdentityChange(asRead, DriveIdentity(now)).empty()) {
    left.Change(shownName);
    return;
  }
  AfterTheLook();
  const bool inTrash = TrashAndLook(account, id, shownName, [&](const TGoogleDriveMetadata& trashed) {
    TGoogleDriveMetadata there;
    std::string why;
    if (!MetadataFor(account, id, there, why)) throw EError(why);
    return DriveContentIdentity(trashed) == DriveContentIdentity(now) && DriveIdentity(there) == DriveIdentity(trashed);
  });
  if (!inTrash) {
    left.Change(shownName);
    return;
  }
  if (forGood) DeleteDriveItem(account, id);
}

// A Drive folder goes once it holds nothing, and never with anything in it:
// the folder found empty goes into the trash and is looked at there, and
// whatever went there with it (an item another writer put into it after the
// look; not what was in the trash already, such as the move's own emptied
// items) takes it out of the trash again, and left names it. An emptied
// folder stays in the trash, so nothing put into it later is lost for good.
void TrashDriveFolderIfEmpty(const std::string& account, const std::string& path, const std::string& id,
                             TDriveLeft& left) {
  const TFileEntryArray listed = ListGoogleDriveEntries(path);
  if (!std::all_of(listed.begin(), listed.end(), [](const TFileEntry& e) { return e.IsParentLink; })) return;
  TrashAndLook(account, id, GoogleDrivePathDisplayName(path), [&](const TGoogleDriveMetadata&) {
    std::vector<std::string> names;
    std::string error;
    if (!DriveChildNamesBesideTrashed(account, id, names, error)) throw EError(error);
    for (const std::string& name : names)
      if (left.NotRead++ == 0) left.FirstNotRead = name;
    return names.empty();
  });
}

// The Drive folder source into the local folder target, held in folders
// (base/DownloadFolders.h): a file takes only a free name in a folder the
// copy made, and replaces only what stood there when its transfer began in
// one that stood already. A local folder that is refused (a link) is left
// out with what it was to hold. With left (a move), each item goes from
// Drive once it has arrived, only while it is still as read just before its
// download, and a folder once nothing is left in it: an item that could not
// be copied, that changed (a new revision saved meanwhile) or that appeared
// meanwhile stays where it was, and left counts it.
void CopyDriveFolderToLocal(const std::string& account, const std::string& source, const std::string& folderId,
                            const std::string& target, TDownloadFolders& folders, TDriveLeft* left) {
  if (!folders.Folder(target)) return;
  std::set<std::string> taken;
  // A file that could not take its name (another program's took it) does
  // not keep the others from theirs: the first such refusal is raised once
  // all were tried.
  std::string failed, error, written;
  for (const TFileEntry& entry : ListGoogleDriveEntries(source)) {
    if (entry.IsParentLink) continue;
    CheckLocalName(entry.Name);
    if (entry.Kind == TItemKind::ikFolder) {
      CopyDriveFolderToLocal(account, entry.FullPath, ExtractFileName(entry.FullPath),
                             JoinPath(target, DistinctLocalName(target, entry.Name, taken)), folders, left);
      continue;
    }
    TGoogleDriveMetadata meta;
    if (!MetadataFor(account, ExtractFileName(entry.FullPath), meta, error))
      throw EError("Could not download \"" + entry.Name + "\" from Google Drive: " + error);
    const std::string name = DistinctLocalName(target, LocalNameOf(meta), taken);
    bool refused = false;
    const auto part = [&](const std::string& file) { return folders.Part(file); };
    if (!DownloadItemToFile(account, meta, JoinPath(target, name), part, written, error, &refused)) {
      const std::string reason = "Could not download \"" + entry.Name + "\" from Google Drive: " + error;
      // A broken transfer ends the copy; a name another program took ends only its file.
      if (!refused) throw EError(reason);
      if (failed.empty()) failed = reason;
      continue;
    }
    if (left) DeleteDriveItemAsRead(account, meta.Id, DriveIdentity(meta), entry.Name, *left);
  }
  if (!failed.empty()) throw EError(failed);
  if (left) TrashDriveFolderIfEmpty(account, source, folderId, *left);
}

// A Drive file or folder to the local item target, under the copy's rules
// (a file replaces only the item the person chose to overwrite there).
void CopyDriveToLocal(const std::string& source, const std::string& target, TDriveLeft* left,
                      const TCopyTargetRules& rules = {}) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  if (!ResolvePath(source, kind, ids, account) || ItemIdOf(kind, ids).empty())
    throw EError("The Google Drive source path is invalid.");
  CheckLocalTarget(target);
  std::string error, written;
  if (kind != TGoogleDrivePathKind::gpkFile) {
    TDownloadFolders folders(target, rules);
    CopyDriveFolderToLocal(account, source, ItemIdOf(kind, ids), target, folders, left);
    folders.ThrowRefusals();
    return;
  }
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, ids.back(), meta, error)) throw EError(error);
  CheckLocalName(meta.Name);
  const std::string file = JoinPath(ExtractFileDir(target), FitLocalName(ExtractFileName(target)));
  const auto part = [&](const std::string& at) {
    return OneFileDownloadPart(at, FitLocalName(LocalNameOf(meta)), rules);
  };
  if (!DownloadItemToFile(account, meta, file, part, written, error)) throw EError(error);
  if (left) DeleteDriveItemAsRead(account, meta.Id, DriveIdentity(meta), meta.Name, *left);
}

// Every item of a Drive file or folder tree as it stands now, by id: what a
// move between two kinds reads before its copy.
void ReadDriveItems(const std::string& account, const std::string& path, bool folder, const std::string& id,
                    ILocationScheme::TItemsAsRead& read) {
  TGoogleDriveMetadata meta;
  std::string error;
  if (!MetadataFor(account, id, meta, error)) throw EError(error);
  read[id] = DriveIdentity(meta);
  if (!folder) return;
  for (const TFileEntry& entry : ListGoogleDriveEntries(path))
    if (!entry.IsParentLink)
      ReadDriveItems(account, entry.FullPath, entry.Kind == TItemKind::ikFolder, ExtractFileName(entry.FullPath), read);
}

// The delete after such a copy, or a pane's: each item only while still as
// read; forGood false leaves each in Drive's trash.
void DeleteDriveItemsAsRead(const std::string& account, const std::string& path, bool folder, const std::string& id,
                            const std::string& shownName, const ILocationScheme::TItemsAsRead& read, TDriveLeft& left,
                            bool forGood) {
  const auto kept = read.find(id);
  if (kept == read.end()) {
    if (left.NotRead++ == 0) left.FirstNotRead = shownName;
    return;
  }
  if (!folder) return DeleteDriveItemAsRead(account, id, kept->second, shownName, left, forGood);
  for (const TFileEntry& entry : ListGoogleDriveEntries(path))
    if (!entry.IsParentLink)
      DeleteDriveItemsAsRead(account, entry.FullPath, entry.Kind == TItemKind::ikFolder,
                             ExtractFileName(entry.FullPath), entry.Name, read, left, forGood);
  TrashDriveFolderIfEmpty(account, path, id, left);
}

// The Drive folder a path names, with its account; throws when it is none.
std::string TargetFolderId(const std::string& folderPath, std::string& account) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  const std::string id = ResolvePath(folderPath, kind, ids, account) ? FolderIdOf(kind, ids) : std::string();
  if (id.empty()) throw EError("The Google Drive target is not a folder.");
  return id;
}

// The walk reads local names as bytes. A Drive name is UTF-8 text: a name
// that is not is left out by name. Linked folders are not entered (one could
// lead back up the tree); entries that are no file or folder have nothing to
// send. Neither is told arrived, so a move leaves them.
void CopyLocalToDrive(const std::string& source, const std::string& folderPath, const std::string& name,
                      TMoveLedger& arrivals) {
  if (!IsValidUtf8(name)) {
    arrivals.Refused(source, "Could not copy \"" + SanitizeUtf8(source) +
                                 "\": its name is not UTF-8 text, which a Google Drive name must be, so it was left "
                                 "where it was.");
    return;
  }
  std::string account;
  const std::string folderId = TargetFolderId(folderPath, account);
  struct stat info {};
  std::string error, newId;
  if (::stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!CreateFolderIn(account, folderId, name, newId, error)) throw EError(error);
    const std::string inside = NormalizeGoogleDrivePath(folderPath) + "/" + newId;
    for (const TFolderEntry& child : ReadFolderEntries(source)) {
      // The drive holds no links: they are left out, never followed to what
      // lies outside the tree (or back up it).
      if (child.Kind == TFolderEntry::TKind::fkFolder || child.Kind == TFolderEntry::TKind::fkFile)
        CopyLocalToDrive(JoinPath(source, child.Name), inside, child.Name, arrivals);
    }
    return;
  }
  const TItemIdentity asRead = LocalItemIdentity(source);
  if (!UploadFile(account, folderId, source, name, newId, error)) throw EError(error);
  arrivals.Arrived(source, asRead);
}

void CopyLocalToDrive(const std::string& source, const std::string& folderPath, const std::string& name) {
  TMoveLedger arrivals;
  CopyLocalToDrive(source, folderPath, name, arrivals);
  arrivals.ThrowRefusals();
}

std::string DownloadToTempOrThrow(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error, exportType, extension, written;
  if (!ResolvePath(path, kind, ids, account) || ItemIdOf(kind, ids).empty())
    throw EError("The Google Drive path \"" + path + "\" names no item.");
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, ItemIdOf(kind, ids), meta, error)) throw EError(error);
  std::string name = meta.Name;
  if (EqualsIgnoreCase(meta.MimeType, kGoogleDriveFolderMimeType))
    throw EError("The Google Drive folder \"" + name + "\" cannot be downloaded as one file.");
  if (IsGoogleWorkspaceMimeType(meta.MimeType)) {
    if (!ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension))
      throw EError("That Google Drive document type cannot be downloaded yet.");
    if (!EndsWithIgnoreCase(name, extension)) name += extension;
  }
  CheckLocalName(name);
  const std::string temp = GoogleDriveUniqueTempPath(name);
  if (!DownloadItemToFile(account, meta, temp, PartWhereItStands, written, error)) {
    ::unlink(temp.c_str());
    throw EError(error);
  }
  return written;
}

}  // namespace

std::string GoogleDriveUniqueTempPath(const std::string& baseName) {
  const std::string folder = BulkTempFolder("Tarvon3GDrive");
  const std::string name = ExtractFileName(baseName);
  const std::string extension = ExtractFileExt(name);
  std::string base = name.substr(0, name.size() - extension.size());
  if (base.empty()) base = "download";
  // The file is made at once, so two downloads never pick one name.
  return FirstFreeNumberedPath(folder + "/" + base + extension, [&](const std::string& candidate) {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EEXIST) throw EError("Cannot create a file in " + folder + ": " + Reason());
    return false;
  });
}

bool DownloadDriveFileById(const std::string& fileId, const std::string& targetFileName, std::string& finalFileName,
                           std::string& errorMessage) {
  const std::string account = CurrentOrFirstAccountKey();
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, fileId, meta, errorMessage)) return false;
  return DownloadItemToFile(account, meta, targetFileName, PartWhereItStands, finalFileName, errorMessage);
}

bool DownloadGoogleDrivePathToTemp(const std::string& path, std::string& tempFileName) {
  tempFileName.clear();
  try {
    tempFileName = DownloadToTempOrThrow(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CopyGoogleDrivePathToLocation(const std::string& sourcePath, const std::string& targetPath) {
  const bool fromDrive = TLocation::Parse(sourcePath).Is(TLocationSchemeKind::lskGoogleDrive);
  const bool toDrive = TLocation::Parse(targetPath).Is(TLocationSchemeKind::lskGoogleDrive);
  if (fromDrive && toDrive) throw EError("Copying directly between Google Drive locations is not implemented yet.");
  if (fromDrive) {
    CopyDriveToLocal(sourcePath, targetPath, nullptr);
    return true;
  }
  if (!toDrive) return false;
  CopyLocalToDrive(sourcePath, targetPath, LeafName(sourcePath));
  return true;
}

bool CreateGoogleDriveFolderAtPath(const std::string& parentPath, const std::string& folderName,
                                   std::string& createdPath) {
  createdPath.clear();
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error, newId;
  if (!ResolvePath(parentPath, kind, ids, account) || FolderIdOf(kind, ids).empty()) return false;
  const std::string name = Trim(folderName);
  CheckNewDriveName(name);
  if (!CreateFolderIn(account, FolderIdOf(kind, ids), name, newId, error)) throw EError(error);
  createdPath = NormalizeGoogleDrivePath(parentPath) + "/" + newId;
  return true;
}

bool DeleteGoogleDrivePath(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  if (!ResolvePath(path, kind, ids, account) || ItemIdOf(kind, ids).empty()) return false;
  DeleteDriveItem(account, ItemIdOf(kind, ids));
  return true;
}

bool RenameGoogleDrivePath(const std::string& path, const std::string& newName, std::string& renamedPath) {
  renamedPath.clear();
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error;
  if (!ResolvePath(path, kind, ids, account) || kind == TGoogleDrivePathKind::gpkRootFolder || ids.empty())
    return false;
  const std::string name = Trim(newName);
  CheckNewDriveName(name);
  TDriveCall call;
  call.Method = "PATCH";
  call.PathAndQuery = "/drive/v3/files/" + UrlEncode(ids.back()) + "?supportsAllDrives=true";
  call.Headers = {{"Content-Type", "application/json"}};
  call.Body = DumpCompactJson(Json {{"name", name}});
  THttpsResponse response;
  if (!DriveRequest(account, call, response, error)) throw EError(error);
  renamedPath = NormalizeGoogleDrivePath(path);
  return true;
}

namespace {

// The id of the item a path names, with its account and whether it is a
// folder; throws when the path names none.
std::string SelectedItemId(const std::string& path, std::string& account, bool& folder) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  if (!ResolvePath(path, kind, ids, account) || ItemIdOf(kind, ids).empty())
    throw EError("The selected Google Drive path is invalid.");
  folder = kind != TGoogleDrivePathKind::gpkFile;
  return ItemIdOf(kind, ids);
}

class TGoogleDriveLocationScheme : public ILocationScheme, public ILocalUploadTarget {
  static void DriveDeleteAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during,
                                bool forGood) {
    std::string account;
    bool folder = false;
    const std::string id = SelectedItemId(path, account, folder);
    TDriveLeft left;
    DeleteDriveItemsAsRead(account, path, folder, id, GoogleDrivePathDisplayName(path), read, left, forGood);
    left.Throw(during);
  }

public:
  std::string NormalizePath(const std::string& path) const override { return NormalizeGoogleDrivePath(path); }
  std::string ParentPath(const std::string& normalizedPath) const override {
    return ParentGoogleDrivePath(normalizedPath);
  }
  std::string DisplayName(const std::string& path) const override { return GoogleDrivePathDisplayName(path); }
  // Items whose names a path cannot carry ("", ".", "..", "../x") are not
  // shown; the copies, which list for themselves, refuse them by name.
  TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t* namesLeftOut) override {
    TFileEntryArray entries = ListGoogleDriveEntries(normalizedPath);
    const auto unsafe = [](const TFileEntry& entry) { return !entry.IsParentLink && !IsSafeLocalName(entry.Name); };
    const auto kept = std::remove_if(entries.begin(), entries.end(), unsafe);
    if (namesLeftOut) *namesLeftOut += static_cast<std::size_t>(entries.end() - kept);
    entries.erase(kept, entries.end());
    return entries;
  }
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    if (TLocation::Parse(sourcePath).Is(TLocationSchemeKind::lskGoogleDrive) ||
        !TLocation::Parse(targetPath).Is(TLocationSchemeKind::lskGoogleDrive))
      return CopyGoogleDrivePathToLocation(sourcePath, targetPath);
    TMoveLedger arrivals;
    CopyLocalToLocation(sourcePath, targetPath, arrivals, {});
    arrivals.ThrowRefusals();
    return true;
  }
  // Drive keeps two items of one name side by side, so nothing found there
  // is ever replaced by name; a file named by its id is written only while
  // it is still the one the person chose to overwrite (rules.Chosen).
  bool CopyLocalToLocation(const std::string& sourcePath, const std::string& targetPath, TMoveLedger& arrivals,
                           const TCopyTargetRules& rules) override {
    {
      TGoogleDrivePathKind kind;
      TStringArray ids;
      std::string account;
      if (ResolvePath(targetPath, kind, ids, account) && kind == TGoogleDrivePathKind::gpkFile) {
        const TItemIdentity asRead = LocalItemIdentity(sourcePath);
        ReplaceDriveFileContent(account, ids.back(), sourcePath, rules.Chosen, TLocation::Parse(targetPath).DisplayText());
        arrivals.Arrived(sourcePath, asRead);
        return true;
      }
    }
    // The target names the item to create: its folder, then its name. The
    // name is cut off before normalising, which would read a "\" in it as a
    // separator.
    TGoogleDrivePathKind kind;
    TStringArray ids;
    if (ParseGoogleDrivePath(targetPath, kind, ids) && kind == TGoogleDrivePathKind::gpkRootFolder) {
      CopyLocalToDrive(sourcePath, targetPath, LeafName(sourcePath), arrivals);
      return true;
    }
    const std::string target = Trim(targetPath);
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash + 1 >= target.size())
      throw EError("The Google Drive target is not a folder.");
    CopyLocalToDrive(sourcePath, target.substr(0, slash), target.substr(slash + 1), arrivals);
    return true;
  }
  std::string DownloadPathToTemp(const std::string& path) override { return DownloadToTempOrThrow(path); }
  void DeletePath(const std::string& path) override {
    if (!DeleteGoogleDrivePath(path)) throw EError("The selected Google Drive path is invalid.");
  }
  bool MovePathToLocal(const std::string& sourcePath, const std::string& targetPath,
                       const TCopyTargetRules& rules = {}) override {
    TDriveLeft left;
    CopyDriveToLocal(sourcePath, targetPath, &left, rules);
    left.Throw();
    return true;
  }
  bool CopyPathToLocalAsRead(const std::string& sourcePath, const std::string& targetPath, TItemsAsRead* read,
                             TTreeCopyResult*, const TCopyTargetRules& rules = {}) override {
    if (read) *read = ReadItems(sourcePath);
    CopyDriveToLocal(sourcePath, targetPath, nullptr, rules);
    return true;
  }
  // An item as Drive holds it now, by id: its version, head revision and
  // MD5 tell every change (what an overwrite the person chose compares).
  TItemIdentity LookAt(const std::string& path) override {
    std::string account, error;
    bool folder = false;
    const std::string id = SelectedItemId(path, account, folder);
    TGoogleDriveMetadata meta;
    if (!MetadataFor(account, id, meta, error)) return TItemIdentity{};
    return DriveIdentity(meta);
  }
  TItemsAsRead ReadItems(const std::string& path) override {
    std::string account;
    bool folder = false;
    const std::string id = SelectedItemId(path, account, folder);
    TItemsAsRead read;
    ReadDriveItems(account, path, folder, id, read);
    return read;
  }
  // Never by path alone: an item deleted here is gone for good with all its
  // revisions, so each goes only while it is still as read.
  void DeleteAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during = "the move") override {
    DriveDeleteAsRead(path, read, during, true);
  }
  // Into Drive's trash, each item only while it is still as read.
  void TrashAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during) override {
    DriveDeleteAsRead(path, read, during, false);
  }
  bool CreateFolderAt(const std::string& parentPath, const std::string& name, std::string& createdPath) override {
    return CreateGoogleDriveFolderAtPath(parentPath, name, createdPath);
  }
  bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath) override {
    return RenameGoogleDrivePath(path, newName, newPath);
  }
};

}  // namespace

std::shared_ptr<ILocationScheme> MakeGoogleDriveLocationScheme() {
  return std::make_shared<TGoogleDriveLocationScheme>();
}

}  // namespace tarvon::t3
