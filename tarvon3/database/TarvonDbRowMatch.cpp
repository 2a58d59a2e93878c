#include "TarvonDbRowMatch.h"

#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QStringDecoder>
#include <limits>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;
using Kind = TDbValueKind;

namespace {

// Values that every engine the tools know binds and compares exactly as read.
bool ComparesAsRead(Kind kind) {
  switch (kind) {
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Bool: return true;
    default: return false;
  }
}

// Whether the value the driver handed over is the one stored, as its form
// tells: bound back, it finds the row through the column's index. A text
// holding a NUL is not: SQLite's and MariaDB's ODBC drivers cut it there.
bool ReadAsStored(Engine dialect, const QVariant& form, const QVariant& bytes) {
  switch (dialect) {
    case Engine::dceSQLite: {
      const QString text = form.toString();
      if (text.startsWith('i') || text.startsWith('b')) return true;
      // A real goes by its digits alone.
      if (!text.startsWith('t')) return false;
      const QByteArray stored = bytes.toByteArray();
      return !stored.contains('\0') &&
             IsValidUtf8(std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())));
    }
    // The bytes in the database's encoding, which the driver read as UTF-8.
    case Engine::dcePostgreSQL: return IsValidUtf8(form.toByteArray().toStdString());
    // MariaDB converts its text both ways.
    default: return !form.toByteArray().contains('\0');
  }
}

// A MySQL TIMESTAMP (its DATETIME keeps no zone and reads as stored).
bool IsMySqlTimestamp(const TDbColumn& column) {
  const std::string type = ToLowerAscii(Trim(column.DeclaredType));
  return column.Kind == Kind::Timestamp && type.substr(0, type.find('(')) == "timestamp";
}

}  // namespace

TDbColumnMatch ColumnMatch(Engine dialect, const std::string& quoted, const TDbColumn& column) {
  TDbColumnMatch match;
  switch (dialect) {
    case Engine::dceSQLite:
      // A value of any column may be of any storage class, and NOCASE or
      // RTRIM collations take one text for another: the class and the
      // exact bytes or number. 17 digits tell every double from its
      // neighbours. A text's or blob's bytes are read once, as they are
      // (their hex digits would double them, and fail beyond half of
      // SQLite's largest value), and compared as a blob, which no affinity
      // or collation changes; the form always gives a text (an empty blob
      // the bytes of any other value), so that SQLite's ODBC driver, which
      // types an expression by its first row, reads every row alike.
      match.Form = "case typeof(" + quoted + ") when 'integer' then 'i' || " + quoted +
                   " when 'real' then 'r' || printf('%!.17g', " + quoted +
                   ") when 'text' then 't' when 'blob' then 'b' else 'n' end";
      match.BytesCompared = "cast(" + quoted + " as blob)";
      match.Bytes = "case when typeof(" + quoted + ") in ('text', 'blob') then " + match.BytesCompared +
                    " else x'' end";
      break;
    case Engine::dceMySQL:
      // Bytes compare byte for byte; everything else as the bytes of its
      // text in the column's own character set, whatever the collation. A
      // FLOAT's own text has six digits (0.1 and 0.10000001 both read
      // "0.1"); as a double it is written in full. (hex() would double the
      // size, and gives NULL beyond half of max_allowed_packet.)
      if (column.Kind == Kind::Float) {
        match.Form = "cast(cast(" + quoted + " as double) as binary)";
      } else if (IsMySqlTimestamp(column)) {
        // The instant itself, with its fraction: the text is in the
        // session's zone, and two instants of the hour that repeats when the
        // clocks go back read alike (UNIX_TIMESTAMP of a TIMESTAMP column
        // reads the stored instant, without that text).
        match.Form = "cast(unix_timestamp(" + quoted + ") as binary)";
        match.BoundNamesValue = false;
      } else if (!ComparesAsRead(column.Kind) && column.Kind != Kind::Bytes) {
        match.Form = "cast(" + quoted + " as binary)";
      }
      break;
    case Engine::dcePostgreSQL:
      // Every type has its exact text; taken as its bytes in the database's
      // encoding, also where a SQL_ASCII database holds text that is not
      // UTF-8 and a nondeterministic collation would take one text for another.
      if (!ComparesAsRead(column.Kind) && column.Kind != Kind::Bytes)
        match.Form = "convert_to(" + quoted + "::text, current_setting('server_encoding'))";
      break;
    default:
      // A DBMS the tools do not know: its collations, floats and times
      // may take one value for another.
      match.Matchable = ComparesAsRead(column.Kind);
      break;
  }
  return match;
}

void PrepareMatchSession(TDbConnection& connection) {
  if (connection.Dialect() != Engine::dcePostgreSQL) return;
  try {
    connection.Exec("set extra_float_digits = 3");
  } catch (const EError&) {
    // A server of PostgreSQL's protocol without the setting writes floats
    // as its own default does (in full since PostgreSQL 12).
  }
}

void AppendMatchTerms(Engine dialect, const std::string& quoted, const TDbColumnMatch& match, bool key,
                      const QVariant& bound, const QVariant& form, const QVariant& bytes,
                      std::vector<std::string>& terms, std::vector<QVariant>& values) {
  if (bound.isNull()) {
    terms.push_back(quoted + " is null");
    return;
  }
  if (!match.Matchable) throw EError("The column " + quoted + " cannot be matched exactly.");
  if (match.Form.empty() || (key && match.BoundNamesValue)) {
    if (match.Form.empty() || ReadAsStored(dialect, form, bytes)) {
      terms.push_back(quoted + " = ?");
      values.push_back(bound);
    }
  }
  if (match.Form.empty()) return;
  terms.push_back(match.Form + " = ?");
  values.push_back(form);
  if (match.BytesCompared.empty() || !SqliteFormHasBytes(form)) return;
  terms.push_back(match.BytesCompared + " = ?");
  values.push_back(bytes.toByteArray());
}

std::string SqliteTextEncoding(TDbConnection& connection) {
  QSqlQuery query = connection.Open("pragma encoding");
  return query.next() ? query.value(0).toString().toStdString() : "UTF-8";
}

std::string SqliteTextOfBytes(const QByteArray& bytes, const std::string& encoding) {
  if (EqualsIgnoreCase(encoding, "UTF-16le") || EqualsIgnoreCase(encoding, "UTF-16be")) {
    QStringDecoder decode(EqualsIgnoreCase(encoding, "UTF-16le") ? QStringConverter::Utf16LE
                                                                  : QStringConverter::Utf16BE);
    return QString(decode(bytes)).toStdString();
  }
  return bytes.toStdString();
}

bool SqliteFormHasBytes(const QVariant& form) {
  const QString text = form.toString();
  return text == "t" || text == "b";
}

QVariant SqliteValueOfForm(const QVariant& form, const QVariant& bytes, const std::string& encoding,
                           QMetaType nullType) {
  const QString text = form.toString();
  const QByteArray stored = bytes.toByteArray();
  if (text == "b") return stored;
  if (text == "t") return QString::fromStdString(SqliteTextOfBytes(stored, encoding));
  if (text.startsWith('i')) return text.mid(1).toLongLong();
  if (text.startsWith('r')) {
    const QString digits = text.mid(1);
    if (digits == "Inf") return std::numeric_limits<double>::infinity();
    if (digits == "-Inf") return -std::numeric_limits<double>::infinity();
    return digits.toDouble();
  }
  return nullType.isValid() ? QVariant(nullType) : QVariant();
}

}  // namespace tarvon::t3
