#include "TarvonDbTransfer.h"

#include "TarvonDbAnswerWatch.h"
#include "TarvonDbColumnKinds.h"
#include "TarvonDbConnections.h"
#include "TarvonDbCsv.h"
#include "TarvonDbLiterals.h"
#include "TarvonDbPassingTable.h"
#include "TarvonDbRowReader.h"
#include "TarvonDbScriptRun.h"
#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "TarvonDbTableCopy.h"
#include "TarvonDbTableSchema.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string HexText(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

bool IsNumberType(int id) {
  switch (id) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double: return true;
    default: return false;
  }
}

std::string FieldText(const QVariant& value) {
  if (value.metaType().id() == QMetaType::QByteArray) return HexText(value.toByteArray());
  return value.toString().toStdString();
}

// Quoted (inner quotes doubled) only when it holds a quote, a comma or a line break.
std::string CsvQuotedText(const std::string& text) {
  if (text.find_first_of("\",\n\r") == std::string::npos) return text;
  return "\"" + ReplaceAll(text, "\"", "\"\"") + "\"";
}

std::string FileNameWithoutExtension(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A floating-point value as a literal that reads back as the same value of
// a floating-point type: the shortest digits that give it back, with a
// point or an exponent (a bare "1" is an INTEGER in an untyped SQLite
// column); a negative zero in each dialect's form that keeps its sign
// (PostgreSQL and MySQL read "-0.0" as an exact zero).
std::string FloatLiteral(double value, Engine engine) {
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  std::string text(digits, written.ptr);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  if (value == 0 && std::signbit(value)) {
    if (engine == Engine::dcePostgreSQL) return "'-0'";
    if (engine == Engine::dceMySQL) return "-0e0";
  }
  return text;
}

}  // namespace

void CheckPickedFile(const std::string& path, const char* kind) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw EError(std::string(kind) + " file not found: " + path);
  if (!S_ISREG(st.st_mode))
    throw EError(std::string(kind) + " file is " + EntryKindText(st.st_mode) + ", not a regular file: " + path);
}

std::string CsvCellText(const QVariant& value) { return value.isNull() ? "" : CsvQuotedText(FieldText(value)); }

std::string SqlLiteralText(const QVariant& value, TDatabaseConnectionEngine engine) {
  if (value.isNull()) return "null";
  const int id = value.metaType().id();
  if ((id == QMetaType::Double || id == QMetaType::Float) && !std::isfinite(value.toDouble()))
    return NonFiniteLiteral(value.toDouble(), engine);
  if (id == QMetaType::Double || id == QMetaType::Float) return FloatLiteral(value.toDouble(), engine);
  if (IsNumberType(id)) return value.toString().toStdString();
  if (id == QMetaType::Bool) {
    if (engine == Engine::dcePostgreSQL) return value.toBool() ? "true" : "false";
    return value.toBool() ? "1" : "0";
  }
  if (id == QMetaType::QByteArray) {
    const QByteArray bytes = value.toByteArray();
    return SqlBytesLiteral(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), engine);
  }
  return SqlTextLiteral(value.toString().toStdString(), engine);
}

