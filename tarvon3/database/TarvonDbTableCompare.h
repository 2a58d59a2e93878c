#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// Two tables compared by their fields, indexes and row counts: a schema
// similarity and a text report. Row contents are not compared.
namespace tarvon::t3 {

// Name=value pairs in catalogue order; names compare without regard to case.
using TNamedValues = std::vector<std::pair<std::string, std::string>>;

struct TDatabaseTableSnapshot {
  std::string Path, DatabaseName, TableName;
  TDatabaseConnectionEntry Entry;
  long long RowCount = 0;
  TNamedValues Fields;
  TNamedValues Indexes;
};

// Reads one table's snapshot on a connection of its own. An unreadable index
// catalogue leaves the single pair "<indexes unavailable>" = "Could not read
// indexes"; every other failure throws EError.
TDatabaseTableSnapshot LoadTableSnapshot(const std::string& tablePath);

// Entries of a whose name b has (any case) with the very same value; the
// number of distinct names over both.
int CountMatchingValues(const TNamedValues& a, const TNamedValues& b);
int CountUnionNames(const TNamedValues& a, const TNamedValues& b);

struct TDatabaseTableComparison {
  double Similarity = 100.0;
  std::string Caption, StatusText;
  std::vector<std::string> ReportLines;
};

TDatabaseTableComparison CompareTableSnapshots(const TDatabaseTableSnapshot& source,
                                               const TDatabaseTableSnapshot& target);
// Both snapshots, source first, then the comparison. Throws EError.
TDatabaseTableComparison CompareDatabaseTables(const std::string& sourcePath, const std::string& targetPath);

}  // namespace tarvon::t3
