#include "TarvonDbPassingTable.h"

#include "TarvonDbAnswerWatch.h"
#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace tarvon::t3 {

namespace {

bool ExecOnFreshConnection(const TDatabaseConnectionEntry& entry, const std::string& database,
                           const std::string& sql) noexcept {
  try {
    // It puts right what a failure (or the person's cancel) left half done.
    TDbCancelScope uncancelled(nullptr);
    TDbConnection connection(entry, database);
    connection.Connect();
    connection.Exec(sql);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether a table or view answers to the quoted name (a probe that reads no
// row). A lock another session holds on it is no answer either way: it is
// reported, not taken for "no table" (the rename would then meet the table).
bool TableAnswers(TDbConnection& connection, const std::string& quoted) {
  try {
    connection.Open("select 1 from " + quoted + " where 1 = 0");
    return true;
  } catch (const EDbLockTimeout&) {
    throw;
  } catch (const EDbNoAnswer&) {
    throw;
  } catch (const EError&) {
    return false;
  }
}

}  // namespace

namespace {

constexpr const char* kMarkerHead = "tarvon copy run ";

std::string NewToken() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

std::string LockName(const std::string& token) { return "tarvon_copy_" + token; }

}  // namespace

std::string MySqlCommentLiteral(const std::string& comment, TDbConnection* connection) {
  std::string text = comment;
  // A comment takes only a plain string, so a backslash is written as this
  // session reads it.
  if (text.find('\\') != std::string::npos) {
    bool escapes = true;
    if (connection) {
      QSqlQuery mode = connection->Open("select @@session.sql_mode");
      escapes = !(mode.next() && ContainsIgnoreCase(mode.value(0).toString().toStdString(), "NO_BACKSLASH_ESCAPES"));
    }
    if (escapes) text = ReplaceAll(text, "\\", "\\\\");
  }
  return "'" + ReplaceAll(text, "'", "''") + "'";
}

int SweepDeadPassingTables(TDbConnection& connection, const std::string& schema) noexcept {
  int swept = 0;
  try {
    std::vector<std::pair<std::string, std::string>> candidates;
    {
      TDbStatement query(connection, "select table_name, table_comment from information_schema.tables where "
                                     "table_schema = " + std::string(schema.empty() ? "database()" : "?") +
                                         " and table_comment like 'tarvon copy run %'");
      if (!schema.empty()) query.Bind(0, QString::fromStdString(schema));
      query.Exec();
      while (query.Next())
        candidates.emplace_back(query.Value(0).toString().toStdString(), query.Value(1).toString().toStdString());
    }
    const std::string qualifier = schema.empty() ? "" : connection.QuotePart(schema) + ".";
    for (const auto& [name, comment] : candidates) {
      const std::string token = comment.substr(std::strlen(kMarkerHead));
      // The name, the marker and the token must agree: a table a person named
      // or commented so is not a run's.
      if (token.size() != 16 || token.find_first_not_of("0123456789abcdef") != std::string::npos ||
          name != LockName(token) + "_new")
        continue;
      TDbStatement lock(connection, "select is_used_lock(?)");
      lock.Bind(0, QString::fromStdString(LockName(token)));
      lock.Exec();
      if (!lock.Next() || !lock.Value(0).isNull()) continue;  // its run is still working
      try {
        connection.Exec("drop table if exists " + qualifier + connection.QuotePart(name));
        ++swept;
      } catch (const EError&) {
        // Left for a later sweep.
      }
    }
  } catch (...) {
  }
  return swept;
}

TPassingRun::TPassingRun(TDbConnection& connection, const std::string& schema) noexcept : FToken(NewToken()) {
  try {
    TDbStatement lock(connection, "select get_lock(?, 0)");
    lock.Bind(0, QString::fromStdString(LockName(FToken)));
    lock.Exec();
    FLocked = lock.Next() && lock.Value(0).toLongLong() == 1;
  } catch (...) {
    FLocked = false;
  }
  SweepDeadPassingTables(connection, schema);
}

std::string TPassingRun::TableName(const char* suffix) const { return LockName(FToken) + suffix; }

std::string TPassingRun::CommentClause() const {
  return FLocked ? " comment = " + MySqlCommentLiteral(kMarkerHead + FToken) : "";
}

std::string TPassingRun::MarkStatement(TDbConnection& connection, const std::string& qualifier,
                                       const std::string& table) const {
  if (!FLocked) return "";
  return "alter table " + qualifier + connection.QuotePart(table) + CommentClause();
}

bool DropLeftoverTable(const TDatabaseConnectionEntry& entry, const std::string& database,
                       const std::string& table) noexcept {
  try {
    // Also after the person's cancel of the work that left it.
    TDbCancelScope uncancelled(nullptr);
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
                         const std::string& table, bool replace, const TPassingRun& run,
                         const std::string& comment) {
  const std::string target = qualifier + connection.QuotePart(table);
  const std::string fresh = qualifier + connection.QuotePart(passing);
  // The table's own comment in place of the run's marker; the table is
  // published already, so a failure here leaves only the marker.
  const auto unmark = [&] {
    try {
      connection.Exec("alter table " + target + " comment = " + MySqlCommentLiteral(comment, &connection));
    } catch (const EError&) {
    }
  };
  if (!replace || !TableAnswers(connection, target)) {
    connection.Exec("rename table " + fresh + " to " + target);
    unmark();
    return;
  }
  const std::string old = qualifier + connection.QuotePart(run.TableName("_old"));
  connection.Exec("rename table " + target + " to " + old + ", " + fresh + " to " + target);
  std::string reason;
  try {
    connection.Exec("drop table " + old);
    unmark();
    return;
  } catch (const EError& error) {
    reason = error.what();
  }
  // The copy's own connection may be the one that failed.
  if (ExecOnFreshConnection(entry, database, "drop table " + old)) {
    unmark();
    return;
  }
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
