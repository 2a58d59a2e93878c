#pragma once
#include <QVariant>
#include <memory>
#include <string>

// One forward pass over the rows of a select, for the copies and exports that
// stream a table. The end of the read is checked: a read that the server cut
// off (a killed query, a lost connection) throws EError instead of passing
// for the last row, so nothing is committed or swapped after it. A SQLite
// source is read through the SQLite library on the driver's own connection,
// so every value keeps its storage class and text keeps its bytes. The
// reader belongs to the connection's thread and must go before it.
namespace tarvon::t3 {

class TDbConnection;

class TDbRowReader {
public:
  // Runs the select inside the connection's transaction. Throws EError with
  // the engine's message.
  TDbRowReader(TDbConnection& connection, const std::string& sql);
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
  // SQLite only: true when the value is text, with its exact bytes.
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
