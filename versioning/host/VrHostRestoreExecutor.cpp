#include "VrHostRestoreExecutor.h"

#include "VrHostLocalStorage.h"
#include "VrHostRestoreCarryOver.h"
#include "VrHostRestoreInPlace.h"
#include "VrHostRestorePlacing.h"
#include "VrHostRestoreRecord.h"
#include "VrHostRestoreSource.h"
#include "VrHostRestoreStaging.h"
#include "VrHostRunLeftovers.h"
#include "VrHostS3Curl.h"
#include "VrHostTreeCopy.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/HeldFolderFiles.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/EntryMoves.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "versioning/sharedcore/VrPathUtils.h"
#include "versioning/sharedcore/VrServiceRules.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::vr {

namespace {
// A copied folder that was moved after the copy is found again by its new
// path: the handle the copy made it through leads to where it was.
void MovedTo(TCopiedFolder& folder, const std::string& path) {
  folder.Target = path;
  folder.Root = {};
  folder.Relative.clear();
}
}  // namespace

using namespace restore;

namespace {

const char* const kRestoredMessage = "Restored.";
const char* const kSkippedMessage = "Destination exists; skipped by policy.";
const char* const kBucketWithoutLinks =
    " The bucket's copy of this version was made before versions kept links there: links the folder held then "
    "are not restored.";

// What a restore that replaced a folder adds to "Restored.": the entries of
// the old folder that went with it, as the version does not hold them.
std::string DroppedNote(const std::vector<std::string>& dropped) {
  if (dropped.empty()) return "";
  return " Removed " + std::to_string(dropped.size()) + (dropped.size() == 1 ? " entry" : " entries") +
         " that this version does not hold: " + NamedList(dropped) + ".";
}

// What a restore of something other than a folder adds to "Restored." where
// it replaced a folder: the entries of that folder that went with it.
std::string FolderGoneNote(const std::vector<std::string>& dropped) {
  if (dropped.empty()) return "";
  return " Removed " + std::to_string(dropped.size()) + (dropped.size() == 1 ? " entry" : " entries") +
         " of the folder that stood there: " + NamedList(dropped) + ".";
}

}  // namespace

// The S3 mirror of the version being restored, made when a target first needs it.
class TVrHostRestoreExecutor::TS3Source {
public:
  explicit TS3Source(const TVrVersionRestoreManifest& manifest)
      : FKeysError(manifest.S3KeysError),
        FS3(manifest.S3Endpoint, manifest.S3Bucket, manifest.S3Region, manifest.S3AccessKey, manifest.S3SecretKey,
            manifest.S3KeyPrefix) {}

  TVrHostS3Curl& Ready() {
    if (!FKeysError.empty()) throw EError(FKeysError);
    FS3.EnsureRequiredConfiguration();
    FS3.EnsureCurlAvailable("curl.exe is required for S3-compatible restore.");
    return FS3;
  }

private:
  std::string FKeysError;
  TVrHostS3Curl FS3;
};

namespace {

enum class TPlacement { Restored, Skipped };

// The staging folder beside a destination, held by its handle from its
// making (it lies among a person's entries, which they may rename: every
// act in it goes into the folder the run made, never through a link or
// another folder put at its name), and removed on every way out with what
// it holds (the copy that was not placed, or the entry it replaced),
// read-only folders included.
struct TStagingFolder {
  std::string Path;
  TFolderRef Held;
  explicit TStagingFolder(const std::string& parent) {
    const std::string made = VrMakeRunFolder(parent, kRestoreStagingPrefix);
    Held = VrHoldRunFolder(made);
    Path = made;
  }
  // Set once what stood at the destination is in it: then it is never
  // removed with what it holds, whatever way out the run takes.
  bool HoldsReplaced = false;
  // Kept as it is for its person (and from every sweep, by its mark).
  void Keep() {
    Path.clear();
    Held.reset();
  }
  // Once the target is placed: the sentence for its result when what it
  // replaced cannot all be removed by this user ("" when all went); the
  // rest stays in the folder, which keeps its run's marker.
  std::string Remove() {
    const std::string path = std::exchange(Path, std::string());
    try {
      if (const TFolderRef held = std::exchange(Held, nullptr)) VrRemoveRunFolder(held);
      return "";
    } catch (const std::exception& error) {
      return std::string(" What it replaced could not all be removed (") + error.what() + "); the rest is in " +
             path + ".";
    }
  }
  ~TStagingFolder() {
    try {
      // What it replaced is settled by the sweep of a later run, by its
      // records, as after a kill.
      if (Held && !HoldsReplaced) VrRemoveRunFolder(Held);
    } catch (const std::exception&) {
      // Left for the sweep of a later run.
    }
  }
};

// Where a link at a target's recorded path leads when it leads to what the
// target is (a folder for a folder target, a file for a file target); any
// other path, a dangling link or one to something else, is the destination itself.
std::string WhereLinkLeads(const std::string& path, const TVrVersionTargetInfo& target) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path;
  const bool fits = target.SourceKind == TVrSourceKind::vrskDirectory ? S_ISDIR(st.st_mode)
                    : target.SourceKind == TVrSourceKind::vrskFile    ? S_ISREG(st.st_mode)
                                                                      : S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
  char* resolved = fits ? ::realpath(path.c_str(), nullptr) : nullptr;
  if (!resolved) return path;
  const std::string leads = resolved;
  std::free(resolved);
  return leads;
}

