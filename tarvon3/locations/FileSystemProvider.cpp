#include "tarvon3/locations/FileSystemProvider.h"

#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/LocalUploadTarget.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/ParallelRun.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "platform/Mounts.h"
#include "platform/SystemInformation.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvon::t3 {

namespace {

// A copy endpoint keeps a ZIP file a file: only "::zip::" enters an archive
// there, or copying "a.zip" would copy its root folder instead of the file.
// An item's path came from a listing or a stored task: a blank at its end
// is part of the last name, never trimmed away onto another item.
TLocation NormalizeCopyEndpoint(const TLocation& path) {
  if (!path.IsLocal()) return path.Normalized();
  return TLocation::Parse(NormalizeLocalPath(path.Text()));
}

void RequireLocalEndpoint(const TLocation& path, const char* role) {
  if (!path.IsLocal() || !StartsWith(path.Text(), "/"))
    throw EError(std::string("Cannot copy ") + role + " " + path.DisplayText() + ": it is not a file or folder path.");
}

// The remote kinds write their targets whole; what stands at a local target
// before the transfer starts is refused when nobody agreed to replace it. A
// real folder there is merged into (a file goes inside it under its own
// name), its own files replaced by the same rules.
void RefuseExistingLocalTarget(const std::string& target, const TCopyTargetRules& rules) {
  struct stat existing {};
  if (!rules.Replace && !rules.KeepEarlierCopies && ::lstat(target.c_str(), &existing) == 0 &&
      !S_ISDIR(existing.st_mode))
    throw ETargetExists(target);
}

bool CopyBetweenRemoteKinds(const TLocation& source, TLocationSchemeKind sourceKind, TLocationSchemeKind targetKind,
                            const std::string& targetPath, const TCopyTargetRules& rules,
                            ILocationScheme::TItemsAsRead* read, TTreeCopyResult* tally);

std::string StagingItemPath(const TRemoteStage& stage, const std::string& displayName) {
  const std::string name = Trim(displayName);
  return LocalChildPath(stage.Path(), name.empty() ? "remote-item" : name);
}

}  // namespace

// Listing ----------------------------------------------------------------------

namespace {

// Folders of one listing tend to share their minute; formatting the time is
// the costliest step of a large listing after the stat itself.
struct TModifiedTextCache {
  std::time_t Minute = -1;
  std::string Text;
  const std::string& Format(std::time_t time) {
    const std::time_t minute = time - (time % 60 + 60) % 60;
    if (minute != Minute) {
      Minute = minute;
      Text = FormatModifiedTime(time);
    }
    return Text;
  }
};

// What a listing keeps of one stat: the facts an entry is made from.
struct TEntryFacts {
  std::int64_t SizeBytes = 0;
  std::int64_t ModifiedTimeNs = 0;
  std::time_t ModifiedTime = 0;
  bool Known = false;  // false: the entry could not be stat'ed at all
  bool IsLink = false;
  bool IsDirectory = false;
  bool IsZip = false;

