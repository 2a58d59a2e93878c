#pragma once
#include <string>

// Which table a connection reaches under a name, told by the server itself:
// two connection entries may reach one server by other roads (an ODBC data
// source beside a direct entry, "localhost" beside "127.0.0.1", a hard link
// to one SQLite file), and a copy of a table onto itself must be known as
// such whichever road each side took.
namespace tarvon::t3 {

class TDbConnection;

// A text equal for two connections exactly when they reach the same table:
// PostgreSQL by the server's start time and port, the database's and the
// table's own ids; MySQL by the server's host name, port and data folder,
// the database and the table's name (in lower case where the server folds
// names); SQLite by the file's device and inode and the name in lower case.
// Empty when the engine does not say or the table is not there. Runs
// catalogue queries, so call it before the connection's transaction starts.
// Never throws.
std::string DatabaseTableIdentity(TDbConnection& connection, const std::string& table) noexcept;

}  // namespace tarvon::t3
