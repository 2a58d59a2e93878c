/*
 * Two folder trees, local or remote, are compared into a list of planned copies and conflicts, and
 * the same code checks before a copy that its target still looks as it did then. Collect walks the
 * source folder by folder, indexes the matching target folder by name, and stores with each
 * planned item a snapshot of the target's size and times. At run time Departure compares that
 * snapshot with what Current finds and returns a reason to skip, or empty text to go on. The
 * comparer's counters belong to the walk, and other threads see only the copy that Publish writes
 * under a lock. A planned list can also be packed into a ZIP, which takes only the source paths
 * from it.
 */
#include "tarvon3/sync/DirectorySync.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_map>

namespace tarvon::t3 {

namespace {

// Progress goes out at visited entries 25, 50, 75 and so on, besides the start of each folder and
// the end of the walk, so the lock is not taken for every entry.
constexpr std::int32_t kProgressEvery = 25;

bool HasFlag(const TFileEntry& entry, const char* flag) { return IndexOfIgnoreCase(entry.Flags, flag) >= 0; }

// A ZIP file is listed as an enterable folder; a sync copies it as the file it is.
bool IsSyncFolder(const TFileEntry& entry) { return entry.CanEnter && !HasFlag(entry, "zip"); }

// Names are unique within one folder of a kind, but a store may hold a folder
// and a file of one name; the kind is part of the key.
std::string ChildKey(const std::string& name, bool folder) { return name + (folder ? "\x01" : "\x02"); }

// A path that does not exist gives false, as a ZIP file does. CollectFolder therefore carries
// links only when the target folder is already there.
bool IsLocalFolderPath(const std::string& path) {
  const TLocation where = TLocation::Parse(path);
  return where.IsLocal() && !where.NamesZipFile() && DirectoryExists(path);
}

// True when inner is outer or lies below it, following the router's parents.
bool LocationLiesWithin(const std::string& outer, const std::string& inner) {
  std::string current = NormalizeDirectoryPath(inner);
  const std::string key = LocationPathKey(NormalizeDirectoryPath(outer));
  // The cap ends the climb even if a chain of parents never reached a root. A path that deep
  // counts as not inside.
  for (int depth = 0; depth < 4096; ++depth) {
    if (LocationPathKey(current) == key) return true;
    const std::string parent = ParentDirectoryPath(current);
    // A root is its own parent, by text or by location key. Without this stop the loop would spin
    // on it until the cap.
    if (parent == current || SameLocationPath(parent, current)) return false;
    current = parent;
  }
  return false;
}

}  // namespace

// S3 and transfer paths are accepted by their scheme alone, without a look at the server, so a
// listing may still fail later. A local path must be absolute and name an existing folder.
bool IsSyncableDirectoryPath(const std::string& path) {
  const std::string p = Trim(path);
  const TLocation where = TLocation::Parse(p);
  if (p.empty() || where.IsDrives() || where.HasArchiveMarker() || where.Is(TLocationSchemeKind::lskGoogleDrive) ||
      where.IsDatabase() || where.IsSearchResults())
    return false;
  if (where.Is(TLocationSchemeKind::lskS3) || where.Is(TLocationSchemeKind::lskTransfer)) return true;
  return StartsWith(p, "/") && IsLocalFolderPath(p);
}

namespace {
constexpr std::int64_t kNsPerSecond = 1000000000;

bool TimesDiffer(const TFileEntry& source, const TFileEntry& target) {
  // When either side has no numeric time, the displayed texts are compared instead, trimmed and
  // without regard to case.
  if (!source.ModifiedTimeNs || !target.ModifiedTimeNs)
    return !EqualsIgnoreCase(Trim(source.ModifiedAt), Trim(target.ModifiedAt));
  const std::int64_t a = *source.ModifiedTimeNs, b = *target.ModifiedTimeNs;
  // A time with no fraction may come from a store that keeps whole seconds, so both are then
  // rounded down to the second: 5.7 s against 5 s counts as equal, while 5.7 s against 5.2 s
  // differs. Division rounds towards zero, so a negative time with a fraction needs one less: -0.5
  // s gives 0 - 1 = -1.
  if (a % kNsPerSecond == 0 || b % kNsPerSecond == 0)
    return a / kNsPerSecond - (a % kNsPerSecond < 0) != b / kNsPerSecond - (b % kNsPerSecond < 0);
  return a != b;
}

// The reverse of SyncTargetCheckOf, filling just the fields EntriesDifferForSync reads, so that
// the preview and the run judge a difference by one rule.
TFileEntry EntryOfCheck(const TSyncTargetCheck& check) {
  TFileEntry entry;
  entry.SizeBytes = check.SizeBytes;
  entry.SizeText = check.SizeText;
  entry.ModifiedAt = check.ModifiedAt;
  entry.ModifiedTimeNs = check.ModifiedTimeNs;
  return entry;
}
}  // namespace

// A target that was absent at the preview gives a default identity. ExactTime must be carried over
// here, because Departure compares this identity with a fresh look at the file.
TItemIdentity ChosenSyncTarget(const TSyncTargetCheck& check) {
  if (!check.Existed) return {};
  TItemIdentity chosen = ListedItemIdentity(false, false, check.SizeBytes, check.ModifiedAt);
  chosen.ExactTime = check.ExactTime;
  return chosen;
}

// A link left out counts here too, although nothing may stand in its way: like the two real
// clashes, it is an item the sync will not copy.
bool IsSyncConflict(const TSyncPreviewItem& item) {
  return item.ActionText == kSyncFileFolderConflict || item.ActionText == kSyncLinkConflict ||
         item.ActionText == kSyncLinkLeftOut;
}

TSyncTargetCheck SyncTargetCheckOf(const TFileEntry* target) {
  TSyncTargetCheck check;
  if (!target) return check;
  check.Existed = true;
  check.SizeBytes = target->SizeBytes;
  check.SizeText = target->SizeText;
  check.ModifiedAt = target->ModifiedAt;
  check.ModifiedTimeNs = target->ModifiedTimeNs;
  return check;
}

// A negative size means unknown. If either side has one, the size texts are compared, so an item
// whose size is only displayed can still show a change.
bool EntriesDifferForSync(const TFileEntry& source, const TFileEntry& target) {
  const bool timesDiffer = TimesDiffer(source, target);
  if (source.SizeBytes >= 0 && target.SizeBytes >= 0) return source.SizeBytes != target.SizeBytes || timesDiffer;
  return Trim(source.SizeText) != Trim(target.SizeText) || timesDiffer;
}

// The comparer does not check this itself. With source /a and target /a/b, it would find b missing
// in the target and plan a copy of /a/b into /a/b/b. Roots of different schemes cannot contain
// each other and pass.
void RequireSeparateSyncRoots(const std::string& sourceFolder, const std::string& targetFolder) {
  const TLocation sourceRoot = TLocation::Parse(sourceFolder).Normalized();
  const TLocation targetRoot = TLocation::Parse(targetFolder).Normalized();
  const std::string& source = sourceRoot.Text();
  const std::string& target = targetRoot.Text();
  bool nested = false;
  if (sourceRoot.IsLocal() && targetRoot.IsLocal())
    nested = IsInsideFolder(source, target) || IsInsideFolder(target, source);
  else if (sourceRoot.Scheme() == targetRoot.Scheme())
    nested = LocationLiesWithin(source, target) || LocationLiesWithin(target, source);
  if (nested)
    throw EError("The source and target folders must not contain each other: " + source + " and " + target + ".");
}

// Comparison -------------------------------------------------------------------

TSyncPreviewItemArray TDirectorySyncComparer::Collect(const std::string& sourceFolder,
                                                      const std::string& targetFolder) {
  FItems.clear();
  FVisited = FDiscovered = 0;
  CollectFolder(NormalizeDirectoryPath(sourceFolder), NormalizeDirectoryPath(targetFolder));
  // The last publish must come before the list is moved out, since it takes the planned count from
  // FItems. FCancelled is not reset by Collect, so a cancel set earlier stops the walk at its
  // first folder.
  Publish("");
  return std::move(FItems);
}

TSyncProgress TDirectorySyncComparer::Progress() const {
  std::lock_guard<std::mutex> guard(FProgressLock);
  return FProgress;
}

void TDirectorySyncComparer::Publish(const std::string& path) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  FProgress.Visited = FVisited;
  FProgress.Discovered = FDiscovered;
  FProgress.Planned = static_cast<std::int32_t>(FItems.size());
  FProgress.CurrentPath = path;
  // The counter goes up even when the other values stay the same, so a reader can tell a new
  // report from one it has seen.
  ++FProgress.Updates;
}

