/*
 * Runs one prepared statement with bound values, straight through the ODBC API when the connection
 * has an ODBC handle and through a Qt query otherwise; the constructor picks the path and the
 * later calls follow it. On the ODBC path Bind only stores values, Exec hands them to the driver
 * and runs, and Next then moves to a row whose columns Value reads and keeps. When Exec or Next
 * fails there, the connection is asked first whether it was cut, so a cancel or a silent server is
 * reported in place of the driver's words.
 */
#include "TarvonDbStatement.h"

#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/OdbcCatalogue.h"
#include "base/Strings.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QTime>
#include <cctype>
#include <map>
#include <sql.h>
#include <sqlext.h>

namespace tarvon::t3 {

// Turns each :p followed by digits into a ?, leaving quoted text alone: "a = :p12 AND b = ':p2'"
// becomes "a = ? AND b = ':p2'". The number is dropped, so values go by order of appearance.
std::string PositionalPlaceholders(const std::string& sql) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      // A doubled quote inside a literal closes it here and the next character opens it again, so
      // the state stays right without a special case.
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == ':' && i + 2 < sql.size() && sql[i + 1] == 'p' &&
               std::isdigit(static_cast<unsigned char>(sql[i + 2]))) {
      out += '?';
      i += 2;
      while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

class TDbStatement::TOdbc {
public:
  TOdbc(SQLHDBC connection, const std::string& sql, const std::string& lockSubject) : FLockSubject(lockSubject) {
    // No statement handle exists yet when this fails, so the diagnostics are read from the
    // connection.
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, connection, &FHandle)))
      throw EError(OdbcDiagnosticText(SQL_HANDLE_DBC, connection));
    const std::string text = PositionalPlaceholders(sql);
    if (!SQL_SUCCEEDED(::SQLPrepare(FHandle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS)))
      Fail();
  }
  ~TOdbc() { ::SQLFreeHandle(SQL_HANDLE_STMT, FHandle); }

  // The index counts from 0. An index that was skipped keeps an invalid QVariant, which BindOne
  // sends as NULL.
  void Bind(int index, const QVariant& value) {
    if (index >= static_cast<int>(FValues.size())) FValues.resize(static_cast<std::size_t>(index) + 1);
    FValues[static_cast<std::size_t>(index)] = value;
  }

  void Exec() {
    // Closing the cursor drops rows left from the run before but keeps the prepared statement, so
    // it can run again with new values.
    FRow.clear();
    ::SQLFreeStmt(FHandle, SQL_CLOSE);
    // Both vectors get their full size before the first bind: the driver keeps the addresses of
    // their elements until SQLExecute, and growing them in between would move those elements.
    FBuffers.assign(FValues.size(), {});
    FLengths.assign(FValues.size(), 0);
    for (std::size_t i = 0; i < FValues.size(); ++i) BindOne(static_cast<SQLUSMALLINT>(i + 1), FValues[i], i);
    const SQLRETURN r = ::SQLExecute(FHandle);
    // An UPDATE or DELETE that matches no row may answer SQL_NO_DATA, which is no failure.
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) Fail();
  }

  long long RowsAffected() const {
    // Stays -1 when the driver gives no count.
    SQLLEN rows = -1;
    ::SQLRowCount(FHandle, &rows);
    return rows;
  }

  bool Next() {
    FRow.clear();
    const SQLRETURN r = ::SQLFetch(FHandle);
    if (r == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(r)) Fail();
    return true;
  }

  QVariant Value(int column) const {
    // The driver hands a column's data over once: a second read would give
    // nothing, so each is kept for the row.
    const auto kept = FRow.find(column);
    if (kept != FRow.end()) return kept->second;
    return FRow[column] = ReadValue(column);
  }

