#pragma once
#include <QSqlField>
#include <QVariant>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// What each column of a table holds, for the copies, exports and the grid
// that must carry values exactly: the column's exact name, the driver's field
// and the kind of value its declared type says (the driver's field type says
// too little: SQLite names every integer 32-bit, and exact numbers and
// fractional times do not survive the drivers' number and time types). From
// the kinds follow the select that reads each value exactly (the server's own
// text where a driver type would round it) and the column types that keep it.
namespace tarvon::t3 {

class TDbConnection;

// Bits: MySQL's BIT(n), carried as its number. TimeTz: PostgreSQL's time
// with a zone, which the driver's time type would cut to a bare time.
enum class TDbValueKind {
  Other, Int16, Int32, Int64, UInt64, Bool, Float, Exact, Date, Time, TimeTz, Timestamp, TimestampTz, Bits, Bytes, Text
};

struct TDbColumn {
  std::string Name;          // as the table names it
  QSqlField Field;           // the driver's field of the shape query
  TDbValueKind Kind = TDbValueKind::Other;
  int Precision = -1, Scale = -1;  // of an exact number, when declared; a BIT's width
  std::string DeclaredType;  // as the catalogue gives it; empty when it gives none
};

// The kind a declared type names, in the dialect that declared it.
TDbColumn ColumnFromDeclaredType(const std::string& declared, TDatabaseConnectionEngine dialect);

// The table's columns in their order. Runs catalogue queries, so call it
// before the connection's transaction starts (a failing catalogue query
// would end a PostgreSQL transaction). Throws EError when the table cannot
// be read.
std::vector<TDbColumn> ReadTableColumns(TDbConnection& connection, const std::string& table);

// SQLite columns that declare no type hold whatever their values are: each
// such column is given the kind of the storage classes its values hold (one
// pass over the table). A column of blobs mixed with other values has no
// one type elsewhere and throws EError.
void KindUntypedSqliteColumns(TDbConnection& connection, const std::string& table, std::vector<TDbColumn>& columns);

// The select expression that reads a column exactly: exact numbers, large
// unsigned numbers, BITs, dates and times as the server's own text (a
// PostgreSQL instant with a zone in UTC when the target has no zone), and
// a MySQL text that the driver would hand over as bytes (a binary
// collation, JSON) as text.
std::string ExactSelectExpression(TDbConnection& source, const TDbColumn& column, TDatabaseConnectionEngine target);
// The expressions joined by ", ", or "*" when every column reads as it is.
std::string ExactSelectList(TDbConnection& source, const std::vector<TDbColumn>& columns,
                            TDatabaseConnectionEngine target);
// "select <ExactSelectList> from <table>".
std::string ExactSelectSql(TDbConnection& source, const std::string& table, const std::vector<TDbColumn>& columns,
                           TDatabaseConnectionEngine target);

// The column type that keeps the column's values in the engine: the
// source's own precision and range (numeric(p,s), timestamp(6), bigint
// unsigned, datetime(6)); exact text where the engine has no such type.
// A SQLite column written for SQLite keeps its declared type as it is.
std::string ColumnTypeSql(const TDbColumn& column, TDatabaseConnectionEngine source, TDatabaseConnectionEngine engine);

// A SQLite column's declared type as a statement may hold it: as it is
// when it holds only letters, digits, blanks, balanced brackets, ",", "+"
// and ".", else as one quoted identifier (which SQLite reads as the same
// declared type).
std::string SqliteDeclaredTypeSql(const std::string& declared);

// Whether the kind's values read as text that is a number (written bare in SQL).
bool IsNumberKind(TDbValueKind kind);
// Dates, and timestamps with or without a zone.
bool IsDateKind(TDbValueKind kind);
// Whether a date's text ("YYYY-MM-DD...") has a zero year, month or day, as
// MySQL's zero date "0000-00-00" and its partial dates do: no other
// engine's date type holds one.
bool HasZeroDatePart(const std::string& text);
// The statement that lets a MySQL session store those dates whatever the
// server's sql_mode says (it takes NO_ZERO_DATE and NO_ZERO_IN_DATE out of
// the session's mode and leaves the rest), for copies and scripts that
// carry them.
const char* MySqlZeroDatesSessionSql();
// The same for the session of a copy or an import, which also turns strict
// mode on: a server that is not strict would store a value it cannot hold
// cut or changed, with a warning no one reads, under "Copied".
const char* MySqlCopySessionSql();

}  // namespace tarvon::t3
