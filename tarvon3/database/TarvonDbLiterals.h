#pragma once
#include <string>
#include <string_view>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The literals the tools write for values into SQL that runs later, in a
// session whose mode nobody knows (a script run back here or by a peer).
// MySQL reads "\" in a string as an escape unless the session's mode holds
// NO_BACKSLASH_ESCAPES; PostgreSQL does so while standard_conforming_strings
// is off. So a text that holds a backslash is written in a form that every
// mode reads alike: for MySQL its hexadecimal bytes with their character set,
// for PostgreSQL an escape string. A text holding a NUL, which a script line
// should not carry, goes as hexadecimal too (MySQL, SQLite), as does SQLite
// text that is not UTF-8. Every other text stays readable, quotes doubled.
namespace tarvon::t3 {

// The text (UTF-8 bytes; for SQLite any bytes) as a string literal of the dialect.
std::string SqlTextLiteral(std::string_view text, TDatabaseConnectionEngine dialect);
// Bytes as a binary literal of the dialect.
std::string SqlBytesLiteral(std::string_view bytes, TDatabaseConnectionEngine dialect);

// "NaN", "Infinity" or "-Infinity": how messages name a value that is no number.
std::string NonFiniteName(double value);
// Whether the dialect's floating-point columns hold that value: PostgreSQL's
// hold all three, SQLite's the infinities (a NaN becomes NULL), MySQL's none.
bool NonFiniteFits(double value, TDatabaseConnectionEngine dialect);
// A NaN or an infinity as a literal of the dialect ('NaN', 9e999, ...);
// throws EError naming the value where the dialect cannot hold it.
std::string NonFiniteLiteral(double value, TDatabaseConnectionEngine dialect);

}  // namespace tarvon::t3
