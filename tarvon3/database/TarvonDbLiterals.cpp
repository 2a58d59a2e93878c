/*
 * Writes text, bytes and non-finite numbers as SQL literals for one dialect. The choice of form
 * rests on the dialect and on what the value holds: readable quoting where that is enough,
 * hexadecimal or an escape string where it is not.
 */
#include "TarvonDbLiterals.h"

#include "base/Errors.h"
#include "base/Strings.h"

#include <cmath>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// Gives two lowercase digits per byte. The unsigned char matters: a byte such as 0xE9 would
// otherwise be negative and index outside the digits; here it gives "e9".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The plain form that the dialects share: it's becomes 'it''s'.
std::string SqlTextLiteral(std::string_view text) { return "'" + ReplaceAll(std::string(text), "'", "''") + "'"; }

}  // namespace

std::string SqlTextLiteral(std::string_view text, TDatabaseConnectionEngine dialect) {
  const bool backslash = text.find('\\') != std::string_view::npos;
  const bool nul = text.find('\0') != std::string_view::npos;
  switch (dialect) {
    case Engine::dceMySQL:
      // The text a\b becomes _utf8mb4 X'615c62'.
      if (backslash || nul) return "_utf8mb4 X'" + Hex(text) + "'";
      return SqlTextLiteral(text);
    case Engine::dcePostgreSQL:
      // An escape string reads its backslashes alike whatever the session's
      // standard_conforming_strings says.
      if (backslash) return "E" + SqlTextLiteral(ReplaceAll(std::string(text), "\\", "\\\\"));
      return SqlTextLiteral(text);
    case Engine::dceSQLite:
      // In SQLite X'...' is a blob, so the cast is needed to store the value as text.
      if (nul || !IsValidUtf8(text)) return "cast(X'" + Hex(text) + "' as text)";
      return SqlTextLiteral(text);
    default: return SqlTextLiteral(text);
  }
}

std::string SqlBytesLiteral(std::string_view bytes, TDatabaseConnectionEngine dialect) {
  // The C++ escapes leave two backslashes in the SQL, which the escape string reads as one: bytes
  // 0a ff become E'\\x0aff', PostgreSQL's hexadecimal input for bytea.
  if (dialect == Engine::dcePostgreSQL) return "E'\\\\x" + Hex(bytes) + "'";
  return "X'" + Hex(bytes) + "'";
}

// Expects a NaN or an infinity; a finite number is not told apart. NaN is tested first, as it
// compares false with zero and would otherwise be named "-Infinity".
std::string NonFiniteName(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

bool NonFiniteFits(double value, TDatabaseConnectionEngine dialect) {
  if (dialect == TDatabaseConnectionEngine::dcePostgreSQL) return true;
  return dialect == TDatabaseConnectionEngine::dceSQLite && std::isinf(value);
}

std::string NonFiniteLiteral(double value, TDatabaseConnectionEngine dialect) {
  if (!NonFiniteFits(value, dialect))
    throw EError("The value " + NonFiniteName(value) + " has no form that " +
                 (dialect == Engine::dceSQLite  ? "SQLite"
                  : dialect == Engine::dceMySQL ? "MySQL"
                                                : "this data source") +
                 " holds");
  if (dialect == TDatabaseConnectionEngine::dcePostgreSQL) return "'" + NonFiniteName(value) + "'";
  // SQLite reads a number beyond its range as an infinity.
  return value > 0 ? "9e999" : "-9e999";
}

}  // namespace tarvon::t3
