#include "TarvonDbTableCopy.h"

#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableSchema.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QTime>
#include <QSqlQuery>
#include <QVariant>
#include <climits>
#include <cmath>
#include <cstring>
#include <libpq-fe.h>
#include <cstdlib>
#include <filesystem>
#include <random>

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

// What a copied column holds, from its declared type where the source's
// catalogue gives one (the driver's field type says too little: SQLite
// names every integer 32-bit, and exact numbers and fractional times do not
// survive the drivers' number and time types).
enum class TCopyKind { Other, Int16, Int32, Int64, UInt64, Bool, Float, Exact, Date, Time, Timestamp, TimestampTz, Bytes, Text };

struct TCopyColumn {
  TCopyKind Kind = TCopyKind::Other;
  int Precision = -1, Scale = -1;  // of an exact number, when declared
};

// "numeric(38,10)" -> 38 and 10; missing numbers stay -1.
void ParseTypeArguments(const std::string& type, int& first, int& second) {
  first = second = -1;
  const std::size_t open = type.find('(');
  if (open == std::string::npos) return;
  const std::vector<std::string> parts = Split(type.substr(open + 1, type.find(')', open) - open - 1), ',');
  const auto number = [](const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 6) return -1;
    return std::stoi(t);
  };
  if (!parts.empty()) first = number(parts[0]);
  if (parts.size() > 1) second = number(parts[1]);
}

TCopyColumn ColumnFromDeclaredType(const std::string& declared, Engine dialect) {
  const std::string type = ToLowerAscii(Trim(declared));
  const std::string head = type.substr(0, type.find_first_of("( "));
  const auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
  TCopyColumn column;
  if (dialect == Engine::dceSQLite && has("int")) {
    // Integer affinity: every SQLite integer is 64-bit.
    column.Kind = TCopyKind::Int64;
  } else if (has("unsigned") && (head == "bigint" || head == "int" || head == "integer" || head == "mediumint")) {
    column.Kind = head == "bigint" ? TCopyKind::UInt64 : TCopyKind::Int64;
  } else if (head == "tinyint" || head == "smallint" || head == "int2" || head == "year" || head == "smallserial") {
    column.Kind = TCopyKind::Int16;
  } else if (head == "int" || head == "integer" || head == "int4" || head == "mediumint" || head == "serial") {
    column.Kind = TCopyKind::Int32;
  } else if (head == "bigint" || head == "int8" || head == "bigserial") {
    column.Kind = TCopyKind::Int64;
  } else if (head == "bool" || head == "boolean") {
    column.Kind = TCopyKind::Bool;
  } else if (head == "numeric" || head == "decimal" || head == "dec" || head == "fixed") {
    column.Kind = TCopyKind::Exact;
    ParseTypeArguments(type, column.Precision, column.Scale);
    if (column.Precision > 0 && column.Scale < 0) column.Scale = 0;
  } else if (head == "real" || head == "float" || head == "double" || head == "float4" || head == "float8" ||
             (dialect == Engine::dceSQLite && (has("real") || has("floa") || has("doub")))) {
    column.Kind = TCopyKind::Float;
  } else if (head == "date") {
    column.Kind = TCopyKind::Date;
  } else if (head == "timestamptz" || (head == "timestamp" && has("with time zone"))) {
    column.Kind = TCopyKind::TimestampTz;
  } else if (head == "timestamp" || head == "datetime") {
    column.Kind = TCopyKind::Timestamp;
  } else if (head == "time" && !has("with time zone")) {
    column.Kind = TCopyKind::Time;
  } else if (head == "bytea" || has("blob") || head == "binary" || head == "varbinary") {
    column.Kind = TCopyKind::Bytes;
  } else if (has("char") || has("text") || has("clob")) {
    column.Kind = TCopyKind::Text;
  }
  return column;
}

