#pragma once
#include <string>

namespace tarvon::fs {

// Shared by the worker's database open and the desks' worker client.
struct FsSqliteSupport {
  // True when the trimmed, lower-cased message speaks of a passing lock
  // ("database is locked", "busy", ...), so the operation may be tried again.
  static bool IsTransientSqliteIssue(const std::string& message);
  // True when the message says the database's disk (or quota) is full: an
  // error that passes once room is made, but not by trying again at once.
  static bool IsFullDiskSqliteIssue(const std::string& message);
  // The message of such a failure, naming the database whose disk is full.
  static std::string DescribeFullDisk(const std::string& databasePath, const std::string& message);
  // The pause before the next attempt after the given attempt failed.
  static unsigned BuildSqliteRetryDelayMs(int attempt);
};

}  // namespace tarvon::fs
