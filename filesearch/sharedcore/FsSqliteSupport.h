#pragma once
#include <string>

#include "base/Sqlite.h"

namespace tarvon::fs {

// Shared by the worker's database open and the desks' worker client.
struct FsSqliteSupport {
  // True when the trimmed, lower-cased message speaks of a passing lock
  // ("database is locked", "busy", ...), so the operation may be tried again.
  static bool IsTransientSqliteIssue(const std::string& message);
  // True when the message says the database's disk (or quota) is full: an
  // error that passes once room is made, but not by trying again at once.
  static bool IsFullDiskSqliteIssue(const std::string& message);
  // The message of such a failure, naming the folder that is full: SQLite's
  // temporary folder when it has no room and the index's folder has, else
  // the index.
  static std::string DescribeFullDisk(const std::string& databasePath, const std::string& message);
  // Whether the disk holding the index has no room left to speak of.
  static bool IndexDiskIsFull(const std::string& databasePath);
  // How a reader opens the index: without the locks and log files that it
  // cannot make when the index's folder cannot be written (a disk mounted
  // read-only), else read-only beside the worker's writes.
  static TSqliteDatabase::TOpenMode ReadOpenMode(const std::string& databasePath);
  // The pause before the next attempt after the given attempt failed.
  static unsigned BuildSqliteRetryDelayMs(int attempt);
};

}  // namespace tarvon::fs
