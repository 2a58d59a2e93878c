#include "FsSqliteSupport.h"

#include "FsBuild.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <cstdint>
#include <optional>
#include <sys/stat.h>

namespace tarvon::fs {

bool FsSqliteSupport::IsTransientSqliteIssue(const std::string& message) {
  std::string text = ToLowerAscii(Trim(message));
  for (const char* part : {"database is locked", "database table is locked", "database is busy", "busy",
                           "database is closed", "locking protocol",
                           "cannot start a transaction within a transaction"})
    if (text.find(part) != std::string::npos) return true;
  return false;
}

bool FsSqliteSupport::IsFullDiskSqliteIssue(const std::string& message) {
  const std::string text = ToLowerAscii(message);
  return text.find("database or disk is full") != std::string::npos ||
         text.find("no space left on device") != std::string::npos ||
         text.find("disk quota exceeded") != std::string::npos;
}

namespace {

// Less room than this is no room: a write that failed for want of room
// leaves the little that was too small.
constexpr std::uint64_t kNoRoomBytes = 1 << 20;

bool HasNoRoom(const std::string& folder) {
  const std::optional<std::uint64_t> free = FreeSpaceBytes(folder);
  return free && *free < kNoRoomBytes;
}

}  // namespace

bool FsSqliteSupport::IndexDiskIsFull(const std::string& databasePath) {
  return HasNoRoom(ExtractFileDir(ResolvedFilePath(databasePath)));
}

std::string FsSqliteSupport::DescribeFullDisk(const std::string& databasePath, const std::string& message) {
  // SQLite says "database or disk is full" alike when the index cannot grow
  // and when its temporary files (a sort, a scan's staging) cannot. The
  // index's log keeps what it wrote until its next checkpoint, so a disk the
  // index filled stays full; temporary files are gone once SQLite has given
  // them up. So the temporary folder is named when it lies on another disk
  // and the index's disk has room.
  const std::string temporary = SqliteTemporaryFolder();
  const std::string indexFolder = ExtractFileDir(ResolvedFilePath(databasePath));
  struct stat a {}, b {};
  if (!temporary.empty() && ::stat(temporary.c_str(), &a) == 0 && ::stat(indexFolder.c_str(), &b) == 0 &&
      a.st_dev != b.st_dev && !HasNoRoom(indexFolder))
    return "The temporary folder " + temporary + " is full: " + message;
  return "The disk holding the index " + databasePath + " is full: " + message;
}

TSqliteDatabase::TOpenMode FsSqliteSupport::ReadOpenMode(const std::string& databasePath) {
  return TSqliteDatabase::WritableOpenMode(databasePath) == TSqliteDatabase::TOpenMode::ReadOnlyImmutable
             ? TSqliteDatabase::TOpenMode::ReadOnlyImmutable
             : TSqliteDatabase::TOpenMode::ReadOnly;
}

unsigned FsSqliteSupport::BuildSqliteRetryDelayMs(int attempt) {
  switch (attempt) {
    case 1: return 250;
    case 2: return 600;
    case 3: return 1200;
    case 4: return 2000;
    case 5: return kFsDatabaseRoots ? 2000 : 3000;
    default: return kFsDatabaseRoots ? 2000 : 4000;
  }
}

}  // namespace tarvon::fs
