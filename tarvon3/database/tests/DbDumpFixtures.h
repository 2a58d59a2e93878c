#pragma once
// The engines' own command-line programs on the test servers: their dump
// programs, which make the scripts people run, and their clients' runs of a
// script, which the tools' runs of the same file are held against; and the
// databases they work on: a source of every kind of object and awkward
// value on each engine, the oracle's target (the client's run) and ours
// (the tools' run, natively or through ODBC).
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbPaneOperations.h"

#include <string>
#include <vector>

namespace tarvon::t3::test {

struct TClientRun {
  int Exit = -1;
  std::string Output;  // standard output and error
};

// pg_dump of a database of the test server, without the \restrict and
// \unrestrict lines (whose key is new each time).
std::string PgDump(const std::string& database, const std::vector<std::string>& options = {});
// psql -f, stopping at the first error.
TClientRun PsqlFile(const std::string& database, const std::string& file);
// mariadb-dump of a database, with its routines and no date.
std::string MariaDump(const std::string& database, const std::vector<std::string>& options = {});
// The mariadb client reading the file (it stops at the first error).
TClientRun MariaFile(const std::string& database, const std::string& file);
// sqlite3's .dump of a file, and the shell reading a script (-bail).
std::string SqliteDump(const std::string& database);
TClientRun SqliteFile(const std::string& database, const std::string& file);

// Drops the database when it is there and makes it anew, empty.
void FreshPgDatabase(const std::string& name);
void FreshMariaDatabase(const std::string& name);

enum class TDumpEngine { Lite, Pg, Maria };
std::string EngineName(TDumpEngine engine);

// Starts the servers' entries (ConfigureDbServers) and, once a program, makes
// the sources: SQLite's file (LiteSource), PostgreSQL's "pg_src" and
// MariaDB's "my_src" and "my_blob" (a BLOB of bytes that are not UTF-8).
void PrepareDumpSources();
std::string LiteSource();
// The text with every line ending in CR LF.
std::string CrLf(const std::string& text);

// The oracle's database made empty, the client's run of a file into it, and its dump.
void FreshOracle(TDumpEngine engine);
TClientRun RunOracle(TDumpEngine engine, const std::string& file);
std::string DumpOfOracle(TDumpEngine engine);
// Ours made empty, its path natively or through ODBC, its dump, and how
// many tables, views and routines it holds.
void FreshOurs(TDumpEngine engine);
std::string OursPath(TDumpEngine engine, bool odbc);
std::string DumpOfOurs(TDumpEngine engine);
int ObjectsOfOurs(TDumpEngine engine);

// The file copied onto the target in a pane, every question answered yes.
TDbOperationResult RunThroughPane(const std::string& file, const std::string& target);

}  // namespace tarvon::t3::test
