#include "TarvonDbTableCopy.h"

#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string FullFileName(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(Trim(path)), error);
  return error ? Trim(path) : full.string();
}

const char* ModeVerb(TDatabaseTableCopyMode mode) {
  switch (mode) {
    case TDatabaseTableCopyMode::dtcmReplace: return "Replaced table ";
    case TDatabaseTableCopyMode::dtcmAppend: return "Appended table ";
    default: return "Copied table ";
  }
}

bool CopyTableDirectMySQL(const TDatabaseConnectionEntry& sourceEntry, const std::string& sourceDatabase,
                          const std::string& sourceTable, const std::string& targetDatabase,
                          TDatabaseTableCopyMode mode, std::string& statusMessage) {
  TDbConnection connection(sourceEntry, sourceDatabase);
  connection.Connect();
  connection.StartTransaction();
  const std::string source = connection.QuotePart(sourceDatabase) + "." + connection.QuotePart(sourceTable);
  const std::string target = connection.QuotePart(targetDatabase) + "." + connection.QuotePart(sourceTable);
  if (mode == TDatabaseTableCopyMode::dtcmReplace && EqualsIgnoreCase(source, target))
    throw EError("Replace is not available when copying a table onto itself.");
  if (mode == TDatabaseTableCopyMode::dtcmReplace) connection.Exec("drop table if exists " + target);
  if (mode != TDatabaseTableCopyMode::dtcmAppend) connection.Exec("create table " + target + " like " + source);
  connection.Exec("insert into " + target + " select * from " + source);
  connection.Commit();
  statusMessage = std::string(ModeVerb(mode)) + "\"" + sourceTable + "\" using MySQL server-side copy.";
  return true;
}

// The value as the target should receive it: nulls keep the column's type,
// Booleans stay Booleans even where the source stores them as numbers.
QVariant BindableValue(const QVariant& value, const QSqlField& field) {
  if (value.isNull()) return QVariant(field.metaType());
  if (field.metaType().id() == QMetaType::Bool && value.metaType().id() != QMetaType::Bool)
    return QVariant(value.toBool());
  return value;
}

// Rows per insert statement: many rows per round trip, within every engine's
// limit on bound parameters. Unknown ODBC sources get one row per statement.
int RowsPerInsert(Engine dialect, int columnCount) {
  if (dialect == Engine::dceODBC || columnCount <= 0) return 1;
  return std::max(1, std::min(200, 30000 / columnCount));
}

bool CopyTableByRows(const TDatabaseConnectionEntry& sourceEntry, const TDatabaseConnectionEntry& targetEntry,
                     const std::string& sourceDatabase, const std::string& sourceTable,
                     const std::string& targetDatabase, TDatabaseTableCopyMode mode, std::string& statusMessage) {
  TDbConnection source(sourceEntry, sourceDatabase);
  TDbConnection target(targetEntry, targetDatabase);
  source.Connect();
  target.Connect();
  source.StartTransaction();
  target.StartTransaction();
  // One forward-only read of the whole table: pages by offset without an
  // order may skip or repeat rows, and the rows are never all in memory.
  QSqlQuery reader = source.Open("select * from " + source.Quote(sourceTable));
  const QSqlRecord fields = reader.record();
  if (fields.isEmpty()) throw EError("The source table has no fields.");
  const Engine dialect = target.Dialect();
  // A PostgreSQL schema means nothing to another engine (MySQL would read it
  // as a database, SQLite as an attached file): there the table keeps its
  // own name only.
  std::string targetTable = sourceTable;
  if (source.Dialect() == Engine::dcePostgreSQL && dialect != Engine::dcePostgreSQL &&
      targetTable.find('.') != std::string::npos)
    targetTable = targetTable.substr(targetTable.rfind('.') + 1);
  if (mode == TDatabaseTableCopyMode::dtcmReplace) target.Exec("drop table " + target.Quote(targetTable));
  if (mode != TDatabaseTableCopyMode::dtcmAppend) target.Exec(BuildCreateTableSql(dialect, targetTable, fields));
  const int columns = fields.count();
  const int batchRows = RowsPerInsert(dialect, columns);
  QSqlQuery single = target.Prepare(BuildInsertSql(dialect, targetTable, fields, 1));
  QSqlQuery batch = batchRows > 1 ? target.Prepare(BuildInsertSql(dialect, targetTable, fields, batchRows))
                                  : QSqlQuery();
  std::vector<QVariant> pending;
  pending.reserve(static_cast<std::size_t>(batchRows * columns));
  long long copied = 0;
  const auto flush = [&](QSqlQuery& query, int rows) {
    for (int i = 0; i < rows * columns; ++i) query.bindValue(i, pending[static_cast<std::size_t>(i)]);
    TDbConnection::ExecPrepared(query);
    pending.clear();
  };
  while (reader.next()) {
    for (int i = 0; i < columns; ++i) pending.push_back(BindableValue(reader.value(i), fields.field(i)));
    ++copied;
    if (static_cast<int>(pending.size()) == batchRows * columns) flush(batchRows > 1 ? batch : single, batchRows);
  }
  if (reader.lastError().isValid() && reader.lastError().type() != QSqlError::NoError)
    throw EError(Trim(reader.lastError().text().toStdString()));
  const std::vector<QVariant> rest = std::move(pending);
  for (std::size_t row = 0; row < rest.size() / static_cast<std::size_t>(columns); ++row) {
    pending.assign(rest.begin() + static_cast<long>(row * columns), rest.begin() + static_cast<long>((row + 1) * columns));
    flush(single, 1);
  }
  target.Commit();
  reader = QSqlQuery();
  source.Commit();
  statusMessage =
      std::string(ModeVerb(mode)) + "\"" + sourceTable + "\" with " + std::to_string(copied) + " row(s).";
  return true;
}

}  // namespace

