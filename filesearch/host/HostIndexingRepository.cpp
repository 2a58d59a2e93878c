/*
 * Reads and writes the index database for scans and the runtime: the roots, the items found below
 * them, and the single state rows of the scan and of the runtime. A scan starts with
 * BeginSeenItems, may then call ReadStoredItems to compare against stored rows in path order, and
 * records each item it meets in a seen list. The list gathers in FSeenIds and is flushed to a temp
 * table, which the missing-marking methods consult to decide what is gone. No method here commits;
 * the transaction belongs to the caller.
 */
#include "HostIndexingRepository.h"
#include "HostRuntimeStopFlag.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "base/Errors.h"
#include "base/Json.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <set>

namespace tarvon::fs {

namespace {

// The stored root columns (id aside), in table order.
#if FS_DATABASE_ROOTS
const char* const kRootColumns[] = {
    "source_kind", "root_path", "normalized_path", "is_enabled", "recursive", "include_hidden", "include_system",
    "respect_gitignore", "connection_name", "db_engine", "db_host", "db_port", "database_name", "database_path",
    "db_user_name", "db_password", "ssh_enabled", "ssh_host", "ssh_port", "ssh_user_name", "ssh_key_file",
    "ssh_local_port"};
#else
// The SELECT, INSERT and UPDATE texts for roots are all built from this list. A column added here
// also needs its bind in BindRootFields and its read in ReadRootFields.
const char* const kRootColumns[] = {"root_path",      "normalized_path", "is_enabled",       "recursive",
                                    "include_hidden", "include_system",  "respect_gitignore"};
#endif

#if FS_DATABASE_ROOTS
// The database password is stored sealed, marked by this prefix; a value
// without it was written in the clear by an earlier version and is read as is.
constexpr const char* kProtectedPasswordPrefix = "protected:";
// StoredPassword and ReadPassword both pass this text, and the two must stay in step for a sealed
// password to open again.
constexpr const char* kPasswordEntropy = "Tarvon3.Ordane.IndexedRoot.DbPassword";

// Gives the column value for a password. The prefix stays outside the sealed part, so that
// ReadPassword can tell a sealed value from a clear one without trying to open it.
std::string StoredPassword(const std::string& password) {
  // A password of blanks only has nothing to hide, and sealing would empty it.
  if (Trim(password).empty()) return password;
  return kProtectedPasswordPrefix + ProtectSecret(password, kPasswordEntropy);
}

std::string ReadPassword(const std::string& stored) {
  // Covers the blank passwords that StoredPassword leaves unsealed as well as the older clear
  // ones.
  if (!StartsWith(stored, kProtectedPasswordPrefix)) return stored;
  try {
    // Only the text after the ten characters of the prefix was sealed, so the prefix is cut off
    // first.
    return UnprotectSecret(stored.substr(std::char_traits<char>::length(kProtectedPasswordPrefix)), kPasswordEntropy);
  } catch (const EError&) {
    // Sealed under another user's key: the connection then fails with the
    // server's own refusal, and the root can be saved again with the password.
    return "";
  }
}
#endif

// Joins the root columns, each with the prefix in front. An empty prefix gives "root_path,
// normalized_path, ..." and ":" gives ":root_path, :normalized_path, ...", so the column list and
// the placeholder list of an INSERT have the same order by construction.
std::string RootColumnList(const std::string& prefix) {
  std::vector<std::string> names;
  for (const char* column : kRootColumns) names.push_back(prefix + column);
  return Join(names, ", ");
}

std::string SelectRootsSql() { return "SELECT id, " + RootColumnList("") + " FROM fs_indexed_root"; }

// The statement must stand on a row. Fields are fetched by column name, so the order in the SELECT
// does not matter here, unlike in ReadStoredItemColumns.
TFSIndexedRoot ReadRootFields(const TSqliteStatement& q) {
  TFSIndexedRoot root;
  root.Id = q.Int64("id");
  root.RootPath = q.Text("root_path");
  root.NormalizedPath = q.Text("normalized_path");
  root.IsEnabled = q.Bool("is_enabled");
  root.Recursive = q.Bool("recursive");
  root.IncludeHidden = q.Bool("include_hidden");
  root.IncludeSystem = q.Bool("include_system");
  root.RespectGitIgnore = q.Bool("respect_gitignore");
#if FS_DATABASE_ROOTS
  root.SourceKind = FsIndexedRootSourceKindFromString(q.Text("source_kind"));
  root.ConnectionName = q.Text("connection_name");
  root.DbEngine = FsDatabaseEngineFromString(q.Text("db_engine"));
  root.DbHost = q.Text("db_host");
  root.DbPort = q.Int("db_port");
  root.DatabaseName = q.Text("database_name");
  root.DatabasePath = q.Text("database_path");
  root.DbUserName = q.Text("db_user_name");
  root.DbPassword = ReadPassword(q.Text("db_password"));
  root.SshEnabled = q.Bool("ssh_enabled");
  root.SshHost = q.Text("ssh_host");
  root.SshPort = q.Int("ssh_port");
  root.SshUserName = q.Text("ssh_user_name");
  root.SshKeyFile = q.Text("ssh_key_file");
  root.SshLocalPort = q.Int("ssh_local_port");
#endif
  return root;
}

// Binds one value for each name in kRootColumns, for INSERT and UPDATE alike. The id and the two
// time stamps are left to the caller, since the two statements differ in them.
void BindRootFields(TSqliteStatement& q, const TFSIndexedRoot& root) {
  q.Bind(":root_path", root.RootPath)
      .Bind(":normalized_path", root.NormalizedPath)
      .Bind(":is_enabled", root.IsEnabled)
      .Bind(":recursive", root.Recursive)
      .Bind(":include_hidden", root.IncludeHidden)
      .Bind(":include_system", root.IncludeSystem)
      .Bind(":respect_gitignore", root.RespectGitIgnore);
#if FS_DATABASE_ROOTS
  q.Bind(":source_kind", FsIndexedRootSourceKindToString(root.SourceKind))
      .Bind(":connection_name", root.ConnectionName)
      .Bind(":db_engine", FsDatabaseEngineToString(root.DbEngine))
      .Bind(":db_host", root.DbHost)
      .Bind(":db_port", root.DbPort)
      .Bind(":database_name", root.DatabaseName)
      .Bind(":database_path", root.DatabasePath)
      .Bind(":db_user_name", root.DbUserName)
      .Bind(":db_password", StoredPassword(root.DbPassword))
      .Bind(":ssh_enabled", root.SshEnabled)
      .Bind(":ssh_host", root.SshHost)
      .Bind(":ssh_port", root.SshPort)
      .Bind(":ssh_user_name", root.SshUserName)
      .Bind(":ssh_key_file", root.SshKeyFile)
      .Bind(":ssh_local_port", root.SshLocalPort);
#endif
}

}  // namespace

// Disabled roots are included. ReplaceRoots relies on this: a root missing from this list could
// neither be matched by its id nor removed.
std::vector<TFSIndexedRoot> THostIndexingRepository::LoadRoots() {
  std::vector<TFSIndexedRoot> roots;
  TSqliteStatement q = FDb.Prepare(SelectRootsSql() + " ORDER BY root_path");
  while (q.Step()) roots.push_back(ReadRootFields(q));
  return roots;
}

// Filters only when scanEnabledOnly is true; with false the result is the same as that of
// LoadRoots, disabled roots included.
std::vector<TFSIndexedRoot> THostIndexingRepository::LoadEnabledRoots(bool scanEnabledOnly) {
  std::vector<TFSIndexedRoot> roots = LoadRoots();
  if (scanEnabledOnly) std::erase_if(roots, [](const TFSIndexedRoot& r) { return !r.IsEnabled; });
  return roots;
}

std::optional<TFSIndexedRoot> THostIndexingRepository::LoadRootById(std::int64_t rootId) {
  TSqliteStatement q = FDb.Prepare(SelectRootsSql() + " WHERE id = :id");
  q.Bind(":id", rootId);
  if (!q.Step()) return std::nullopt;
  return ReadRootFields(q);
}

// Returns 0 when no root has the path. ReplaceRoots reads 0 as "not stored yet".
std::int64_t THostIndexingRepository::FindRootIdByNormalizedPath(const std::string& normalizedPath) {
  TSqliteStatement q = FDb.Prepare("SELECT id FROM fs_indexed_root WHERE normalized_path = :normalized_path");
  q.Bind(":normalized_path", normalizedPath);
  return q.Step() ? q.Int64(0) : 0;
}

// Any id in root is ignored. The new id is found again through the normalized path, so that path
// has to pick out the row just written.
std::int64_t THostIndexingRepository::InsertRoot(const TFSIndexedRoot& root) {
  TSqliteStatement q = FDb.Prepare("INSERT INTO fs_indexed_root (" + RootColumnList("") +
                                   ", created_utc, updated_utc) VALUES (" + RootColumnList(":") +
                                   ", :created_utc, :updated_utc)");
  BindRootFields(q, root);
  const std::string now = BuildUtcTimestamp();
  q.Bind(":created_utc", now).Bind(":updated_utc", now);
  q.Execute();
  return FindRootIdByNormalizedPath(root.NormalizedPath);
}

// Leaves created_utc as it was, since only the root columns and updated_utc are set. An id that
// names no row changes nothing and raises no error here.
void THostIndexingRepository::UpdateRoot(const TFSIndexedRoot& root) {
  std::vector<std::string> sets;
  for (const char* column : kRootColumns) sets.push_back(std::string(column) + " = :" + column);
  TSqliteStatement q =
      FDb.Prepare("UPDATE fs_indexed_root SET " + Join(sets, ", ") + ", updated_utc = :updated_utc WHERE id = :id");
  BindRootFields(q, root);
  q.Bind(":updated_utc", BuildUtcTimestamp()).Bind(":id", root.Id);
  q.Execute();
}

// Makes the stored roots match the given list and writes the resulting ids back into it. With
// roots 1 and 2 stored and a list of root 2 and a new path with id 0, root 2 is updated, the new
// path is inserted and gets its id, and root 1 is deleted and its items released. An empty list
// removes every root.
void THostIndexingRepository::ReplaceRoots(std::vector<TFSIndexedRoot>& roots) {
  // Taken before any change, so that the ids to delete are judged against what was stored at the
  // start and not against rows inserted below.
  const std::vector<TFSIndexedRoot> before = LoadRoots();
  std::set<std::int64_t> kept;
  auto stored = [&](std::int64_t id) {
    return std::any_of(before.begin(), before.end(), [&](const TFSIndexedRoot& r) { return r.Id == id; });
  };
  for (TFSIndexedRoot& root : roots) {
    // An id that names no row any more (another desk removed the root since
    // this list was loaded) must not make the root vanish: it is stored anew.
    std::int64_t id = root.Id != 0 && stored(root.Id) ? root.Id : FindRootIdByNormalizedPath(root.NormalizedPath);
    if (id != 0) {
      // The id may have come from the path look-up, and UpdateRoot picks its row by root.Id.
      root.Id = id;
      UpdateRoot(root);
    } else {
      id = InsertRoot(root);
    }
    root.Id = id;
    kept.insert(id);
  }
  for (const TFSIndexedRoot& old : before) {
    // Kept ids include those matched by path, so a root sent with id 0 but a known path keeps its
    // row and its items.
    if (kept.count(old.Id)) continue;
    FDb.Prepare("DELETE FROM fs_indexed_root WHERE id = :id").Bind(":id", old.Id).Execute();
    // Must follow the DELETE: ReleaseItemsOfRemovedRoot does nothing while the root's row is still
    // there.
    ReleaseItemsOfRemovedRoot(old.Id);
  }
}

// Clears root_id on the items of a root that no longer exists, and keeps the items themselves.
// Returns false, changing nothing, for id 0 or a root still stored. A released item matches no
// root in the missing-marking updates, and THostStoredItem::Holds rejects it, so the next scan
// that meets its path writes it again under its new root.
bool THostIndexingRepository::ReleaseItemsOfRemovedRoot(std::int64_t rootId) {
  TSqliteStatement stored = FDb.Prepare("SELECT 1 FROM fs_indexed_root WHERE id = :id");
  stored.Bind(":id", rootId);
  if (rootId == 0 || stored.Step()) return false;
  FDb.Prepare("UPDATE fs_item SET root_id = NULL WHERE root_id = :root_id").Bind(":root_id", rootId).Execute();
  return true;
}

// Finds items marked missing too; 0 means that the path has no row.
std::int64_t THostIndexingRepository::FindItemId(const std::string& normalizedPath) {
  TSqliteStatement q = FDb.Prepare("SELECT id FROM fs_item WHERE normalized_path = :normalized_path");
  q.Bind(":normalized_path", normalizedPath);
  return q.Step() ? q.Int64(0) : 0;
}

// True if items carry the root's id, or if any item lies at or below its path whatever root it
// belongs to. The second half catches items that were released or are held under another root. The
// path itself is tested on its own because the range covers only what lies below it.
bool THostIndexingRepository::RootHoldsItems(std::int64_t rootId, const std::string& rootPath) {
  const TFSSqliteSearchRepository::TScope scope = TFSSqliteSearchRepository::BuildScope(TFSPaths::NormalizePath(rootPath));
  TSqliteStatement q = FDb.Prepare(
      "SELECT EXISTS (SELECT 1 FROM fs_item WHERE root_id = ?1) OR EXISTS (SELECT 1 FROM fs_item WHERE "
      "normalized_path = ?2 OR (normalized_path >= ?3 AND normalized_path < ?4))");
  q.Bind(1, rootId).Bind(2, scope.Path).Bind(3, scope.Prefix).Bind(4, scope.End);
  return q.Step() && q.Bool(0);
}

// Starts a new scan's seen list. It has to run before anything that flushes, as the flush writes
// to the temp table created here. It also switches off stored-item reading, so ReadStoredItems
// must be called after it, not before.
void THostIndexingRepository::BeginSeenItems() {
  FDb.Execute("CREATE TEMP TABLE IF NOT EXISTS fs_scan_seen (id INTEGER PRIMARY KEY)");
  // A temp table lives as long as the connection, so a second scan on it would otherwise start
  // with the ids of the first.
  FDb.Execute("DELETE FROM temp.fs_scan_seen");
  FSeenIds.clear();
  FReadingStored = false;
  FStoredItems.clear();
}

// Moves the gathered ids into the temp table with one statement, passing them as a JSON array. Ids
// that were marked twice are dropped by the primary key. Every method that reads the table for its
// decision calls this first, or the ids still in memory would count as unseen.
void THostIndexingRepository::FlushSeenItems() {
  // With no ids the text would be just "[", and the replacement of its last character below would
  // leave "]", which is not an array.
  if (FSeenIds.empty()) return;
  std::string ids = "[";
  for (std::int64_t id : FSeenIds) ids.append(std::to_string(id)).push_back(',');
  // Ids 3, 7 and 9 give "[3,7,9," up to here; the last comma turns into the closing bracket.
  ids.back() = ']';
  FDb.Prepare("INSERT OR IGNORE INTO temp.fs_scan_seen (id) SELECT value FROM json_each(?)").Bind(1, ids).Execute();
  FSeenIds.clear();
}

// Tells whether the stored row already says what the snapshot says, so that the write can be
// skipped. The accessed time is not compared, so a file that was merely read is not rewritten. A
// row marked missing or without a root never matches, which forces a write when an item comes back
// or gets a new root. Sizes match if both are absent or both are present and equal.
bool THostStoredItem::Holds(const TFSFileSystemItemSnapshot& s) const {
  return DisplayPath == s.DisplayPath && Kind == s.Kind && HasRootId && RootId == s.RootId &&
         FileName == s.FileName && Extension == s.Extension &&
         (s.HasSize ? HasSize && SizeBytes == s.SizeBytes : !HasSize) && CreatedUtc == s.CreatedUtc &&
         ModifiedUtc == s.ModifiedUtc && IsHidden == s.IsHidden && IsSystem == s.IsSystem && !IsMissing;
}

namespace {

// The item columns a scan compares, from column first on.
const char* const kStoredItemColumns =
    "i.id, i.normalized_path, i.display_path, i.item_kind, i.root_id, i.file_name, i.extension, i.size_bytes, "
    "i.file_created_utc, i.file_modified_utc, i.is_hidden, i.is_system, i.is_missing";

// Reads by position, so the numbers must follow the order of kStoredItemColumns. A null root or
// size gives 0 with its Has flag false, which keeps a file of size 0 apart from an item with no
// size.
void ReadStoredItemColumns(const TSqliteStatement& q, THostStoredItem& item) {
  item.Id = q.Int64(0);
  item.NormalizedPath.assign(q.TextView(1));
  item.DisplayPath.assign(q.TextView(2));
  item.Kind = q.Int64(3);
  item.HasRootId = !q.IsNull(4);
  item.RootId = item.HasRootId ? q.Int64(4) : 0;
  item.FileName.assign(q.TextView(5));
  item.Extension.assign(q.TextView(6));
  item.HasSize = !q.IsNull(7);
  item.SizeBytes = item.HasSize ? q.Int64(7) : 0;
  item.CreatedUtc.assign(q.TextView(8));
  item.ModifiedUtc.assign(q.TextView(9));
  item.IsHidden = q.Int64(10) != 0;
  item.IsSystem = q.Int64(11) != 0;
  item.IsMissing = q.Int64(12) != 0;
}

}  // namespace

namespace {

// A rescan's stored items with their jobs, read from the item range after WHERE.
const std::string& StoredItemSelect() {
  // Ends in "WHERE ", so each user has to add a condition. The left join keeps items that have no
  // extraction job; for those the first job column reads 0.
  static const std::string select =
      std::string("SELECT ") + kStoredItemColumns +
      ", j.item_id IS NOT NULL, j.state, j.source_change_key, j.attempt_count, j.extractor_kind FROM fs_item i "
      "LEFT JOIN fs_extraction_job j ON j.item_id = i.id WHERE ";
  return select;
}

// The job columns start at 13, right after the thirteen item columns 0 to 12. Adding an item
// column shifts all of these.
void ReadStoredItemRow(const TSqliteStatement& q, THostStoredItem& item) {
  ReadStoredItemColumns(q, item);
  item.Job.Exists = q.Int64(13) != 0;
  item.Job.State = ToLowerAscii(q.TextView(14));
  item.Job.ChangeKey.assign(q.TextView(15));
  item.Job.Attempts = q.IsNull(16) ? 0 : q.Int64(16);
  item.Job.Kind.assign(q.TextView(17));
}

// Stored items read at once by a rescan: a few megabytes, and a look-up in
// the path index for each batch.
constexpr int kStoredItemBatch = 4096;

}  // namespace

// Reads nothing yet: it sets the path range of the root and drops any earlier batch.
// FindStoredItem then loads rows as the walk asks for them.
void THostIndexingRepository::ReadStoredItems(const std::string& rootPath) {
  const TFSSqliteSearchRepository::TScope scope = TFSSqliteSearchRepository::BuildScope(TFSPaths::NormalizePath(rootPath));
  FReadingStored = true;
  FStoredPath = scope.Path;
  FStoredPrefix = scope.Prefix;
  FStoredEnd = scope.End;
  // An empty start means that no batch has been read, which FindStoredItem tests.
  FStoredFrom.clear();
  FStoredToEnd = false;
  FStoredItems.clear();
}

// Fetches one item outside the batches. The result sits in FLookedUp, so the pointer holds only
// until the next look-up overwrites it.
const THostStoredItem* THostIndexingRepository::LookUpStoredItem(const std::string& normalizedPath) {
  TSqliteStatement& q = FStatements.Get(StoredItemSelect() + "i.normalized_path = ?");
  q.Bind(1, normalizedPath);
  const bool found = q.Step();
  if (found) ReadStoredItemRow(q, FLookedUp);
  // The statement is cached and reused; without the reset it would stay open on its row after this
  // call.
  q.Reset();
  return found ? &FLookedUp : nullptr;
}

// Gives the stored item at a path, or null when there is none or ReadStoredItems was not called.
// It is quick when paths are asked for in byte order, as the batches only move forward. The
// pointer goes into the batch or FLookedUp, so use it before the next call. Rows written after a
// batch was read do not show in it.
const THostStoredItem* THostIndexingRepository::FindStoredItem(const std::string& normalizedPath) {
  if (!FReadingStored) return nullptr;
  const bool inScope = normalizedPath == FStoredPath || (normalizedPath >= FStoredPrefix && normalizedPath < FStoredEnd);
  const bool started = !FStoredFrom.empty();
  // A path outside the root's range or before the batch is looked up alone. Loading a batch for it
  // would throw away the one the walk is still working through.
  if (!inScope || (started && normalizedPath < FStoredFrom)) return LookUpStoredItem(normalizedPath);
  // Decides whether memory can answer, including with "not stored". If the batch runs from "/a/b"
  // to "/a/m", then "/a/c" is settled here even if absent, while "/a/n" needs a new batch. Once a
  // batch has reached the end of the range, every later path in the range is settled too.
  const bool inBatch = started && (FStoredToEnd || (!FStoredItems.empty() && normalizedPath <= FStoredItems.back().NormalizedPath));
  if (!inBatch) {
    // The next batch starts where the walk is: stored items it skipped over
    // were not seen, and are not needed.
    FStoredItems.clear();
    TSqliteStatement& q = FStatements.Get(StoredItemSelect() +
                                          "i.normalized_path >= ?1 AND i.normalized_path < ?2 ORDER BY "
                                          "i.normalized_path LIMIT " + std::to_string(kStoredItemBatch));
    q.Bind(1, normalizedPath).Bind(2, FStoredEnd);
    while (q.Step()) ReadStoredItemRow(q, FStoredItems.emplace_back());
    q.Reset();
    FStoredFrom = normalizedPath;
    // Fewer than 4096 rows means that the range is used up. Exactly 4096 leaves it open, and the
    // next read past them may then find no rows, which also sets this.
    FStoredToEnd = FStoredItems.size() < static_cast<std::size_t>(kStoredItemBatch);
  }
  // The binary search needs the ORDER BY of the query and the byte order of std::string to agree.
  auto at = std::lower_bound(FStoredItems.begin(), FStoredItems.end(), normalizedPath,
                             [](const THostStoredItem& item, const std::string& path) { return item.NormalizedPath < path; });
  return at != FStoredItems.end() && at->NormalizedPath == normalizedPath ? &*at : nullptr;
}

// Notes an item as present in this scan. Marking it again does no harm, as the temp table ignores
// ids it already has.
void THostIndexingRepository::MarkSeen(std::int64_t itemId) {
  FSeenIds.push_back(itemId);
  // In bounded steps, so the ids held do not grow with the root.
  if (FSeenIds.size() >= 50000) FlushSeenItems();
}

// Marks every item whose id is firstId or higher, whatever its root. With firstId 501 and ids up
// to 800 it marks 501 to 800. It writes straight to the temp table, so ids waiting in FSeenIds are
// unaffected.
void THostIndexingRepository::MarkSeenFrom(std::int64_t firstId) {
  FDb.Prepare("INSERT OR IGNORE INTO temp.fs_scan_seen (id) SELECT id FROM fs_item WHERE id >= ?")
      .Bind(1, firstId)
      .Execute();
}

// Sets the time stamp on all seen items at the end of the marking. "IS NOT" also holds for a null
// stamp, and skips rows that already carry this one so that they are not rewritten.
void THostIndexingRepository::StampSeenItems(const std::string& seenUtc) {
  FlushSeenItems();
  FDb.Prepare("UPDATE fs_item SET last_seen_utc = :seen WHERE id IN (SELECT id FROM temp.fs_scan_seen) "
              "AND last_seen_utc IS NOT :seen")
      .Bind(":seen", seenUtc)
      .Execute();
}

// Writes a scanned item only if it is new or differs from its row, and marks it seen either way.
// After the call itemId is the item's id; inserted and updated are both false for an unchanged
// item, and otherwise exactly one is true.
void THostIndexingRepository::UpsertScannedItem(const TFSFileSystemItemSnapshot& s, const std::string& seenUtc,
                                                std::int64_t& itemId, bool& inserted, bool& updated) {
  TSqliteStatement& find =
      FStatements.Get(std::string("SELECT ") + kStoredItemColumns + " FROM fs_item i WHERE i.normalized_path = ?");
  find.Bind(1, s.NormalizedPath);
  itemId = 0;
  inserted = updated = false;
  bool same = false;
  if (find.Step()) {
    THostStoredItem stored;
    ReadStoredItemColumns(find, stored);
    itemId = stored.Id;
    same = stored.Holds(s);
  }
  // Ends the cached SELECT before the same table is written.
  find.Reset();
  if (!same) {
    // On a known path the update leaves created_utc alone and clears the missing mark, so an item
    // that returns keeps its id and its first creation stamp.
    TSqliteStatement& q = FStatements.Get(
        "INSERT INTO fs_item (normalized_path, display_path, item_kind, root_id, file_name, extension, "
        "size_bytes, file_created_utc, file_modified_utc, file_accessed_utc, is_hidden, is_system, last_seen_utc, "
        "missing_since_utc, is_missing, created_utc, updated_utc) VALUES (:normalized_path, :display_path, "
        ":item_kind, :root_id, :file_name, :extension, :size_bytes, :file_created_utc, :file_modified_utc, "
        ":file_accessed_utc, :is_hidden, :is_system, :last_seen_utc, :missing_since_utc, :is_missing, "
        ":created_utc, :updated_utc) ON CONFLICT(normalized_path) DO UPDATE SET display_path = "
        "excluded.display_path, item_kind = excluded.item_kind, root_id = excluded.root_id, file_name = "
        "excluded.file_name, extension = excluded.extension, size_bytes = excluded.size_bytes, file_created_utc "
        "= excluded.file_created_utc, file_modified_utc = excluded.file_modified_utc, file_accessed_utc = "
        "excluded.file_accessed_utc, is_hidden = excluded.is_hidden, is_system = excluded.is_system, "
        "last_seen_utc = excluded.last_seen_utc, missing_since_utc = '', is_missing = 0, updated_utc = "
        "excluded.updated_utc");
    const std::string now = BuildUtcTimestamp();
    q.Bind(":normalized_path", s.NormalizedPath)
        .Bind(":display_path", s.DisplayPath)
        .Bind(":item_kind", static_cast<int>(s.Kind))
        .Bind(":root_id", s.RootId)
        .Bind(":file_name", s.FileName)
        .Bind(":extension", s.Extension)
        .Bind(":file_created_utc", s.CreatedUtc)
        .Bind(":file_modified_utc", s.ModifiedUtc)
        .Bind(":file_accessed_utc", s.AccessedUtc)
        .Bind(":is_hidden", s.IsHidden)
        .Bind(":is_system", s.IsSystem)
        .Bind(":last_seen_utc", seenUtc)
        .Bind(":missing_since_utc", "")
        .Bind(":is_missing", 0)
        .Bind(":created_utc", now)
        .Bind(":updated_utc", now)
        .BindOrNull(":size_bytes", s.HasSize, s.SizeBytes)
        .Execute();
    q.Reset();
    inserted = itemId == 0;
    updated = !inserted;
    // Read only after a real insert. When the conflict turned the statement into an update, the
    // connection's last row id need not be this item's.
    if (inserted) itemId = FDb.LastInsertRowId();
  }
  // Unchanged items have to be marked as well, or MarkMissingItems would take them for gone.
  MarkSeen(itemId);
}

// Marks the root's items that the scan did not meet as missing and returns how many. Those already
// missing keep their earlier missing_since_utc. With an empty seen list every present item of the
// root is marked, so folders that could not be read need KeepItemsBelow first.
std::int64_t THostIndexingRepository::MarkMissingItems(std::int64_t rootId, const std::string& scanStamp) {
  // The walk's own list of seen items decides, not last_seen_utc: an unchanged
  // item is not rewritten, so its stamp stays that of the scan that last wrote it.
  FlushSeenItems();
  TSqliteStatement q = FDb.Prepare(
      "UPDATE fs_item SET is_missing = 1, missing_since_utc = :missing_since_utc, updated_utc = :updated_utc "
      "WHERE root_id = :root_id AND is_missing = 0 AND id NOT IN (SELECT id FROM temp.fs_scan_seen)");
  q.Bind(":missing_since_utc", scanStamp).Bind(":updated_utc", BuildUtcTimestamp()).Bind(":root_id", rootId);
  q.Execute();
  // Counts the rows of the latest write, so no other write may come between.
  return FDb.Changes();
}

// Marks items of one root below a path as missing and returns the count. withPath adds the item at
// the path itself; unseenOnly spares those in the seen list. For "/a/b" the range takes in
// "/a/b/c" but neither "/a/b-old", which sorts before "/a/b/", nor "/a/bc", which sorts after
// "/a/b0".
std::int64_t THostIndexingRepository::MarkMissingBelow(std::int64_t rootId, const std::string& normalizedPath,
                                                       const std::string& scanStamp, bool withPath, bool unseenOnly) {
  // Below the path: every text that starts with "path/", that is from "path/"
  // up to (not including) "path0", "0" coming right after "/".
  const std::string below = "(normalized_path >= :below AND normalized_path < :after)";
  FlushSeenItems();
  TSqliteStatement q = FDb.Prepare(
      "UPDATE fs_item SET is_missing = 1, missing_since_utc = :missing_since_utc, updated_utc = :updated_utc "
      "WHERE root_id = :root_id AND is_missing = 0 AND " +
      (withPath ? "(normalized_path = :path OR " + below + ")" : below) +
      (unseenOnly ? " AND id NOT IN (SELECT id FROM temp.fs_scan_seen)" : ""));
  q.Bind(":missing_since_utc", scanStamp)
      .Bind(":updated_utc", BuildUtcTimestamp())
      .Bind(":root_id", rootId)
      .Bind(":below", normalizedPath + "/")
      .Bind(":after", normalizedPath + "0");
  // The SQL text contains :path only in this case.
  if (withPath) q.Bind(":path", normalizedPath);
  q.Execute();
  return FDb.Changes();
}

// Puts all of the root's items below the path into the seen list, so a later MarkMissingItems
// leaves them as they are. The item at the path itself is not included. Items already missing stay
// missing, since being in the list clears no mark.
void THostIndexingRepository::KeepItemsBelow(std::int64_t rootId, const std::string& normalizedPath) {
  FlushSeenItems();
  FDb.Prepare("INSERT OR IGNORE INTO temp.fs_scan_seen (id) SELECT id FROM fs_item WHERE root_id = :root_id AND "
              "normalized_path >= :below AND normalized_path < :after")
      .Bind(":root_id", rootId)
      .Bind(":below", normalizedPath + "/")
      .Bind(":after", normalizedPath + "0")
      .Execute();
}

// For a folder that is still there: its own item is left alone, and only what the scan did not
// meet below it is marked.
std::int64_t THostIndexingRepository::MarkUnseenBelow(std::int64_t rootId, const std::string& normalizedPath,
                                                      const std::string& scanStamp) {
  return MarkMissingBelow(rootId, normalizedPath, scanStamp, false, true);
}

// For a path that is gone: marks its item and everything below it, even items the scan has already
// seen.
std::int64_t THostIndexingRepository::MarkPathMissing(std::int64_t rootId, const std::string& normalizedPath,
                                                      const std::string& scanStamp) {
  return MarkMissingBelow(rootId, normalizedPath, scanStamp, true, false);
}

namespace {

// The stored list of a scan's errors; none from a value that holds no list.
std::vector<std::string> ReadScanErrorList(const std::string& text) {
  // Parses without exceptions; text that is not JSON gives a discarded value, which is no array
  // and so leads to an empty list.
  const Json list = Json::parse(text, nullptr, false);
  std::vector<std::string> errors;
  if (list.is_array())
    for (const Json& error : list)
      if (error.is_string()) errors.push_back(error.get<std::string>());
  return errors;
}

}  // namespace

// The scan state is the one row with id 1. Before the first scan has saved it, the default status
// is returned.
TFSScanStatus THostIndexingRepository::LoadScanStatus() {
  TFSScanStatus status;
  TSqliteStatement q = FDb.Prepare(
      "SELECT state, message, current_root_id, current_root_path, started_utc, finished_utc, total_roots, "
      "completed_roots, scanned_items, discovered_items, updated_items, missing_items, error_count , updated_utc "
      "FROM fs_scan_state WHERE id = 1");
  if (!q.Step()) return status;
  status.State = FsScanStateFromString(q.Text("state"));
  status.Message = q.Text("message");
  status.CurrentRootId = q.IsNull("current_root_id") ? 0 : q.Int64("current_root_id");
  status.CurrentRootPath = q.Text("current_root_path");
  status.StartedUtc = q.Text("started_utc");
  status.FinishedUtc = q.Text("finished_utc");
  status.TotalRoots = q.Int("total_roots");
  status.CompletedRoots = q.Int("completed_roots");
  status.ScannedItems = q.Int64("scanned_items");
  status.DiscoveredItems = q.Int64("discovered_items");
  status.UpdatedItems = q.Int64("updated_items");
  status.MissingItems = q.Int64("missing_items");
  status.ErrorCount = q.Int("error_count");
  status.UpdatedUtc = q.Text("updated_utc");
  // The error list is read apart from the rest, because naming a column the table lacks would make
  // the whole SELECT fail. Without the column the errors stay empty.
  if (FDb.ColumnExists("fs_scan_state", "error_list")) {
    TSqliteStatement errors = FDb.Prepare("SELECT error_list FROM fs_scan_state WHERE id = 1");
    if (errors.Step()) status.Errors = ReadScanErrorList(errors.Text(0));
  }
  return status;
}

// Writes the whole row, creating it the first time. Every field comes from s, so a caller that
// changes only a few starts from a loaded status, as StaleScanReport does.
void THostIndexingRepository::SaveScanStatus(const TFSScanStatus& s) {
  TSqliteStatement& q = FStatements.Get(
      "INSERT INTO fs_scan_state (id, state, message, current_root_id, current_root_path, started_utc, "
      "finished_utc, total_roots, completed_roots, scanned_items, discovered_items, updated_items, missing_items, "
      "error_count, updated_utc, error_list) VALUES (1, :state, :message, :current_root_id, :current_root_path, "
      ":started_utc, :finished_utc, :total_roots, :completed_roots, :scanned_items, :discovered_items, "
      ":updated_items, :missing_items, :error_count, :updated_utc, :error_list) "
      "ON CONFLICT(id) DO UPDATE SET state = excluded.state, message = excluded.message, "
      "current_root_id = excluded.current_root_id, current_root_path = excluded.current_root_path, "
      "started_utc = excluded.started_utc, finished_utc = excluded.finished_utc, "
      "total_roots = excluded.total_roots, completed_roots = excluded.completed_roots, "
      "scanned_items = excluded.scanned_items, discovered_items = excluded.discovered_items, "
      "updated_items = excluded.updated_items, missing_items = excluded.missing_items, "
      "error_count = excluded.error_count, updated_utc = excluded.updated_utc, error_list = excluded.error_list");
  // Root id 0 is stored as null, which LoadScanStatus turns back into 0. An empty UpdatedUtc
  // becomes the current time, the heartbeat that IsScanStatusStale measures. Error texts may hold
  // file names that are not valid UTF-8; the replace handler substitutes such bytes where the
  // default would throw.
  q.Bind(":state", FsScanStateToString(s.State))
      .Bind(":message", s.Message)
      .BindOrNull(":current_root_id", s.CurrentRootId != 0, s.CurrentRootId)
      .Bind(":current_root_path", s.CurrentRootPath)
      .Bind(":started_utc", s.StartedUtc)
      .Bind(":finished_utc", s.FinishedUtc)
      .Bind(":total_roots", s.TotalRoots)
      .Bind(":completed_roots", s.CompletedRoots)
      .Bind(":scanned_items", s.ScannedItems)
      .Bind(":discovered_items", s.DiscoveredItems)
      .Bind(":updated_items", s.UpdatedItems)
      .Bind(":missing_items", s.MissingItems)
      .Bind(":error_count", s.ErrorCount)
      .Bind(":updated_utc", s.UpdatedUtc.empty() ? BuildUtcTimestamp() : s.UpdatedUtc)
      .Bind(":error_list", JsonFromTextList(s.Errors).dump(-1, ' ', false, Json::error_handler_t::replace));
  q.Execute();
}

// Like the scan state this is one row with id 1; without it the default status is returned.
TFSRuntimeStatus THostIndexingRepository::LoadRuntimeStatus() {
  TFSRuntimeStatus status;
  TSqliteStatement q = FDb.Prepare(
      "SELECT is_active, message, started_utc, last_heartbeat_utc, last_reconcile_utc, last_error, watcher_state, "
      "queue_count, active_root_count, extraction_pending_count, extraction_running_count, stop_requested "
      "FROM fs_runtime_state WHERE id = 1");
  if (!q.Step()) return status;
  status.IsActive = q.Bool("is_active");
  status.Message = q.Text("message");
  status.StartedUtc = q.Text("started_utc");
  status.LastHeartbeatUtc = q.Text("last_heartbeat_utc");
  status.LastReconcileUtc = q.Text("last_reconcile_utc");
  status.LastError = q.Text("last_error");
  status.WatcherState = q.Text("watcher_state");
  status.QueueCount = q.Int("queue_count");
  status.ActiveRootCount = q.Int("active_root_count");
  status.ExtractionPendingCount = q.Int("extraction_pending_count");
  status.ExtractionRunningCount = q.Int("extraction_running_count");
  status.StopRequested = q.Bool("stop_requested");
  return status;
}

// Replaces the whole row, stop_requested included. To change one field, load the row and save it
// back, as RequestRuntimeStop does. updated_utc is always the time of the save.
void THostIndexingRepository::SaveRuntimeStatus(const TFSRuntimeStatus& s) {
  TSqliteStatement q = FDb.Prepare(
      "INSERT INTO fs_runtime_state (id, is_active, message, started_utc, last_heartbeat_utc, last_reconcile_utc, "
      "last_error, watcher_state, queue_count, active_root_count, extraction_pending_count, "
      "extraction_running_count, stop_requested, updated_utc) VALUES (1, :is_active, :message, :started_utc, "
      ":last_heartbeat_utc, :last_reconcile_utc, :last_error, :watcher_state, :queue_count, :active_root_count, "
      ":extraction_pending_count, :extraction_running_count, :stop_requested, :updated_utc) "
      "ON CONFLICT(id) DO UPDATE SET is_active = excluded.is_active, message = excluded.message, "
      "started_utc = excluded.started_utc, last_heartbeat_utc = excluded.last_heartbeat_utc, "
      "last_reconcile_utc = excluded.last_reconcile_utc, last_error = excluded.last_error, "
      "watcher_state = excluded.watcher_state, queue_count = excluded.queue_count, "
      "active_root_count = excluded.active_root_count, "
      "extraction_pending_count = excluded.extraction_pending_count, "
      "extraction_running_count = excluded.extraction_running_count, stop_requested = excluded.stop_requested, "
      "updated_utc = excluded.updated_utc");
  q.Bind(":is_active", s.IsActive)
      .Bind(":message", s.Message)
      .Bind(":started_utc", s.StartedUtc)
      .Bind(":last_heartbeat_utc", s.LastHeartbeatUtc)
      .Bind(":last_reconcile_utc", s.LastReconcileUtc)
      .Bind(":last_error", s.LastError)
      .Bind(":watcher_state", s.WatcherState)
      .Bind(":queue_count", s.QueueCount)
      .Bind(":active_root_count", s.ActiveRootCount)
      .Bind(":extraction_pending_count", s.ExtractionPendingCount)
      .Bind(":extraction_running_count", s.ExtractionRunningCount)
      .Bind(":stop_requested", s.StopRequested)
      .Bind(":updated_utc", BuildUtcTimestamp());
  q.Execute();
}

bool THostIndexingRepository::StopRequested() {
  // Asked at every checkpoint of a runtime's walk.
  TSqliteStatement& q = FStatements.Get("SELECT stop_requested FROM fs_runtime_state WHERE id = 1");
  const bool requested = q.Step() && q.Bool(0);
  // The cached SELECT is closed at once, so that it does not stay open between two checkpoints.
  q.Reset();
  // Either sign is enough: the column in the runtime's row or the stop flag kept for this database
  // path.
  return requested || RuntimeStopFlagRaised(FDb.Path());
}

// The request reaches other connections only once the caller commits, which is why
// WaitForRuntimeToYield commits before each sleep.
void THostIndexingRepository::RequestRuntimeStop() {
  TFSRuntimeStatus status = LoadRuntimeStatus();
  status.StopRequested = true;
  status.Message = "Stop requested.";
  SaveRuntimeStatus(status);
}

// Takes back only the request in the runtime's row; the other fields are saved as they were
// loaded.
void THostIndexingRepository::ClearRuntimeStopRequested() {
  TFSRuntimeStatus status = LoadRuntimeStatus();
  status.StopRequested = false;
  SaveRuntimeStatus(status);
}

}  // namespace tarvon::fs