// The declared type of every column, by name; empty where the source has
// no catalogue the tools read (an ODBC source of another DBMS).
std::vector<std::pair<std::string, std::string>> DeclaredColumnTypes(TDbConnection& connection,
                                                                     const std::string& table) {
  std::vector<std::pair<std::string, std::string>> types;
  const Engine dialect = connection.Dialect();
  if (dialect == Engine::dcePostgreSQL) {
    // information_schema drops the precision of numbers and times.
    QSqlQuery query = connection.Prepare(
        "select attname, format_type(atttypid, atttypmod) from pg_attribute where attrelid = ?::regclass and "
        "attnum > 0 and not attisdropped order by attnum");
    query.bindValue(0, QString::fromStdString(connection.Quote(table)));
    TDbConnection::ExecPrepared(query);
    while (query.next()) types.emplace_back(query.value(0).toString().toStdString(), query.value(1).toString().toStdString());
  } else if (dialect == Engine::dceMySQL || dialect == Engine::dceSQLite) {
    for (const TDbFieldInfo& field : LoadTableFields(connection, table)) types.emplace_back(field.Name, field.Type);
  }
  return types;
}

// The kind of a field from the driver's type alone.
TCopyColumn ColumnFromField(const QSqlField& field) {
  TCopyColumn column;
  switch (field.metaType().id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort: column.Kind = TCopyKind::Int16; break;
    case QMetaType::Int: column.Kind = TCopyKind::Int32; break;
    case QMetaType::UInt:
    case QMetaType::LongLong: column.Kind = TCopyKind::Int64; break;
    case QMetaType::ULongLong: column.Kind = TCopyKind::UInt64; break;
    case QMetaType::Bool: column.Kind = TCopyKind::Bool; break;
    case QMetaType::Double:
    case QMetaType::Float: column.Kind = TCopyKind::Float; break;
    case QMetaType::QDate: column.Kind = TCopyKind::Date; break;
    case QMetaType::QByteArray: column.Kind = TCopyKind::Bytes; break;
    default: break;
  }
  return column;
}

std::string CopyColumnTypeSql(const TCopyColumn& column, const QSqlField& field, Engine engine) {
  const bool pg = engine == Engine::dcePostgreSQL, my = engine == Engine::dceMySQL;
  switch (column.Kind) {
    case TCopyKind::Int16: return "smallint";
    case TCopyKind::Int32: return "integer";
    case TCopyKind::Int64: return "bigint";
    // Beyond a signed 64-bit number: exact text where no unsigned type exists.
    case TCopyKind::UInt64: return my ? "bigint unsigned" : pg ? "numeric(20,0)" : "text";
    case TCopyKind::Bool: return "boolean";
    case TCopyKind::Float: return my ? "double" : "double precision";
    case TCopyKind::Exact: {
      // SQLite would turn the digits into a double: they stay text there.
      if (!pg && !my) return "text";
      const bool sized = column.Precision > 0 && column.Scale >= 0 && column.Scale <= column.Precision;
      const std::string size =
          sized ? "(" + std::to_string(column.Precision) + "," + std::to_string(column.Scale) + ")" : "";
      if (pg) return "numeric" + size;
      // Larger than MySQL's decimal: kept exact as text.
      return sized && column.Precision <= 65 && column.Scale <= 30 ? "decimal" + size : "longtext";
    }
    case TCopyKind::Date: return "date";
    case TCopyKind::Time: return pg || my ? "time(6)" : "time";
    case TCopyKind::Timestamp: return pg ? "timestamp(6)" : my ? "datetime(6)" : "timestamp";
    case TCopyKind::TimestampTz: return pg ? "timestamp(6) with time zone" : my ? "datetime(6)" : "timestamp";
    case TCopyKind::Bytes: return pg ? "bytea" : my ? "longblob" : "blob";
    case TCopyKind::Text:
      if (field.length() > 0 && field.length() <= 1024) return "varchar(1024)";
      return my ? "longtext" : "text";
    case TCopyKind::Other: break;
  }
  return FieldTypeToSql(field, engine);
}

