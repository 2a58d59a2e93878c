#include "TarvonDbTableCopy.h"

#include "TarvonDbColumnKinds.h"
#include "TarvonDbConnections.h"
#include "TarvonDbLiterals.h"
#include "TarvonDbPassingTable.h"
#include "TarvonDbRowReader.h"
#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "TarvonDbTableIdentity.h"
#include "base/Errors.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSqlError>
#include <QTime>
#include <QSqlQuery>
#include <QVariant>
#include <climits>
#include <cmath>
#include <libpq-fe.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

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
  connection.SetLockSubject("table \"" + targetDatabase + "." + sourceTable + "\"");
  connection.Connect();
  // A zero date is copied as the server holds it, and nothing is cut, whatever the server's mode.
  connection.Exec(MySqlCopySessionSql());
  const std::string source = connection.QuotePart(sourceDatabase) + "." + connection.QuotePart(sourceTable);
  const std::string qualifier = connection.QuotePart(targetDatabase) + ".";
  const std::string target = qualifier + connection.QuotePart(sourceTable);
  if (mode == TDatabaseTableCopyMode::dtcmReplace && EqualsIgnoreCase(source, target))
    throw EError("Replace is not available when copying a table onto itself.");
  if (mode == TDatabaseTableCopyMode::dtcmAppend) {
    // By name: the target's columns may stand in another order.
    std::vector<std::string> names;
    for (const TDbColumn& column : ReadTableColumns(connection, sourceTable))
      names.push_back(connection.QuotePart(column.Name));
    const std::string list = Join(names, ", ");
    connection.StartTransaction();
    connection.Exec("insert into " + target + " (" + list + ") select " + list + " from " + source);
    connection.Commit();
  } else {
    if (mode == TDatabaseTableCopyMode::dtcmReplace)
      RefuseReplacingReferencedTable(connection, targetDatabase, sourceTable);
    const TPassingRun run(connection, targetDatabase);
    const std::string passing = run.TableName("_new");
    // The copy takes the source's comment, which "like" gives the passing table.
    std::string comment;
    {
      TDbStatement query(connection, "select table_comment from information_schema.tables where table_schema = ? and "
                                     "table_name = ?");
      query.Bind(0, QString::fromStdString(sourceDatabase));
      query.Bind(1, QString::fromStdString(sourceTable));
      query.Exec();
      if (query.Next()) comment = query.Value(0).toString().toStdString();
    }
    try {
      connection.Exec("create table " + qualifier + connection.QuotePart(passing) + " like " + source);
      const std::string mark = run.MarkStatement(connection, qualifier, passing);
      if (!mark.empty()) connection.Exec(mark);
      connection.StartTransaction();
      connection.Exec("insert into " + qualifier + connection.QuotePart(passing) + " select * from " + source);
      connection.Commit();
      PublishPassingTable(connection, sourceEntry, targetDatabase, qualifier, passing, sourceTable,
                          mode == TDatabaseTableCopyMode::dtcmReplace, run, comment);
    } catch (...) {
      connection.Rollback();
      RethrowWithLeftover(passing, DropLeftoverTable(sourceEntry, targetDatabase, passing));
    }
  }
  statusMessage = std::string(ModeVerb(mode)) + "\"" + sourceTable + "\" using MySQL server-side copy.";
  return true;
}