// existing is null for an item missing from the target. The check then says it did not exist, and
// Departure skips the item if something has appeared there by the time of the run.
void TDirectorySyncComparer::Plan(const std::string& action, const std::string& source, const std::string& target,
                                  const TFileEntry* existing) {
  TSyncTargetCheck check = SyncTargetCheckOf(existing);
  // A server lists its files' times to the minute: a file to overwrite is
  // looked at to the second too, so that the run sees a rewrite within it.
  if (existing && action == std::string(kSyncOverwriteChangedFile) &&
      TLocation::Parse(existing->FullPath).Is(TLocationSchemeKind::lskTransfer))
    check.ExactTime = LookAtLocation(TLocation::Parse(existing->FullPath)).ExactTime;
  FItems.push_back({action, source, target, check});
  // At a 25th entry CollectFolder has already published, but before this item was added;
  // publishing again brings the planned count up to date.
  if (FVisited % kProgressEvery == 0) Publish(source);
}

// The order of the tests for each entry matters: a link in the target first, then a link in the
// source, then the same name of the same kind, then of the other kind, and only then a missing
// item. Each case ends the entry, so it yields at most one planned item of its own.
void TDirectorySyncComparer::CollectFolder(const std::string& sourceFolder, const std::string& targetFolder) {
  if (FCancelled) throw EError(kSyncPreviewCancelledMessage);
  // A local folder that cannot be read lists as empty: the preview would leave
  // its items out without a word, and might say nothing needs syncing.
  if (TLocation::Parse(sourceFolder).IsLocal()) {
    DIR* folder = ::opendir(sourceFolder.c_str());
    if (!folder) throw EError("Cannot read the folder " + sourceFolder + ": " + Reason(errno));
    ::closedir(folder);
  }
  const TFileEntryArray sources = ListDirectoryEntries(sourceFolder);
  // This counts parent and drive entries as well, which the loop passes over, so the visited count
  // can end below the discovered one.
  FDiscovered += static_cast<std::int32_t>(sources.size());
  Publish(sourceFolder);

  // The target is listed only when the source has something to compare: a
  // folder that exists on both sides but is empty in the source plans nothing.
  TFileEntryArray targets;
  // The maps hold positions in targets, which stays unchanged once it is filled. A recursive call
  // builds its own lists and leaves these alone.
  std::unordered_map<std::string, std::size_t> targetIndex;
  // Target links by name alone: whatever kind they lead to, they block the name.
  std::unordered_map<std::string, std::size_t> targetLinks;
  bool targetListed = false;
  // Links are carried as links only where both sides are local folders.
  const bool linksCarried = IsLocalFolderPath(sourceFolder) && IsLocalFolderPath(targetFolder);
  for (const TFileEntry& entry : sources) {
    if (entry.IsParentLink || entry.IsDriveLink) continue;
    if (FCancelled) throw EError(kSyncPreviewCancelledMessage);
    ++FVisited;
    if (FVisited % kProgressEvery == 0) Publish(entry.FullPath);
    if (!targetListed) {
      targets = ListDirectoryEntries(targetFolder);
      targetIndex.reserve(targets.size());
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].IsParentLink || targets[i].IsDriveLink) continue;
        // emplace keeps the first entry of a name. Links stay out of targetIndex, so the lookups
        // below never match one as a plain file or folder.
        if (HasFlag(targets[i], kLinkEntryFlag)) targetLinks.emplace(targets[i].Name, i);
        else targetIndex.emplace(ChildKey(targets[i].Name, IsSyncFolder(targets[i])), i);
      }
      targetListed = true;
    }
    const bool link = HasFlag(entry, kLinkEntryFlag);
    // A link in the target is never written through nor replaced: the item
    // it blocks is shown, unless it is the same link.
    if (const auto blocking = targetLinks.find(entry.Name); blocking != targetLinks.end()) {
      const TFileEntry& existing = targets[blocking->second];
      if (!(link && linksCarried && SameLinkText(entry.FullPath, existing.FullPath)))
        Plan(kSyncLinkConflict, entry.FullPath, existing.FullPath, &existing);
      continue;
    }
    if (link) {
      PlanLink(entry, targetFolder, targets, targetIndex, linksCarried);
      continue;
    }
    const bool folder = IsSyncFolder(entry);
    const auto found = targetIndex.find(ChildKey(entry.Name, folder));
    if (found != targetIndex.end()) {
      const TFileEntry& existing = targets[found->second];
      // A folder on both sides is only descended into and is not planned itself. A changed file is
      // passed over silently when IncludeChanged is off.
      if (folder) CollectFolder(entry.FullPath, existing.FullPath);
      else if (FOptions.IncludeChanged && EntriesDifferForSync(entry, existing))
        Plan(kSyncOverwriteChangedFile, entry.FullPath, existing.FullPath, &existing);
      continue;
    }
    // The same name of the other kind: no copy could ever succeed, and
    // replacing one kind by the other is a choice the person makes by hand.
    const auto clash = targetIndex.find(ChildKey(entry.Name, !folder));
    if (clash != targetIndex.end()) {
      const TFileEntry& existing = targets[clash->second];
      Plan(kSyncFileFolderConflict, entry.FullPath, existing.FullPath, &existing);
      continue;
    }
    if (!FOptions.IncludeMissing) continue;
    // A missing folder becomes one item for its whole subtree and is not descended into, so its
    // contents do not appear in the preview one by one.
    const std::string child = Trim(BuildVirtualChildPath(targetFolder, entry.Name, folder));
    if (child.empty()) throw EError("The name " + entry.Name + " cannot be used inside " + targetFolder + ".");
    Plan(folder ? kSyncCopyMissingFolder : kSyncCopyMissingFile, entry.FullPath, child, nullptr);
  }
}