private:
  // Reads a column as UTF-16 text whatever its SQL type, in pieces when it is long; a NULL gives
  // an invalid QVariant.
  QVariant ReadValue(int column) const {
    std::u16string text;
    for (;;) {
      char16_t buffer[256];
      SQLLEN indicator = 0;
      const SQLRETURN r = ::SQLGetData(FHandle, static_cast<SQLUSMALLINT>(column + 1), SQL_C_WCHAR, buffer,
                                       sizeof buffer, &indicator);
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) Fail();
      if (indicator == SQL_NULL_DATA) return {};
      // The indicator is the byte count left before this call, and a full piece ends in a
      // terminator that is not data. A text of 300 units reports 600 bytes against a buffer of
      // 512, so 255 units are taken; the next call reports 90 bytes and gives the last 45.
      const bool partial = r == SQL_SUCCESS_WITH_INFO &&
                           (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer));
      const std::size_t units = partial ? std::size(buffer) - 1 : static_cast<std::size_t>(indicator) / 2;
      text.append(buffer, units);
      if (!partial) break;
    }
    return QString::fromStdU16String(text);
  }

  [[noreturn]] void Fail() const {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(::SQLGetDiagRec(SQL_HANDLE_STMT, FHandle, 1, state, &native, nullptr, 0, &length)))
      state[0] = 0;
    const std::string text = OdbcDiagnosticText(SQL_HANDLE_STMT, FHandle);
    // The lock check takes a SQLSTATE or a native code; 1205 is passed as the native one. Without
    // a diagnostic record the code is empty and the text alone decides.
    const std::string code = native == 1205 ? "1205" : reinterpret_cast<const char*>(state);
    if (IsLockTimeoutError(code, text)) throw EDbLockTimeout(LockTimeoutMessage(FLockSubject, text));
    throw EError(text);
  }

  // Binds one value with its exact length; the bytes live in FBuffers until
  // the next run. An empty value gets a buffer too: drivers read a null
  // buffer as a NULL whatever the length says.
  void BindOne(SQLUSMALLINT number, const QVariant& value, std::size_t slot) {
    std::string& buffer = FBuffers[slot];
    SQLLEN& length = FLengths[slot];
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR;
    const int id = value.metaType().id();
    switch (id) {
      case QMetaType::Bool: cType = SQL_C_BIT, sqlType = SQL_BIT; break;
      case QMetaType::Char:
      case QMetaType::SChar:
      case QMetaType::UChar:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong: cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT; break;
      case QMetaType::ULong:
      case QMetaType::ULongLong: cType = SQL_C_UBIGINT, sqlType = SQL_BIGINT; break;
      case QMetaType::Float:
      case QMetaType::Double: cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE; break;
      case QMetaType::QByteArray: cType = SQL_C_BINARY, sqlType = SQL_LONGVARBINARY; break;
      default: break;
    }
    SQLULEN columnSize = 0;
    // The buffer stays empty here and SQL_NULL_DATA in the length marks the NULL; the length set
    // after the branches must not overwrite it.
    if (value.isNull()) {
      length = SQL_NULL_DATA;
      columnSize = 1;
    } else if (cType == SQL_C_BIT) {
      buffer.assign(1, value.toBool() ? 1 : 0);
    } else if (cType == SQL_C_SBIGINT || cType == SQL_C_UBIGINT) {
      // Signed and unsigned values share one 8-byte buffer; the C type given to the driver tells
      // it how to read the bits.
      const qulonglong bits = cType == SQL_C_SBIGINT ? static_cast<qulonglong>(value.toLongLong()) : value.toULongLong();
      buffer.assign(reinterpret_cast<const char*>(&bits), sizeof bits);
    } else if (cType == SQL_C_DOUBLE) {
      const double d = value.toDouble();
      buffer.assign(reinterpret_cast<const char*>(&d), sizeof d);
    } else if (cType == SQL_C_BINARY) {
      const QByteArray bytes = value.toByteArray();
      buffer.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      columnSize = std::max<SQLULEN>(1, buffer.size());
    } else {
      QString text;
      // Dates and times travel as text, with milliseconds where there is a time, as in
      // "07:08:09.010".
      if (id == QMetaType::QDateTime) text = value.toDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
      else if (id == QMetaType::QTime) text = value.toTime().toString("HH:mm:ss.zzz");
      else if (id == QMetaType::QDate) text = value.toDate().toString(Qt::ISODate);
      else text = value.toString();
      // The buffer is measured in bytes and the column size in UTF-16 units: "abc" gives 6 and 3.
      // An empty text still declares a column size of 1.
      buffer.assign(reinterpret_cast<const char*>(text.utf16()), static_cast<std::size_t>(text.size()) * 2);
      columnSize = std::max<SQLULEN>(1, static_cast<SQLULEN>(text.size()));
      if (text.size() > 4000) sqlType = SQL_WLONGVARCHAR;
    }
    if (!value.isNull()) length = static_cast<SQLLEN>(buffer.size());
    // The driver reads the buffer and the length at SQLExecute, not here, so both must outlive
    // this call.
    const SQLRETURN r = ::SQLBindParameter(FHandle, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, 0,
                                           buffer.data(),
                                           static_cast<SQLLEN>(buffer.size()), &length);
    if (!SQL_SUCCEEDED(r)) Fail();
  }

  std::string FLockSubject;
  // Columns already read from the current row, by index from 0; mutable because the const Value
  // fills it. Exec and Next empty it.
  mutable std::map<int, QVariant> FRow;
  SQLHSTMT FHandle = SQL_NULL_HSTMT;
  std::vector<QVariant> FValues;
  std::vector<std::string> FBuffers;
  std::vector<SQLLEN> FLengths;
};