// The first link on the way to path (among its folders) that is neither
// this user's nor root's nor owner's ("" when none is): a link another user
// put there leads a restore as this user only to what that user owns.
std::string OtherUsersLinkOnTheWay(const std::string& path, uid_t owner) {
  std::string prefix;
  for (const std::string& part : Split(ExtractFileDir(path), '/')) {
    if (part.empty()) continue;
    prefix += "/" + part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0 &&
        st.st_uid != owner)
      return prefix;
  }
  return "";
}

// The refusals of an overwrite whose way leads elsewhere than the version
// was made: path's folder leads to now, where it led to then; or through
// link, another user's to an item that user does not own.
EError FolderLeadsElsewhere(const std::string& path, const std::string& now, const std::string& then) {
  return EError("Cannot restore " + path + ": its folder leads to " + now + " now, where it led to " + then +
                " when the version was made; restore to another folder.");
}
EError OtherUsersLinkOnTheWayError(const std::string& path, const std::string& link) {
  return EError("Cannot restore " + path + ": the link " + link +
                " on its way is another user's and leads to an item that user does not own; restore to another "
                "folder.");
}

// A link followed on the way to a folder: where it stood, and whose it is.
struct TWayLink {
  std::string Path;
  uid_t Owner;
};

// The folder path leads to now, opened a component at a time by handle as
// the system resolves it (links followed, ".." the real parent), each link
// read through a handle of its own, so that whose it is and where it leads
// are one and the same link's: real gets the folder's path, links resolved,
// and links every link followed. Throws EError naming path where the way is
// missing, leads to no folder, or its links go round.
staged::TFd OpenWayTo(const std::string& path, std::string& real, std::vector<TWayLink>& links) {
  const auto failed = [&](const std::string& why) { return EError("Cannot open folder " + path + ": " + why); };
  std::optional<staged::TFd> at;
  const auto fromTheTop = [&] {
    at.emplace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at->Fd < 0) throw failed(Reason());
    real.clear();
  };
  fromTheTop();
  const std::vector<std::string> given = Split(path, '/');
  std::deque<std::string> rest(given.begin(), given.end());
  for (int followed = 0; !rest.empty();) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at.emplace(::openat(at->Fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at->Fd < 0) throw failed(Reason());
      real.erase(std::min(real.size(), real.rfind('/')));
      continue;
    }
    staged::TFd entry(::openat(at->Fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (entry.Fd < 0 || ::fstat(entry.Fd, &st) != 0) throw failed(Reason());
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      if (++followed > 40) throw failed("its links lead round in circles");
      if (!ReadLinkAt(entry.Fd, "", text)) throw failed(Reason());
      links.push_back({real + "/" + part, st.st_uid});
      const std::vector<std::string> parts = Split(text, '/');
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (StartsWith(text, "/")) fromTheTop();
      continue;
    }
    if (!S_ISDIR(st.st_mode)) throw failed(real + "/" + part + " is not a folder");
    at.emplace(std::move(entry));
    real += "/" + part;
  }
  if (real.empty()) real = "/";
  return std::move(*at);
}

