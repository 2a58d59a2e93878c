#pragma once
#include <QVariant>
#include <string>
#include <vector>

#include "TarvonDbColumnKinds.h"

// How the table grid finds a row again exactly as it read it, so that an
// edit or delete never lands on a row another session changed since. Each
// column is compared on a form of its value that the engine computes the
// same way at the read and at the write and compares byte for byte: the
// bytes of the value's exact text (a MySQL TIMESTAMP's instant as seconds
// since 1970, as its text depends on the session's zone), or, for
// integers, booleans and bytes, the value itself. SQLite's values are read
// as their storage class with an integer's or a real's digits, and a text's
// or a blob's bytes (which its ODBC driver carries unchanged); the value is
// made from those, so that a text or blob is read once and compared on its
// bytes, whatever its size.
// An equality of the column's own type would not do: MariaDB's _ci and PAD
// SPACE collations take 'abc' for 'ABC ', SQLite's NOCASE and RTRIM the
// same, PostgreSQL has no equality for json, floats and times come back
// through drivers that round them, and SQLite text that is not UTF-8 comes
// back changed. A column of a DBMS behind ODBC that the tools do not know has
// no such form: a row holding a value there cannot be matched.
namespace tarvon::t3 {

class TDbConnection;

struct TDbColumnMatch {
  // The select expression of the column's form, read beside the page and
  // compared in the statements that write; empty when the value as read is
  // bound back itself.
  std::string Form;
  // False where no exact form is known: a value there stops the row's edit.
  bool Matchable = true;
  // False where the value as read, bound back, may name another value: a
  // MySQL TIMESTAMP is read as its text in the session's zone, which in the
  // hour that repeats when the clocks go back names two instants.
  bool BoundNamesValue = true;
  // SQLite: the select expression of a text's or a blob's bytes (an empty
  // blob for any other value), read in place of the value (SqliteValueOfForm),
  // and the expression those bytes are compared with when a row is written.
  // Empty elsewhere.
  std::string Bytes, BytesCompared;
};

// The column's match in a dialect (for ODBC, that of the DBMS behind the
// data source, or dceODBC when the tools do not know it); quoted is the
// column's name quoted in that dialect. Never throws.
TDbColumnMatch ColumnMatch(TDatabaseConnectionEngine dialect, const std::string& quoted, const TDbColumn& column);

// Settings that the forms rely on, for the session that reads the page and
// for the one that writes: PostgreSQL writes floats (also inside arrays,
// points and other values) in full only with extra_float_digits above 0.
// Call before the session's transaction starts. Never throws: a server that
// refuses the setting keeps its own.
void PrepareMatchSession(TDbConnection& connection);

// Appends the terms that find a column's value as read: "<column> is null"
// for a NULL; "<form> = ?" with the form as read, and for a SQLite text or
// blob "cast(<column> as blob) = ?" with its bytes as read; "<column> = ?"
// with the bound value where the column has no form. A key column with a
// form also gets "<column> = ?" so that the engine finds the row through its
// index, unless the value as read may not be the stored one (SQLite text
// that is not UTF-8, a MySQL TIMESTAMP's text). quoted is the column's quoted
// name; bound is the value as a statement binds it; bytes are null where the
// match has none.
void AppendMatchTerms(TDatabaseConnectionEngine dialect, const std::string& quoted, const TDbColumnMatch& match,
                      bool key, const QVariant& bound, const QVariant& form, const QVariant& bytes,
                      std::vector<std::string>& terms, std::vector<QVariant>& values);

// SQLite: the encoding of the connection's texts ("UTF-8", "UTF-16le",
// "UTF-16be"), in which a text's bytes are read. Throws EError.
std::string SqliteTextEncoding(TDbConnection& connection);
// SQLite: a text's bytes in that encoding (a name's or a value's, as
// hex() or a cast to a blob gives them) as UTF-8; UTF-8 stands as it is,
// valid or not.
std::string SqliteTextOfBytes(const QByteArray& bytes, const std::string& encoding);
// SQLite: the value its form and bytes as read stand for, as the driver
// gives values: an integer (qlonglong), a real (double), a text decoded from
// the encoding, bytes; for NULL, a NULL of nullType.
QVariant SqliteValueOfForm(const QVariant& form, const QVariant& bytes, const std::string& encoding,
                           QMetaType nullType);
// Whether the SQLite form as read is a text's or a blob's, whose bytes tell the value.
bool SqliteFormHasBytes(const QVariant& form);

}  // namespace tarvon::t3