// Handles a source link whose name is not held by a link in the target. A file or folder there is
// a conflict even when IncludeMissing is off, because that option governs only names that are
// free.
void TDirectorySyncComparer::PlanLink(const TFileEntry& entry, const std::string& targetFolder,
                                      const TFileEntryArray& targets,
                                      const std::unordered_map<std::string, std::size_t>& targetIndex,
                                      bool linksCarried) {
  // The file is tried before the folder, and the first hit ends the search, so a store holding
  // both under one name gives a single conflict.
  for (const bool folder : {false, true}) {
    const auto found = targetIndex.find(ChildKey(entry.Name, folder));
    if (found == targetIndex.end()) continue;
    const TFileEntry& existing = targets[found->second];
    Plan(kSyncLinkConflict, entry.FullPath, existing.FullPath, &existing);
    return;
  }
  if (!FOptions.IncludeMissing) return;
  const std::string child = Trim(BuildVirtualChildPath(targetFolder, entry.Name, false));
  // A name that cannot be used in the target stops the walk for a file or folder, but a link is
  // only reported as left out, with the target folder standing in for the missing path.
  if (!linksCarried || child.empty()) {
    Plan(kSyncLinkLeftOut, entry.FullPath, child.empty() ? targetFolder : child, nullptr);
    return;
  }
  Plan(kSyncCopyMissingLink, entry.FullPath, child, nullptr);
}

