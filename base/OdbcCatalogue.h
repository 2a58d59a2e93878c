#pragma once
#include <string>
#include <vector>

// The tables and views of an ODBC data source's own database, read through
// the driver's catalogue function. A catalogue query on
// information_schema is not spoken by every source (the SQLite driver has
// none) and, without a filter, lists every database of a MySQL server and
// PostgreSQL's system views.
namespace tarvon {

struct TOdbcTableName {
  std::string Schema;  // empty where the source has no schemas
  std::string Name;
};

// The messages of an ODBC handle's diagnostic records joined by blanks, or
// a plain sentence when it has none. handleType is an SQL_HANDLE_* value.
std::string OdbcDiagnosticText(short handleType, void* handle);

// The tables and views of the connected catalogue (the current database of
// the connection, when the driver has catalogues), without the system
// schemas pg_catalog and information_schema and, behind a SQLite source,
// without SQLite's own tables (sqlite_sequence and the like), in the
// driver's order.
// connection is an open SQLHDBC. Throws EError with the driver's message.
std::vector<TOdbcTableName> ListOdbcCatalogueTables(void* connection);

}  // namespace tarvon