std::string NormalizedDatabaseColumnName(const std::string& name, int index,
                                         const std::vector<std::string>& existingNames) {
  std::string result;
  for (unsigned char c : Trim(name)) {
    if (std::isalnum(c) && c < 128) result += static_cast<char>(c);
    else if (c == '_' || c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') result += '_';
  }
  while (result.find("__") != std::string::npos) result = ReplaceAll(result, "__", "_");
  const std::size_t first = result.find_first_not_of('_');
  result = first == std::string::npos ? "" : result.substr(first, result.find_last_not_of('_') - first + 1);
  if (result.empty()) result = "column_" + std::to_string(index + 1);
  if (std::isdigit(static_cast<unsigned char>(result[0]))) result = "column_" + result;
  std::string candidate = result;
  for (int counter = 2; IndexOfIgnoreCase(existingNames, candidate) >= 0; ++counter)
    candidate = result + "_" + std::to_string(counter);
  return candidate;
}

std::string BuildCreateCsvTableSql(TDatabaseConnectionEngine engine, const std::string& tableName,
                                   const std::vector<std::string>& columns) {
  std::vector<std::string> parts;
  for (const std::string& column : columns) parts.push_back(QuoteSqlIdentifierPart(column, engine) + " varchar(1024)");
  return "create table " + QuoteSqlIdentifier(tableName, engine) + " (" + Join(parts, ", ") + ")";
}

std::string BuildInsertCsvSql(TDatabaseConnectionEngine engine, const std::string& tableName,
                              const std::vector<std::string>& columns) {
  std::vector<std::string> names, parameters;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names.push_back(QuoteSqlIdentifierPart(columns[i], engine));
    parameters.push_back(":p" + std::to_string(i));
  }
  return "insert into " + QuoteSqlIdentifier(tableName, engine) + " (" + Join(names, ", ") + ") values (" +
         Join(parameters, ", ") + ")";
}

namespace {

// Whether the text is a number as SQL writes one bare: [+-]digits[.digits][e[+-]digits].
bool IsNumberText(const std::string& text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i > from;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool any = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    any = digits() || any;
  }
  if (!any) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The cell or literal of a value as the reader holds it: exact numbers and
// times are the server's own text, SQLite text keeps its bytes.
std::string ExportedCell(const TDbRowReader& reader, int column, const TDbColumn& kind, bool sql, Engine dialect) {
  std::string bytes;
  if (reader.TextBytes(column, bytes)) {
    // The script is read back as UTF-8 text: other bytes go as their hex digits.
    return sql ? SqlTextLiteral(bytes, dialect) : CsvQuotedText(bytes);
  }
  const QVariant value = reader.Value(column);
  const int id = value.metaType().id();
  if (sql && (id == QMetaType::Double || id == QMetaType::Float) && !std::isfinite(value.toDouble()) &&
      !NonFiniteFits(value.toDouble(), dialect))
    throw EError("Column " + QuotedDatabaseName(kind.Name) + " holds the value " + NonFiniteName(value.toDouble()) +
                 ", which a script of this engine cannot write; nothing was exported.");
  if (sql && !value.isNull() && IsNumberKind(kind.Kind) && value.metaType().id() == QMetaType::QString &&
      IsNumberText(value.toString().toStdString())) {
    const std::string text = value.toString().toStdString();
    // A floating-point negative zero read as text keeps its sign as a double's literal.
    if (kind.Kind == TDbValueKind::Float && text[0] == '-' && std::strtod(text.c_str(), nullptr) == 0)
      return SqlLiteralText(QVariant(-0.0), dialect);
    return text;
  }
  return sql ? SqlLiteralText(value, dialect) : CsvCellText(value);
}

// Whether the declared type is a character type of a stated length ("varchar(10)", "char(2)").
bool IsSizedCharType(const std::string& declared) {
  const std::string type = ToLowerAscii(Trim(declared));
  const std::size_t open = type.find('(');
  if (open == std::string::npos || type.back() != ')' || (type.substr(0, open) != "varchar" && type.substr(0, open) != "char"))
    return false;
  const std::string digits = type.substr(open + 1, type.size() - open - 2);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// The column's type in the script. MySQL limits a key and a row in bytes:
// a text of its own stated length keeps them within the limits the table
// met, where the general varchar(1024) would pass them (a key on a
// varchar(10) would no longer be made).
std::string ExportedColumnType(const TDbColumn& column, Engine dialect) {
  if (dialect == Engine::dceMySQL && column.Kind == TDbValueKind::Text && IsSizedCharType(column.DeclaredType))
    return ToLowerAscii(Trim(column.DeclaredType));
  return ColumnTypeSql(column, dialect, dialect);
}

// The script's "primary key (...)" clause: the key's columns in the key's
// order, each keyed on as much of its value as the table keys on (MySQL's
// prefix of a text). Empty without a key; empty with why in leftOut when the
// script cannot carry it, so that the script still runs and says what it lacks.
std::string ExportedPrimaryKey(const std::vector<TDbKeyPart>& keys, const std::vector<TDbColumn>& columns,
                               Engine dialect, std::string& leftOut) {
  std::vector<std::string> parts;
  for (const TDbKeyPart& key : keys) {
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const TDbColumn& c) { return c.Name == key.Column; });
    std::string part = QuoteSqlIdentifierPart(key.Column, dialect);
    std::string reason;
    if (column == columns.end())
      reason = "its column " + QuotedDatabaseName(key.Column) + " is not one the table shows";
    else if (key.Prefix > 0 && column->Kind != TDbValueKind::Text && column->Kind != TDbValueKind::Bytes)
      reason = "it keys on the first " + std::to_string(key.Prefix) + " characters of " +
               QuotedDatabaseName(key.Column) + ", which the script does not write as text";
    if (!reason.empty()) {
      std::vector<std::string> names;
      for (const TDbKeyPart& k : keys) names.push_back(k.Column);
      leftOut = "The primary key (" + Join(names, ", ") + ") was left out of the script: " + reason + ".";
      return "";
    }
    if (key.Prefix > 0) part += "(" + std::to_string(key.Prefix) + ")";
    parts.push_back(part);
  }
  return parts.empty() ? "" : "primary key (" + Join(parts, ", ") + ")";
}

}  // namespace