// Run-time checks ----------------------------------------------------------------

std::optional<TFileEntry> TSyncTargetInspector::Current(const std::string& target) {
  if (TLocation::Parse(target).IsLocal() && StartsWith(target, "/")) {
    struct stat info {};
    // lstat does not follow links, so a link that leads nowhere still counts as an item at the
    // target.
    if (::lstat(target.c_str(), &info) != 0) return std::nullopt;
    const std::string path = StripTrailingSlash(target);
    return LocalFileEntry(ExtractFileDir(path), ExtractFileName(path));
  }
  const std::string folder = ParentDirectoryPath(target);
  // Each remote folder is listed once and the listing kept, so many targets in one folder cost one
  // request. The answer is as old as that listing. A failed listing is kept too, as an empty one.
  auto listing = FRemoteListings.find(LocationPathKey(folder));
  if (listing == FRemoteListings.end()) {
    TFileEntryArray entries;
    // A folder that cannot be listed holds nothing this task could collide
    // with; the copy itself reports why it fails.
    try {
      entries = ListDirectoryEntries(folder);
    } catch (const std::exception&) {
    }
    listing = FRemoteListings.emplace(LocationPathKey(folder), std::move(entries)).first;
  }
  // Only the path decides, not the kind, so a folder that has taken a file's place is found here
  // and can be reported by Departure.
  const std::string key = LocationPathKey(NormalizeDirectoryPath(target));
  for (const TFileEntry& entry : listing->second)
    if (!entry.IsParentLink && !entry.IsDriveLink && LocationPathKey(NormalizeDirectoryPath(entry.FullPath)) == key)
      return entry;
  return std::nullopt;
}

