/*
 * Streams a table's rows through one of four readers, which the TDbRowReader constructor picks by
 * the connection's client handle, engine and dialect. The public methods pass their calls on to
 * that reader, so Next has to return true before Value or TextBytes is asked. TSqliteReader steps
 * a statement of the SQLite library; the other three share TQtReader's query and its check of how
 * the read ended. Two of those select other expressions than the plain columns and turn the
 * results back into values as Value is called.
 */
#include "TarvonDbRowReader.h"

#include "TarvonDbRowMatch.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <mysql.h>
#include <sqlite3.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// An empty result means that the query reported no error. An error whose own text is blank still
// gets a sentence, because TQtReader::Next takes an empty text for a normal end of the rows.
std::string QueryErrorText(const QSqlQuery& query) {
  const QSqlError error = query.lastError();
  if (!error.isValid() || error.type() == QSqlError::NoError) return "";
  const std::string text = Trim(error.text().toStdString());
  return text.empty() ? "The database reported an unknown error." : text;
}

}  // namespace

// What each reader provides. A reader starts before its first row, and its columns count from 0 in
// the order of the columns asked for.
class TDbRowReader::TImpl {
public:
  virtual ~TImpl() = default;
  virtual int ColumnCount() const = 0;
  virtual bool Next() = 0;
  virtual QVariant Value(int column) const = 0;
  // Stays false for readers that keep no separate bytes; the two SQLite readers override it.
  virtual bool TextBytes(int, std::string&) const { return false; }
};

