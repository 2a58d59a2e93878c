#include "TarvonDbRowMatch.h"

#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/Strings.h"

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
// tells: bound back, it finds the row through the column's index.
bool ReadAsStored(Engine dialect, const QString& form) {
  if (dialect == Engine::dceMySQL) return true;  // the server converts its text both ways
  QString hex = form;
  if (dialect == Engine::dceSQLite) {
    if (form.startsWith('i') || form.startsWith('b')) return true;
    // A real came through a driver that may have rounded it.
    if (!form.startsWith('t')) return false;
    hex = form.mid(1);
  }
  return IsValidUtf8(QByteArray::fromHex(hex.toLatin1()).toStdString());
}

}  // namespace

TDbColumnMatch ColumnMatch(TDbConnection& connection, const TDbColumn& column) {
  const std::string quoted = connection.QuotePart(column.Name);
  TDbColumnMatch match;
  switch (connection.Dialect()) {
    case Engine::dceSQLite:
      // A value of any column may be of any storage class, and NOCASE or
      // RTRIM collations take one text for another: the class and the
      // exact bytes or number. 17 digits tell every double from its
      // neighbours.
      match.Form = "case typeof(" + quoted + ") when 'integer' then 'i' || " + quoted +
                   " when 'real' then 'r' || printf('%!.17g', " + quoted + ") when 'text' then 't' || hex(" + quoted +
                   ") when 'blob' then 'b' || hex(" + quoted + ") end";
      break;
    case Engine::dceMySQL:
      // Bytes compare byte for byte; everything else as the bytes of its
      // text in the column's own character set, whatever the collation. A
      // FLOAT's own text has six digits (16777216 shows as 16777200); as a
      // double it is written in full.
      if (column.Kind == Kind::Float)
        match.Form = "hex(cast(cast(" + quoted + " as double) as binary))";
      else if (!ComparesAsRead(column.Kind) && column.Kind != Kind::Bytes)
        match.Form = "hex(cast(" + quoted + " as binary))";
      break;
    case Engine::dcePostgreSQL:
      // Every type has its exact text; its bytes in the database's encoding
      // also where a SQL_ASCII database holds text that is not UTF-8.
      if (!ComparesAsRead(column.Kind) && column.Kind != Kind::Bytes)
        match.Form = "encode(convert_to(" + quoted + "::text, current_setting('server_encoding')), 'hex')";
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
  if (connection.Dialect() == Engine::dcePostgreSQL) connection.Exec("set extra_float_digits = 3");
}

void AppendMatchTerms(Engine dialect, const std::string& quoted, const TDbColumnMatch& match, bool key,
                      const QVariant& bound, const QVariant& form, std::vector<std::string>& terms,
                      std::vector<QVariant>& values) {
  if (bound.isNull()) {
    terms.push_back(quoted + " is null");
    return;
  }
  if (!match.Matchable) throw EError("The column " + quoted + " cannot be matched exactly.");
  if (match.Form.empty() || key) {
    if (match.Form.empty() || ReadAsStored(dialect, form.toString())) {
      terms.push_back(quoted + " = ?");
      values.push_back(bound);
    }
  }
  if (match.Form.empty()) return;
  terms.push_back(match.Form + " = ?");
  values.push_back(form);
}

}  // namespace tarvon::t3
