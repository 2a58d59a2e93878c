/*
 * Takes snapshots of what stands under a name and later compares two of them to say, in words,
 * whether it is still the same item. Local looks end in IdentityOf and remote listings in
 * ListedItemIdentity, so both kinds meet in IdentityChange. The Require functions turn a non-empty
 * answer from it into an exception. Nothing is remembered between calls: the caller holds the
 * earlier snapshot and has to take the fresh one immediately before it acts.
 */
#include "ItemIdentity.h"

#include "FileIo.h"
#include "FolderEntries.h"
#include "Strings.h"
#include "UtcTime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvon {

namespace {

TItemIdentity::TType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return TItemIdentity::TType::File;
  if (S_ISDIR(mode)) return TItemIdentity::TType::Folder;
  if (S_ISLNK(mode)) return TItemIdentity::TType::Link;
  return TItemIdentity::TType::Other;
}


TItemIdentity IdentityOf(const struct stat& st) {
  TItemIdentity identity;
  identity.Type = TypeOf(st.st_mode);
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  identity.Size = S_ISDIR(st.st_mode) ? -1 : static_cast<std::int64_t>(st.st_size);
  // The nanoseconds are not padded, so 5 s and 7 ns reads "5.7". That is exact enough to test for
  // equality, but the text must not be sorted or read as a decimal number.
  identity.Time = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return identity;
}

}  // namespace

TItemIdentity ItemIdentityOfStat(const struct stat& st) { return IdentityOf(st); }

TItemIdentity LocalItemIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that something on the way is not a folder, so nothing can stand at path. Other
    // errors prove no absence and must not pass for one.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw EError("Cannot look at " + path + ": " + Reason());
  }
  return IdentityOf(st);
}

TItemIdentity ItemIdentityAt(int folderFd, const std::string& name) {
  struct stat st {};
  // Any failure, not just a missing entry, gives Type None, which IdentityChange then reports as
  // deleted or renamed.
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return IdentityOf(st);
}

bool BirthTimeAt(int folderFd, const std::string& name, timespec& born) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name.empty() ? AT_EMPTY_PATH : 0);
  // statx can succeed without supplying a birth time; only the returned mask tells whether the
  // field was filled.
  if (::statx(folderFd, name.c_str(), flags, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME)) return false;
  born = {static_cast<time_t>(st.stx_btime.tv_sec), static_cast<long>(st.stx_btime.tv_nsec)};
  return true;
}

namespace {
void ReadTreeInto(const std::string& path, std::map<std::string, TItemIdentity>& tree) {
  const TItemIdentity identity = LocalItemIdentity(path);
  // An entry that vanished after its folder was listed is left out; a missing root gives an empty
  // map.
  if (!identity.Exists()) return;
  tree[path] = identity;
  if (identity.Type != TItemIdentity::TType::Folder) return;
  for (const TFolderEntry& entry : ReadFolderEntries(path)) ReadTreeInto(JoinPath(path, entry.Name), tree);
}
}  // namespace

std::map<std::string, TItemIdentity> ReadLocalTree(const std::string& root) {
  std::map<std::string, TItemIdentity> tree;
  ReadTreeInto(root, tree);
  return tree;
}

std::string ExactTimeOfNs(std::int64_t ns) {
  // Division truncates towards zero, so times before 1970 need the correction: -1 ns gives 0 and
  // -1, which becomes second -1 and fraction 999999999.
  std::int64_t seconds = ns / 1000000000, fraction = ns % 1000000000;
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  std::string text = FormatUtcTimestamp(seconds);
  std::string digits = std::to_string(fraction);
  // Pads to nine digits, so 5000000 becomes "005000000"; the fraction is below 1000000000 here, so
  // the count cannot go negative.
  digits.insert(0, 9 - digits.size(), '0');
  if (!text.empty() && text.back() == 'Z') text.insert(text.size() - 1, "." + digits);
  return text;
}

TItemIdentity ListedItemIdentity(bool folder, bool link, std::int64_t size, const std::string& time,
                                 const std::string& tag) {
  TItemIdentity identity;
  // A link flagged as a folder too is kept as Link, though its size is still -1.
  identity.Type = link ? TItemIdentity::TType::Link : folder ? TItemIdentity::TType::Folder : TItemIdentity::TType::File;
  identity.Size = folder ? -1 : size;
  identity.Time = time;
  identity.Tag = tag;
  return identity;
}

