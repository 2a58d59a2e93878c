#pragma once
#include <QSqlField>
#include <QSqlRecord>
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

// Copies one table from a connection into another connection or database,
// keeping its name: inside one MySQL server by the server itself, otherwise
// row by row through one forward-only read, creating the target table from
// the source's column types.
namespace tarvon::t3 {

enum class TDatabaseTableCopyMode : int { dtcmCreate = 0, dtcmReplace = 1, dtcmAppend = 2 };

// True with a status message; every failure throws EError. Nothing is
// committed on the target when the copy fails part-way (except what the
// engine applies at once, such as MySQL's table creation).
bool CopyDatabaseTableToTarget(const std::string& sourceTablePath, const std::string& targetDatabasePath,
                               TDatabaseTableCopyMode copyMode, std::string& statusMessage);

// The name the source table will have in the target database (a
// PostgreSQL schema is left out in other engines, a dotted name from
// elsewhere goes into PostgreSQL's default schema): the name under which a
// copy meets an existing table. Throws EError when a path does not resolve
// or an ODBC source cannot be reached.
std::string DatabaseCopyTargetTableName(const std::string& sourceTablePath, const std::string& targetDatabasePath);

// Whether two entries reach the same server (or SQLite file) with the same login.
bool SameDatabaseServer(const TDatabaseConnectionEntry& left, const TDatabaseConnectionEntry& right);

// The column type a created table gives a field of the source.
std::string FieldTypeToSql(const QSqlField& field, TDatabaseConnectionEngine engine);
// "create table <t> (<col> <type>, ...)" in the engine's quoting.
std::string BuildCreateTableSql(TDatabaseConnectionEngine engine, const std::string& targetTable,
                                const QSqlRecord& fields);
// "insert into <t> (<cols>) values (:p0, ...)", with rowCount rows of
// parameters (":p<row * columns + column>") when more than one.
std::string BuildInsertSql(TDatabaseConnectionEngine engine, const std::string& targetTable, const QSqlRecord& fields,
                           int rowCount = 1);

}  // namespace tarvon::t3