// The lock subject is copied now, so a later SetLockSubject on the connection does not change what
// this statement names.
TDbStatement::TDbStatement(TDbConnection& connection, const std::string& sql)
    : FConnection(connection), FLockSubject(connection.LockSubject()) {
  if (void* odbc = connection.OdbcHandle()) {
    FOdbc = std::make_unique<TOdbc>(static_cast<SQLHDBC>(odbc), sql, FLockSubject);
    return;
  }
  FQuery = connection.Prepare(sql);
}

// Defined here, where TOdbc is a complete type and can be deleted.
TDbStatement::~TDbStatement() = default;

void TDbStatement::Bind(int index, const QVariant& value) {
  // Qt's drivers bind a null QString or QByteArray as NULL; held in a
  // variant that is not null, it is an empty text or byte string.
  QVariant bound = value;
  if (!value.isNull() && value.metaType().id() == QMetaType::QString && value.toString().isNull())
    bound = QVariant(QString(""));
  else if (!value.isNull() && value.metaType().id() == QMetaType::QByteArray && value.toByteArray().isNull())
    bound = QVariant(QByteArray(""));
  if (FOdbc) FOdbc->Bind(index, bound);
  else FQuery.bindValue(index, bound);
}

// ExecPrepared makes its own checks on the Qt path. On the ODBC path a failure that was no cut is
// thrown on unchanged, so an EDbLockTimeout keeps its type.
void TDbStatement::Exec() {
  if (!FOdbc) return FConnection.ExecPrepared(FQuery, FLockSubject);
  try {
    FOdbc->Exec();
  } catch (const EError&) {
    FConnection.ThrowIfCut();
    throw;
  }
}

long long TDbStatement::RowsAffected() const { return FOdbc ? FOdbc->RowsAffected() : FQuery.numRowsAffected(); }

bool TDbStatement::Next() {
  // Rows a driver already holds come without the server: a cancel ends them too.
  FConnection.ThrowIfCut();
  try {
    if (FOdbc ? FOdbc->Next() : FQuery.next()) return true;
  } catch (const EError&) {
    FConnection.ThrowIfCut();
    throw;
  }
  // A read the watch cut off ends like the last row.
  FConnection.ThrowIfCut();
  return false;
}

// The column counts from 0. ODBC values come as text, even numbers, while the Qt query gives the
// type its driver chose.
QVariant TDbStatement::Value(int column) const { return FOdbc ? FOdbc->Value(column) : FQuery.value(column); }

}  // namespace tarvon::t3