bool ExportDatabaseTableToFile(const std::string& tablePath, const std::string& targetFileName,
                               TDatabaseTableExportFormat format, std::string& statusMessage,
                               TDatabaseExportPublish publish, std::string* writtenFile) {
  TDatabaseConnectionEntry entry;
  std::string database, table, message;
  if (!TryResolveDatabaseTablePath(tablePath, entry, database, table, message)) throw EError(message);
  const std::string folder = ExtractFileDir(targetFileName);
  if (!folder.empty()) ForceDirectories(folder);
  // A killed export left its temporary beside the file; its lock went with
  // it, which tells it from one that another window is writing now.
  RemoveAtomicWriteLeftovers(targetFileName);
  TDbConnection connection(entry, database);
  connection.SetLockSubject("table \"" + table + "\"");
  connection.Connect();
  const Engine dialect = connection.Dialect();
  const std::vector<TDbColumn> columns = ReadTableColumns(connection, table);
  // The script keeps the key, so that a round trip gives the same table.
  const std::vector<TDbKeyPart> keys =
      format == TDatabaseTableExportFormat::dtefSQL ? PrimaryKeyParts(connection, table) : std::vector<TDbKeyPart>();
  connection.StartTransaction();
  TDbRowReader reader(connection, table, columns, dialect);
  // Written beside the target and named once complete: a failure leaves no
  // partial file, and what took the name meanwhile (another export, another
  // program's file, a link) is never replaced.
  TAtomicFileWriter file(targetFileName, NewDocumentFileMode());
  const bool sql = format == TDatabaseTableExportFormat::dtefSQL;
  std::string insertHead, keyLeftOut;
  if (sql) {
    // The source's own types, so the script keeps every value when it runs.
    std::vector<std::string> definitions, quoted;
    for (const TDbColumn& column : columns) {
      quoted.push_back(QuoteSqlIdentifierPart(column.Name, dialect));
      definitions.push_back(Trim(quoted.back() + " " + ExportedColumnType(column, dialect)));
    }
    const std::string key = ExportedPrimaryKey(keys, columns, dialect, keyLeftOut);
    if (!key.empty()) definitions.push_back(key);
    // A line break in the name would end the comment and make the rest of
    // the name a statement of the script.
    const auto commentText = [](const std::string& text) {
      return ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n");
    };
    file.Write(std::string(kSqlExportHead) + "\r\n-- Table: " + commentText(table) + "\r\n" +
               (keyLeftOut.empty() ? "" : "-- " + commentText(keyLeftOut) + "\r\n") + "create table " +
               QuoteSqlIdentifier(table, dialect) + " (" + Join(definitions, ", ") + ");\r\n");
    // A zero date is written as the server shows it; a server whose mode
    // refuses such dates takes them back once the script says so.
    if (dialect == Engine::dceMySQL &&
        std::any_of(columns.begin(), columns.end(), [](const TDbColumn& c) { return IsDateKind(c.Kind); }))
      file.Write(std::string(MySqlZeroDatesSessionSql()) + ";\r\n");
    insertHead = "insert into " + QuoteSqlIdentifier(table, dialect) + " (" + Join(quoted, ", ") + ") values (";
  } else {
    std::vector<std::string> header;
    for (const TDbColumn& column : columns) header.push_back("\"" + ReplaceAll(column.Name, "\"", "\"\"") + "\"");
    file.Write(Join(header, ",") + "\r\n");
  }
  const int count = static_cast<int>(columns.size());
  long long rows = 0;
  std::string line;
  while (reader.Next()) {
    line = sql ? insertHead : "";
    for (int i = 0; i < count; ++i)
      line += (i ? (sql ? ", " : ",") : "") + ExportedCell(reader, i, columns[static_cast<std::size_t>(i)], sql, dialect);
    line += sql ? ");\r\n" : "\r\n";
    file.Write(line);
    ++rows;
    RunStep("export: row written");
  }
  connection.Commit();
  std::string written = targetFileName;
  if (publish == TDatabaseExportPublish::depOwnFile) file.Commit();
  else written = file.CommitUnderFreeName(publish == TDatabaseExportPublish::depNumberedName);
  if (writtenFile) *writtenFile = written;
  statusMessage = "Exported table \"" + table + "\" to \"" + written + "\" with " + std::to_string(rows) +
                  " row(s)." + (keyLeftOut.empty() ? "" : " " + keyLeftOut);
  return true;
}