  bool ListedAsFolder() const { return IsDirectory || IsZip; }
};

TEntryFacts FactsFromStat(std::string_view name, const struct stat* info, bool isLink) {
  TEntryFacts facts;
  facts.IsLink = isLink;
  if (!info) return facts;
  facts.Known = true;
  facts.IsDirectory = S_ISDIR(info->st_mode);
  facts.IsZip = !facts.IsDirectory && S_ISREG(info->st_mode) && HasZipExtension(name);
  facts.SizeBytes = static_cast<std::int64_t>(info->st_size);
  facts.ModifiedTime = info->st_mtime;
  facts.ModifiedTimeNs = static_cast<std::int64_t>(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec;
  return facts;
}

void FillEntry(TFileEntry& entry, const std::string& folder, std::string_view name, const TEntryFacts& facts,
               TModifiedTextCache& times) {
  entry.FullPath.reserve(folder.size() + 1 + name.size());
  if (folder != "/") entry.FullPath = folder;
  entry.FullPath.push_back('/');
  entry.FullPath.append(name);
  entry.Id = entry.FullPath;
  entry.Name = name;
  if (!facts.Known) {
    entry.SizeBytes = -1;
    entry.SizeText = "--";
    if (facts.IsLink) entry.Flags.push_back(kLinkEntryFlag);
    return;
  }
  entry.CanEnter = facts.ListedAsFolder();
  if (facts.IsDirectory) {
    entry.Kind = TItemKind::ikFolder;
    entry.SizeBytes = -1;
    entry.SizeText = "--";
  } else {
    entry.Kind = facts.IsZip ? TItemKind::ikFolder : TItemKind::ikFile;
    entry.SizeBytes = facts.SizeBytes;
    entry.SizeText = FormatFileSize(entry.SizeBytes);
  }
  if (facts.IsZip) entry.Flags = {"zip"};
  if (facts.IsLink) entry.Flags.push_back(kLinkEntryFlag);
  entry.ModifiedAt = times.Format(facts.ModifiedTime);
  entry.ModifiedTimeNs = facts.ModifiedTimeNs;
}

TFileEntry EntryFromStat(const std::string& folder, const std::string& name, const struct stat* info, bool isLink,
                         TModifiedTextCache& times) {
  TFileEntry entry;
  FillEntry(entry, folder, name, FactsFromStat(name, info, isLink), times);
  return entry;
}

bool StatEntry(int dirFd, const char* name, struct stat& info) {
  if (::fstatat(dirFd, name, &info, 0) == 0) return true;
  return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;  // a broken link is still listed
}

// A big folder's listing is shared among a few threads, each with its own
// slice; a small one runs on the calling thread.
constexpr std::size_t kEntriesPerThread = 4096;
constexpr unsigned kMostListingThreads = 8;

struct TSlices {
  unsigned Count = 1;
  std::size_t Size = 0;  // entries per slice, the last may have fewer
};

TSlices SlicesOf(std::size_t count) {
  TSlices slices;
  slices.Count = static_cast<unsigned>(std::clamp<std::size_t>(
      count / kEntriesPerThread, 1, std::min(kMostListingThreads, std::max(1u, platform::LogicalProcessorCount()))));
  slices.Size = (count + slices.Count - 1) / slices.Count;
  return slices;
}

// work(first, last) for each slice of [0, count), on its own thread.
template <class F>
void ForSlices(std::size_t count, const TSlices& slices, F&& work) {
  std::vector<std::function<void()>> tasks;
  for (unsigned t = 0; t < slices.Count; ++t) {
    const std::size_t first = std::min(count, t * slices.Size), last = std::min(count, first + slices.Size);
    tasks.push_back([&work, first, last] { work(first, last); });
  }
  RunInParallel(tasks);
}

template <class F>
void ForSlices(std::size_t count, F&& work) {
  ForSlices(count, SlicesOf(count), std::forward<F>(work));
}

// Each slice sorted on its own thread, then neighbours merged, in pairs on
// threads of their own, until one run is left.
template <class T, class TLess>
void SortInSlices(std::vector<T>& items, TLess less) {
  const TSlices slices = SlicesOf(items.size());
  ForSlices(items.size(), slices, [&](std::size_t first, std::size_t last) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(last), less);
  });
  for (std::size_t run = slices.Size; run > 0 && run < items.size(); run *= 2) {
    std::vector<std::function<void()>> merges;
    for (std::size_t first = 0; first + run < items.size(); first += 2 * run) {
      const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
      const auto middle = begin + static_cast<std::ptrdiff_t>(run);
      const auto end = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), first + 2 * run));
      merges.push_back([=, &less] { std::inplace_merge(begin, middle, end, less); });
    }
    RunInParallel(merges);
  }
}

// Asks for huge pages under a large block about to be filled: on a busy
// machine, faulting in a few hundred megabytes page by page costs more than
// the listing's own work. Only a hint; the parts off the 2 MiB grid keep
// small pages.
void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The names of a folder, all in one buffer: a million names as a million
// strings would cost a million allocations.
struct TFolderNames {
  std::string Text;                  // the names, each ended by a NUL
  std::vector<std::size_t> Offsets;  // where each name starts; one more at the end
  std::vector<unsigned char> Types;  // what the listing told of each name's type

  std::size_t Count() const { return Types.size(); }
  const char* Name(std::size_t i) const { return Text.data() + Offsets[i]; }
  std::string_view View(std::size_t i) const { return {Text.data() + Offsets[i], Offsets[i + 1] - Offsets[i] - 1}; }
};

