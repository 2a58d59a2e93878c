#pragma once
#include <string>
#include <vector>

// The SQLite files an ODBC connection would open, found before it connects.
// SQLite's ODBC driver opens its database file as SQLite does, and so plays
// back and deletes a "-journal", reads and deletes a "-wal" and truncates a
// "-shm" it finds beside it, and waits for good on a FIFO at any of those
// names (or at the file's own): the connect itself does it, before any
// statement. The native path looks at those names first
// (CheckSqliteCompanionFiles); a data source must get the same look, so the
// driver and the database file are read from where unixODBC reads them (the
// connection string, the data source's entry in odbc.ini, a file data source,
// the driver's entry in odbcinst.ini).
namespace tarvon {

// The files SQLite's driver could open for the connection string as
// SQLDriverConnect receives it: every "Database" the string gives (read as
// the driver manager splits the string, braces and all, and as SQLite's
// driver splits it, at every ";"), else that of its data source ("DSN", a
// "FILEDSN", or the "DEFAULT" source when it names neither a source nor a
// driver), whatever the driver: SQLite's may be installed under any name
// (for one whose name and library do not say so, all but those that name an
// existing folder). A URI
// ("file:...") gives its path; ":memory:" and empty values give nothing. In
// the order found, without repeats.
std::vector<std::string> OdbcSqliteFilesOfConnectionString(const std::string& connectionString);
// The same for a data source name as SQLConnect receives it.
std::vector<std::string> OdbcSqliteFilesOfDataSource(const std::string& dataSource);

// CheckSqliteCompanionFiles on each of those files: throws EError naming the
// file and what stands beside it, before anything has been opened.
void CheckOdbcSqliteFiles(const std::vector<std::string>& files);

}  // namespace tarvon
