#pragma once
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "TarvonDbColumnKinds.h"

// One forward pass over the rows of a table, for the copies and exports that
// stream it. The end of the read is checked: a read that the server cut
// off (a killed query, a lost connection) throws EError instead of passing
// for the last row, so nothing is committed or swapped after it. A SQLite
// source is read through the SQLite library on the driver's own connection,
// so every value keeps its storage class and text keeps its bytes; through
// SQLite's ODBC driver (which reads a column declared integer as 32 bits,
// cuts a text at its first NUL and replaces bytes that are not UTF-8) each
// value is read as its storage class and bytes and made from them alike. The
// reader belongs to the connection's thread and must go before it.
namespace tarvon::t3 {

class TDbConnection;

class TDbRowReader {
public:
  // Reads the columns of the table exactly (ExactSelectSql, for a target of
  // that engine) inside the connection's transaction. Throws EError with
  // the engine's message.
  TDbRowReader(TDbConnection& connection, const std::string& table, const std::vector<TDbColumn>& columns,
               TDatabaseConnectionEngine target);
  ~TDbRowReader();
  TDbRowReader(const TDbRowReader&) = delete;
  TDbRowReader& operator=(const TDbRowReader&) = delete;

  int ColumnCount() const;
  // Moves to the next row: false after the last one. Throws EError when the
  // read ended with an error (the rows read so far are then no whole table),
  // and EDbCancelled as soon as the work's cancel was pressed, also where
  // the driver hands rows it already holds (MySQL's, psqlODBC's), which
  // neither the server's cancel nor a cut socket reaches.
  bool Next();
  // A value of the current row: a null QVariant for NULL. From SQLite an
  // integer is a qlonglong, a real a double, a blob a QByteArray (an empty
  // one not null) and text a QString; text that is not valid UTF-8 throws
  // EError, as no QString holds it (TextBytes gives its bytes).
  QVariant Value(int column) const;
  // SQLite only: true when the value is text, with its exact bytes (UTF-8).
  bool TextBytes(int column, std::string& bytes) const;
  // Counts the rows read so far (1 for the first).
  long long RowNumber() const { return FRow; }

  class TImpl;  // the engine's side, in the source file

private:
  TDbConnection& FConnection;
  std::unique_ptr<TImpl> FImpl;
  long long FRow = 0;
};

}  // namespace tarvon::t3
