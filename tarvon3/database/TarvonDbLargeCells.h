#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <string>

#include "TarvonDbColumnKinds.h"

// Texts and bytes too large for the table viewer's grid to read whole: a
// page holds such a value's size and its first bytes for display, never the
// value, so that a row holding hundreds of megabytes opens at once. The row
// is found again by the value's size and a SHA-256 digest that the engine
// computes at the read and at the write (SQLite's through a function this
// connection gives it), where the route has one; elsewhere its edits wait.
namespace tarvon::t3 {

class TDbConnection;

// Values of more bytes than this are read as their size and head.
inline constexpr long long kLargeCellBytes = 1 << 20;
// The bytes of a large value's head.
inline constexpr int kLargeCellHead = 64;

// The select expressions that read a text or binary column's value unless
// it is large, its size when it is, its head and its digest. All empty for
// a column of another kind or a dialect the tools do not know.
struct TLargeCellRead {
  std::string Size;    // the value's size in bytes, NULL when it is not large
  std::string Head;    // its first bytes (characters of a text), NULL when it is not large
  std::string Digest;  // its digest when it is large; empty where the route has none
  std::string DigestCompared;  // the digest of the column as written statements compare it
  std::string SizeCompared;    // the size, likewise
  // The bytes of the digest that the head as read begins with (SQLite,
  // which reads the value in this process: read once for both); 0: none.
  int HeadDigestBytes = 0;
  bool Applies() const { return !Size.empty(); }
};
// quoted: the column's quoted name in the dialect; sqliteDigest: the
// connection gives SQLite the digest function (a native SQLite connection).
TLargeCellRead LargeCellRead(TDatabaseConnectionEngine dialect, const std::string& quoted, const TDbColumn& column,
                             bool sqliteDigest);
// The expression that reads the value, or NULL (SQLite: an empty blob) when it is large.
std::string UnlessLarge(const TLargeCellRead& read, const std::string& expression, TDatabaseConnectionEngine dialect);

// Gives a native SQLite connection the digest function; false for any
// other connection (no digest there). Never throws.
bool PrepareLargeCellSession(TDbConnection& connection);

// A large value as the grid shows it: its size, then its head; and the
// note on such a cell (its tooltip).
QString LargeCellText(const QVariant& head, long long size);
QString LargeCellNote(long long size);

}  // namespace tarvon::t3