bool ImportCsvFileToDatabase(const std::string& csvFileName, const std::string& targetDatabasePath,
                             const std::string& tableName, std::string& statusMessage) {
  CheckPickedFile(csvFileName, "CSV");
  TDatabaseConnectionEntry entry;
  std::string database, message;
  if (!TryResolveDatabaseTargetPath(targetDatabasePath, entry, database, message)) throw EError(message);
  // Read in pieces and parsed as the bytes stand, so a quoted cell keeps its
  // own line breaks and a large file is never held whole.
  TCsvFileReader csv(csvFileName);
  std::vector<std::string> cells;
  if (!csv.NextRow(cells)) throw EError("The CSV file is empty.");
  std::string table = Trim(tableName);
  const bool named = !table.empty();
  if (table.empty()) table = FileNameWithoutExtension(csvFileName);
  if (table.empty()) table = "imported_table";
  // A name the database would receive with its bytes replaced names no file and is not what was asked for.
  if (!IsValidUtf8(table))
    throw EError("The file name \"" + ExtractFileName(csvFileName) +
                 "\" is not valid UTF-8 text, which a table name cannot hold; give the table a name.");
  // A NUL is no character of a text a table keeps (PostgreSQL refuses it,
  // the others keep a value no one typed): it marks a file of another
  // encoding, refused before a table is made.
  const auto refuseNul = [&](const std::vector<std::string>& row, long long line) {
    for (const std::string& cell : row)
      if (cell.find('\0') != std::string::npos)
        throw EError("Line " + std::to_string(line) + " of \"" + ExtractFileName(csvFileName) +
                     "\" holds a NUL character, which is no text of a table (is the file in another encoding?); "
                     "nothing was imported.");
  };
  refuseNul(cells, csv.RowLine());
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < cells.size(); ++i)
    columns.push_back(NormalizedDatabaseColumnName(cells[i], static_cast<int>(i), columns));
  TDbConnection connection(entry, database);
  connection.SetLockSubject("table \"" + table + "\"");
  connection.Connect();
  const Engine dialect = connection.Dialect();
  // PostgreSQL reads the part before a dot as a schema: a name that comes
  // from the file goes whole into the default schema, as a copied table does.
  if (!named && dialect == Engine::dcePostgreSQL && table.find('.') != std::string::npos) table = "public." + table;
  // MySQL makes a table at once and for good: the rows go into a passing
  // table of this run, which takes the name when complete, so that a killed
  // import leaves no empty table under the name (and the next run sweeps it).
  // A cell longer than its column is refused, not cut, whatever the server's mode.
  if (dialect == Engine::dceMySQL) connection.Exec(MySqlCopySessionSql());
  // Asked before anything is made, so that every engine's answer reads the
  // same (and not as the engine's own words from the create).
  bool exists = false;
  try {
    connection.Open("select 1 from " + connection.Quote(table) + " where 1 = 0");
    exists = true;
  } catch (const EDbLockTimeout&) {
    throw;
  } catch (const EDbNoAnswer&) {
    throw;
  } catch (const EError&) {
  }
  if (exists) throw EError("Table " + QuotedDatabaseName(table) + " already exists; nothing was imported.");
  std::optional<TPassingRun> run;
  if (dialect == Engine::dceMySQL && table.find('.') == std::string::npos) run.emplace(connection, "");
  const std::string writeTable = run ? run->TableName("_new") : table;
  connection.StartTransaction();
  connection.Exec(BuildCreateCsvTableSql(dialect, writeTable, columns) + (run ? run->CommentClause() : ""));
  long long rows = 0;
  try {
    TDbStatement insert(connection, BuildInsertCsvSql(dialect, writeTable, columns));
    // A cancel ends the import between two rows, and within a long one
    // between two pieces of the file, not only within a statement (SQLite's
    // interrupt, or a server's kill, reaches a running statement alone).
    const auto cut = [&connection] { connection.ThrowIfCut(); };
    while (csv.NextRow(cells, cut)) {
      connection.ThrowIfCut();
      refuseNul(cells, csv.RowLine());
      for (std::size_t j = 0; j < columns.size(); ++j) {
        if (j < cells.size() && !IsValidUtf8(cells[j]))
          throw EError("Line " + std::to_string(csv.RowLine()) + " of \"" + ExtractFileName(csvFileName) +
                       "\" holds text that is not valid UTF-8, which the table would change; nothing was imported.");
        insert.Bind(static_cast<int>(j), j < cells.size() ? QVariant(QString::fromStdString(cells[j]))
                                                           : QVariant(QMetaType::fromType<QString>()));
      }
      insert.Exec();
      ++rows;
      RunStep("import: row inserted");
    }
    connection.Commit();
    if (run) PublishPassingTable(connection, entry, database, "", writeTable, table, false, *run, "");
  } catch (const EDbCancelled& cancelled) {
    connection.Rollback();
    // MySQL made the table at once; the cancelled import takes it away again.
    if (dialect == Engine::dceMySQL && !DropLeftoverTable(entry, database, writeTable))
      RethrowWithLeftover(writeTable, false);
    throw EDbCancelled(std::string(cancelled.what()) + " Nothing of \"" + ExtractFileName(csvFileName) +
                       "\" was imported.");
  } catch (...) {
    connection.Rollback();
    // MySQL made the table at once: a failed import takes it away again, so
    // that a retry does not meet it.
    if (dialect != Engine::dceMySQL) throw;
    RethrowWithLeftover(writeTable, DropLeftoverTable(entry, database, writeTable));
  }
  statusMessage = "Imported \"" + ExtractFileName(csvFileName) + "\" as table \"" + table + "\" with " +
                  std::to_string(rows) + " row(s).";
  return true;
}

}  // namespace tarvon::t3
