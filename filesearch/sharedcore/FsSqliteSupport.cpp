#include "FsSqliteSupport.h"

#include "FsBuild.h"
#include "base/Strings.h"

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

std::string FsSqliteSupport::DescribeFullDisk(const std::string& databasePath, const std::string& message) {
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
