/*
 * Stages scanned items in an unnamed temporary file and offers them to SQL as a virtual table, so
 * that one statement can read them all. Append packs each item into a buffer that Flush writes
 * out. TStageReader unpacks the items in the same order, for a visitor (Read, ReadWindow) or for a
 * table cursor. The byte offset of every kWindowStep-th item is noted on appending, so a read can
 * begin at such an item without passing over those before it. The table reads the window set by
 * SetTableWindow at the moment a query starts its scan, and it exists while a TTable object lives.
 */
#include "HostScanStage.h"

#include "filesearch/sharedcore/FsExtractionService.h"
#include "base/Errors.h"
#include "base/TempFiles.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// Written to the file in pieces of about this size, and read back so.
constexpr std::size_t kBufferBytes = 1 << 18;

// Each item is its fields one after another: a text as its length (four
// bytes) and its bytes, a number as eight bytes, in the machine's own order
// (the file lives and dies with the run). A display path that equals the
// normalised one is kept once.
constexpr std::int64_t kHasSize = 1, kHidden = 2, kSystem = 4, kDisplayIsNormalized = 8;

void PutNumber(std::vector<char>& out, std::int64_t value) {
  const char* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// The length goes first because a path may hold any byte but zero, so no separator is needed:
// "abc" takes 4 + 3 = 7 bytes and an empty text 4. The length must fit in 32 bits.
void PutText(std::vector<char>& out, const std::string& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  const char* bytes = reinterpret_cast<const char*>(&size);
  out.insert(out.end(), bytes, bytes + sizeof size);
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Reads the records of a stage's file from its start, in pieces.
class TStageReader {
public:
  // Reads count items (all to the end when count is 0) from the place first.
  TStageReader(THostScanStage& stage, std::int64_t first = 1, std::int64_t count = 0)
      : FStage(stage), FLeft(count == 0 ? -1 : count) {
    // The reader sees only what is in the file, so items still in the stage's buffer must be
    // written first.
    stage.Flush();
    // Item 1 is at offset 0, where FOffset already stands. Returning here also lets an empty
    // stage, which has no window starts, be read as no items.
    if (first == 1) return;
    const std::int64_t step = (first - 1) / THostScanStage::kWindowStep;
    // Only items 1, 1 + kWindowStep, 1 + 2 * kWindowStep and so on have a noted offset. The test
    // for first < 1 is needed as well: 1 - kWindowStep leaves no remainder and gives step -1,
    // which the size test would let through.
    if ((first - 1) % THostScanStage::kWindowStep != 0 || first < 1 ||
        step >= static_cast<std::int64_t>(stage.FWindowStarts.size()))
      throw EError("The scan's staging file in " + stage.FFolder + " holds no window at item " +
                   std::to_string(first) + ".");
    FOffset = stage.FWindowStarts[static_cast<std::size_t>(step)];
  }

  // Takes the fields in exactly the order Append puts them; a change to one must be made in the
  // other. The caller's strings are assigned over, so their memory serves from item to item.
  bool Next(TFSFileSystemItemSnapshot& s, std::string& seenUtc) {
    if (FLeft == 0) return false;
    if (FLeft > 0) --FLeft;
    // Running out of bytes here, between two items, is the normal end. Running out later, inside
    // an item, makes Take or Text throw.
    if (!Fill(1)) return false;
    const std::int64_t flags = Number();
    s.HasSize = flags & kHasSize;
    s.IsHidden = flags & kHidden;
    s.IsSystem = flags & kSystem;
    s.Kind = static_cast<TFSItemKind>(Number());
    s.RootId = Number();
    s.SizeBytes = Number();
    Text(s.NormalizedPath);
    if (flags & kDisplayIsNormalized) s.DisplayPath = s.NormalizedPath;
    else Text(s.DisplayPath);
    for (std::string* text :
         {&s.FileName, &s.Extension, &s.CreatedUtc, &s.ModifiedUtc, &s.AccessedUtc, &s.SourceChangeKey, &seenUtc})
      Text(*text);
    return true;
  }

private:
  // At least want bytes ahead, or false at the file's end.
  bool Fill(std::size_t want) {
    if (FEnd - FAt >= want) return true;
    // The bytes not yet taken move to the front; the rest of the buffer is
    // read over, never cleared: clearing it cost as much as the reading.
    std::memmove(FBuffer.get(), FBuffer.get() + FAt, FEnd - FAt);
    FEnd -= FAt;
    FAt = 0;
    // Flush writes whole items only, so leftover bytes belong to an item whose remainder is
    // already in the file. Only with nothing left over can the next item still be in the stage's
    // buffer.
    if (FEnd == 0) FStage.Flush();  // items appended since the last piece
    // A single text may be longer than the buffer: one of 300,000 bytes makes the 262,144-byte
    // buffer grow to 300,000. Without this the loop below would have no room left to read into.
    if (FSize < want) {
      auto larger = std::make_unique_for_overwrite<char[]>(want);
      std::memcpy(larger.get(), FBuffer.get(), FEnd);
      FBuffer = std::move(larger);
      FSize = want;
    }
    while (FEnd < want) {
      // pread leaves the file's own position alone, and Flush relies on that position being the
      // end when it writes. It asks for as much as the buffer holds, not just want, to save system
      // calls.
      const ssize_t got = ::pread(FStage.FFile, FBuffer.get() + FEnd, FSize - FEnd, FOffset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw EError("Cannot read the scan's staging file in " + FStage.FFolder + ": " + std::strerror(errno));
      if (got == 0) return false;
      FOffset += got;
      FEnd += static_cast<std::size_t>(got);
    }
    return true;
  }
  void Take(void* out, std::size_t size) {
    if (!Fill(size)) throw EError("The scan's staging file in " + FStage.FFolder + " ends within an item.");
    std::memcpy(out, FBuffer.get() + FAt, size);
    FAt += size;
  }
  std::int64_t Number() {
    std::int64_t value = 0;
    Take(&value, sizeof value);
    return value;
  }
  void Text(std::string& text) {
    std::uint32_t size = 0;
    Take(&size, sizeof size);
    if (!Fill(size)) throw EError("The scan's staging file in " + FStage.FFolder + " ends within an item.");
    text.assign(FBuffer.get() + FAt, size);
    FAt += size;
  }

  THostScanStage& FStage;
  std::int64_t FLeft;  // items still to read, -1 for all
  // Bytes [FAt, FEnd) are read and not yet taken.
  std::unique_ptr<char[]> FBuffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  std::size_t FSize = kBufferBytes, FAt = 0, FEnd = 0;
  // Where the next piece is read from, which is just past the byte at FEnd - 1, not the place of
  // the next item.
  off_t FOffset = 0;
};

// FFolder has to be declared before FFile in the class: members are initialised in that order, and
// opening the file uses the folder.
THostScanStage::THostScanStage() : FFolder(SqliteTemporaryFolder()), FFile(OpenUnnamedTempFile(FFolder)) {
  // The room beyond kBufferBytes lets the item that crosses the limit usually fit without the
  // buffer being moved.
  FBuffer.reserve(kBufferBytes + 4096);
}

THostScanStage::~THostScanStage() { ::close(FFile); }

void THostScanStage::Append(const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
  // Noted before the item's first byte is put and while FCount still counts only earlier items.
  // With 262,200 bytes written and 100 in the buffer, the item starts at 262,300. A flush moves
  // bytes from one term to the other, so the sum stays right.
  if (FCount % kWindowStep == 0) FWindowStarts.push_back(FWritten + static_cast<std::int64_t>(FBuffer.size()));
  const bool samePath = s.DisplayPath == s.NormalizedPath;
  PutNumber(FBuffer, (s.HasSize ? kHasSize : 0) | (s.IsHidden ? kHidden : 0) | (s.IsSystem ? kSystem : 0) |
                         (samePath ? kDisplayIsNormalized : 0));
  PutNumber(FBuffer, static_cast<std::int64_t>(s.Kind));
  PutNumber(FBuffer, s.RootId);
  PutNumber(FBuffer, s.SizeBytes);
  PutText(FBuffer, s.NormalizedPath);
  if (!samePath) PutText(FBuffer, s.DisplayPath);
  for (const std::string* text :
       {&s.FileName, &s.Extension, &s.CreatedUtc, &s.ModifiedUtc, &s.AccessedUtc, &s.SourceChangeKey, &seenUtc})
    PutText(FBuffer, *text);
  ++FCount;
  // Checked only after a whole item, so a flush never splits one.
  if (FBuffer.size() >= kBufferBytes) Flush();
}

// A write may take only part of the bytes, so it goes on from where the last one stopped. An empty
// buffer writes nothing, which makes extra calls cheap.
void THostScanStage::Flush() {
  std::size_t done = 0;
  while (done < FBuffer.size()) {
    const ssize_t put = ::write(FFile, FBuffer.data() + done, FBuffer.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw EError("Cannot write the scan's staging file in " + FFolder + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
  FWritten += static_cast<std::int64_t>(FBuffer.size());
  FBuffer.clear();
}

// The file position is set back too, because ftruncate does not move it and the next write would
// leave a gap of zeros before the new items. A reader made earlier keeps its old offset, so none
// may be used across this call.
void THostScanStage::Clear() {
  FBuffer.clear();
  FCount = 0;
  FWritten = 0;
  FWindowStarts.clear();
  FTableFirst = 1;
  FTableCount = 0;
  // The file is this run's own and has no name: emptying it touches nothing else.
  if (::ftruncate(FFile, 0) != 0 || ::lseek(FFile, 0, SEEK_SET) != 0)
    throw EError("Cannot empty the scan's staging file in " + FFolder + ": " + std::strerror(errno));
}

void THostScanStage::Read(const std::function<void(const TFSFileSystemItemSnapshot&, const std::string&)>& visit) {
  ReadWindow(1, 0, visit);
}

// The item and its time are reused for the next one, so visit must copy what it wants to keep.
void THostScanStage::ReadWindow(std::int64_t first, std::int64_t count,
                                const std::function<void(const TFSFileSystemItemSnapshot&, const std::string&)>& visit) {
  TStageReader reader(*this, first, count);
  TFSFileSystemItemSnapshot s;
  std::string seenUtc;
  while (reader.Next(s, seenUtc)) visit(s, seenUtc);
}

// Nothing is checked here: a first item that starts no window fails when a query begins to read,
// as that statement's error. A count of 0 means all items to the end.
void THostScanStage::SetTableWindow(std::int64_t first, std::int64_t count) {
  FTableFirst = first;
  FTableCount = count;
}

// ---- The stage as a table: an eponymous virtual table --------------------

namespace {

// SQLite asks for columns by position, so this order must match kDeclaration's.
enum TColumn {
  kNormalizedPath, kDisplayPath, kItemKind, kRootId, kFileName, kExtension, kSizeBytes, kCreated, kModified,
  kAccessed, kIsHidden, kIsSystem, kLastSeen, kChangeKey, kExtractorKind
};

const char* const kDeclaration =
    "CREATE TABLE x (normalized_path TEXT, display_path TEXT, item_kind INTEGER, root_id INTEGER, file_name TEXT, "
    "extension TEXT, size_bytes INTEGER, file_created_utc TEXT, file_modified_utc TEXT, file_accessed_utc TEXT, "
    "is_hidden INTEGER, is_system INTEGER, last_seen_utc TEXT, source_change_key TEXT, extractor_kind TEXT)";

// Base stays the first member: SQLite hands back a pointer to it, which is cast to the whole
// struct. The same holds for TStageCursor.
struct TStageTable {
  sqlite3_vtab Base {};
  THostScanStage* Stage = nullptr;
};

// Each cursor has a reader of its own, so two scans of the table do not disturb each other's
// place.
struct TStageCursor {
  sqlite3_vtab_cursor Base {};
  std::unique_ptr<TStageReader> Reader;
  TFSFileSystemItemSnapshot Item;
  std::string SeenUtc, ExtractorKind;
  sqlite3_int64 Row = 0;
  bool End = true;
};

TStageTable& TableOf(sqlite3_vtab_cursor* cursor) { return *reinterpret_cast<TStageTable*>(cursor->pVtab); }
TStageCursor& CursorOf(sqlite3_vtab_cursor* cursor) { return *reinterpret_cast<TStageCursor*>(cursor); }

// No exception crosses into SQLite: it becomes the statement's error.
template <typename F>
int Guarded(sqlite3_vtab* table, F&& f) {
  try {
    f();
    return SQLITE_OK;
  } catch (const std::exception& e) {
    // SQLite leaves it to the table to free an earlier message before setting a new one, and later
    // frees this one itself, so it must come from sqlite3_mprintf.
    sqlite3_free(table->zErrMsg);
    table->zErrMsg = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
}

int Advance(sqlite3_vtab_cursor* base) {
  TStageCursor& c = CursorOf(base);
  return Guarded(base->pVtab, [&] {
    c.End = !c.Reader->Next(c.Item, c.SeenUtc);
    if (c.End) return;
    // Row starts one below the window's first item, so a row's id is the item's number in the
    // stage.
    ++c.Row;
    // Worked out per row from the kind and extension; the file does not hold it.
    c.ExtractorKind =
        FsExtractorKindToString(TFSExtractionService::DetermineExtractorKind(c.Item.Kind, c.Item.Extension));
  });
}

void ResultText(sqlite3_context* context, const std::string& text) {
  // The cursor keeps the text until it moves on, which is as long as SQLite reads it.
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const TStageCursor& c = CursorOf(cursor);
  const TFSFileSystemItemSnapshot& s = c.Item;
  switch (column) {
    case kNormalizedPath: ResultText(context, s.NormalizedPath); break;
    case kDisplayPath: ResultText(context, s.DisplayPath); break;
    case kItemKind: sqlite3_result_int(context, static_cast<int>(s.Kind)); break;
    case kRootId: sqlite3_result_int64(context, s.RootId); break;
    case kFileName: ResultText(context, s.FileName); break;
    case kExtension: ResultText(context, s.Extension); break;
    case kSizeBytes:
      // An unknown size becomes NULL, so a query can tell it from an empty file's 0.
      if (s.HasSize) sqlite3_result_int64(context, s.SizeBytes);
      else sqlite3_result_null(context);
      break;
    case kCreated: ResultText(context, s.CreatedUtc); break;
    case kModified: ResultText(context, s.ModifiedUtc); break;
    case kAccessed: ResultText(context, s.AccessedUtc); break;
    case kIsHidden: sqlite3_result_int(context, s.IsHidden ? 1 : 0); break;
    case kIsSystem: sqlite3_result_int(context, s.IsSystem ? 1 : 0); break;
    case kLastSeen: ResultText(context, c.SeenUtc); break;
    case kChangeKey: ResultText(context, s.SourceChangeKey); break;
    case kExtractorKind: ResultText(context, c.ExtractorKind); break;
    default: sqlite3_result_null(context); break;
  }
  return SQLITE_OK;
}

// Eponymous only (no xCreate): the table is there while the module is.
sqlite3_module MakeModule() {
  // The methods not set below stay null; with no xUpdate the table can only be read.
  sqlite3_module m {};
  m.xConnect = [](sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) -> int {
    const int rc = sqlite3_declare_vtab(db, kDeclaration);
    if (rc != SQLITE_OK) return rc;
    auto table = std::make_unique<TStageTable>();
    table->Stage = static_cast<THostScanStage*>(aux);
    *out = &table.release()->Base;
    return SQLITE_OK;
  };
  // No constraint or order is claimed, so SQLite checks every WHERE term and does any sorting
  // itself, and each scan goes through the whole window. The cost is a fixed figure, whatever the
  // number of items.
  m.xBestIndex = [](sqlite3_vtab*, sqlite3_index_info* info) -> int {
    info->estimatedCost = 1e6;
    return SQLITE_OK;
  };
  m.xDisconnect = [](sqlite3_vtab* table) -> int {
    std::unique_ptr<TStageTable>(reinterpret_cast<TStageTable*>(table)).reset();
    return SQLITE_OK;
  };
  // SQLite sets the cursor's pVtab after this returns, which TableOf depends on. Ownership passes
  // to SQLite until xClose takes it back.
  m.xOpen = [](sqlite3_vtab*, sqlite3_vtab_cursor** out) -> int {
    *out = &std::make_unique<TStageCursor>().release()->Base;
    return SQLITE_OK;
  };
  m.xClose = [](sqlite3_vtab_cursor* cursor) -> int {
    std::unique_ptr<TStageCursor>(reinterpret_cast<TStageCursor*>(cursor)).reset();
    return SQLITE_OK;
  };
  // SQLite may call this again on the same cursor to scan anew, so it makes a fresh reader each
  // time. It must leave the cursor on the first row or at the end, hence the Advance.
  m.xFilter = [](sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) -> int {
    TStageCursor& c = CursorOf(base);
    const int rc = Guarded(base->pVtab, [&] {
      THostScanStage& stage = *TableOf(base).Stage;
      c.Reader = std::make_unique<TStageReader>(stage, stage.TableFirst(), stage.TableCount());
      c.Row = stage.TableFirst() - 1;
    });
    return rc == SQLITE_OK ? Advance(base) : rc;
  };
  m.xNext = Advance;
  m.xEof = [](sqlite3_vtab_cursor* cursor) -> int { return CursorOf(cursor).End ? 1 : 0; };
  m.xColumn = Column;
  m.xRowid = [](sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) -> int {
    *rowid = CursorOf(cursor).Row;
    return SQLITE_OK;
  };
  return m;
}

// SQLite keeps the pointer it is given, so the module has to outlive every registration.
const sqlite3_module kModule = MakeModule();

}  // namespace

// The stage's address reaches xConnect as aux and is not owned by SQLite, so the stage and the
// database must both outlive this object.
THostScanStage::TTable::TTable(TSqliteDatabase& db, THostScanStage& stage) : FDb(db) {
  const int rc = sqlite3_create_module_v2(db.Handle(), kTableName, &kModule, &stage, nullptr);
  if (rc != SQLITE_OK) throw ESqliteError(rc, sqlite3_errstr(rc));
}

// Registering the name with a null module removes it from the connection.
THostScanStage::TTable::~TTable() { sqlite3_create_module_v2(FDb.Handle(), kTableName, nullptr, nullptr, nullptr); }

}  // namespace tarvon::fs
