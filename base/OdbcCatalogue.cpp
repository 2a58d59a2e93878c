#include "OdbcCatalogue.h"

#include "Errors.h"
#include "Strings.h"

#include <cstring>
#include <sql.h>
#include <sqlext.h>

namespace tarvon {

std::string OdbcDiagnosticText(short type, void* handle) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(::SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length)))
      break;
    if (!text.empty()) text += " ";
    text += Trim(reinterpret_cast<const char*>(message));
  }
  return text.empty() ? "The ODBC data source reported an unknown error." : text;
}

namespace {

// The statement of one catalogue call; freed on every path.
class TStatement {
public:
  explicit TStatement(SQLHDBC connection) {
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_STMT, connection, &FHandle)))
      throw EError(OdbcDiagnosticText(SQL_HANDLE_DBC, connection));
  }
  ~TStatement() { ::SQLFreeHandle(SQL_HANDLE_STMT, FHandle); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  SQLHSTMT Handle() const { return FHandle; }
  [[noreturn]] void Fail() const { throw EError(OdbcDiagnosticText(SQL_HANDLE_STMT, FHandle)); }

  // The column's text of the current row; isNull tells a NULL apart.
  std::string Text(SQLUSMALLINT column, bool& isNull) const {
    std::string value;
    isNull = false;
    for (;;) {
      char buffer[512];
      SQLLEN indicator = 0;
      const SQLRETURN got = ::SQLGetData(FHandle, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      if (got == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(got)) Fail();
      if (indicator == SQL_NULL_DATA) {
        isNull = true;
        break;
      }
      // A long value comes in parts; each part but the last fills the buffer.
      const bool partial =
          got == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer));
      value.append(buffer, partial ? sizeof buffer - 1 : std::strlen(buffer));
      if (!partial) break;
    }
    return value;
  }

private:
  SQLHSTMT FHandle = SQL_NULL_HSTMT;
};

// The connection's current database, empty when the driver has no catalogues.
std::string CurrentCatalog(SQLHDBC connection) {
  SQLCHAR supported[8] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(::SQLGetInfo(connection, SQL_CATALOG_NAME, supported, sizeof supported, &length)) ||
      supported[0] != 'Y')
    return "";
  SQLCHAR name[1024] = {};
  SQLINTEGER nameLength = 0;
  if (!SQL_SUCCEEDED(::SQLGetConnectAttr(connection, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &nameLength)))
    return "";
  return reinterpret_cast<const char*>(name);
}

// Whether the DBMS behind the connection is SQLite, whose own tables are named sqlite_*.
bool IsSqliteSource(SQLHDBC connection) {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  return SQL_SUCCEEDED(::SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)) &&
         ContainsIgnoreCase(reinterpret_cast<const char*>(name), "sqlite");
}

}  // namespace

std::vector<TOdbcTableName> ListOdbcCatalogueTables(void* connection) {
  const SQLHDBC dbc = static_cast<SQLHDBC>(connection);
  const std::string catalog = CurrentCatalog(dbc);
  const bool sqlite = IsSqliteSource(dbc);
  TStatement statement(dbc);
  const auto chars = [](const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); };
  const std::string types = "TABLE,VIEW";
  const SQLRETURN listed =
      ::SQLTables(statement.Handle(), catalog.empty() ? nullptr : chars(catalog), catalog.empty() ? 0 : SQL_NTS,
                  nullptr, 0, nullptr, 0, chars(types), SQL_NTS);
  if (!SQL_SUCCEEDED(listed)) statement.Fail();
  std::vector<TOdbcTableName> tables;
  for (;;) {
    const SQLRETURN fetched = ::SQLFetch(statement.Handle());
    if (fetched == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(fetched)) statement.Fail();
    bool catalogNull = false, schemaNull = false, nameNull = false;
    const std::string rowCatalog = statement.Text(1, catalogNull);
    TOdbcTableName table;
    table.Schema = statement.Text(2, schemaNull);
    table.Name = statement.Text(3, nameNull);
    if (nameNull || table.Name.empty()) continue;
    // A driver that ignores the catalogue argument still names each row's.
    if (!catalog.empty() && !catalogNull && !rowCatalog.empty() && rowCatalog != catalog) continue;
    if (EqualsIgnoreCase(table.Schema, "pg_catalog") || EqualsIgnoreCase(table.Schema, "information_schema")) continue;
    // SQLite's own tables (sqlite_sequence, sqlite_stat1), as "name not like 'sqlite_%'" leaves them out.
    if (sqlite && table.Name.size() > 6 && StartsWithIgnoreCase(table.Name, "sqlite")) continue;
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace tarvon