// What overwrite replaces is what it saw at destination, taken by path; the
// way to it was checked before that, by path too, and may have been swapped
// in between. So the way is checked again, by handle, after the look: it must
// lead to the folder holding that very entry, in which the staging folder was
// made (staging; an empty one for a restore in place, whose staging folder is
// made later inside the very folder seen), through no link of another user
// (not this user's, not root's) unless the entry is that user's, and
// (realParent, where the version recorded one) to the folder the version was
// made in. Throws EError naming destination otherwise; nothing has changed then.
void CheckWayToSeen(const std::string& destination, const TItemIdentity& seen, const TFolderRef& staging,
                    const std::string& realParent) {
  std::string real;
  std::vector<TWayLink> links;
  const std::string changed = "Cannot restore " + destination + ": the way to it was changed while the restore ran; "
                              "nothing was restored there.";
  std::optional<staged::TFd> parent;
  try {
    parent.emplace(OpenWayTo(ExtractFileDir(destination), real, links));
  } catch (const EError&) {
    throw EError(changed);
  }
  struct stat entry {}, held {}, made {};
  if (::fstatat(parent->Fd, ExtractFileName(destination).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      entry.st_dev != seen.Device || entry.st_ino != seen.Inode ||
      (staging && (::fstat(parent->Fd, &held) != 0 || ::fstatat(staging->Fd(), "..", &made, AT_SYMLINK_NOFOLLOW) != 0 ||
                   made.st_dev != held.st_dev || made.st_ino != held.st_ino)))
    throw EError(changed);
  if (!realParent.empty() && real != realParent)
    throw FolderLeadsElsewhere(destination, real, realParent);
  for (const TWayLink& link : links)
    if (link.Owner != ::geteuid() && link.Owner != 0 && link.Owner != entry.st_uid)
      throw OtherUsersLinkOnTheWayError(destination, link.Path);
}

}  // namespace

TVrHostRestoreExecutor::TVrHostRestoreExecutor(const std::string& storageRoot)
    : FStorageRoot(ExpandFileName(Trim(storageRoot))) {}

TVrHostRestoreExecutor::~TVrHostRestoreExecutor() = default;

bool TVrHostRestoreExecutor::IsContainedRelativePath(const std::string& path) {
  return restore::IsContainedRelativePath(path);
}

std::string TVrHostRestoreExecutor::BuildDestinationPath(const TVrRestoreRequest& request,
                                                         const TVrVersionTargetInfo& target) {
  std::string destination;
  if (request.DestinationMode == TVrRestoreDestinationMode::vrdmOriginalLocation) {
    destination = target.NormalizedPath;
    if (destination.empty() || destination.front() != '/' || TVrPathUtils::NormalizePath(destination) != destination)
      throw EError("The recorded path of this target is not a normalized absolute path: " + destination);
  } else {
    if (!VrIsAbsoluteRoot(request.AlternateDestinationRoot))
      throw EError("Alternate destination root must be an absolute path: " + Trim(request.AlternateDestinationRoot));
    const std::string leaf = TVrHostLocalStorage::DeriveLeafName(target.NormalizedPath, "restored-target");
    if (leaf == "." || leaf == "..")
      throw EError("The recorded path of this target has no usable last name: " + target.NormalizedPath);
    destination = JoinPath(TVrPathUtils::NormalizeGivenPath(request.AlternateDestinationRoot), leaf);
  }
  if (destination == "/") throw EError("The root folder cannot be replaced by a restore; restore to another folder.");
  return destination;
}