// Empty text means the copy may go on. If a remote folder could not be listed, a target that was
// absent at the preview passes, while one that existed is reported as gone.
std::string TSyncTargetInspector::Departure(const std::string& target, const TSyncTargetCheck& check) {
  const std::optional<TFileEntry> now = Current(target);
  if (!check.Existed) return now ? "Skipped " + target + ": it appeared after the preview." : "";
  if (!now) return "Skipped " + target + ": it is gone since the preview.";
  // The extra look at the server comes last, so it is made only when the cheaper tests find no
  // change and the preview recorded an exact time. If the listing shows 12:00 and 10 bytes both
  // times, but the exact time went from 12:00:10 to 12:00:40, only this look catches the rewrite.
  if (EntriesDifferForSync(EntryOfCheck(check), *now) || (now->CanEnter && !HasFlag(*now, "zip")) ||
      (!check.ExactTime.empty() && IdentityChange(ChosenSyncTarget(check), LookAtLocation(TLocation::Parse(target))) != ""))
    return "Skipped " + target + ": it changed after the preview.";
  return "";
}

// Patch archive ----------------------------------------------------------------

TTreeCopyResult CreatePatchZip(const TSyncPreviewItemArray& items, const std::string& sourceRoot,
                               const std::string& zipFileName, const TItemIdentity& replaces) {
  // Root and items are expanded and stripped in the same way, since the test for being inside the
  // root compares plain text.
  const std::string root = StripTrailingSlash(ExpandFileName(Trim(sourceRoot)));
  if (!TLocation::Parse(root).IsLocal() || !IsLocalFolderPath(root))
    throw EError("Patch ZIP creation currently supports local source directories only.");
  if (items.empty()) throw EError("There was nothing to include in the patch ZIP.");
  std::vector<TZipSourceItem> sources;
  std::size_t linksLeftOut = 0;
  for (const TSyncPreviewItem& item : items) {
    const std::string path = StripTrailingSlash(ExpandFileName(Trim(item.SourcePath)));
    struct stat info {};
    // Links are counted before any other test, so a selected link neither stops the archive nor
    // has to lie inside the root.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      ++linksLeftOut;
      continue;
    }
    if (::lstat(path.c_str(), &info) != 0)
      throw EError("A selected source item is no longer available: " + item.SourcePath);
    // A FIFO, socket or device is there, but an archive cannot hold it.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      throw EError("A selected source item is not a regular file or a folder: " + item.SourcePath);
    // The slash at the end keeps a sibling out: with root /a/src, the item /a/src/x/y.txt is
    // stored as x/y.txt, while /a/srcother/z fails. Root / already ends in one, and there the
    // length test rejects the root itself, which would get an empty name.
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (!StartsWith(path, prefix) || path.size() == prefix.size())
      throw EError("A selected source item is not inside the source folder " + root + ": " + item.SourcePath);
    sources.push_back({path, path.substr(prefix.size())});
  }
  // The list was not empty and every other unsuitable item throws, so reaching this with no
  // sources means that all the selected items were links.
  if (sources.empty())
    throw EError("There was nothing to include in the patch ZIP: a ZIP archive holds no links (" +
                 std::to_string(linksLeftOut) + " selected).");
  TTreeCopyResult leftOut;
  leftOut.LinksLeftOut = linksLeftOut;
  try {
    CreateZipFromItems(sources, zipFileName, true, replaces, &leftOut);
  } catch (const EError& e) {
    // Only EError gets the added sentence; an exception of another type passes through unchanged.
    throw EError(std::string("The patch ZIP could not be created. ") + e.what());
  }
  return leftOut;
}

// Returns empty text when nothing was left out, and otherwise starts with a space so that it can
// follow a message. Two links and one FIFO give " (2 link(s) and 1 FIFO(s) left out: a ZIP archive
// holds only files and folders)".
std::string PatchZipLeftOutText(const TTreeCopyResult& leftOut) {
  std::vector<std::string> kinds;
  const auto count = [&](std::size_t n, const char* what) {
    if (n > 0) kinds.push_back(std::to_string(n) + " " + what + "(s)");
  };
  count(leftOut.LinksLeftOut, "link");
  count(leftOut.Skipped.Fifos, "FIFO");
  count(leftOut.Skipped.Sockets, "socket");
  count(leftOut.Skipped.Devices, "device");
  if (kinds.empty()) return "";
  std::string text = kinds.front();
  // The last kind is joined with "and", those before it with commas, as in "2 link(s), 1 FIFO(s)
  // and 3 socket(s)".
  for (std::size_t i = 1; i < kinds.size(); ++i) text += (i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
  const bool linksOnly = kinds.size() == 1 && leftOut.LinksLeftOut > 0;
  return " (" + text + " left out: a ZIP archive holds " + (linksOnly ? "no links" : "only files and folders") + ")";
}

}  // namespace tarvon::t3