bool SameDatabaseServer(const TDatabaseConnectionEntry& left, const TDatabaseConnectionEntry& right) {
  if (left.Engine != right.Engine) return false;
  if (left.Engine == Engine::dceSQLite) return FullFileName(left.DatabasePath) == FullFileName(right.DatabasePath);
  if (left.Engine == Engine::dceODBC && !EqualsIgnoreCase(Trim(left.OdbcDsn), Trim(right.OdbcDsn))) return false;
  return EqualsIgnoreCase(Trim(left.Host), Trim(right.Host)) && left.Port == right.Port &&
         EqualsIgnoreCase(Trim(left.UserName), Trim(right.UserName)) && left.SshEnabled == right.SshEnabled &&
         EqualsIgnoreCase(Trim(left.SshHost), Trim(right.SshHost)) && left.SshPort == right.SshPort &&
         EqualsIgnoreCase(Trim(left.SshUserName), Trim(right.SshUserName)) && left.SshLocalPort == right.SshLocalPort;
}

bool CopyDatabaseTableToTarget(const std::string& sourceTablePath, const std::string& targetDatabasePath,
                               TDatabaseTableCopyMode copyMode, std::string& statusMessage) {
  TDatabaseConnectionEntry sourceEntry, targetEntry;
  std::string sourceDatabase, sourceTable, targetDatabase, message;
  if (!TryResolveDatabaseTablePath(sourceTablePath, sourceEntry, sourceDatabase, sourceTable, message))
    throw EError(message);
  if (!TryResolveDatabaseTargetPath(targetDatabasePath, targetEntry, targetDatabase, message)) throw EError(message);
  const bool sameServer = SameDatabaseServer(sourceEntry, targetEntry);
  if (copyMode == TDatabaseTableCopyMode::dtcmReplace && sameServer &&
      EqualsIgnoreCase(Trim(sourceDatabase), Trim(targetDatabase)))
    throw EError("Replace is not available when copying a table onto itself.");
  if (sameServer && sourceEntry.Engine == Engine::dceMySQL)
    return CopyTableDirectMySQL(sourceEntry, sourceDatabase, sourceTable, targetDatabase, copyMode, statusMessage);
  return CopyTableByRows(sourceEntry, targetEntry, sourceDatabase, sourceTable, targetDatabase, copyMode,
                         statusMessage);
}

std::string FieldTypeToSql(const QSqlField& field, TDatabaseConnectionEngine engine) {
  switch (field.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::UShort: return "smallint";
    case QMetaType::Int:
    case QMetaType::UInt: return "integer";
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return "bigint";
    case QMetaType::Bool: return "boolean";
    case QMetaType::Double:
    case QMetaType::Float: return engine == Engine::dceMySQL ? "double" : "double precision";
    case QMetaType::QDate: return "date";
    case QMetaType::QTime: return "time";
    case QMetaType::QDateTime: return "timestamp";
    // Each engine's own type for bytes and long texts of any length: a
    // PostgreSQL "blob" does not exist, and MySQL's "blob" and a varchar
    // would cut longer values.
    case QMetaType::QByteArray:
      return engine == Engine::dcePostgreSQL ? "bytea" : engine == Engine::dceMySQL ? "longblob" : "blob";
    case QMetaType::QString:
      if (field.length() > 0 && field.length() <= 1024) return "varchar(1024)";
      return engine == Engine::dceMySQL ? "longtext" : "text";
    default: return "varchar(1024)";
  }
}

std::string BuildCreateTableSql(TDatabaseConnectionEngine engine, const std::string& targetTable,
                                const QSqlRecord& fields) {
  std::vector<std::string> columns;
  for (int i = 0; i < fields.count(); ++i)
    columns.push_back(QuoteSqlIdentifierPart(fields.fieldName(i).toStdString(), engine) + " " +
                      FieldTypeToSql(fields.field(i), engine));
  return "create table " + QuoteSqlIdentifier(targetTable, engine) + " (" + Join(columns, ", ") + ")";
}

std::string BuildInsertSql(TDatabaseConnectionEngine engine, const std::string& targetTable, const QSqlRecord& fields,
                           int rowCount) {
  std::vector<std::string> names, rows;
  for (int i = 0; i < fields.count(); ++i)
    names.push_back(QuoteSqlIdentifierPart(fields.fieldName(i).toStdString(), engine));
  for (int row = 0; row < std::max(rowCount, 1); ++row) {
    std::vector<std::string> parameters;
    for (int i = 0; i < fields.count(); ++i) parameters.push_back(":p" + std::to_string(row * fields.count() + i));
    rows.push_back("(" + Join(parameters, ", ") + ")");
  }
  return "insert into " + QuoteSqlIdentifier(targetTable, engine) + " (" + Join(names, ", ") + ") values " +
         Join(rows, ", ");
}

}  // namespace tarvon::t3
