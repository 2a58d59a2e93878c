#pragma once
#include <QVariant>
#include <string>
#include <vector>

#include "TarvonDbColumnKinds.h"

// How the table grid finds a row again exactly as it read it, so that an
// edit or delete never lands on a row another session changed since. Each
// column is compared on a form of its value that the engine computes the
// same way at the read and at the write and compares byte for byte: the
// bytes of the value's exact text (in SQLite its storage class and bytes or
// digits as text, which its ODBC driver carries unchanged; a MySQL
// TIMESTAMP's instant as seconds since 1970, as its text depends on the
// session's zone), or, for integers, booleans and bytes, the value itself.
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
// for a NULL; "<form> = ?" with the form as read; "<column> = ?" with the
// bound value where the column has no form. A key column with a form also
// gets "<column> = ?" so that the engine finds the row through its index,
// unless the form shows that the value as read is not the stored one
// (text that is not UTF-8, which the driver replaced). quoted is the
// column's quoted name; bound is the value as a statement binds it.
void AppendMatchTerms(TDatabaseConnectionEngine dialect, const std::string& quoted, const TDbColumnMatch& match,
                      bool key, const QVariant& bound, const QVariant& form, std::vector<std::string>& terms,
                      std::vector<QVariant>& values);

}  // namespace tarvon::t3