// The select expression of a column: numbers, exact numbers and times whose
// drivers' types would round them are read as the server's own text.
std::string CopySelectExpression(const std::string& quoted, const TCopyColumn& column, Engine source, Engine target) {
  const bool text = column.Kind == TCopyKind::Exact || column.Kind == TCopyKind::UInt64 ||
                    column.Kind == TCopyKind::Time || column.Kind == TCopyKind::Timestamp ||
                    column.Kind == TCopyKind::TimestampTz;
  if (!text) return quoted;
  if (source == Engine::dcePostgreSQL) {
    // Without a zone in the target, the instant is written in UTC.
    if (column.Kind == TCopyKind::TimestampTz && target != Engine::dcePostgreSQL)
      return "(" + quoted + " at time zone 'UTC')::text as " + quoted;
    return quoted + "::text as " + quoted;
  }
  if (source == Engine::dceMySQL) return "cast(" + quoted + " as char) as " + quoted;
  return quoted;
}

// The value as the target should receive it: nulls keep the column's type,
// Booleans stay Booleans where the source stores them as numbers, and an
// empty text or byte string stays empty (the drivers bind a null QByteArray
// or QString as NULL).
QVariant BindableValue(const QVariant& value, const QSqlField& field, const TCopyColumn& column) {
  if (value.isNull()) return QVariant(field.metaType());
  const int id = value.metaType().id();
  // Only numbers become Booleans; any other value goes as it is and the target judges it.
  if (column.Kind == TCopyKind::Bool && (id == QMetaType::LongLong || id == QMetaType::Int))
    return QVariant(value.toLongLong() != 0);
  // A tiny integer is a number, not a character.
  if (id == QMetaType::Char || id == QMetaType::SChar || id == QMetaType::UChar) return QVariant(value.toInt());
  if (id == QMetaType::QByteArray && value.toByteArray().isNull()) return QVariant(QByteArray(""));
  if (id == QMetaType::QString && value.toString().isNull()) return QVariant(QString(""));
  return value;
}

// PostgreSQL takes rows fastest through COPY: the rows go in its text
// format over the libpq connection the driver already holds, inside the
// copy's transaction.
class TPostgresCopyIn {
public:
  TPostgresCopyIn(TDbConnection& target, const std::string& sql) {
    const QVariant handle = target.Database().driver()->handle();
    // Qt names the handle's type by the struct behind the PGconn typedef.
    if (handle.isValid() &&
        (std::strcmp(handle.typeName(), "PGconn*") == 0 || std::strcmp(handle.typeName(), "pg_conn*") == 0))
      FConnection = *static_cast<PGconn* const*>(handle.data());
    if (!FConnection) return;
    PGresult* result = ::PQexec(FConnection, sql.c_str());
    const bool started = ::PQresultStatus(result) == PGRES_COPY_IN;
    const std::string error = started ? "" : ::PQresultErrorMessage(result);
    ::PQclear(result);
    if (!started) throw EError(Trim(error));
  }
  ~TPostgresCopyIn() {
    // Left unfinished (an error elsewhere): the server ends the COPY with an error.
    if (FConnection && !FFinished) {
      ::PQputCopyEnd(FConnection, "copy abandoned");
      while (PGresult* result = ::PQgetResult(FConnection)) ::PQclear(result);
    }
  }
  TPostgresCopyIn(const TPostgresCopyIn&) = delete;
  TPostgresCopyIn& operator=(const TPostgresCopyIn&) = delete;
  bool Active() const { return FConnection != nullptr; }

  void AddRow(const std::vector<QVariant>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) FBuffer += '\t';
      AppendValue(values[i]);
    }
    FBuffer += '\n';
    if (FBuffer.size() >= (1 << 18)) Send();
  }
  void Finish() {
    Send();
    FFinished = true;
    if (::PQputCopyEnd(FConnection, nullptr) != 1) throw EError(Trim(::PQerrorMessage(FConnection)));
    std::string error;
    while (PGresult* result = ::PQgetResult(FConnection)) {
      if (::PQresultStatus(result) != PGRES_COMMAND_OK && error.empty()) error = Trim(::PQresultErrorMessage(result));
      ::PQclear(result);
    }
    if (!error.empty()) throw EError(error);
  }

