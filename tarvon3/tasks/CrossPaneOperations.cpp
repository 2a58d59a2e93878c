#include "CrossPaneOperations.h"

#include "base/FileTimes.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether both paths name one entry (device and inode; a link is not followed).
bool IsSameItem(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool IsUnfinished(TTaskStatus status) {
  return status == TTaskStatus::tsQueued || status == TTaskStatus::tsRunning || status == TTaskStatus::tsPaused;
}

bool IsListedLink(const TFileEntry& entry) { return IndexOfIgnoreCase(entry.Flags, kLinkEntryFlag) >= 0; }

bool SameName(bool local, const std::string& a, const std::string& b) {
  return local ? a == b : EqualsIgnoreCase(a, b);
}

// The first entry of the folder with that name and kind. Local names are
// case-sensitive: "A.txt" is no conflict for "a.txt", and overwriting it would
// destroy another file; remote names ignore ASCII case. A link of that name
// is an item there whatever it leads to (a folder, a file, nothing): a copy
// never goes into it unasked.
bool FindChildEntryByName(const TFileEntryArray& listing, bool local, const std::string& childName,
                          bool isDirectory, TFileEntry& found) {
  for (const TFileEntry& entry : listing) {
    if (entry.IsParentLink || entry.IsDriveLink) continue;
    if (SameName(local, entry.Name, childName) &&
        (entry.CanEnter == isDirectory || IsListedLink(entry))) {
      found = entry;
      return true;
    }
  }
  found = {};
  return false;
}

// "name (2)", "name (3)", ... as a local keep-both numbers it, the first that
// no listed item and no planned target of this operation holds.
std::string FreeRemoteChildPath(const TLocation& target, const TFileEntryArray& listing, const std::string& name,
                                bool isDirectory, const std::set<std::string>& taken) {
  std::string child;
  FirstFreeNumberedPath(name, [&](const std::string& candidate) {
    for (const TFileEntry& entry : listing)
      if (!entry.IsParentLink && !entry.IsDriveLink && SameName(false, entry.Name, candidate)) return false;
    child = BuildVirtualChildPath(target, candidate, isDirectory);
    return !taken.count(child) && !taken.count(BuildVirtualChildPath(target, candidate, !isDirectory));
  });
  return child;
}

}  // namespace

std::string OperationTargetDisplayName(const std::string& path) {
  const std::string name = TLocation::Parse(path).LeafName();
  return name.empty() ? path : name;
}

std::string FailedItemsText(const std::vector<std::pair<std::string, std::string>>& failures, std::size_t items) {
  if (items == 1 && failures.size() == 1) return failures.front().second;
  constexpr std::size_t kNamed = 5;
  std::string text = std::to_string(failures.size()) + " of " + std::to_string(items) +
                     (items == 1 ? " item" : " items") + " failed:";
  for (std::size_t i = 0; i < failures.size() && i < kNamed; ++i)
    text += (i == 0 ? " \"" : "; \"") + OperationTargetDisplayName(failures[i].first) + "\": " + failures[i].second;
  if (failures.size() > kNamed) text += "; and " + std::to_string(failures.size() - kNamed) + " more";
  return text;
}

std::string UniqueSiblingPath(const std::string& desiredPath, const std::set<std::string>& reserved) {
  return FirstFreeNumberedPath(desiredPath,
                               [&](const std::string& path) { return !PathExists(path) && !reserved.count(path); });
}

bool IsRemoteConflictAwareDirectory(const TLocation& path) {
  return (path.IsLocal() && DirectoryExists(path.Text())) || path.Is(TLocationSchemeKind::lskS3) ||
         path.Is(TLocationSchemeKind::lskTransfer);
}