// Every name of an open folder but "." and "..", read a megabyte of
// records at a time.
TFolderNames ReadFolderNames(int dirFd) {
  TFolderNames names;
  std::vector<char> buffer(1024 * 1024);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dirFd, buffer.data(), buffer.size());
    if (got <= 0) break;  // the end, or a folder that stopped being readable: what was read is listed
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += record->d_reclen;
      const char* name = record->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      names.Offsets.push_back(names.Text.size());
      names.Text.append(name, std::strlen(name) + 1);
      names.Types.push_back(record->d_type);
    }
  }
  names.Offsets.push_back(names.Text.size());
  return names;
}

// One stat per name, relative to the open folder, shared among threads.
std::vector<TEntryFacts> StatFolderNames(int dirFd, const TFolderNames& names) {
  std::vector<TEntryFacts> facts(names.Count());
  ForSlices(names.Count(), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const char* name = names.Name(i);
      struct stat info {};
      bool isLink = names.Types[i] == DT_LNK;
      if (names.Types[i] == DT_UNKNOWN)
        isLink = ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      const bool known = StatEntry(dirFd, name, info);
      facts[i] = FactsFromStat(names.View(i), known ? &info : nullptr, isLink);
    }
  });
  return facts;
}

// The order CompareEntries gives the folder's entries (its parent link
// aside): folders first, then by name without regard to ASCII case. Each
// name is folded once, so comparing two is one memcmp (folded bytes compare
// as CompareIgnoreCase compares them); names alike but for case keep a fixed
// order all the same.
std::vector<std::uint32_t> ListingOrder(const TFolderNames& names, const std::vector<TEntryFacts>& facts) {
  std::string folded = names.Text;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::uint32_t> order(names.Count());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  auto view = [&](const std::string& text, std::uint32_t i) {
    return std::string_view(text.data() + names.Offsets[i], names.Offsets[i + 1] - names.Offsets[i] - 1);
  };
  SortInSlices(order, [&](std::uint32_t a, std::uint32_t b) {
    const bool folderA = facts[a].ListedAsFolder(), folderB = facts[b].ListedAsFolder();
    if (folderA != folderB) return folderA;
    const int byName = view(folded, a).compare(view(folded, b));
    if (byName != 0) return byName < 0;
    return view(names.Text, a) < view(names.Text, b);
  });
  return order;
}

TFileEntryArray ListLocalFolder(const std::string& folder) {
  TFileEntryArray entries;
  const std::string parent = ParentDirectoryPath(folder);
  const bool withParentLink = !SameLocationPath(parent, folder);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    if (withParentLink) entries.push_back(FolderLinkEntry(folder + "/..", "..", parent, true, false, "--"));
    return entries;
  }
  const TFolderNames names = ReadFolderNames(dirFd);
  const std::vector<TEntryFacts> facts = StatFolderNames(dirFd, names);
  ::close(dirFd);
  const std::vector<std::uint32_t> order = ListingOrder(names, facts);
  // The records are made in their final place, each once.
  const std::size_t first = withParentLink ? 1 : 0;
  entries.reserve(first + names.Count());
  AdviseHugePages(entries.data(), entries.capacity() * sizeof(TFileEntry));
  entries.resize(first + names.Count());
  if (withParentLink) entries[0] = FolderLinkEntry(folder + "/..", "..", parent, true, false, "--");
  ForSlices(order.size(), [&](std::size_t from, std::size_t to) {
    TModifiedTextCache times;
    for (std::size_t k = from; k < to; ++k)
      FillEntry(entries[first + k], folder, names.View(order[k]), facts[order[k]], times);
  });
  return entries;
}

}  // namespace

TFileEntry LocalFileEntry(const std::string& folder, const std::string& name) {
  TModifiedTextCache times;
  struct stat info {};
  const std::string path = JoinPath(folder, name);
  const bool isLink = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  const bool known = ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
  return EntryFromStat(StripTrailingSlash(folder), name, known ? &info : nullptr, isLink, times);
}

