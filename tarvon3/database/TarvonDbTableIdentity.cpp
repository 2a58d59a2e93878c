/*
 * Builds a text that names a table by what the server or the file system says about it, so that
 * two connections can be compared by comparing their texts. DatabaseTableIdentity picks the
 * function for the connection's dialect, and each of these runs one catalogue query and joins the
 * answers behind an engine prefix, which keeps texts of different engines apart. An empty text
 * stands for an unknown identity, so two empty texts do not show that the tables are the same.
 */
#include "TarvonDbTableIdentity.h"

#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QVariant>
#include <sys/stat.h>
#include <vector>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string VariantText(const QVariant& value) { return value.toString().toStdString(); }

std::string PostgresIdentity(TDbConnection& connection, const std::string& table) {
  // The address a client used says nothing (127.0.0.1, ::1 and a socket
  // reach one server); the postmaster's start and port tell servers apart.
  TDbStatement query(connection,
                     "select pg_postmaster_start_time()::text, current_setting('port'), "
                     "(select oid from pg_database where datname = current_database())::text, "
                     "to_regclass(?)::oid::text");
  // The name is quoted before it is bound because to_regclass parses its argument as an
  // identifier: an unquoted Orders would be looked up as orders.
  query.Bind(0, QString::fromStdString(connection.Quote(table)));
  query.Exec();
  if (!query.Next()) return "";
  // Through ODBC a column of a row can be read only once.
  std::vector<QVariant> values;
  for (int i = 0; i < 4; ++i) values.push_back(query.Value(i));
  // to_regclass gives NULL instead of an error for a table that is not there.
  if (values[3].isNull() || VariantText(values[3]).empty()) return "";
  return "postgresql|" + VariantText(values[0]) + "|" + VariantText(values[1]) + "|" + VariantText(values[2]) + "|" + VariantText(values[3]);
}

std::string MySqlIdentity(TDbConnection& connection, const std::string& table) {
  QSqlQuery query =
      connection.Open("select @@hostname, @@port, @@datadir, database(), @@lower_case_table_names");
  // database() is NULL while no database is selected, and then the table name alone would identify
  // nothing.
  if (!query.next() || query.value(3).isNull()) return "";
  std::string database = VariantText(query.value(3)), name = table;
  // Any setting but 0 makes the server compare names without regard to case, so Shop.Orders and
  // shop.orders must give one text, ending in shop|orders.
  if (query.value(4).toInt() != 0) {
    database = ToLowerAscii(database);
    name = ToLowerAscii(name);
  }
  return "mysql|" + VariantText(query.value(0)) + "|" + VariantText(query.value(1)) + "|" + VariantText(query.value(2)) + "|" + database +
         "|" + name;
}

std::string SqliteIdentity(TDbConnection& connection, const std::string& table) {
  QSqlQuery query = connection.Open("pragma database_list");
  while (query.next()) {
    if (VariantText(query.value(1)) != "main") continue;
    struct stat status {};
    const std::string file = VariantText(query.value(2));
    // An in-memory or temporary database has no file name, so there is nothing to identify it by.
    if (file.empty() || ::stat(file.c_str(), &status) != 0) return "";
    // SQLite compares table names without regard to ASCII case.
    return "sqlite|" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "|" + ToLowerAscii(table);
  }
  return "";
}

}  // namespace

std::string DatabaseTableIdentity(TDbConnection& connection, const std::string& table) noexcept {
  try {
    switch (connection.Dialect()) {
      case Engine::dcePostgreSQL: return PostgresIdentity(connection, table);
      case Engine::dceMySQL: return MySqlIdentity(connection, table);
      case Engine::dceSQLite: return SqliteIdentity(connection, table);
      default: return "";
    }
  } catch (...) {
    // The function is noexcept, so an exception from a query has to end here; it becomes the same
    // empty text as an unknown table.
    return "";
  }
}

}  // namespace tarvon::t3