std::string IdentityChange(const TItemIdentity& kept, const TItemIdentity& now) {
  TItemIdentity seen = now, was = kept;
  // A tag the first look did not see (a pane's listing carries none) is not compared.
  if (was.Tag.empty()) seen.Tag.clear();
  // The exact time says more than the listed text (which may even read
  // differently for the same time, as listings give older times by year).
  if (!was.ExactTime.empty() && !seen.ExactTime.empty()) was.Time = seen.Time = "";
  else was.ExactTime = seen.ExactTime = "";
  if (was == seen) return "";
  if (!kept.Exists()) return "an item now stands under its name";
  if (!now.Exists()) return "it was deleted or renamed";
  // Listed items leave device and inode at 0, so for them only a different type leads here; a
  // replaced remote file of the same type counts as changed content.
  if (kept.Type != now.Type || kept.Device != now.Device || kept.Inode != now.Inode)
    return "another item took its name";
  // A different time or tag alone is enough, even at the same size.
  return "its content was changed";
}

std::string ShownItemName(const std::string& path, const std::string& within) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Emptied for the root so that top + "/" is "/" and not "//": "/a/b" within "/" gives "a/b".
  const std::string top = within == "/" ? "" : within;
  // The added slash keeps "/ab/c" from counting as below "/a".
  if (!within.empty() && trimmed.size() > top.size() + 1 && StartsWith(trimmed, top + "/"))
    return SanitizeUtf8(trimmed.substr(top.size() + 1));
  const std::string leaf = LeafName(trimmed);
  return SanitizeUtf8(leaf.empty() ? trimmed : leaf);
}

EItemChanged::EItemChanged(const std::string& path, const std::string& why, const std::string& during,
                           const std::string& within)
    : EError("\"" + ShownItemName(path, within) + "\" changed during " + during + "; left where it was."),
      Path(path),
      Why(why) {}

void RequireUnchanged(const std::string& path, const TItemIdentity& kept, const TItemIdentity& now,
                      const std::string& during) {
  const std::string why = IdentityChange(kept, now);
  if (!why.empty()) throw EItemChanged(path, why, during);
}

void RequireUnchangedForDelete(const std::string& path, const TItemIdentity& kept, const TItemIdentity& now) {
  TItemIdentity seen = now;
  // Adding or removing entries changes a folder's own time, so these fields are taken from kept;
  // type, device, inode and tag are still compared.
  if (kept.Type == TItemIdentity::TType::Folder && now.Type == kept.Type) {
    seen.Size = kept.Size;
    seen.Time = kept.Time;
    seen.ExactTime = kept.ExactTime;
  }
  RequireUnchanged(path, kept, seen, "the delete");
}

EOverwriteTargetChanged::EOverwriteTargetChanged(const std::string& path, const std::string& why)
    : EError("\"" + ShownItemName(path) + "\" changed after you chose to overwrite it; it was left as it is: " + path),
      Path(path),
      Why(why) {}

void RequireChosenOverwriteTarget(const std::string& path, const TItemIdentity& chosen, const TItemIdentity& now) {
  const std::string why = IdentityChange(chosen, now);
  if (!why.empty()) throw EOverwriteTargetChanged(path, why);
}

std::string ChangedItemsText(const std::string& firstPath, std::size_t count, const std::string& during,
                             const std::string& within) {
  // A count of 0 is worded like 1, and firstPath is named either way.
  if (count <= 1) return EItemChanged(firstPath, "", during, within).what();
  const std::size_t more = count - 1;
  return "\"" + ShownItemName(firstPath, within) + "\" and " + std::to_string(more) + (more == 1 ? " more item" : " more items") +
         " changed during " + during + "; left where they were.";
}

std::string AppearedAfterQueuedText(const std::string& target) {
  return "An item named \"" + LeafName(target) + "\" appeared in the target folder after the task was queued and was "
         "left as it is: " + target;
}

}  // namespace tarvon