// PostgreSQL takes rows fastest through COPY: the rows go in its text
// format over the libpq connection the driver already holds, inside the
// copy's transaction.
class TPostgresCopyIn {
public:
  TPostgresCopyIn(TDbConnection& target, const std::string& sql) : FTarget(target) {
    FConnection = target.ClientHandle<PGconn*>(Engine::dcePostgreSQL);
    if (!FConnection) return;
    PGresult* result = ::PQexec(FConnection, sql.c_str());
    const bool started = ::PQresultStatus(result) == PGRES_COPY_IN;
    const std::string error = started ? "" : Trim(::PQresultErrorMessage(result));
    const char* state = started ? nullptr : ::PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string code = state ? state : "";
    ::PQclear(result);
    if (!started) target.ThrowIfCut();
    if (!started && IsLockTimeoutError(code, error)) throw EDbLockTimeout(LockTimeoutMessage(target.LockSubject(), error));
    if (!started) throw EError(error);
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
    if (::PQputCopyEnd(FConnection, nullptr) != 1) Fail(::PQerrorMessage(FConnection));
    std::string error;
    while (PGresult* result = ::PQgetResult(FConnection)) {
      if (::PQresultStatus(result) != PGRES_COMMAND_OK && error.empty()) error = Trim(::PQresultErrorMessage(result));
      ::PQclear(result);
    }
    if (!error.empty()) Fail(error);
  }

private:
  [[noreturn]] void Fail(const std::string& error) {
    FTarget.ThrowIfCut();
    throw EError(Trim(error));
  }
  void Send() {
    if (FBuffer.empty()) return;
    if (::PQputCopyData(FConnection, FBuffer.data(), static_cast<int>(FBuffer.size())) != 1)
      Fail(::PQerrorMessage(FConnection));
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

  TDbConnection& FTarget;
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

// What a batch of rows may hold at most: a bound on memory, and on every
// engine's message size.
constexpr long long kBatchBytes = 64LL << 20;
// Room in a packet for the statement's own header, types and lengths.
constexpr long long kPacketReserve = 64LL << 10;

// The largest packet the MySQL server takes from this session.
long long MySqlPacketLimit(TDbConnection& target) {
  QSqlQuery query = target.Open("select @@max_allowed_packet");
  return query.next() ? query.value(0).toLongLong() : 0;
}

// The bytes of a bound value's data (a number's at most).
long long ValueBytes(const QVariant& value) {
  if (value.isNull()) return 0;
  switch (value.metaType().id()) {
    case QMetaType::QByteArray: return value.toByteArray().size();
    case QMetaType::QString: {
      long long bytes = 0;
      for (const QChar c : value.toString()) bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
      return bytes;
    }
    default: return 8;
  }
}
// Each value's type and length besides its data.
constexpr long long kValueHeaderBytes = 11;

std::string CellForMessage(const QVariant& value) {
  return TruncateUtf8(value.toString().toStdString(), 60);
}

// A value as the target should receive it: exactly, or refused with a
// message when the target would change it. Nulls keep the column's type,
// Booleans stay Booleans where the source stores them as numbers, and an
// empty text or byte string stays empty (the drivers bind a null QByteArray
// or QString as NULL).
QVariant CopiedValue(const QVariant& value, const TDbColumn& column, Engine source, Engine target) {
  if (value.isNull()) return QVariant(column.Field.metaType());
  const int id = value.metaType().id();
  const auto refuse = [&](const std::string& why) {
    throw EError("Column \"" + column.Name + "\" holds " + why + "; nothing was copied.");
  };
  // SQLite stores a NaN as NULL and MySQL holds neither NaN nor the
  // infinities: such a value would arrive changed under "Copied".
  if ((id == QMetaType::Double || id == QMetaType::Float) && !std::isfinite(value.toDouble()) &&
      !NonFiniteFits(value.toDouble(), target))
    refuse("the value " + NonFiniteName(value.toDouble()) + ", which the target's floating-point type cannot hold");
  switch (column.Kind) {
    case TDbValueKind::Int16:
    case TDbValueKind::Int32:
    case TDbValueKind::Int64:
      // SQLite keeps a real number in a column declared integer; the target would round it.
      if (id == QMetaType::Double) refuse("the value " + CellForMessage(value) + ", which is not a whole number");
      break;
    case TDbValueKind::Float:
      if (id == QMetaType::LongLong && std::llabs(value.toLongLong()) > (1LL << 53))
        refuse("the whole number " + CellForMessage(value) + ", which a floating-point column would round");
      break;
    case TDbValueKind::Date:
    case TDbValueKind::Timestamp:
    case TDbValueKind::TimestampTz:
      // PostgreSQL's infinite and BC dates have no form in other engines'
      // date types, nor has MySQL's zero date; SQLite keeps them as text.
      if (id == QMetaType::QString && target != source && target != Engine::dceSQLite) {
        const std::string text = value.toString().toStdString();
        const std::string lower = ToLowerAscii(text);
        if ((source == Engine::dcePostgreSQL &&
             (lower.find("infinity") != std::string::npos || EndsWith(lower, " bc"))) ||
            (source == Engine::dceMySQL && HasZeroDatePart(text)))
          refuse("the date " + text + ", which the target's date type cannot hold");
      }
      break;
    case TDbValueKind::Time:
      // MySQL's TIME is a span from -838:59:59 to 838:59:59; other time
      // types hold a time of day (PostgreSQL's up to 24:00:00).
      if (id == QMetaType::QString && source == Engine::dceMySQL && target != source && target != Engine::dceSQLite) {
        const std::string text = value.toString().toStdString();
        const std::size_t colon = text.find(':');
        const std::string hours = colon == std::string::npos ? "" : text.substr(0, colon);
        const int hour = !hours.empty() && hours.size() <= 3 && hours.find_first_not_of("0123456789") == std::string::npos
                             ? std::stoi(hours)
                             : -1;
        const bool dayTime =
            hour >= 0 && (hour < 24 || (hour == 24 && text.find_first_not_of("0:.", colon) == std::string::npos));
        if (!dayTime) refuse("the time " + text + ", which the target's time type cannot hold");
      }
      break;
    default: break;
  }
  if (id == QMetaType::QByteArray && column.Kind != TDbValueKind::Bytes && column.Kind != TDbValueKind::Other)
    refuse("a binary value in a column of another type");
  // A BIT is read as the text of its number; MySQL would store that text's
  // characters as the bits. The number goes as a number where it fits one.
  if (column.Kind == TDbValueKind::Bits && id == QMetaType::QString) {
    bool ok = false;
    const qulonglong number = value.toString().toULongLong(&ok);
    if (!ok) refuse("the bit value " + CellForMessage(value) + ", which is not a number");
    if (number <= static_cast<qulonglong>(LLONG_MAX)) return QVariant(static_cast<qlonglong>(number));
    if (target == Engine::dceMySQL) return QVariant(number);
    return value;
  }
  // Only numbers become Booleans; any other value goes as it is and the target judges it.
  if (column.Kind == TDbValueKind::Bool && (id == QMetaType::LongLong || id == QMetaType::Int))
    return QVariant(value.toLongLong() != 0);
  // A tiny integer is a number, not a character.
  if (id == QMetaType::Char || id == QMetaType::SChar || id == QMetaType::UChar) return QVariant(value.toInt());
  if (id == QMetaType::QByteArray && value.toByteArray().isNull()) return QVariant(QByteArray(""));
  if (id == QMetaType::QString && value.toString().isNull()) return QVariant(QString(""));
  return value;
}

// SQLite into SQLite: the target reads the source file itself, so every value
// keeps its storage class and its bytes (text that is not UTF-8 included).
long long CopySqliteTableInSqlite(TDbConnection& target, const TDatabaseConnectionEntry& sourceEntry, bool sameFile,
                                  const std::string& sourceTable, const std::string& targetTable,
                                  const std::vector<TDbColumn>& columns, TDatabaseTableCopyMode mode) {
  std::string from = target.Quote(sourceTable);
  if (!sameFile) {
    // The attach opens the file again, as a connection's own open does.
    CheckSqliteCompanionFiles(sourceEntry.DatabasePath);
    QSqlQuery attach = target.Prepare("attach database ? as tarvon_source");
    attach.bindValue(0, QString::fromStdString(sourceEntry.DatabasePath));
    target.ExecPrepared(attach);
    from = "tarvon_source." + from;
  }
  std::vector<std::string> names, definitions;
  for (const TDbColumn& column : columns) {
    names.push_back(target.QuotePart(column.Name));
    definitions.push_back(Trim(names.back() + " " + SqliteDeclaredTypeSql(column.DeclaredType)));
  }
  long long copied = 0;
  try {
    target.StartTransaction();
    if (mode == TDatabaseTableCopyMode::dtcmReplace) target.Exec("drop table main." + target.Quote(targetTable));
    if (mode != TDatabaseTableCopyMode::dtcmAppend)
      target.Exec("create table main." + target.Quote(targetTable) + " (" + Join(definitions, ", ") + ")");
    QSqlQuery insert = target.Prepare("insert into main." + target.Quote(targetTable) + " (" + Join(names, ", ") +
                                      ") select " + Join(names, ", ") + " from " + from);
    target.ExecPrepared(insert);
    copied = insert.numRowsAffected();
    insert = QSqlQuery();
    target.Commit();
  } catch (...) {
    target.Rollback();
    if (!sameFile) target.Exec("detach database tarvon_source");
    throw;
  }
  if (!sameFile) target.Exec("detach database tarvon_source");
  return copied;
}

// Streams the reader's rows into the target table; returns how many.
long long WriteRows(TDbRowReader& reader, TDbConnection& target, const std::string& table,
                    const std::string& sourceTable, const std::vector<TDbColumn>& columns, Engine source,
                    Engine dialect) {
  const int count = static_cast<int>(columns.size());
  std::vector<std::string> names;
  QSqlRecord fields;
  for (const TDbColumn& column : columns) {
    names.push_back(target.QuotePart(column.Name));
    fields.append(column.Field);
  }
  // PostgreSQL holds no NUL in a text, and SQLite's ODBC driver (and
  // PostgreSQL's) would cut the text there.
  const bool cutsAtNul =
      dialect == Engine::dcePostgreSQL || (target.Engine() == Engine::dceODBC && dialect == Engine::dceSQLite);
  const auto value = [&](int i) {
    const TDbColumn& column = columns[static_cast<std::size_t>(i)];
    QVariant copied = CopiedValue(reader.Value(i), column, source, dialect);
    if (cutsAtNul && copied.metaType().id() == QMetaType::QString && copied.toString().contains(QChar(0)))
      throw EError("Column \"" + column.Name + "\" holds a text with a NUL character, which " +
                   (dialect == Engine::dcePostgreSQL ? "PostgreSQL holds in no text"
                                                     : "SQLite's ODBC driver would cut there") +
                   "; nothing was copied.");
    return copied;
  };
  long long copied = 0;
  if (target.Engine() == Engine::dcePostgreSQL) {
    TPostgresCopyIn copy(target, "copy " + target.Quote(table) + " (" + Join(names, ", ") + ") from stdin");
    if (copy.Active()) {
      std::vector<QVariant> row(static_cast<std::size_t>(count));
      while (reader.Next()) {
        for (int i = 0; i < count; ++i) row[static_cast<std::size_t>(i)] = value(i);
        copy.AddRow(row);
        ++copied;
      }
      copy.Finish();
      return copied;
    }
  }
  // A statement of many rows goes to the server in one packet: its rows are
  // gathered up to a byte budget as well as a row count, within MySQL's
  // max_allowed_packet, and never more than a bounded amount is held.
  const long long packet = dialect == Engine::dceMySQL ? MySqlPacketLimit(target) : 0;
  const long long budget = packet > 0 ? std::min(kBatchBytes, packet - kPacketReserve) : kBatchBytes;
  const int batchRows = RowsPerInsert(dialect, count);
  std::map<int, std::unique_ptr<TDbStatement>> statements;  // by the rows they insert
  const auto statementFor = [&](int rows) -> TDbStatement& {
    std::unique_ptr<TDbStatement>& statement = statements[rows];
    if (!statement) statement = std::make_unique<TDbStatement>(target, BuildInsertSql(dialect, table, fields, rows));
    return *statement;
  };
  std::vector<QVariant> pending, row(static_cast<std::size_t>(count));
  std::vector<long long> sizes(row.size());
  long long pendingBytes = 0;
  int pendingRows = 0;
  const auto flush = [&] {
    if (pendingRows == 0) return;
    TDbStatement& statement = statementFor(pendingRows);
    for (std::size_t i = 0; i < pending.size(); ++i) statement.Bind(static_cast<int>(i), pending[i]);
    statement.Exec();
    // Odd sizes are prepared once each; only the full batch's statement is worth keeping.
    if (pendingRows != batchRows) statements.erase(pendingRows);
    pending.clear();
    pendingBytes = 0;
    pendingRows = 0;
  };
  while (reader.Next()) {
    long long rowBytes = 0;
    std::size_t largest = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      row[at] = value(i);
      sizes[at] = ValueBytes(row[at]);
      rowBytes += sizes[at] + kValueHeaderBytes;
      if (sizes[at] > sizes[largest]) largest = at;
    }
    if (packet > 0 && rowBytes > packet - kPacketReserve)
      throw EError("Row " + std::to_string(reader.RowNumber()) + " of table \"" + sourceTable + "\" takes " +
                   std::to_string(rowBytes) + " bytes (column \"" + columns[largest].Name + "\" holds " +
                   std::to_string(sizes[largest]) + " of them), more than the target server's max_allowed_packet of " +
                   std::to_string(packet) + " bytes lets one statement carry; nothing was copied.");
    if (pendingRows > 0 && (pendingRows == batchRows || pendingBytes + rowBytes > budget)) flush();
    pending.insert(pending.end(), row.begin(), row.end());
    pendingBytes += rowBytes;
    ++pendingRows;
    ++copied;
  }
  flush();
  return copied;
}

// A PostgreSQL schema means nothing to another engine (MySQL would read it
// as a database, SQLite as an attached file): there the table keeps its own
// name only. PostgreSQL reads the part before a dot as the schema: a dotted
// name from elsewhere goes whole into the default schema.
std::string CopiedTableName(const std::string& sourceTable, Engine sourceDialect, Engine targetDialect) {
  const std::size_t dot = sourceTable.find('.');
  if (dot == std::string::npos || (sourceDialect == Engine::dcePostgreSQL) == (targetDialect == Engine::dcePostgreSQL))
    return sourceTable;
  return sourceDialect == Engine::dcePostgreSQL ? sourceTable.substr(dot + 1) : "public." + sourceTable;
}

// The SQL an entry speaks; an ODBC data source is asked.
Engine EntryDialect(const TDatabaseConnectionEntry& entry, const std::string& database) {
  if (entry.Engine != Engine::dceODBC) return entry.Engine;
  TDbConnection connection(entry, database);
  connection.Connect();
  return connection.Dialect();
}

bool CopyTableByRows(const TDatabaseConnectionEntry& sourceEntry, const TDatabaseConnectionEntry& targetEntry,
                     const std::string& sourceDatabase, const std::string& sourceTable,
                     const std::string& targetDatabase, TDatabaseTableCopyMode mode, std::string& statusMessage) {
  TDbConnection source(sourceEntry, sourceDatabase);
  TDbConnection target(targetEntry, targetDatabase);
  source.SetLockSubject("table \"" + sourceTable + "\"");
  source.Connect();
  target.Connect();
  std::vector<TDbColumn> columns = ReadTableColumns(source, sourceTable);
  if (columns.empty()) throw EError("The source table has no fields.");
  const Engine sourceDialect = source.Dialect();
  const Engine dialect = target.Dialect();
  // A zero date arrives as it was sent, and nothing arrives cut, whatever the server's mode.
  if (dialect == Engine::dceMySQL) target.Exec(MySqlCopySessionSql());
  const std::string targetTable = CopiedTableName(sourceTable, sourceDialect, dialect);
  target.SetLockSubject("table \"" + targetTable + "\"");
  // Two entries may reach one server by other roads: the table is then
  // itself, and dropping it under the read of it would wait for good.
  if (mode == TDatabaseTableCopyMode::dtcmReplace) {
    const std::string identity = DatabaseTableIdentity(source, sourceTable);
    if (!identity.empty() && identity == DatabaseTableIdentity(target, targetTable))
      throw EError("Replace is not available when copying a table onto itself.");
  }
  long long copied = 0;
  if (sourceEntry.Engine == Engine::dceSQLite && targetEntry.Engine == Engine::dceSQLite) {
    copied = CopySqliteTableInSqlite(target, sourceEntry, SameDatabaseServer(sourceEntry, targetEntry), sourceTable,
                                     targetTable, columns, mode);
  } else {
    if (dialect != Engine::dceSQLite) KindUntypedSqliteColumns(source, sourceTable, columns);
    std::vector<std::string> definitions;
    for (const TDbColumn& column : columns)
      definitions.push_back(QuoteSqlIdentifierPart(column.Name, dialect) + " " +
                            ColumnTypeSql(column, sourceDialect, dialect));
    const bool passing = mode != TDatabaseTableCopyMode::dtcmAppend && dialect == Engine::dceMySQL;
    if (passing && mode == TDatabaseTableCopyMode::dtcmReplace) RefuseReplacingReferencedTable(target, "", targetTable);
    std::optional<TPassingRun> run;
    if (passing) run.emplace(target, "");
    const std::string writeTable = passing ? run->TableName("_new") : targetTable;
    const std::string create = "create table " + target.Quote(writeTable) + " (" + Join(definitions, ", ") + ")" +
                               (passing ? run->CommentClause() : "");
    source.StartTransaction();
    try {
      // MySQL's create ends any transaction: the rows' own starts after it.
      if (passing) target.Exec(create);
      target.StartTransaction();
      if (mode == TDatabaseTableCopyMode::dtcmReplace && !passing) target.Exec("drop table " + target.Quote(targetTable));
      if (mode != TDatabaseTableCopyMode::dtcmAppend && !passing) target.Exec(create);
      {
        TDbRowReader reader(source, sourceTable, columns, dialect);
        copied = WriteRows(reader, target, writeTable, sourceTable, columns, sourceDialect, dialect);
      }
      // Every row has been read without an error before anything is committed.
      source.Commit();
      target.Commit();
      if (passing)
        PublishPassingTable(target, targetEntry, targetDatabase, "", writeTable, targetTable,
                            mode == TDatabaseTableCopyMode::dtcmReplace, *run, "");
    } catch (...) {
      target.Rollback();
      if (!passing) throw;
      RethrowWithLeftover(writeTable, DropLeftoverTable(targetEntry, targetDatabase, writeTable));
    }
  }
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

std::string DatabaseCopyTargetTableName(const std::string& sourceTablePath, const std::string& targetDatabasePath) {
  TDatabaseConnectionEntry sourceEntry, targetEntry;
  std::string sourceDatabase, sourceTable, targetDatabase, message;
  if (!TryResolveDatabaseTablePath(sourceTablePath, sourceEntry, sourceDatabase, sourceTable, message))
    throw EError(message);
  if (!TryResolveDatabaseTargetPath(targetDatabasePath, targetEntry, targetDatabase, message)) throw EError(message);
  if (sourceTable.find('.') == std::string::npos) return sourceTable;
  return CopiedTableName(sourceTable, EntryDialect(sourceEntry, sourceDatabase),
                         EntryDialect(targetEntry, targetDatabase));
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
