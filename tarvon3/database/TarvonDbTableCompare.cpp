/*
 * Reads two tables' schemas and row counts, and turns them into a similarity percentage and a text
 * report. LoadTableSnapshot does the database work, each call on a connection that closes when it
 * returns. CompareTableSnapshots then works on the two snapshots alone. Fields and indexes are
 * both reduced to name and text pairs, so the same counting and listing helpers serve both, and a
 * pair matches only when its whole text is equal.
 */
#include "TarvonDbTableCompare.h"

#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableSchema.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QVariant>
#include <cstdio>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// Returns a pointer into the list, valid only while the list lives unchanged, or null when the
// name is absent. The first entry wins if a name occurs twice.
const std::string* FindValue(const TNamedValues& list, const std::string& name) {
  for (const auto& [n, v] : list)
    if (EqualsIgnoreCase(n, name)) return &v;
  return nullptr;
}

std::string Format(const char* pattern, double a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a);
  return buffer;
}

// The first loop reports names missing from the target and changed values; the second needs only
// the names missing from the source. With source id=int, name=text and target ID=int, age=int, it
// writes "Matching: 1 of 3", name as only in source and age as only in target.
void AppendNamedListDiff(std::vector<std::string>& lines, const std::string& title, const TNamedValues& source,
                         const TNamedValues& target) {
  lines.push_back("");
  lines.push_back(title);
  lines.push_back(std::string(title.size(), '-'));
  const int matching = CountMatchingValues(source, target);
  const int all = CountUnionNames(source, target);
  lines.push_back("Matching: " + std::to_string(matching) + " of " + std::to_string(all));
  for (const auto& [name, value] : source) {
    const std::string* other = FindValue(target, name);
    if (!other) {
      lines.push_back("- only in source: " + name + " = " + value);
    } else if (*other != value) {
      lines.push_back("- different: " + name);
      lines.push_back("  source: " + value);
      lines.push_back("  target: " + *other);
    }
  }
  for (const auto& [name, value] : target)
    if (!FindValue(source, name)) lines.push_back("- only in target: " + name + " = " + value);
  // Two empty lists give 0 of 0 and so also count as having no differences.
  if (matching == all) lines.push_back("No differences found.");
}

}  // namespace

TDatabaseTableSnapshot LoadTableSnapshot(const std::string& tablePath) {
  TDatabaseTableSnapshot snapshot;
  snapshot.Path = tablePath;
  std::string message;
  if (!TryResolveDatabaseTablePath(tablePath, snapshot.Entry, snapshot.DatabaseName, snapshot.TableName, message))
    throw EError(message);
  TDbConnection connection(snapshot.Entry, snapshot.DatabaseName);
  connection.Connect();
  connection.StartTransaction();
  const Engine dialect = connection.Dialect();
  {
    QSqlQuery count = connection.Open(DatabaseTableCountSql(dialect, snapshot.TableName));
    if (count.next()) snapshot.RowCount = count.value(0).toLongLong();
  }
  for (const TDbFieldInfo& field : LoadTableFields(connection, snapshot.TableName)) {
    // The test is on the dialect, so an ODBC source that speaks SQLite takes this branch too.
    // These texts are compared character by character: a change to their layout must reach both
    // snapshots, or every field shows as different.
    if (dialect == Engine::dceSQLite)
      snapshot.Fields.emplace_back(field.Name, field.Type + " | nullable=" + (field.SqliteNotNull ? "False" : "True") +
                                                   " | default=" + field.Default +
                                                   " | pk=" + std::to_string(field.SqlitePk));
    else
      snapshot.Fields.emplace_back(field.Name, Join({field.Type, field.Nullable, field.Default, field.Key, field.Extra},
                                                    " | "));
  }
  try {
    for (const TDbIndexInfo& index : LoadTableIndexes(connection, snapshot.TableName)) {
      if (dialect == Engine::dcePostgreSQL)
        snapshot.Indexes.emplace_back(index.Name, index.Columns);
      else
        snapshot.Indexes.emplace_back(index.Name, std::string("unique=") + (index.Unique ? "True" : "False") +
                                                      " | columns=" + index.Columns);
    }
  } catch (const std::exception&) {
    // A missing index catalogue must not hide the field comparison.
    snapshot.Indexes = {{"<indexes unavailable>", "Could not read indexes"}};
    // Index pairs gathered before the error were replaced above, so no partial list is compared,
    // while the fields and row count stay. The transaction is rolled back because a failed
    // statement can leave it unusable, as in PostgreSQL.
    connection.Rollback();
    return snapshot;
  }
  connection.Commit();
  return snapshot;
}

int CountMatchingValues(const TNamedValues& a, const TNamedValues& b) {
  int count = 0;
  for (const auto& [name, value] : a) {
    const std::string* other = FindValue(b, name);
    if (other && *other == value) ++count;
  }
  return count;
}

// Each name is kept in the spelling met first; id and name against ID and age give 3.
int CountUnionNames(const TNamedValues& a, const TNamedValues& b) {
  std::vector<std::string> names;
  for (const TNamedValues* list : {&a, &b})
    for (const auto& entry : *list)
      if (IndexOfIgnoreCase(names, entry.first) < 0) names.push_back(entry.first);
  return static_cast<int>(names.size());
}

TDatabaseTableComparison CompareTableSnapshots(const TDatabaseTableSnapshot& source,
                                               const TDatabaseTableSnapshot& target) {
  TDatabaseTableComparison result;
  const int matching = CountMatchingValues(source.Fields, target.Fields) +
                       CountMatchingValues(source.Indexes, target.Indexes);
  const int all = CountUnionNames(source.Fields, target.Fields) + CountUnionNames(source.Indexes, target.Indexes);
  // Fields and indexes weigh the same per name, and row counts play no part: 4 matching fields and
  // 1 matching index out of 6 names give 83.3%. Two empty schemas count as equal, which also
  // avoids dividing by zero.
  result.Similarity = all == 0 ? 100.0 : static_cast<double>(static_cast<float>(matching) * 100.0f / static_cast<float>(all));
  result.Caption = "Database Table Comparison - " + source.TableName + " vs " + target.TableName;
  result.StatusText = Format("Similarity %.1f%%", result.Similarity) + ", source rows " +
                      std::to_string(source.RowCount) + ", target rows " + std::to_string(target.RowCount);
  std::vector<std::string>& lines = result.ReportLines;
  lines.push_back("Source: " + source.DatabaseName + " / " + source.TableName);
  lines.push_back("Target: " + target.DatabaseName + " / " + target.TableName);
  lines.push_back("");
  lines.push_back(Format("Schema similarity: %.1f%%", result.Similarity));
  // The difference is signed: 10 source rows against 12 target rows give -2.
  lines.push_back("Row count: source=" + std::to_string(source.RowCount) + ", target=" +
                  std::to_string(target.RowCount) + ", difference=" + std::to_string(source.RowCount - target.RowCount));
  AppendNamedListDiff(lines, "Field Differences", source.Fields, target.Fields);
  AppendNamedListDiff(lines, "Index Differences", source.Indexes, target.Indexes);
  return result;
}

// The snapshots are taken one after the other, so a change made between them can show up as a
// difference. If the source fails, the target is never opened.
TDatabaseTableComparison CompareDatabaseTables(const std::string& sourcePath, const std::string& targetPath) {
  const TDatabaseTableSnapshot source = LoadTableSnapshot(sourcePath);
  const TDatabaseTableSnapshot target = LoadTableSnapshot(targetPath);
  return CompareTableSnapshots(source, target);
}

}  // namespace tarvon::t3