namespace {
std::int64_t FolderSizeInner(const std::string& path, std::vector<std::pair<dev_t, ino_t>>& walk) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return -1;
  std::int64_t total = 0;
  while (dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), name, &info, 0) != 0) continue;  // a broken link counts nothing
    if (!S_ISDIR(info.st_mode)) {
      total += static_cast<std::int64_t>(info.st_size);
      continue;
    }
    const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
    if (std::find(walk.begin(), walk.end(), id) != walk.end()) continue;  // a link back up the tree
    walk.push_back(id);
    const std::int64_t size = FolderSizeInner(path == "/" ? "/" + std::string(name) : path + "/" + name, walk);
    walk.pop_back();
    if (size < 0) {
      total = -1;
      break;
    }
    total += size;
  }
  ::closedir(dir);
  return total;
}
}  // namespace

std::int64_t CalculateFolderSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
  std::vector<std::pair<dev_t, ino_t>> walk{{info.st_dev, info.st_ino}};
  return FolderSizeInner(StripTrailingSlash(path), walk);
}

TFileEntryArray ListDriveEntries() {
  TFileEntryArray entries;
  for (const platform::TMountPoint& mount : platform::ListMountPoints())
    entries.push_back(FolderLinkEntry("drive:" + mount.Path,
                                      mount.Disconnected ? mount.Path + "  (Disconnected)" : mount.Path, mount.Path,
                                      false, true, "--"));
  entries.push_back(FolderLinkEntry("virtual:db:/root", "Databases", "db:/root", false, true, "DB"));
  return entries;
}

TFileEntryArray ListDirectoryEntries(const TLocation& path, std::size_t* namesLeftOut) {
  const TLocation n = path.Normalized();
  switch (n.Kind()) {
    case TLocationKind::lkRemote: return LocationSchemeFor(*n.Scheme())->ListEntries(n.Text(), namesLeftOut);
    case TLocationKind::lkDrives: return ListDriveEntries();
    case TLocationKind::lkSearchResults: return {};
    case TLocationKind::lkArchive: return BuildArchiveEntries(n.ArchiveFile(), n.InnerPath());
    case TLocationKind::lkLocal: break;
  }
  return ListLocalFolder(n.Text());
}

TFileEntryArray ListDirectoryEntries(const std::string& path, std::size_t* namesLeftOut) {
  return ListDirectoryEntries(TLocation::Parse(path), namesLeftOut);
}

// Copying ----------------------------------------------------------------------