namespace {

// The drivers of Qt. MySQL's driver ends a streamed read quietly when the
// connection drops, so the client library is asked for its last error too.
class TQtReader : public TDbRowReader::TImpl {
public:
  // The handle is null when the connection is not one of Qt's MySQL driver, and Next then skips
  // the client library's check.
  TQtReader(TDbConnection& connection, const std::string& sql)
      : FConnection(connection), FQuery(connection.Open(sql)), FMySql(connection.ClientHandle<MYSQL*>(Engine::dceMySQL)) {
    FColumns = FQuery.record().count();
  }
  int ColumnCount() const override { return FColumns; }
  bool Next() override {
    if (FQuery.next()) return true;
    std::string error = QueryErrorText(FQuery);
    if (error.empty() && FMySql && ::mysql_errno(FMySql) != 0) error = Trim(::mysql_error(FMySql));
    // Asked before the EError is thrown, so that a read the person cancelled ends as cancelled and
    // not as a failure. It is also asked when no error was found, so a cut read does not pass for
    // the last row.
    FConnection.ThrowIfCut();
    if (!error.empty()) throw EError("Reading the source table failed: " + error);
    return false;
  }
  QVariant Value(int column) const override { return FQuery.value(column); }

private:
  TDbConnection& FConnection;
  QSqlQuery FQuery;
  MYSQL* FMySql;
  int FColumns = 0;
};

class TSqliteReader : public TDbRowReader::TImpl {
public:
  TSqliteReader(TDbConnection& connection, sqlite3* db, const std::string& sql) : FConnection(connection), FDb(db) {
    // When preparing fails the destructor does not run, but SQLite then sets the statement to
    // null, so nothing is left to finalize.
    if (::sqlite3_prepare_v2(FDb, sql.c_str(), static_cast<int>(sql.size()), &FStatement, nullptr) != SQLITE_OK)
      throw EError(::sqlite3_errmsg(FDb));
  }
  ~TSqliteReader() override { ::sqlite3_finalize(FStatement); }
  int ColumnCount() const override { return ::sqlite3_column_count(FStatement); }
  // After SQLITE_DONE a further sqlite3_step would start the statement over, so Next must not be
  // called again once it returned false.
  bool Next() override {
    const int rc = ::sqlite3_step(FStatement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    FConnection.ThrowIfCut();  // an interrupt the person asked for
    throw EError(std::string("Reading the source table failed: ") + ::sqlite3_errmsg(FDb));
  }
  // Goes by the storage class of this row's value and not by the column's declared type, as SQLite
  // may hold an integer in one row and a text in the next. Each class is read with its own
  // accessor, so nothing is converted on the way.
  QVariant Value(int column) const override {
    switch (::sqlite3_column_type(FStatement, column)) {
      case SQLITE_NULL: return {};
      case SQLITE_INTEGER: return QVariant(static_cast<qlonglong>(::sqlite3_column_int64(FStatement, column)));
      case SQLITE_FLOAT: return QVariant(::sqlite3_column_double(FStatement, column));
      case SQLITE_BLOB: {
        const char* data = static_cast<const char*>(::sqlite3_column_blob(FStatement, column));
        const int size = ::sqlite3_column_bytes(FStatement, column);
        // SQLite gives a null pointer for a blob of no bytes. QByteArray("") is empty but not
        // null, which keeps it apart from a NULL.
        return QVariant(size > 0 ? QByteArray(data, size) : QByteArray(""));
      }
      // Only SQLITE_TEXT is left here, so TextBytes returns true and its result needs no check.
      default: {
        std::string bytes;
        TextBytes(column, bytes);
        if (!IsValidUtf8(bytes))
          throw EError("Column \"" + std::string(::sqlite3_column_name(FStatement, column)) +
                       "\" holds text that is not valid UTF-8, which the target would change; nothing was written.");
        return QVariant(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
      }
    }
  }
  bool TextBytes(int column, std::string& bytes) const override {
    if (::sqlite3_column_type(FStatement, column) != SQLITE_TEXT) return false;
    // SQLite hands the text over as UTF-8 whatever the database's encoding. The length asked after
    // it is that of the UTF-8 form, so a NUL inside the text does not end it.
    const char* text = reinterpret_cast<const char*>(::sqlite3_column_text(FStatement, column));
    bytes.assign(text ? text : "", static_cast<std::size_t>(::sqlite3_column_bytes(FStatement, column)));
    return true;
  }

private:
  TDbConnection& FConnection;
  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
};

// SQLite behind its ODBC driver: each column is read as its form and its
// bytes (TarvonDbRowMatch.h), from which the value is made as the library
// would give it.
class TSqliteFormReader : public TQtReader {
public:
  // The statement has to come from Select with the same columns in the same order, because Value
  // and TextBytes find their results by position.
  TSqliteFormReader(TDbConnection& connection, const std::vector<TDbColumn>& columns, const std::string& sql,
                    std::string encoding)
      : TQtReader(connection, sql), FColumns(columns), FEncoding(std::move(encoding)) {}
  // Puts two expressions in the select for each column: column i has its form at 2 * i and its
  // bytes at 2 * i + 1. Three columns give six results, and column 2 is read from results 4 and 5.
  // It is static because the statement is needed before the reader exists.
  static std::string Select(TDbConnection& connection, const std::string& table,
                            const std::vector<TDbColumn>& columns) {
    std::vector<std::string> read;
    for (const TDbColumn& column : columns) {
      const TDbColumnMatch match = ColumnMatch(Engine::dceSQLite, connection.QuotePart(column.Name), column);
      read.insert(read.end(), {match.Form, match.Bytes});
    }
    return "select " + Join(read, ", ") + " from " + connection.Quote(table);
  }
  // Counts the table's columns, as the query itself returns twice as many.
  int ColumnCount() const override { return static_cast<int>(FColumns.size()); }
  QVariant Value(int column) const override {
    const QVariant form = TQtReader::Value(2 * column);
    std::string bytes;
    if (TextBytes(column, bytes)) {
      if (!IsValidUtf8(bytes))
        throw EError("Column \"" + FColumns[static_cast<std::size_t>(column)].Name +
                     "\" holds text that is not valid UTF-8, which the target would change; nothing was written.");
      return QVariant(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    // Texts have returned above, so this makes the integers, reals, blobs and NULLs. The empty
    // QMetaType gives a NULL without a type, like the one TSqliteReader returns.
    const QVariant value = SqliteValueOfForm(form, TQtReader::Value(2 * column + 1), FEncoding, QMetaType());
    // An empty blob is a value, not a NULL.
    if (value.metaType().id() == QMetaType::QByteArray && value.toByteArray().isNull()) return QVariant(QByteArray(""));
    return value;
  }
  bool TextBytes(int column, std::string& bytes) const override {
    // A form of exactly "t" marks a text; for any other form the bytes are left alone. Bytes that
    // are not valid UTF-8 are still handed out here, and it is Value that refuses them.
    if (TQtReader::Value(2 * column).toString() != "t") return false;
    const QByteArray stored = TQtReader::Value(2 * column + 1).toByteArray();
    bytes = SqliteTextOfBytes(stored, FEncoding);
    return true;
  }

private:
  std::vector<TDbColumn> FColumns;
  std::string FEncoding;
};

// MySQL behind MariaDB's ODBC driver, which cuts a text at its first NUL:
// texts are read as the bytes of their UTF-8 form, and made text again here.
class TMySqlOdbcReader : public TQtReader {
public:
  TMySqlOdbcReader(TDbConnection& connection, const std::vector<TDbColumn>& columns, Engine target,
                   const std::string& table)
      : TQtReader(connection, "select " + Select(connection, columns, target) + " from " + connection.Quote(table)) {
    // Notes which columns Select asked for as bytes. The test must stay the same as the one in
    // Select, or Value would decode a column that was not read as bytes, or leave one undecoded.
    for (const TDbColumn& column : columns) FBytes.push_back(column.Kind == TDbValueKind::Text);
  }
  QVariant Value(int column) const override {
    const QVariant value = TQtReader::Value(column);
    if (!FBytes[static_cast<std::size_t>(column)]) return value;
    // Without this a NULL would become an empty text, as a null QVariant gives an empty
    // QByteArray.
    if (value.isNull()) return QVariant(QMetaType::fromType<QString>());
    const QByteArray bytes = value.toByteArray();
    return QVariant(QString::fromUtf8(bytes.constData(), bytes.size()));
  }

private:
  static std::string Select(TDbConnection& connection, const std::vector<TDbColumn>& columns, Engine target) {
    std::vector<std::string> read;
    for (const TDbColumn& column : columns) {
      const std::string quoted = connection.QuotePart(column.Name);
      // The text is converted to utf8mb4 before the cast, so the bytes are UTF-8 whatever the
      // column's character set. A column `name` is read as cast(convert(`name` using utf8mb4) as
      // binary) as `name`, which keeps its name in the result.
      read.push_back(column.Kind == TDbValueKind::Text
                         ? "cast(convert(" + quoted + " using utf8mb4) as binary) as " + quoted
                         : ExactSelectExpression(connection, column, target));
    }
    return Join(read, ", ");
  }
  std::vector<bool> FBytes;
};

}  // namespace

TDbRowReader::TDbRowReader(TDbConnection& connection, const std::string& table, const std::vector<TDbColumn>& columns,
                           Engine target)
    : FConnection(connection) {
  // The order of the tests matters. A connection that gives the library's handle is read through
  // it; one that speaks SQLite's dialect without a handle gets the form reader, and MySQL gets its
  // own reader only behind ODBC. Whatever remains is read by TQtReader.
  if (sqlite3* sqlite = connection.ClientHandle<sqlite3*>(Engine::dceSQLite))
    FImpl = std::make_unique<TSqliteReader>(connection, sqlite, ExactSelectSql(connection, table, columns, target));
  else if (connection.Dialect() == Engine::dceSQLite)
    FImpl = std::make_unique<TSqliteFormReader>(connection, columns,
                                                TSqliteFormReader::Select(connection, table, columns),
                                                SqliteTextEncoding(connection));
  else if (connection.Engine() == Engine::dceODBC && connection.Dialect() == Engine::dceMySQL)
    FImpl = std::make_unique<TMySqlOdbcReader>(connection, columns, target, table);
  else
    FImpl = std::make_unique<TQtReader>(connection, ExactSelectSql(connection, table, columns, target));
}

// Defined here because the unique_ptr needs the whole of TImpl to delete it, and the header only
// declares it.
TDbRowReader::~TDbRowReader() = default;

int TDbRowReader::ColumnCount() const { return FImpl->ColumnCount(); }

bool TDbRowReader::Next() {
  FConnection.ThrowIfCut();
  if (!FImpl->Next()) return false;
  // Counted only once a row has arrived, so after the end or an error the number is still that of
  // the last row read.
  ++FRow;
  return true;
}

QVariant TDbRowReader::Value(int column) const { return FImpl->Value(column); }

bool TDbRowReader::TextBytes(int column, std::string& bytes) const { return FImpl->TextBytes(column, bytes); }

}  // namespace tarvon::t3
