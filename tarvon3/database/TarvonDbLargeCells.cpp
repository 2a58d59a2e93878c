#include "TarvonDbLargeCells.h"

#include "TarvonDbSession.h"

#include <QCryptographicHash>
#include <sqlite3.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

constexpr const char* kSqliteDigest = "tarvon_sha256";

void SqliteDigest(sqlite3_context* context, int, sqlite3_value** values) {
  if (::sqlite3_value_type(values[0]) == SQLITE_NULL) {
    ::sqlite3_result_null(context);
    return;
  }
  const void* bytes = ::sqlite3_value_blob(values[0]);
  const int size = ::sqlite3_value_bytes(values[0]);
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(static_cast<const char*>(bytes), bytes ? size : 0), QCryptographicHash::Sha256);
  ::sqlite3_result_blob(context, digest.constData(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

}  // namespace

TLargeCellRead LargeCellRead(Engine dialect, const std::string& quoted, const TDbColumn& column, bool sqliteDigest) {
  TLargeCellRead read;
  if (column.Kind != TDbValueKind::Text && column.Kind != TDbValueKind::Bytes) return read;
  const bool text = column.Kind == TDbValueKind::Text;
  std::string size, head, digest;
  switch (dialect) {
    case Engine::dcePostgreSQL: {
      // Both read a stored value's size, and its first bytes, without the
      // rest; a text of another type (json, xml, ...) as its text.
      const std::string value = text ? quoted + "::text" : quoted;
      size = "octet_length(" + value + ")";
      head = "substring(" + value + " from 1 for " + std::to_string(kLargeCellHead) + ")";
      digest = "sha256(" + (text ? "convert_to(" + value + ", current_setting('server_encoding'))" : value) + ")";
      break;
    }
    case Engine::dceMySQL:
      size = "length(" + quoted + ")";
      head = "left(" + quoted + ", " + std::to_string(kLargeCellHead) + ")";
      digest = "sha2(" + quoted + ", 256)";
      break;
    case Engine::dceSQLite:
      // A value of any column may be of any storage class.
      size = "case when typeof(" + quoted + ") in ('text', 'blob') then length(cast(" + quoted + " as blob)) end";
      head = "substr(cast(" + quoted + " as blob), 1, " + std::to_string(kLargeCellHead) + ")";
      if (sqliteDigest) digest = std::string(kSqliteDigest) + "(cast(" + quoted + " as blob))";
      break;
    default: return read;
  }
  const std::string large = "(" + size + ") > " + std::to_string(kLargeCellBytes);
  read.Size = "case when " + large + " then " + size + " end";
  read.Head = "case when " + large + " then " + head + " end";
  if (!digest.empty()) read.Digest = "case when " + large + " then " + digest + " end";
  read.DigestCompared = digest;
  read.SizeCompared = size;
  return read;
}

std::string UnlessLarge(const TLargeCellRead& read, const std::string& expression, Engine dialect) {
  if (!read.Applies()) return expression;
  return "case when " + read.Size + " is not null then " + (dialect == Engine::dceSQLite ? "x''" : "null") +
         " else " + expression + " end";
}

bool PrepareLargeCellSession(TDbConnection& connection) {
  sqlite3* lite = connection.ClientHandle<sqlite3*>(Engine::dceSQLite);
  return lite && ::sqlite3_create_function_v2(lite, kSqliteDigest, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                              &SqliteDigest, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString LargeCellText(const QVariant& head, long long size) {
  const double mebibytes = static_cast<double>(size) / (1024.0 * 1024.0);
  const QString sized = " (" + QString::number(mebibytes, 'f', 1) + " MiB, " + QString::number(size) + " bytes)";
  if (head.metaType().id() == QMetaType::QByteArray)
    return "0x" + QString::fromLatin1(head.toByteArray().toHex()) + "…" + sized;
  return head.toString().replace('\n', ' ') + "…" + sized;
}

}  // namespace tarvon::t3