bool CopyFileWithOverwrite(const std::string& sourcePath, const std::string& targetPath, const TItemIdentity& chosen) {
  const std::string folder = ExtractFileDir(targetPath);
  if (!folder.empty() && !ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
  // A copy's source stays, so a power loss costs no data: the copy is not
  // waited onto the disk (a killed copy still leaves no partial file).
  if (chosen.Exists()) SafeCopyFileInPlaceOf(sourcePath, targetPath, chosen, false);
  else SafeCopyFile(sourcePath, targetPath, true, false);
  return true;
}

bool CopyFileSystemItem(const std::string& sourcePath, const std::string& targetPath, TTreeCopyResult* tally,
                        const TCopyTargetRules& rules) {
  struct stat info {};
  if (::lstat(sourcePath.c_str(), &info) != 0) throw EError("Cannot copy " + sourcePath + ": " + Reason());
  // A selected link is copied as a link, as the links inside a copied
  // folder are: its text as it is, a dangling one too.
  if (S_ISLNK(info.st_mode)) {
    const std::string folder = ExtractFileDir(targetPath);
    if (!folder.empty() && !ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
    // An overwrite replaces only the item the person chose, as a file's does.
    CopyLinkByPath(sourcePath, targetPath, rules.Replace, rules.KeepEarlierCopies,
                   rules.Replace && rules.Chosen.Exists() ? &rules.Chosen : nullptr);
    return true;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (rules.Replace) {
      // A killed run of this task had put its whole copy in place of the chosen item already.
      if (rules.KeepEarlierCopies && rules.Chosen.Exists() && IsEarlierCopy(sourcePath, targetPath)) return true;
      return CopyFileWithOverwrite(sourcePath, targetPath, rules.Chosen);
    }
    if (rules.KeepEarlierCopies && IsEarlierCopy(sourcePath, targetPath)) return true;
    const std::string folder = ExtractFileDir(targetPath);
    if (!folder.empty() && !ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
    SafeCopyFile(sourcePath, targetPath, false, false);
    return true;
  }
  TTreeCopyProgress plainCopy;
  plainCopy.Links = TTreeCopyWalk::TLinks::tlKeep;
  plainCopy.Durable = false;
  plainCopy.FinishExistingFolders = true;
  plainCopy.Target = rules;
  const TTreeCopyResult result = SafeCopyTree(sourcePath, targetPath, plainCopy);
  if (tally) *tally += result;
  return true;
}

namespace {
// The links in a local item (the item itself, or those below a folder, real
// folders entered only): what an upload to a location that holds no links
// leaves out.
std::size_t LinksIn(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return 1;
  if (!S_ISDIR(st.st_mode)) return 0;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != ".." && (entry->d_type == DT_LNK || entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
      names.push_back(child);
  }
  std::size_t count = 0;
  for (const std::string& child : names) count += LinksIn(::dirfd(dir), child);
  ::closedir(dir);
  return count;
}

// A kind that tells what arrived does so; any other kind's copy counts once
// it has succeeded whole.
bool CopyLocalInto(TLocationSchemeKind kind, const std::string& localPath, const std::string& targetPath,
                   TMoveLedger& arrivals, const TCopyTargetRules& rules) {
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(kind);
  if (auto* uploads = dynamic_cast<ILocalUploadTarget*>(scheme.get()))
    return uploads->CopyLocalToLocation(localPath, targetPath, arrivals, rules);
  // Read before the copy: what changes meanwhile is not taken for arrived.
  const auto asRead = ReadLocalTree(localPath);
  if (!scheme->CopyPathToLocation(localPath, targetPath)) return false;
  arrivals.ArrivedTree(asRead);
  return true;
}
}  // namespace

bool MovePathToLocation(const TLocation& sourcePath, const TLocation& targetPath, TTreeCopyResult* tally,
                        const TCopyTargetRules& rules) {
  const TLocation source = NormalizeCopyEndpoint(sourcePath);
  const TLocation target = NormalizeCopyEndpoint(targetPath);
  const auto sourceKind = source.Scheme();
  if (sourceKind && !source.IsDatabase() && !target.IsRemote() && !target.IsArchive()) {
    RequireLocalEndpoint(target, "to");
    RefuseExistingLocalTarget(target.Text(), rules);
    return LocationSchemeFor(*sourceKind)->MovePathToLocal(source.Text(), targetPath.Text(), rules);
  }
  // A local item moved to a location that holds no links would lose its
  // links with its source: refused before anything is copied.
  if (!sourceKind && target.IsRemote() && !target.IsDatabase()) {
    if (const std::size_t links = LinksIn(AT_FDCWD, source.Text()); links > 0)
      throw EError("Cannot move " + source.Text() + " to " + target.Text() + ": it holds " + std::to_string(links) +
                   (links == 1 ? " link" : " links") + ", which the target cannot hold. Copy it instead.");
  }
  const auto targetKind = target.Scheme();
  if (!sourceKind && targetKind && !target.IsDatabase() && !source.IsArchive()) {
    // Only what the target kind saw arrive leaves the source.
    RequireLocalEndpoint(source, "from");
    TMoveLedger arrivals;
    if (!CopyLocalInto(*targetKind, source.Text(), targetPath.Text(), arrivals, rules)) return false;
    arrivals.FinishMove(source.Text());
    return true;
  }
  if (sourceKind && targetKind && !target.IsDatabase()) {
    // Between two remote places: the source is read as its copy fetches it,
    // and after the copy only what is still as read goes.
    ILocationScheme::TItemsAsRead read;
    if (!CopyBetweenRemoteKinds(source, *sourceKind, *targetKind, targetPath.Text(), rules, &read, tally)) return false;
    LocationSchemeFor(*sourceKind)->DeleteAsRead(sourcePath.Text(), read);
    return true;
  }
  if (sourceKind) {
    const std::shared_ptr<ILocationScheme> from = LocationSchemeFor(*sourceKind);
    const ILocationScheme::TItemsAsRead read = from->ReadItems(sourcePath.Text());
    if (!CopyPathToLocation(sourcePath, targetPath, tally, rules)) return false;
    from->DeleteAsRead(sourcePath.Text(), read);
    return true;
  }
  // The source goes only after its copy is complete, each item only while it
  // is still as the copy read it.
  const auto read = ReadLocalTree(sourcePath.Text());
  if (!CopyPathToLocation(sourcePath, targetPath, tally, rules)) return false;
  TMoveLedger arrivals;
  arrivals.ArrivedTree(read);
  arrivals.FinishMove(sourcePath.Text());
  return true;
}

bool MovePathToLocation(const std::string& sourcePath, const std::string& targetPath, TTreeCopyResult* tally,
                        const TCopyTargetRules& rules) {
  return MovePathToLocation(TLocation::Parse(sourcePath), TLocation::Parse(targetPath), tally, rules);
}

namespace {
// A local item to a remote kind: an item it left out by name fails the copy,
// after the others went.
bool CopyLocalToRemote(TLocationSchemeKind kind, const std::string& localPath, const std::string& targetPath,
                       const TCopyTargetRules& rules = {}) {
  TMoveLedger arrivals;
  if (!CopyLocalInto(kind, localPath, targetPath, arrivals, rules)) return false;
  arrivals.ThrowRefusals();
  return true;
}
}  // namespace

namespace {
// Two remote kinds (or two locations of one kind): through a local copy, in
// a stage marked as this run's. The target is written under the task's
// rules, as from a local source. read, when given (a move), receives the
// source's items as the copy read them.
bool CopyBetweenRemoteKinds(const TLocation& source, TLocationSchemeKind sourceKind, TLocationSchemeKind targetKind,
                            const std::string& targetPath, const TCopyTargetRules& rules,
                            ILocationScheme::TItemsAsRead* read, TTreeCopyResult* tally) {
  const std::shared_ptr<ILocationScheme> from = LocationSchemeFor(sourceKind);
  const TRemoteStage stage;
  TTempPath download;
  std::string local;
  if (sourceKind == TLocationSchemeKind::lskTransfer || targetKind == TLocationSchemeKind::lskTransfer) {
    local = StagingItemPath(stage, from->DisplayName(source.Text()));
    if (!from->CopyPathToLocalAsRead(source.Text(), local, read, tally)) return false;
  } else {
    if (read) *read = from->ReadItems(source.Text());
    local = from->DownloadPathToTemp(source.Text());
    download = TTempPath(local);
  }
  return CopyLocalToRemote(targetKind, local, targetPath, rules);
}

// Gives an item extracted beside its target (same file system) the target's
// name by renaming it, so an entry never needs its size twice there. False
// where it cannot (another file system, a name that is taken and that the
// rules leave to the copy: a folder to merge into, a file not to replace).
bool MoveStagedIntoPlace(const std::string& staged, const std::string& target, const TCopyTargetRules& rules,
                         const TItemIdentity& found) {
  const std::string folder = ExtractFileDir(target);
  const TFolderRef from = TFolderHandle::OpenChosen(ExtractFileDir(staged));
  const TFolderRef to = TFolderHandle::OpenChosen(folder.empty() ? "/" : folder);
  const std::string fromName = ExtractFileName(staged), toName = ExtractFileName(target);
  if (::renameat2(from->Fd(), fromName.c_str(), to->Fd(), toName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EEXIST || !rules.Replace) return false;
  struct stat mine {}, there {};
  if (::fstatat(from->Fd(), fromName.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(mine.st_mode) ||
      ::fstatat(to->Fd(), toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(there.st_mode))
    return false;
  // Replacing a file or a link, only the one found there when the copy
  // began: a link there is replaced itself, never written through, and
  // another program's item that took its place meanwhile stays.
  const std::string why =
      staged::PublishInPlaceOf(*from, fromName, *to, toName, rules.Chosen.Exists() ? rules.Chosen : found);
  if (why.empty()) return true;
  if (!found.Exists()) throw ETargetExists(target);
  throw EOverwriteTargetChanged(target, why);
}
}  // namespace

bool CopyPathToLocation(const TLocation& sourcePath, const TLocation& targetPath, TTreeCopyResult* tally,
                        const TCopyTargetRules& rules) {
  // A refused entry (its name leads out of the folder) is left out of a copy
  // and counted by its name, as a link a target cannot hold is.
  if (const std::string refused = RefusedArchiveEntryName(sourcePath.Text()); !refused.empty()) {
    if (tally) tally->RefuseEntry(ShownArchiveEntryName(refused));
    return true;
  }
  TLocation source = NormalizeCopyEndpoint(sourcePath);
  const TLocation target = NormalizeCopyEndpoint(targetPath);
  TArchiveExtraction extraction;
  std::vector<std::string> caseTwins;
  bool stagedBeside = false;
  TItemIdentity found;  // at a local target, before an entry is extracted beside it
  // Any text that holds the marker is taken to the archive reader, which
  // refuses what names no archive.
  if (source.HasArchiveMarker()) {
    // An entry copied to a local folder is staged beside its target, on the
    // target's file system, and renamed into place; for other targets it
    // waits on a disk.
    const std::string targetFolder = ExtractFileDir(target.Text());
    stagedBeside = StartsWith(target.Text(), "/") && target.IsLocal() && DirectoryExists(targetFolder);
    if (stagedBeside) found = LocalItemIdentity(target.Text());
    std::string extracted;
    TTreeCopyResult leftOut;
    // A marked staging, here or in the private folder, held since it was made.
    if (!ExtractArchiveEntryToTemp(source.Text(), extracted, nullptr, stagedBeside ? targetFolder : BulkTempDir(),
                                   &caseTwins, &leftOut, &extraction))
      return false;
    source = TLocation::Parse(extracted);
    if (tally) *tally += leftOut;
  }
  const auto place = [&](const std::string& from, const std::string& to, const TCopyTargetRules& how) {
    RequireLocalEndpoint(TLocation::Parse(to), "to");
    return MoveStagedIntoPlace(from, to, how, found) || CopyFileSystemItem(from, to, tally, how);
  };
  if (stagedBeside) {
    // Entries that differ from the copied one only in letter case come along
    // under numbered names beside it, never over it.
    if (!place(source.Text(), target.Text(), rules)) return false;
    TCopyTargetRules beside = rules;
    beside.Replace = false;
    for (const std::string& twin : caseTwins)
      if (!place(twin, UniqueNumberedPath(target.Text()), beside)) return false;
    return true;
  }
  if (!caseTwins.empty()) {
    if (!CopyPathToLocation(source, targetPath, tally, rules)) return false;
    TCopyTargetRules beside = rules;
    beside.Replace = false;
    for (const std::string& twin : caseTwins)
      if (!CopyPathToLocation(TLocation::Parse(twin),
                              TLocation::Parse(UniqueNumberedPath(target.Text())), tally,
                              beside))
        return false;
    return true;
  }
  if (source.IsDatabase() || target.IsDatabase()) return false;

  const auto sourceKind = source.Scheme();
  const auto targetKind = target.Scheme();
  if (sourceKind && targetKind)
    return CopyBetweenRemoteKinds(source, *sourceKind, *targetKind, targetPath.Text(), rules, nullptr, tally);
  if (sourceKind) {
    if (target.IsArchive())
      throw EError("Copying from a remote location into a ZIP archive is not supported: " + target.Text());
    RequireLocalEndpoint(target, "to");
    RefuseExistingLocalTarget(target.Text(), rules);
    return LocationSchemeFor(*sourceKind)->CopyPathToLocalAsRead(source.Text(), targetPath.Text(), nullptr, tally,
                                                                 rules);
  }
  RequireLocalEndpoint(source, "from");
  if (targetKind) {
    // Remote locations hold no links: an upload leaves them out, and says how many.
    const std::size_t links = LinksIn(AT_FDCWD, source.Text());
    if (tally) tally->LinksLeftOut += links;
    struct stat own {};
    if (::lstat(source.Text().c_str(), &own) == 0 && S_ISLNK(own.st_mode)) return true;  // a selected link: left out
    return CopyLocalToRemote(*targetKind, source.Text(), targetPath.Text(), rules);
  }
  if (target.IsArchive()) {
    if (target.InnerPath().empty()) throw EError("Name the item to create inside the archive " + target.ArchiveFile() + ".");
    AddPathToArchive(source.Text(), target.ArchiveFile(), target.InnerPath(), rules);
    return true;
  }
  RequireLocalEndpoint(target, "to");
  return CopyFileSystemItem(source.Text(), target.Text(), tally, rules);
}

bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath, TTreeCopyResult* tally,
                        const TCopyTargetRules& rules) {
  return CopyPathToLocation(TLocation::Parse(sourcePath), TLocation::Parse(targetPath), tally, rules);
}

}  // namespace tarvon::t3
