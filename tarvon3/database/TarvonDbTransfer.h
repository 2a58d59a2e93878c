#pragma once
#include <QSqlField>
#include <QSqlRecord>
#include <string>
#include <vector>

#include "TarvonDbCsv.h"
#include "TarvonDbScriptReader.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// Tables to files and back: a table exported as CSV or as an SQL script, a
// CSV file imported as a new table, an SQL script run in a database. Each call
// opens its own connection and does its work in one transaction.
namespace tarvon::t3 {

class TDbConnection;

enum class TDatabaseTableExportFormat : int { dtefCSV = 0, dtefSQL = 1 };

// Where a finished export goes. An export never replaces what stands at its
// name: the file is written beside it and takes the name only while it is
// free, however long the export ran.
enum class TDatabaseExportPublish {
  depFreeName,      // the name, or ETargetExists naming it
  depNumberedName,  // the name, else the first free "name (2).ext", ...
  depOwnFile,       // replaces the file at the name, which the caller made
                    // itself for this export (a private temporary file)
};

// True with a status message (naming the file written); every failure
// throws EError. A failed export leaves no file; a failed import or script
// commits nothing: a script's statements that its own commit or begin
// committed, or MySQL at once, stay applied, and its message then names
// them (TarvonDbScriptRun.h). A script is read as its engine's own client
// reads it (TarvonDbScriptReader.h), whole before anything runs: what the
// route cannot run is refused with its line, and a statement the engine
// refuses is named by its line. Under a cancel (TDbCancelScope) each stops
// before its next row or statement, and a script's check between two
// pieces, and throws EDbCancelled, saying what stayed. An import and a
// script read their file in pieces. writtenFile, when given, gets the path
// the export took.
bool ExportDatabaseTableToFile(const std::string& tablePath, const std::string& targetFileName,
                               TDatabaseTableExportFormat format, std::string& statusMessage,
                               TDatabaseExportPublish publish = TDatabaseExportPublish::depFreeName,
                               std::string* writtenFile = nullptr);
bool ImportCsvFileToDatabase(const std::string& csvFileName, const std::string& targetDatabasePath,
                             const std::string& tableName, std::string& statusMessage);
bool ExecuteSqlFileInDatabase(const std::string& sqlFileName, const std::string& targetDatabasePath,
                              std::string& statusMessage);

// Empty for null; quoted (inner quotes doubled) only when the text holds a
// double quote, a comma, a line feed or a carriage return.
std::string CsvCellText(const QVariant& value);
// The value as an SQL literal of the engine: "null", bare numbers, 1/0 or
// true/false, texts and bytes as SqlTextLiteral and SqlBytesLiteral write
// them (alike under every session mode).
std::string SqlLiteralText(const QVariant& value, TDatabaseConnectionEngine engine);
std::string NormalizedDatabaseColumnName(const std::string& name, int index,
                                         const std::vector<std::string>& existingNames);
std::string BuildCreateCsvTableSql(TDatabaseConnectionEngine engine, const std::string& tableName,
                                   const std::vector<std::string>& columns);
std::string BuildInsertCsvSql(TDatabaseConnectionEngine engine, const std::string& tableName,
                              const std::vector<std::string>& columns);
// Runs the statements of the text, read as the connection's engine reads
// them (TarvonDbScriptReader.h), each in the connection's transaction
// (RunSqlScript); returns how many ran. Throws EError, before any runs when
// the text holds what the route cannot run.
int ExecuteSqlStatementList(TDbConnection& connection, const std::string& sql);

// The first line of every SQL export.
inline constexpr const char* kSqlExportHead = "-- Ordane SQL export";
// The file a person picked to import or run: a missing one, and anything
// but a regular file (a FIFO would be read for good, or as empty), is named
// as what it is (EError).
void CheckPickedFile(const std::string& path, const char* kind);

}  // namespace tarvon::t3