private:
  void Send() {
    if (FBuffer.empty()) return;
    if (::PQputCopyData(FConnection, FBuffer.data(), static_cast<int>(FBuffer.size())) != 1)
      throw EError(Trim(::PQerrorMessage(FConnection)));
    FBuffer.clear();
  }
  void AppendText(const QByteArray& text) {
    for (const char c : text) {
      switch (c) {
        case '\\': FBuffer += "\\\\"; break;
        case '\n': FBuffer += "\\n"; break;
        case '\r': FBuffer += "\\r"; break;
        case '\t': FBuffer += "\\t"; break;
        default: FBuffer += c; break;
      }
    }
  }
  void AppendValue(const QVariant& value) {
    if (value.isNull()) {
      FBuffer += "\\N";
      return;
    }
    switch (value.metaType().id()) {
      case QMetaType::Bool: FBuffer += value.toBool() ? 't' : 'f'; return;
      case QMetaType::QByteArray: FBuffer += "\\\\x" + value.toByteArray().toHex().toStdString(); return;
      case QMetaType::Double:
      case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isnan(d)) FBuffer += "NaN";
        else if (std::isinf(d)) FBuffer += d > 0 ? "Infinity" : "-Infinity";
        else FBuffer += QString::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
        return;
      }
      case QMetaType::QDate: FBuffer += value.toDate().toString(Qt::ISODate).toStdString(); return;
      case QMetaType::QTime: FBuffer += value.toTime().toString(Qt::ISODateWithMs).toStdString(); return;
      case QMetaType::QDateTime: AppendText(value.toDateTime().toString(Qt::ISODateWithMs).toUtf8()); return;
      default: AppendText(value.toString().toUtf8()); return;
    }
  }

  PGconn* FConnection = nullptr;
  std::string FBuffer;
  bool FFinished = false;
};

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
  // The declared types are read before the transaction starts: a catalogue
  // query that fails would end a PostgreSQL transaction with it.
  std::vector<std::pair<std::string, std::string>> declared;
  try {
    declared = DeclaredColumnTypes(source, sourceTable);
  } catch (const EError&) {
    declared.clear();  // the driver's types decide then
  }
  source.StartTransaction();
  target.StartTransaction();
  // The shape first: the columns and their declared types decide what the
  // target creates and how each value is read.
  QSqlRecord fields;
  {
    QSqlQuery shape = source.Open(source.ShapeSql(sourceTable));
    fields = shape.record();
  }
  if (fields.isEmpty()) throw EError("The source table has no fields.");
  const Engine sourceDialect = source.Dialect();
  const Engine dialect = target.Dialect();
  std::vector<TCopyColumn> kinds;
  std::vector<std::string> expressions;
  for (int i = 0; i < fields.count(); ++i) {
    TCopyColumn column = ColumnFromField(fields.field(i));
    for (const auto& [name, type] : declared)
      if (name == fields.fieldName(i).toStdString()) {
        const TCopyColumn fromType = ColumnFromDeclaredType(type, sourceDialect);
        if (fromType.Kind != TCopyKind::Other) column = fromType;
        break;
      }
    kinds.push_back(column);
    expressions.push_back(
        CopySelectExpression(source.QuotePart(fields.fieldName(i).toStdString()), column, sourceDialect, dialect));
  }
  // One forward-only read of the whole table: pages by offset without an
  // order may skip or repeat rows, and the rows are never all in memory.
  QSqlQuery reader = source.Open("select " + Join(expressions, ", ") + " from " + source.Quote(sourceTable));
  // A PostgreSQL schema means nothing to another engine (MySQL would read it
  // as a database, SQLite as an attached file): there the table keeps its
  // own name only.
  std::string targetTable = sourceTable;
  if (sourceDialect == Engine::dcePostgreSQL && dialect != Engine::dcePostgreSQL &&
      targetTable.find('.') != std::string::npos)
    targetTable = targetTable.substr(targetTable.find('.') + 1);
  // PostgreSQL reads the part before a dot as the schema: a dotted name from
  // elsewhere goes whole into the default schema.
  if (sourceDialect != Engine::dcePostgreSQL && dialect == Engine::dcePostgreSQL &&
      targetTable.find('.') != std::string::npos)
    targetTable = "public." + targetTable;
  // MySQL commits a drop and a create at once: there a replace fills a new
  // table under a passing name and swaps it in only once every row arrived,
  // so a copy that fails keeps the old table.
  const bool swap = mode == TDatabaseTableCopyMode::dtcmReplace && dialect == Engine::dceMySQL;
  const std::string passing = "tarvon_copy_" + std::to_string(std::random_device()());
  const std::string writeTable = swap ? passing + "_new" : targetTable;
  if (mode == TDatabaseTableCopyMode::dtcmReplace && !swap) target.Exec("drop table " + target.Quote(targetTable));
  if (mode != TDatabaseTableCopyMode::dtcmAppend) {
    std::vector<std::string> definitions;
    for (int i = 0; i < fields.count(); ++i)
      definitions.push_back(QuoteSqlIdentifierPart(fields.fieldName(i).toStdString(), dialect) + " " +
                            CopyColumnTypeSql(kinds[static_cast<std::size_t>(i)], fields.field(i), dialect));
    target.Exec("create table " + target.Quote(writeTable) + " (" + Join(definitions, ", ") + ")");
  }
  long long copied = 0;
  try {
    const int columns = fields.count();
    if (targetEntry.Engine == Engine::dcePostgreSQL) {
      std::vector<std::string> names;
      for (int i = 0; i < columns; ++i) names.push_back(target.QuotePart(fields.fieldName(i).toStdString()));
      TPostgresCopyIn copy(target, "copy " + target.Quote(writeTable) + " (" + Join(names, ", ") + ") from stdin");
      if (copy.Active()) {
        std::vector<QVariant> row(static_cast<std::size_t>(columns));
        while (reader.next()) {
          for (int i = 0; i < columns; ++i)
            row[static_cast<std::size_t>(i)] =
                BindableValue(reader.value(i), fields.field(i), kinds[static_cast<std::size_t>(i)]);
          copy.AddRow(row);
          ++copied;
        }
        if (reader.lastError().isValid() && reader.lastError().type() != QSqlError::NoError)
          throw EError(Trim(reader.lastError().text().toStdString()));
        copy.Finish();
      }
    }
    const int batchRows = RowsPerInsert(dialect, columns);
    QSqlQuery single = target.Prepare(BuildInsertSql(dialect, writeTable, fields, 1));
    QSqlQuery batch = batchRows > 1 ? target.Prepare(BuildInsertSql(dialect, writeTable, fields, batchRows))
                                    : QSqlQuery();
    std::vector<QVariant> pending;
    pending.reserve(static_cast<std::size_t>(batchRows * columns));
    const auto flush = [&](QSqlQuery& query, int rows) {
      for (int i = 0; i < rows * columns; ++i) query.bindValue(i, pending[static_cast<std::size_t>(i)]);
      TDbConnection::ExecPrepared(query);
      pending.clear();
    };
    while (reader.next()) {
      for (int i = 0; i < columns; ++i)
        pending.push_back(BindableValue(reader.value(i), fields.field(i), kinds[static_cast<std::size_t>(i)]));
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
    if (swap) {
      single = QSqlQuery();
      batch = QSqlQuery();
      const std::string old = target.Quote(passing + "_old");
      target.Exec("rename table " + target.Quote(targetTable) + " to " + old + ", " + target.Quote(writeTable) +
                  " to " + target.Quote(targetTable));
      target.Exec("drop table " + old);
    }
  } catch (...) {
    // A table the failed copy created on MySQL is taken away again.
    if (mode != TDatabaseTableCopyMode::dtcmAppend && dialect == Engine::dceMySQL) {
      target.Rollback();
      try {
        target.Exec("drop table if exists " + target.Quote(writeTable));
      } catch (const EError&) {
      }
    }
    throw;
  }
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
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort: return "smallint";
    case QMetaType::Int: return "integer";
    case QMetaType::UInt:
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
