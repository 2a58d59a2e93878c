#include "TarvonDbPassingTable.h"

#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <algorithm>
#include <random>
#include <vector>

namespace tarvon::t3 {

namespace {

bool ExecOnFreshConnection(const TDatabaseConnectionEntry& entry, const std::string& database,
                           const std::string& sql) noexcept {
  try {
    TDbConnection connection(entry, database);
    connection.Connect();
    connection.Exec(sql);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether a table or view answers to the quoted name (a probe that reads no row).
bool TableAnswers(TDbConnection& connection, const std::string& quoted) {
  try {
    connection.Open("select 1 from " + quoted + " where 1 = 0");
    return true;
  } catch (const EError&) {
    return false;
  }
}

}  // namespace

std::string PassingTableName(const char* suffix) {
  return "tarvon_copy_" + std::to_string(std::random_device()()) + suffix;
}

bool DropLeftoverTable(const TDatabaseConnectionEntry& entry, const std::string& database,
                       const std::string& table) noexcept {
  try {
    TDbConnection connection(entry, database);
    connection.Connect();
    connection.Exec("drop table if exists " + connection.Quote(table));
    return true;
  } catch (...) {
    return false;
  }
}

void RethrowWithLeftover(const std::string& leftover, bool removed) {
  if (removed) throw;
  try {
    throw;
  } catch (const std::exception& error) {
    throw EError(std::string(error.what()) + " The unfinished table \"" + leftover +
                 "\" could not be removed from the target.");
  }
}

void PublishPassingTable(TDbConnection& connection, const TDatabaseConnectionEntry& entry,
                         const std::string& database, const std::string& qualifier, const std::string& passing,
                         const std::string& table, bool replace) {
  const std::string target = qualifier + connection.QuotePart(table);
  const std::string fresh = qualifier + connection.QuotePart(passing);
  if (!replace || !TableAnswers(connection, target)) {
    connection.Exec("rename table " + fresh + " to " + target);
    return;
  }
  const std::string old = qualifier + connection.QuotePart(PassingTableName("_old"));
  connection.Exec("rename table " + target + " to " + old + ", " + fresh + " to " + target);
  std::string reason;
  try {
    connection.Exec("drop table " + old);
    return;
  } catch (const EError& error) {
    reason = error.what();
  }
  // The copy's own connection may be the one that failed.
  if (ExecOnFreshConnection(entry, database, "drop table " + old)) return;
  // A table that cannot go stays the table: the copy is undone, back under
  // its passing name for the caller to remove, rather than reported as done
  // with the old table beside it.
  if (!ExecOnFreshConnection(entry, database,
                             "rename table " + target + " to " + fresh + ", " + old + " to " + target))
    throw EError(reason + " The copy took the table's name, and the old table remains as " + old + ".");
  throw EError(reason + " The old table could not be removed, so it keeps its name and nothing was replaced.");
}

void RefuseReplacingReferencedTable(TDbConnection& connection, const std::string& schema, const std::string& table) {
  TDbStatement query(connection,
                     "select constraint_schema, table_name, unique_constraint_schema, referenced_table_name from "
                     "information_schema.referential_constraints where unique_constraint_schema = " +
                         std::string(schema.empty() ? "database()" : "?") + " and referenced_table_name = ?");
  int parameter = 0;
  if (!schema.empty()) query.Bind(parameter++, QString::fromStdString(schema));
  query.Bind(parameter, QString::fromStdString(table));
  query.Exec();
  std::vector<std::string> referencing;
  while (query.Next()) {
    const std::string childSchema = query.Value(0).toString().toStdString();
    const std::string child = query.Value(1).toString().toStdString();
    const std::string parentSchema = query.Value(2).toString().toStdString();
    // The catalogue compares names without regard to case; tables are not.
    if (query.Value(3).toString().toStdString() != table) continue;
    if (childSchema == parentSchema && child == table) continue;
    const std::string name = "\"" + (childSchema == parentSchema ? child : childSchema + "." + child) + "\"";
    if (std::find(referencing.begin(), referencing.end(), name) == referencing.end()) referencing.push_back(name);
  }
  if (referencing.empty()) return;
  const bool one = referencing.size() == 1;
  throw EError("Table \"" + table + "\" cannot be replaced: " + (one ? "a foreign key of " : "foreign keys of ") +
               Join(referencing, ", ") + (one ? " refers" : " refer") +
               " to it and would stay with the old table. Nothing was copied.");
}

}  // namespace tarvon::t3