std::string TVrHostRestoreExecutor::BuildUniqueDestinationPath(const std::string& path) {
  if (!PathExists(path)) return path;
  const std::string folder = ExtractFileDir(path);
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  std::string base = name, extension;
  if (dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (long n = 1;; ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string numbered = base + number + extension;
    if (numbered.size() > kMaxLocalNameBytes) {
      // A name near the limit is cut (whole characters, extension kept) so
      // that its numbered form can be created at all.
      const std::string fitted = FitLocalName(name, kMaxLocalNameBytes - number.size());
      numbered = EndsWith(fitted, extension) ? fitted.substr(0, fitted.size() - extension.size()) + number + extension
                                             : fitted + number;
    }
    const std::string candidate = JoinPath(folder, numbered);
    if (!PathExists(candidate)) return candidate;
  }
}

bool TVrHostRestoreExecutor::KeptLinks(const TVrVersionRestoreManifest& manifest,
                                       const std::function<TVrHostS3Curl&()>& s3) {
  try {
    if (const std::optional<std::vector<TVrStoredEntry>>& entries = Entries(manifest, s3))
      for (const TVrStoredEntry& entry : *entries)
        if (entry.IsTarget || entry.IsLink) return true;
  } catch (const EVersionChanged&) {
    throw;  // a link where the list stands: nothing of it is read
  } catch (const std::exception&) {
    // A list that cannot be read says nothing: links are kept, as for old versions.
  }
  return false;
}

const std::optional<std::vector<TVrStoredEntry>>& TVrHostRestoreExecutor::Entries(
    const TVrVersionRestoreManifest& manifest, const std::function<TVrHostS3Curl&()>& s3) {
  if (!FEntries) FEntries = VersionEntries(FStorageRoot, manifest, s3);
  return *FEntries;
}

std::string TVrHostRestoreExecutor::ThroughTargetLink(const std::string& path, const TVrVersionTargetInfo& target,
                                                      const TVrVersionRestoreManifest& manifest,
                                                      const std::function<TVrHostS3Curl&()>& s3,
                                                      TVrRestoreConflictPolicy policy, std::string& note,
                                                      std::string& realParent) {
  const auto recordedTarget = [&]() -> const TVrStoredEntry* {
    if (const std::optional<std::vector<TVrStoredEntry>>& entries = Entries(manifest, s3))
      for (const TVrStoredEntry& entry : *entries)
        if (entry.IsTarget && entry.Path == target.StoredPath) return &entry;
    return nullptr;
  };
  struct stat own {};
  if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && ::lstat(path.c_str(), &own) == 0) {
    // A link on the way to the target that came later leads the replacement
    // into another folder, whose entry of that name the version never held.
    const TVrStoredEntry* recorded = nullptr;
    try {
      recorded = recordedTarget();
    } catch (const EVersionChanged&) {
      throw;
    } catch (const std::exception&) {
      // A list that cannot be read records nothing to hold the folder to.
    }
    if (recorded) realParent = recorded->RealParent;
    char* real = recorded && !recorded->RealParent.empty() ? ::realpath(ExtractFileDir(path).c_str(), nullptr) : nullptr;
    const std::string now = real ? real : "";
    std::free(real);
    if (!now.empty() && now != recorded->RealParent)
      throw FolderLeadsElsewhere(path, now, recorded->RealParent);
    // The entry list is its store owner's file, who may have dropped or
    // rewritten that folder's record: the replacement never goes through a
    // link of another user's to what that user does not own.
    if (const std::string link = OtherUsersLinkOnTheWay(path, own.st_uid); !link.empty())
      throw OtherUsersLinkOnTheWayError(path, link);
  }
  if (::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return path;
  std::string text;
  if (!ReadLinkText(path, text)) throw EError("Cannot read the link " + path + ": " + Reason());
  const TVrStoredEntry* recorded = recordedTarget();
  // The capture read the target through this very link: it is the
  // person's, and the target goes where it leads (unless it leads to no
  // such thing now: then it is the destination itself).
  const bool same = recorded && recorded->IsLink && recorded->LinkText == text;
  if (same && WhereLinkLeads(path, target) != path) {
    const std::string leads = WhereLinkLeads(path, target);
    // The entry list is the store owner's file (a version made in a
    // person's store is given to them), so its word that the target was
    // this link proves nothing: another user's link (not root's) is followed
    // only to an item of that user's, never to a third party's, which it
    // would replace.
    struct stat found {};
    if (own.st_uid != ::geteuid() && own.st_uid != 0 && (::lstat(leads.c_str(), &found) != 0 || found.st_uid != own.st_uid))
      throw EError("Cannot restore " + path + ": it is a link to " + text +
                   ", which leads to an item its owner does not own; restore to another folder.");
    return leads;
  }
  if (policy != TVrRestoreConflictPolicy::vrcpOverwrite) return path;
  if (same) {
    note = " The link there (to " + text + ") leads to no " + (IsDirectoryKind(target) ? "folder" : "file") +
           " now and was replaced.";
    return path;
  }
  // Following a link that came later would replace (and delete) what it
  // leads to, which the version never held.
  if (!recorded)
    throw EError("Cannot restore " + path + ": it is a link to " + text +
                 " now, and this version does not record whether it was one when the version was made; restore to "
                 "another folder, or remove the link first.");
  note = " The link that had taken its place (to " + text + ") was replaced; what it leads to was left as it was.";
  return path;
}

bool TVrHostRestoreExecutor::RefetchManifestOnce(const TVrVersionRestoreManifest& manifest) {
  if (FManifestRefetched) return false;
  FManifestRefetched = true;
  try {
    const std::string kept =
        StoredVersionList(FStorageRoot, manifest, TVrHostLocalStorage::kManifestFileName).value_or("");
    std::vector<std::string> fetched = FetchSnapshotFileManifest(FStorageRoot, manifest, FS3->Ready());
    return fetched != TVrHostLocalStorage::ParseSnapshotFileManifest(kept);
  } catch (const std::exception&) {
    return false;  // the first failure is the one to report
  }
}

void TVrHostRestoreExecutor::ExecuteRestore(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                                            TVrRestoreResponse& response) {
  FS3 = std::make_unique<TS3Source>(manifest);
  FManifestRefetched = false;
  FEntries.reset();
  FPlaced.clear();
  if (request.Scope == TVrRestoreScope::vrrsSingleTarget) {
    if (const TVrVersionTargetInfo* target = manifest.FindTargetByStoredPath(request.TargetStoredPath))
      RestoreTarget(request, manifest, *target, response);
    return;
  }
  for (const TVrVersionTargetInfo& target : manifest.Targets) RestoreTarget(request, manifest, target, response);
}

void TVrHostRestoreExecutor::RestoreTarget(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                                           const TVrVersionTargetInfo& target, TVrRestoreResponse& response) {
  TVrRestoreTargetResult result;
  result.OriginalPath = target.OriginalPath;
  result.NormalizedPath = target.NormalizedPath;
  result.StoredPath = target.StoredPath;
  result.SourceKind = target.SourceKind;
  result.Status = TVrRestoreTargetStatus::vrtsFailed;
  std::vector<std::string> createdParents;
  try {
    TVrRestoreConflictPolicy policy = request.ConflictPolicy;
    const std::function<TVrHostS3Curl&()> s3 = [this]() -> TVrHostS3Curl& { return FS3->Ready(); };
    std::string note;
    std::string realParent;  // where the target's folder led when the version was made ("" unknown)
    std::string wanted = BuildDestinationPath(request, target);
    if (request.DestinationMode == TVrRestoreDestinationMode::vrdmOriginalLocation)
      wanted = ThroughTargetLink(wanted, target, manifest, s3, policy, note, realParent);
    // Two targets of one name (/x/a/src and /x/b/src to one alternate root,
    // or a link and what it leads to): the later one never replaces what this
    // run placed, it gets a numbered name beside it.
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite &&
        std::find(FPlaced.begin(), FPlaced.end(), wanted) != FPlaced.end())
      policy = TVrRestoreConflictPolicy::vrcpRename;
    std::string destination = wanted;
    if (PathExists(destination)) {
      if (policy == TVrRestoreConflictPolicy::vrcpSkip) {
        result.DestinationPath = destination;
        result.Status = TVrRestoreTargetStatus::vrtsSkipped;
        result.Message = kSkippedMessage;
        ++response.SkippedCount;
        response.Results.push_back(std::move(result));
        return;
      }
      if (policy == TVrRestoreConflictPolicy::vrcpRename) destination = BuildUniqueDestinationPath(destination);
    }
    result.DestinationPath = destination;

    // The source is found and copied in full before anything at the
    // destination is touched.
    const TSource source = FindSource(FStorageRoot, target, manifest);
    // A bucket keeps no links: only an entry list that records them brings
    // them back, and one made before that cannot.
    if (source.FromS3 && source.IsFolder && !KeptLinks(manifest, s3)) note += kBucketWithoutLinks;
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite) {
      CheckReplaceable(destination, FStorageRoot, source, manifest);
      CheckNoMountInside(destination);
    }
    // Where the version recorded the folder that held the target, a check of
    // the way after the look at what is replaced holds it there.
    const std::string wayRealParent =
        ExtractFileDir(destination) == ExtractFileDir(target.NormalizedPath) ? realParent : "";
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && IsDirectoryKind(target) &&
        NeedsInPlaceReplace(destination)) {
      RunStep("restore: way checked");
      // The folder replaced in place is the one that stands there now, and
      // the way to it is checked again by handle, as for a swap beside it.
      const TItemIdentity seen = LocalItemIdentity(destination);
      if (request.DestinationMode == TVrRestoreDestinationMode::vrdmOriginalLocation)
        CheckWayToSeen(destination, seen, TFolderRef(), wayRealParent);
      const std::vector<std::string> dropped = RestoreInPlace(target, manifest, source, destination, seen, s3, note);
      result.Status = TVrRestoreTargetStatus::vrtsRestored;
      result.Message = kRestoredMessage + note + DroppedNote(dropped);
      ++response.RestoredCount;
      FPlaced.push_back(destination);
      response.Results.push_back(std::move(result));
      return;
    }
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite) CheckNotMountedOn(destination);
    const std::string parent = ExtractFileDir(destination);
    createdParents = MissingFolders(parent);
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + Reason());
    if (source.IsFolder && !source.FromS3 && IsInsideFolder(source.Named, parent))
      throw EError("Cannot restore a folder into itself: " + source.Named + " -> " + destination);
    RunStep("restore: way checked");
    const TRestoreFolderLock parentLock(parent, false);
    std::optional<TRestoreFolderLock> ownLock;
    struct stat present {};
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && ::lstat(destination.c_str(), &present) == 0 &&
        S_ISDIR(present.st_mode))
      ownLock.emplace(destination, true);
    for (const std::string& sentence : SweepRestoreLeftovers(parent)) note += sentence;
    // What overwrite may replace is the entry that stands there now: one that
    // appears or is replaced while the copy runs is another program's.
    const TItemIdentity seen = policy == TVrRestoreConflictPolicy::vrcpOverwrite ? LocalItemIdentity(destination)
                                                                                 : TItemIdentity{};
    TStagingFolder staging(parent);
    if (seen.Exists() && request.DestinationMode == TVrRestoreDestinationMode::vrdmOriginalLocation)
      CheckWayToSeen(destination, seen, staging.Held, wayRealParent);
    const std::string stagedName = ExtractFileName(destination);
    const std::string staged = JoinPath(staging.Path, stagedName);
    // A copy that will take the place of what stands there is on the disk
    // before the old entry can go; one that replaces nothing is written as
    // cp writes.
    const bool replaces = seen.Exists();
    std::vector<TCopiedFolder> folders = StageTarget(target, manifest, source, staged, s3, replaces, staging.Held);
    RunStep("restore: staged");
    struct stat existing {};
    // A folder it replaces, whatever replaces it, is looked at last before
    // it goes, and only what that look saw goes with it.
    std::optional<TCarryOver> carry;
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && ::lstat(destination.c_str(), &existing) == 0 &&
        S_ISDIR(existing.st_mode)) {
      if (source.IsFolder || ItemIdentityAt(staging.Held->Fd(), stagedName).Type == TItemIdentity::TType::Folder) {
        carry.emplace(destination, staged, "", !KeptLinks(manifest, s3), staging.Held);
        carry->Run();
        RunStep("restore: carried");
      } else {
        carry.emplace(TCarryOver::IntoNoFolder(destination, staging.Held));
      }
    } else if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && replaces &&
               seen.Type != TItemIdentity::TType::Folder) {
      // A file (a link, a FIFO) it replaces goes only as the restore saw it,
      // by the run itself or by the sweep after a kill alike.
      carry.emplace(TCarryOver::OfItem(destination, seen, staging.Held));
    }
    // The copy went into the folder the run made, whatever stands at its
    // name now; one swapped for another since is a sign that someone works
    // against the restore: nothing of the person's is touched.
    VrCheckRunFolderStands(staging.Held);
    // Folders take the version's modes and times once nothing more is written
    // into them; the target's own folder only once it is in place, as a
    // folder its owner may not write to cannot be moved into another folder.
    std::optional<TCopiedFolder> top;
    if (!folders.empty() && folders.front().Target == staged) {
      top = folders.front();
      folders.erase(folders.begin());
    }
    FinishCopiedFolders(folders);

    TPlacement placement = TPlacement::Restored;
    switch (policy) {
      case TVrRestoreConflictPolicy::vrcpOverwrite:
        if (carry) {
          // A mount made inside the folder while the copy ran would go
          // with the old folder, and one made on what stands there would
          // hold its name: the last look before anything moves.
          CheckNoMountInside(destination);
          CheckNotMountedOn(destination);
          // Nothing is carried into what is no folder: the folder's last look
          // is this one, and what a program writes there from now on stays.
          if (!carry->CarriesInto() && S_ISDIR(existing.st_mode)) {
            carry->LookLast({seen.Device, seen.Inode});
            RunStep("restore: looked last");
          }
          try {
            SaveSwapRecord(staging.Held, stagedName, *carry);
          } catch (const EError& error) {
            throw EError("Cannot restore " + destination + ": " + error.what() + "; it was left as it is.");
          }
          RunStep("restore: swap recorded");
        }
        if (!MoveIfFree(staging.Held, stagedName, destination)) {
          if (!replaces) {
            // Nothing stood there when the restore began: what took the name
            // since is left as it is, and the copy goes beside it.
            for (int attempt = 1; !MoveIfFree(staging.Held, stagedName, destination); ++attempt) {
              if (attempt >= 100) throw EError("Cannot find a free name for the restored copy beside " + wanted);
              destination = BuildUniqueDestinationPath(wanted);
            }
            result.DestinationPath = destination;
            note += " " + wanted + " appeared while the restore ran and was left as it is; the version is at " +
                    destination + ".";
            break;
          }
          const std::string oldName = ReplaceDestination(staging.Held, stagedName, destination);
          // From here the work folder holds what stood there: it goes only
          // by what the restore saw of it, never with the work folder.
          staging.HoldsReplaced = true;
          const std::string old = staging.Held->PathOf(oldName);
          const int held = staging.Held->Fd();
          RunStep("restore: swapped");
          // Another item, or a file written to, since the restore began: it
          // goes back, never replaced unseen.
          if (const std::string change = ChangeSinceSeen(seen, ItemIdentityAt(held, oldName)); !change.empty()) {
            const std::string kept = PutBack(staging.Held, oldName, stagedName, destination);
            if (kept.empty()) staging.HoldsReplaced = false;  // back in its place: the copy is all it holds
            else staging.Keep();
            throw EError("Cannot restore " + destination + ": " + change + " while the restore ran; " +
                         (kept.empty() ? "it was left as it is." : "it is kept in " + kept + "."));
          }
          RunStep("restore: swap checked");
          if (carry) {
            // Another program whose working folder it is (a shell, an editor,
            // Git) goes on writing into the old folder, and one that holds a
            // file open into the file now aside: only what the last look saw
            // there goes, what came after is carried or kept.
            // Only the very folder it displaced (a link put at the staging
            // folder's name cannot show another).
            if (carry->CarriesInto()) {
              carry->Again(old, destination, carry->StagedIdentity(), {seen.Device, seen.Inode});
              note += KeptCarriedNote(carry->KeptCarried(), destination);
              RunStep("restore: carried again");
            } else {
              carry->OldFolderMoved(old);
            }
            const TCarryOver::TLeft left = RemoveReplacedFolder(staging.Held, destination, *carry, carry->CarriesInto());
            note += (carry->CarriesInto() ? DroppedNote(carry->Dropped()) + KeptFoldersNote(carry->KeptFolders(), destination)
                                          : FolderGoneNote(carry->Dropped())) +
                    LeftNote(left, old, staging.Path);
            if (!left.Empty()) staging.Keep();
          }
        }
        break;
      case TVrRestoreConflictPolicy::vrcpSkip:
        if (!MoveIfFree(staging.Held, stagedName, destination)) placement = TPlacement::Skipped;
        break;
      case TVrRestoreConflictPolicy::vrcpRename:
        // Another program may take the free name while the copy runs.
        for (int attempt = 1; !MoveIfFree(staging.Held, stagedName, destination); ++attempt) {
          if (attempt >= 100) throw EError("Cannot find a free name for the restored copy beside " + destination);
          destination = BuildUniqueDestinationPath(wanted);
          result.DestinationPath = destination;
        }
        break;
    }
    if (placement == TPlacement::Restored && top) {
      MovedTo(*top, destination);
      FinishCopiedFolders({*top});
    }
    if (placement == TPlacement::Skipped) {
      result.Status = TVrRestoreTargetStatus::vrtsSkipped;
      result.Message = kSkippedMessage;
      ++response.SkippedCount;
    } else {
      note += staging.Remove();
      result.Status = TVrRestoreTargetStatus::vrtsRestored;
      result.Message = kRestoredMessage + note;
      ++response.RestoredCount;
      FPlaced.push_back(destination);
    }
  } catch (const std::exception& error) {
    result.Status = TVrRestoreTargetStatus::vrtsFailed;
    result.Message = error.what();
    ++response.FailedCount;
    // A failed target leaves no trace: the folders made for it go again
    // (only while empty, so nothing another target or program put there).
    for (const std::string& folder : createdParents) ::rmdir(folder.c_str());
  }
  response.Results.push_back(std::move(result));
}

