// SQL scripts run in a database (TarvonDbTransfer.h): a script file is read
// whole once before anything of it runs, so that what the route cannot run
// is refused with its line, and then read again as it runs, each piece the
// same as the check read or the run stops.
#include "TarvonDbTransfer.h"

#include "TarvonDbConnections.h"
#include "TarvonDbCsv.h"
#include "TarvonDbScriptReader.h"
#include "TarvonDbScriptRun.h"
#include "TarvonDbScriptSend.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// A script file's text, read in pieces of a megabyte as often as it is read.
// The first whole reading notes each piece; every later one checks that its
// pieces are those, so that a file another program writes meanwhile stops
// the run instead of running what nobody checked.
class TScriptFileText {
public:
  explicit TScriptFileText(const std::string& path) : FPath(path) {
    FFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (FFile < 0) throw EError("Cannot open " + path + ": " + std::strerror(errno));
  }
  ~TScriptFileText() { ::close(FFile); }
  TScriptFileText(const TScriptFileText&) = delete;
  TScriptFileText& operator=(const TScriptFileText&) = delete;

  enum class TWay { Look, Note, Check };

  // A reading from the start; betweenPieces runs before each piece (a cancel's check).
  TScriptReader::TSource Reading(TWay way, std::function<void()> betweenPieces = {}) {
    auto state = std::make_shared<TState>(FPath);
    return [this, way, state, between = std::move(betweenPieces)](std::string& piece) {
      if (state->Done) return false;
      if (between) between();
      if (way != TWay::Look) RunStep(way == TWay::Note ? "script: piece checked" : "script: piece read");
      std::string raw(kPiece, '\0');
      std::size_t got = 0;
      while (got < raw.size()) {
        const ssize_t n = ::pread(FFile, raw.data() + got, raw.size() - got, state->Offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EError("Cannot read " + FPath + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      raw.resize(got);
      const std::size_t digest = std::hash<std::string_view>{}(raw);
      if (way == TWay::Note) {
        FPieces.push_back(digest);
      } else if (way == TWay::Check && (state->Index >= FPieces.size() || FPieces[state->Index] != digest)) {
        throw EError("\"" + ExtractFileName(FPath) +
                     "\" changed after it was checked: another program wrote to it while it ran.");
      }
      ++state->Index;
      state->Offset += static_cast<off_t>(got);
      state->Done = got == 0;
      piece = state->Decoder.Decode(std::move(raw), got == 0);
      return true;
    };
  }

  // The decoded text of the file's first piece.
  std::string Head() {
    std::string head;
    TScriptReader::TSource reading = Reading(TWay::Look);
    while (head.empty() && reading(head)) {
    }
    return head;
  }

  // Whether the text holds nothing but blanks (read up to its first other character).
  bool Blank() {
    TScriptReader::TSource reading = Reading(TWay::Look);
    for (std::string piece; reading(piece);)
      if (!TrimmedView(piece).empty()) return false;
    return true;
  }

private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  struct TState {
    explicit TState(const std::string& path) : Decoder(path) {}
    TTextFileDecoder Decoder;
    off_t Offset = 0;
    std::size_t Index = 0;
    bool Done = false;
  };
  std::string FPath;
  int FFile = -1;
  std::vector<std::size_t> FPieces;
};

// Reads the script whole before anything of it runs: what the route cannot
// run is refused with its line (EError), and each statement gets the look
// it needs. Returns how many statements it holds.
std::size_t CheckSqlScript(const TScriptReader::TSource& source, const TScriptDialect& dialect,
                           const std::string& name) {
  TScriptReader reader(source, dialect, name);
  TScriptStatement statement;
  std::size_t count = 0;
  while (reader.Next(statement)) {
    ++count;
    if (statement.Code) CheckScriptStatement(dialect.Engine, statement.Text);
  }
  return count;
}

}  // namespace

int ExecuteSqlStatementList(TDbConnection& connection, const std::string& sql) {
  TScriptSender sender(connection);
  const TScriptDialect dialect = sender.Dialect();
  const auto text = [&sql] {
    return [given = false, &sql](std::string& piece) mutable {
      if (given) return false;
      given = true;
      piece = sql;
      return true;
    };
  };
  TScriptRun run;
  run.Total = CheckSqlScript(text(), dialect, "the statements");
  TScriptReader reader(text(), dialect, "the statements");
  RunSqlScript(connection, reader, sender, run);
  return static_cast<int>(run.Ran);
}

bool ExecuteSqlFileInDatabase(const std::string& sqlFileName, const std::string& targetDatabasePath,
                              std::string& statusMessage) {
  CheckPickedFile(sqlFileName, "SQL");
  TDatabaseConnectionEntry entry;
  std::string database, message;
  if (!TryResolveDatabaseTargetPath(targetDatabasePath, entry, database, message)) throw EError(message);
  // A script saved as UTF-16 (or with a byte-order mark) is read as the text it holds.
  TScriptFileText script(sqlFileName);
  if (script.Blank()) throw EError("The SQL file is empty.");
  const std::string name = "\"" + ExtractFileName(sqlFileName) + "\"";
  TDbConnection connection(entry, database);
  connection.Connect();
  // Scripts this program exported earlier wrote MySQL's backslashes doubled
  // and PostgreSQL's as they stand: they are read as they were written,
  // whatever the server's mode. (Texts exported now read alike in every mode.)
  const Engine dialect = connection.Dialect();
  if (StartsWith(script.Head(), kSqlExportHead)) {
    if (dialect == Engine::dceMySQL)
      connection.Exec("set session sql_mode = trim(both ',' from replace(concat(',', @@session.sql_mode, ','), "
                      "',NO_BACKSLASH_ESCAPES,', ','))");
    else if (dialect == Engine::dcePostgreSQL)
      connection.Exec("set standard_conforming_strings = on");
  }
  // Qt's MySQL driver ends its transaction with the first statement that
  // MySQL commits at once (a create table), and every statement after that
  // one was committed as it ran: a failure then left the rows before it. The
  // session's own transaction begins again after such a statement, as it
  // does through ODBC, so only what MySQL commits at once stays.
  if (connection.Engine() == Engine::dceMySQL) connection.Exec("set autocommit = 0");
  TScriptSender sender(connection);
  const TScriptDialect how = sender.Dialect();
  // The whole script is read before any of it runs, and a cancel ends the reading too.
  const auto between = [&connection] { connection.ThrowIfCut(); };
  TScriptRun run;
  try {
    run.Total = CheckSqlScript(script.Reading(TScriptFileText::TWay::Note, between), how, name);
  } catch (const EDbCancelled& cancelled) {
    throw EDbCancelled(std::string(cancelled.what()) + " None of the statements of " + name + " was committed.");
  }
  connection.StartTransaction();
  TScriptReader reader(script.Reading(TScriptFileText::TWay::Check, between), how, name);
  try {
    RunSqlScript(connection, reader, sender, run);
    connection.Commit();
  } catch (const EDbCancelled& cancelled) {
    connection.Rollback();
    const std::string kept = KeptStatementsText(dialect, run);
    throw EDbCancelled(std::string(cancelled.what()) + " " +
                       (kept.empty() ? "None of the statements of " + name + " was committed." : kept));
  } catch (const EError& error) {
    connection.Rollback();
    // The line of the statement the engine refused; what the engine or the
    // script committed stays, and the person must know it.
    const std::string kept = KeptStatementsText(dialect, run);
    if (kept.empty() && !run.EngineFailed) throw;
    std::string text = error.what();
    if (run.EngineFailed) text = "Line " + std::to_string(run.StoppedLine) + " of " + name + ": " + text;
    throw EError(kept.empty() ? text : text + "\n\n" + kept);
  }
  statusMessage = "Executed " + std::to_string(run.Ran) + " SQL statement(s) from " + name + ".";
  return true;
}

}  // namespace tarvon::t3