std::string UrlEncodePathText(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string UrlDecodePathText(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string BuildVirtualChildPath(const TLocation& directory, const std::string& childName, bool isDirectory) {
  if (directory.IsLocal() && DirectoryExists(directory.Text())) return directory.Child(childName);
  const std::string path = Trim(directory.Text());
  std::string scheme;
  if (directory.Is(TLocationSchemeKind::lskS3)) scheme = "s3";
  else if (StartsWithIgnoreCase(path, "ftp:/")) scheme = "ftp";
  else if (StartsWithIgnoreCase(path, "sftp:/")) scheme = "sftp";
  else return "";
  const std::string rest = path.substr(scheme.size() + 2);
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return "";
  const std::string location = rest.substr(0, slash);
  const std::string tail = rest.substr(slash + 1);
  std::string parent;
  if (StartsWithIgnoreCase(tail, "prefix/")) parent = UrlDecodePathText(tail.substr(7));
  else if (StartsWithIgnoreCase(tail, "dir/")) parent = UrlDecodePathText(tail.substr(4));
  else if (!EqualsIgnoreCase(tail, "root")) return "";
  // A listed folder's prefix ends in "/" already; a second one would name another key.
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  const std::string inner = parent.empty() ? childName : parent + "/" + childName;
  const std::string kind = !isDirectory ? "file" : scheme == "s3" ? "prefix" : "dir";
  return scheme + ":/" + location + "/" + kind + "/" + UrlEncodePathText(inner);
}

std::string BuildVirtualChildPath(const std::string& directoryPath, const std::string& childName, bool isDirectory) {
  return BuildVirtualChildPath(TLocation::Parse(directoryPath), childName, isDirectory);
}

std::set<std::string> ReservedTaskTargets(const TTaskEntryArray& tasks) {
  std::set<std::string> reserved;
  for (const TTaskEntry& task : tasks) {
    if (!IsUnfinished(task.Status)) continue;
    for (const std::string& target : task.ResolvedTargetPaths)
      if (!Trim(target).empty()) reserved.insert(target);
    if (task.Kind == TTaskKind::tkArchive || task.Kind == TTaskKind::tkConvert) reserved.insert(task.TargetPath);
  }
  return reserved;
}

TFileOperationPlan PlanCopyOrMove(bool move, const TFileEntryArray& entries, const std::string& target,
                                  IFileOperationPrompter& prompter, const std::set<std::string>& reserved) {
  return PlanCopyOrMove(move, entries, TLocation::Parse(target), prompter, reserved);
}

TFileOperationPlan PlanCopyOrMove(bool move, const TFileEntryArray& entries, const TLocation& target,
                                  IFileOperationPrompter& prompter, const std::set<std::string>& reserved) {
  TFileOperationPlan plan;
  // Before anything is looked at: what changes in a folder merged into from
  // now on was not there for the person to choose.
  plan.ChosenAtNs = ChangeMomentNow();
  if (target.IsArchive()) {
    // No question for an archive: an entry there now is replaced; one that
    // appears after the task is queued is another writer's and is left.
    const TLocation where = target.Normalized();
    // The entry found is kept with the choice: only it is replaced.
    for (const TFileEntry& entry : entries) {
      plan.Items.push_back(entry.FullPath);
      const TItemIdentity found = ReadArchiveEntryIdentity(where.Child(OperationTargetDisplayName(entry.FullPath)));
      plan.ConflictChoices.push_back(found.Exists() ? TConflictChoice::ccOverwrite : TConflictChoice::ccNoConflict);
      plan.OverwriteTargets.push_back(found);
    }
    return plan;
  }
  if (!IsRemoteConflictAwareDirectory(target) || target.HasArchiveMarker()) {
    for (const TFileEntry& entry : entries) plan.Items.push_back(entry.FullPath);
    return plan;
  }
  const bool localFolder = target.IsLocal() && DirectoryExists(target.Text());
  // FTP and SFTP folders keep both under a free name of their listing.
  const bool transfer = target.Is(TLocationSchemeKind::lskTransfer);
  const TFileEntryArray listing = ListDirectoryEntries(target);
  std::set<std::string> taken = reserved;
  bool applyToAll = false;
  TConflictResolution lastAnswer = TConflictResolution::crOverwrite;
  for (const TFileEntry& entry : entries) {
    const std::string name = OperationTargetDisplayName(entry.FullPath);
    // A refused archive entry gets no target and no question: the task
    // leaves it out and names it.
    std::string child =
        RefusedArchiveEntryName(entry.FullPath).empty() ? BuildVirtualChildPath(target, name, entry.CanEnter) : "";
    if (child.empty()) {
      plan.Items.push_back(entry.FullPath);
      plan.ResolvedTargetPaths.push_back("");
      plan.ConflictChoices.push_back(TConflictChoice::ccNoConflict);
      plan.OverwriteTargets.emplace_back();
      continue;
    }
    // The item's own place: no answer could make that copy, so none is asked.
    if (localFolder && IsSameItem(entry.FullPath, child))
      throw EError(std::string(entry.CanEnter ? "A folder" : "A file") + " cannot be " + (move ? "moved" : "copied") +
                   " onto itself: " + entry.FullPath);
    TFileEntry existing;
    const bool found = FindChildEntryByName(listing, target.IsLocal(), name, entry.CanEnter, existing);
    TConflictChoice choice = TConflictChoice::ccNoConflict;
    TItemIdentity shown;
    // Another item of this operation may already be headed for the name.
    if (found || PathExists(child) || taken.count(child)) {
      // A link is replaced under the name the copy goes to (a folder's path
      // for a folder), never entered: the upload refuses it by name where it
      // cannot replace it.
      const std::string overwritten =
          found && !Trim(existing.FullPath).empty() && !IsListedLink(existing) ? existing.FullPath : child;
      // What the question is about, looked at before it is asked: an
      // overwrite replaces only that item, never one written meanwhile.
      try {
        shown = LookAtLocation(TLocation::Parse(overwritten));
      } catch (const EError&) {
      }
      TConflictResolution answer = lastAnswer;
      if (!applyToAll) {
        answer = prompter.PromptForConflictResolution(move ? "Move conflict" : "Copy conflict",
                                                      "An item named \"" + name +
                                                          "\" already exists in the target folder.",
                                                      localFolder || transfer, true, applyToAll);
        lastAnswer = answer;
      }
      switch (answer) {
        case TConflictResolution::crCancel:
          plan = {};
          plan.Cancelled = true;
          return plan;
        case TConflictResolution::crSkip:
          continue;
        case TConflictResolution::crKeepBoth:
          if (transfer) child = FreeRemoteChildPath(target, listing, name, entry.CanEnter, taken);
          else if (!localFolder) throw EError("Keep Both is not available for this remote target yet.");
          else child = UniqueSiblingPath(child, taken);
          choice = TConflictChoice::ccKeepBoth;
          break;
        case TConflictResolution::crOverwrite:
          child = overwritten;
          choice = TConflictChoice::ccOverwrite;
          break;
      }
    }
    taken.insert(child);
    plan.Items.push_back(entry.FullPath);
    plan.ResolvedTargetPaths.push_back(child);
    plan.ConflictChoices.push_back(choice);
    // The item as the question's look found it, local or remote: what
    // another program writes or puts under the name while the question is
    // up is not what the person chose to overwrite.
    // A local one the look could not see is looked at again (which says why).
    if (choice == TConflictChoice::ccOverwrite && localFolder && !shown.Exists()) shown = LocalItemIdentity(child);
    plan.OverwriteTargets.push_back(choice != TConflictChoice::ccOverwrite ? TItemIdentity{}
                                    : localFolder || !target.IsLocal()     ? shown
                                                                           : TItemIdentity{});
  }
  return plan;
}

}  // namespace tarvon::t3