std::vector<TCopiedFolder> TVrHostRestoreExecutor::StageTarget(const TVrVersionTargetInfo& target,
                                                               const TVrVersionRestoreManifest& manifest,
                                                               const TSource& source, const std::string& staged,
                                                               const std::function<TVrHostS3Curl&()>& s3,
                                                               bool durable, const TFolderRef& staging) {
  std::vector<TCopiedFolder> folders;
  std::unordered_set<std::string> copied;
  if (source.FromS3) {
    // curl writes by path: one that reaches the staging folder through its
    // handle, never through what stands at its name.
    const std::string opened = JoinPath(OpenedPathOf(*staging), ExtractFileName(staged));
    NamingOpenedAs(OpenedPathOf(*staging), staging->Path(), [&] {
      try {
        folders = DownloadTargetFromS3(FStorageRoot, target, manifest, opened, s3);
      } catch (const EError&) {
        // The manifest in the store may be a damaged copy fetched earlier,
        // from a bucket that has been mended since: the bucket's own is
        // fetched once per restore and, when it differs, tried instead.
        if (!RefetchManifestOnce(manifest)) throw;
        VrRemoveTreeAt(staging, ExtractFileName(staged));
        folders = DownloadTargetFromS3(FStorageRoot, target, manifest, opened, s3);
      }
    });
    // Named, and found again for their modes, as the staged copy's own.
    for (TCopiedFolder& folder : folders) {
      const std::string rest = folder.Target.substr(std::min(opened.size(), folder.Target.size()));
      folder.Target = staged + rest;
      folder.Root = staging;
      folder.Relative = ExtractFileName(staged) + rest;
    }
  } else {
    TVrTreeCopyOptions options;
    options.LiveSources = false;
    options.Durable = durable;
    options.TargetRoot = staging;
    TVrHostTreeCopy copy(std::move(options));
    // Read through the held source; a failure names it by its path in the
    // store (or the mirror), as the person knows it.
    std::vector<TVrCopiedFile> files;
    NamingOpenedAs(source.Path, source.Named, [&] {
      if (source.IsFolder)
        copy.CopyFolder(source.Path, staged, target.StoredPath);
      else
        copy.CopyFile(source.Path, staged, target.StoredPath);
      files = copy.Finish();
    });
    // What the copy reports as copied is in the staged copy; the manifest's
    // check looks only for the rest.
    for (TVrCopiedFile& file : files)
      copied.insert(file.Tag == target.StoredPath ? std::string() : file.Tag.substr(target.StoredPath.size() + 1));
    folders = copy.Folders();
  }
  CompleteFromManifest(FStorageRoot, target, manifest, source, staged, s3, staging, copied);
  return folders;
}

