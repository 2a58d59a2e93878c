#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Sqlite.h"

namespace tarvon::fs {

// The two trigram indexes a search asks for the items that can hold a term
// (the search itself still decides): the name index over each item's path
// and name texts, and the metadata index over its user metadata, extracted
// title, camera and date, tags and custom values. Triggers queue every change
// of those texts in every transaction that writes them, whichever program
// writes them, and fold each queue into its index once it is long enough; a
// search takes the queued items as candidates too. They carry no schema
// version, and older builds keep working with them and keep them current.
//
// A database that lacks an index gets its tables and triggers at once, and
// its items are entered afterwards in short steps, each its own transaction
// with a pause after it, so other programs' writes wait a moment rather than
// out their busy time-out. A step killed half-way leaves nothing of itself;
// whoever opens the database next goes on from the last mark. Until its last
// step an index is not used (a search reads every item, or scans the
// metadata tables for the metadata index's part).
struct TFSSearchIndex {
  static constexpr const char* kNameIndexTable = "fs_item_name_index";
  static constexpr const char* kNameChangeTable = "fs_item_name_change";
  static constexpr const char* kNameIndexBuildTable = "fs_item_name_index_build";
  // The path prefixes the name index's entries leave out (see
  // LeaveOutNamePrefix); part of the name index.
  static constexpr const char* kNamePrefixTable = "fs_item_name_prefix";
  static constexpr const char* kMetadataIndexTable = "fs_item_meta_index";
  static constexpr const char* kMetadataChangeTable = "fs_item_meta_change";
  static constexpr const char* kMetadataIndexBuildTable = "fs_item_meta_index_build";

  // Whether every object of both indexes is there (tables, build marks,
  // triggers): an index whose triggers went missing (a table dropped and
  // made again) is stale. A name index an earlier build made whole in one
  // go has no mark and counts as missing until Ensure gives it one.
  static bool IsComplete(TSqliteDatabase& db);
  // Whether searches can use an index: it is there and its build is done.
  static bool NamesReady(TSqliteDatabase& db);
  static bool MetadataReady(TSqliteDatabase& db);
  // Makes the tables and triggers of an index that is missing or stale,
  // inside the caller's write transaction: dropping a stale one first loses
  // nothing, it is made from the item and metadata tables alone. Their items
  // are left to the build steps (none when there are no items).
  static void Ensure(TSqliteDatabase& db);
  // One step of the builds in a write transaction of its own (the caller has
  // none open): the next items after a mark are entered. False when both
  // builds are done (or an index is not there).
  static bool BuildStep(TSqliteDatabase& db);
  // Runs the build steps, with their pauses, until both are done; only reads
  // when they are done already.
  static void CompleteBuild(TSqliteDatabase& db);
  // Folds the queued changes into both indexes now, inside the caller's
  // write transaction.
  static void FoldChanges(TSqliteDatabase& db);

  // A bulk load of new items into fs_item, inside the caller's write
  // transaction: the name index's item triggers are taken away while the
  // items go in, and the items above the given id (the largest before the
  // load) are entered at the end in one statement, rather than queued and
  // folded one at a time. Other programs never see the index without its
  // triggers: they see the transaction only once it commits, and a load cut
  // short rolls back with it. An index that is not there is left alone (it is
  // made with its items later), and one whose build has not reached the
  // loaded items leaves them to the build. Items that the load changes rather
  // than adds are not re-entered: the loader adds only.
  // Suspend says whether it took them away; only then is Resume called.
  static bool SuspendNameTriggers(TSqliteDatabase& db);
  static void ResumeNameTriggers(TSqliteDatabase& db, std::int64_t loadedAfterId);

  // From here on, the name index's entries of items whose display path
  // starts with the prefix leave out most of it: a root's own path, given
  // before its first scan, is most of the entry of each of its items. Inside
  // the caller's write transaction. Only while no item's display path starts
  // with it (an entry made before could not be taken out again) and only
  // printable ASCII; false when it is not taken. Prefixes are never taken
  // away: a search then only asks for fewer trigrams.
  static bool LeaveOutNamePrefix(TSqliteDatabase& db, const std::string& prefix);

  // The sorted ids of the items whose indexed texts can hold the needle
  // (printable ASCII, at least three bytes), with those whose changes are
  // still queued; from the one index or the other. From the name index,
  // nothing when a needle lies within a left-out prefix, since the index then
  // cannot tell the items that hold it.
  static std::optional<std::vector<std::int64_t>> NameCandidates(TSqliteDatabase& db,
                                                                 const std::vector<std::string>& needles);
  static std::vector<std::int64_t> MetadataCandidates(TSqliteDatabase& db, const std::vector<std::string>& needles);
  // The shortest needle the indexes can look up: one trigram.
  static constexpr std::size_t kShortestNeedle = 3;
};

}  // namespace tarvon::fs
