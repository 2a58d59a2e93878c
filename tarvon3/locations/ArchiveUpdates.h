#pragma once
#include <cstdint>
#include <string>

#include "base/SafeFileOps.h"

// Writes into an existing archive in place (copies into it, an edited entry
// written back), apart from the creation of new archives because each of
// these reads the archive under its writer turn first and must find there
// what it expects: no entry of the name, or the entry it read earlier, so
// that another writer's change is reported, never overwritten.
// Every function may be called from any thread; failures to read the archive
// throw EError.
namespace tarvon::t3 {

// Adds a local file or folder tree to the archive (created when missing) at
// the inner path, replacing entries of the same name (ASCII case ignored, the
// stored spelling kept) and merging into existing folders. Entries not
// touched are copied over as they are, without recompressing. Throws EError.
// rules.Replace false: an entry at the inner path (or entries below it),
// found when the archive is read for the update, fail the copy with
// ETargetExists naming it, and nothing is written; with KeepEarlierCopies
// such an entry that already holds the source's content (each file's size
// and CRC, each link's text) is taken for an interrupted run's copy and left.
void AddPathToArchive(const std::string& sourcePath, const std::string& zipFileName,
                      const std::string& internalPath, const TCopyTargetRules& rules = {});
// Whether the archive an archive path names holds an entry at its inner path
// or entries below it (ASCII case ignored). False when the archive does not
// exist; throws EError when it cannot be read.
bool ArchiveEntryExists(const std::string& archivePath);

// Writes an edited file back over the entry the archive path names (added
// when the entry is missing). False when it could not.
bool ReplaceArchiveEntryFromFile(const std::string& archivePath, const std::string& sourceFileName);

// What a file entry held when it was read: its size and CRC (Exists false
// when the archive holds no file entry of the name).
struct TArchiveEntryStamp {
  bool Exists = false;
  std::uint64_t Size = 0;
  std::uint32_t Crc = 0;
  bool operator==(const TArchiveEntryStamp&) const = default;
};
// The stamp of the entry an archive path names. Throws EError when the
// archive cannot be read.
TArchiveEntryStamp ReadArchiveEntryStamp(const std::string& archivePath);
// The entry an archive path names as a task keeps an item the person chose
// to overwrite (TTaskEntry::OverwriteTargets): a file entry by its size and
// CRC (the tag "crc32:<8 hex digits>"), a folder (an entry of its own, or
// the path of entries below it) as a folder; nothing when the archive holds
// neither. With rules.Chosen such a file entry, AddPathToArchive replaces the
// entry only while it still holds that, else EOverwriteTargetChanged naming
// the entry's archive path, and nothing is written. Throws EError when the
// archive cannot be read.
TItemIdentity ReadArchiveEntryIdentity(const std::string& archivePath);
// ReplaceArchiveEntryFromFile for a write that replaces what was read
// earlier: under the archive's writer turn the entry must still hold what
// read says, or nothing is written and EError names the entry (another
// program changed it in between).
void ReplaceArchiveEntryIfUnchanged(const std::string& archivePath, const std::string& sourceFileName,
                                    const TArchiveEntryStamp& read);

}  // namespace tarvon::t3