std::vector<std::string> TVrHostRestoreExecutor::RestoreInPlace(const TVrVersionTargetInfo& target,
                                                                const TVrVersionRestoreManifest& manifest,
                                                                const TSource& source, const std::string& destination,
                                                                const TItemIdentity& seen,
                                                                const std::function<TVrHostS3Curl&()>& s3,
                                                                std::string& note) {
  const TRestoreFolderLock lock(destination, true);
  TInPlaceReplace inPlace(destination, {seen.Device, seen.Inode});
  for (const std::string& sentence : inPlace.Notes()) note += sentence;
  const std::string& staged = inPlace.Staged();
  std::vector<TCopiedFolder> folders = StageTarget(target, manifest, source, staged, s3, true, inPlace.StagingFolder());
  TCarryOver carry(destination, staged, inPlace.StagingName(), !KeptLinks(manifest, s3), inPlace.StagingFolder());
  carry.Run();
  // As for a copy beside the folder: one swapped for another since touches
  // nothing of the person's.
  VrCheckRunFolderStands(inPlace.StagingFolder());
  // The entries right below the copy move into the folder one by one, so
  // they take their modes once there, and the folder itself last of all.
  std::optional<TCopiedFolder> top;
  std::vector<TCopiedFolder> moved, inner;
  for (const TCopiedFolder& folder : folders) {
    if (folder.Target == staged)
      top = folder;
    else if (ExtractFileDir(folder.Target) == staged)
      moved.push_back(folder);
    else
      inner.push_back(folder);
  }
  FinishCopiedFolders(inner);
  inPlace.Place();
  RunStep("restore: placed");
  carry.Again(inPlace.PreviousFolder(), destination, carry.DestinationIdentity(), inPlace.PreviousIdentity());
  note += KeptCarriedNote(carry.KeptCarried(), destination) + KeptFoldersNote(carry.KeptFolders(), destination);
  for (TCopiedFolder& folder : moved) MovedTo(folder, JoinPath(destination, ExtractFileName(folder.Target)));
  FinishCopiedFolders(moved);
  note += inPlace.Finish(carry);
  if (top) {
    MovedTo(*top, destination);
    FinishCopiedFolders({*top});
  }
  return carry.Dropped();
}

}  // namespace tarvon::vr
