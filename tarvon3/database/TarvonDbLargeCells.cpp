#include "TarvonDbLargeCells.h"

#include "TarvonDbSession.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <sqlite3.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// SQLite's digest of a value's bytes, and its digest followed by its head
// (one read of a value of hundreds of megabytes, not two). SQLite reads the
// value in this process: a digest of 64 bits, several times faster than
// SHA-256, tells a value another session changed from the one read.
constexpr const char* kSqliteDigest = "tarvon_digest";
constexpr const char* kSqliteDigestAndHead = "tarvon_digest_head";

QByteArray ValueDigest(sqlite3_value* value, int head) {
  const void* bytes = ::sqlite3_value_blob(value);
  const int size = bytes ? ::sqlite3_value_bytes(value) : 0;
  const std::string_view view(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  const std::uint64_t digest = std::hash<std::string_view>{}(view);
  QByteArray result(reinterpret_cast<const char*>(&digest), sizeof digest);
  return result + QByteArray(view.data(), std::min(size, head));
}

void SqliteDigest(sqlite3_context* context, int, sqlite3_value** values) {
  if (::sqlite3_value_type(values[0]) == SQLITE_NULL) {
    ::sqlite3_result_null(context);
    return;
  }
  const bool withHead = ::sqlite3_user_data(context) != nullptr;
  const QByteArray result = ValueDigest(values[0], withHead ? kLargeCellHead : 0);
  ::sqlite3_result_blob(context, result.constData(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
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
      // A value of any column may be of any storage class. A blob's length
      // is read without the blob; its head and digest read it once.
      size = "case typeof(" + quoted + ") when 'blob' then length(" + quoted + ") when 'text' then length(cast(" +
             quoted + " as blob)) end";
      digest = std::string(kSqliteDigest) + "(cast(" + quoted + " as blob))";
      if (sqliteDigest) {
        head = std::string(kSqliteDigestAndHead) + "(cast(" + quoted + " as blob))";
        read.HeadDigestBytes = 8;
      } else {
        head = "substr(cast(" + quoted + " as blob), 1, " + std::to_string(kLargeCellHead) + ")";
        digest.clear();
      }
      break;
    default: return read;
  }
  const std::string large = "(" + size + ") > " + std::to_string(kLargeCellBytes);
  read.Size = "case when " + large + " then " + size + " end";
  read.Head = "case when " + large + " then " + head + " end";
  if (!digest.empty() && read.HeadDigestBytes == 0) read.Digest = "case when " + large + " then " + digest + " end";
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
  static char withHead = 1;
  return lite &&
         ::sqlite3_create_function_v2(lite, kSqliteDigest, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &SqliteDigest, nullptr, nullptr, nullptr) == SQLITE_OK &&
         ::sqlite3_create_function_v2(lite, kSqliteDigestAndHead, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &withHead,
                                      &SqliteDigest, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString LargeCellText(const QVariant& head, long long size) {
  // A line of the grid shows the size first and a head that a column of
  // the usual width holds (a view cuts a longer text at its last blank).
  const QString sized = QString::number(static_cast<double>(size) / (1024.0 * 1024.0), 'f', 1) + " MiB: ";
  if (head.metaType().id() == QMetaType::QByteArray)
    return sized + "0x" + QString::fromLatin1(head.toByteArray().left(8).toHex()) + "…";
  return sized + head.toString().left(24).replace('\n', ' ') + "…";
}

QString LargeCellNote(long long size) {
  return QString::number(size) + " bytes, held as their first " + QString::number(kLargeCellHead) +
         ": the grid does not read a value this large whole (an export of the table writes it).";
}

}  // namespace tarvon::t3
