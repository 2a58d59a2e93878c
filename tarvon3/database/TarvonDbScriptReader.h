#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// A script's statements as the engine's own client reads them, one at a time
// from a text that comes in pieces (a file is never held whole):
// - SQLite as its shell reads them: quotes, brackets and comments, and
//   sqlite3_complete deciding where a statement ends (a trigger's body holds
//   ";"); a line ending in CR LF ends in LF outside strings; a shell
//   command (".read") is refused, a "#" line is a comment.
// - PostgreSQL as psql reads them: escape strings, and plain strings under
//   the session's standard_conforming_strings, dollar quotes, nested
//   comments, parentheses and BEGIN ATOMIC bodies; the rows of a COPY ...
//   FROM STDIN up to "\."; pg_dump's \restrict and \unrestrict, which ask
//   that no other psql command runs (none does here). Every other psql
//   command is refused.
// - MariaDB and MySQL as their client reads them: backslash escapes under the
//   session's sql_mode, "#" and "-- " comments, executable comments
//   ("/*!50003 ... */") read as code, DELIMITER lines, the sandbox command
//   "\-" of mariadb-dump; the client's other commands are refused.
// A statement ends at its delimiter and once at the end of the text. A NUL,
// and text that is not UTF-8 (which the drivers would change, and which no
// text column keeps), are refused with their line, as is what the route
// cannot run. The reader follows what
// the script sets that changes how the rest reads (sql_mode,
// standard_conforming_strings) and refuses a setting it cannot know before
// the script runs; the run checks the session took what the reader followed.
namespace tarvon::t3 {

// How the route reads and sends a script.
struct TScriptDialect {
  TDatabaseConnectionEngine Engine = TDatabaseConnectionEngine::dceSQLite;  // SQLite, PostgreSQL or MySQL
  // MySQL: the session's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES), its
  // global one (what "default" sets), and the server's version (56789 for
  // 5.67.89), which decides the executable comments that are code.
  std::string SqlMode, GlobalSqlMode;
  long ServerVersion = 999999;
  // PostgreSQL: the session's standard_conforming_strings, and what RESET gives.
  bool StandardStrings = true, ResetStandardStrings = true;
  // The route sends a COPY's rows through PostgreSQL's copy protocol (libpq).
  bool CopyIn = false;
  // The route's driver takes a ";" in a comment for the statement's end
  // (SQLite's ODBC driver): such a comment within a statement is refused,
  // and a statement goes from its code on.
  bool CommentSemicolonEnds = false;
};

struct TScriptStatement {
  std::string Text;      // as written, comments before it included, without its delimiter, trimmed
  long long Line = 0;    // where its code begins (where it begins, when it has none)
  std::size_t Number = 0;  // 1 for the first
  bool Code = false;     // false: blanks and comments alone, which no engine runs
  std::size_t CodeOffset = 0;  // where in Text the code begins, past the comments before it
  bool CopyIn = false;   // PostgreSQL's COPY ... FROM STDIN: its rows follow (NextCopyRows)
  // What it sets that the reading of the rest depends on: the run checks the
  // session took it (empty: nothing).
  std::string Sets;  // "sql_mode", "standard_conforming_strings"
};

class TScriptReader {
public:
  // The next piece of the text into piece; false at its end.
  using TSource = std::function<bool(std::string& piece)>;
  // name: the script as messages name it ("\"dump.sql\"").
  TScriptReader(TSource source, const TScriptDialect& dialect, std::string name);
  // The next statement; false after the last. Rows of a COPY that were not
  // read are passed over. Throws EError ("Line 3 of ... ; nothing was
  // executed.") where the script holds what the route cannot run.
  bool Next(TScriptStatement& statement);
  // After a CopyIn statement: the next of its rows, whole lines, up to about
  // a megabyte; false once its "\." (or the text's end) was reached.
  bool NextCopyRows(std::string& rows);
  // The dialect as the statements read so far left it.
  const TScriptDialect& Dialect() const { return FDialect; }
  // The line the reading has reached.
  long long Line() const { return FLine; }

private:
  enum class TEnd { Delimiter, Text };
  int Peek(std::size_t ahead = 0);
  bool Fill();
  void Take();
  void TakeLine();
  void Code();
  [[noreturn]] void Refuse(long long line, const std::string& what) const;
  bool MatchWordAt(std::size_t at, const char* word);
  std::string WordAt(std::size_t at, std::size_t* length = nullptr);
  TEnd ReadSqlite();
  TEnd ReadPostgres();
  TEnd ReadMySql();
  void QuotedSpan(int quote, bool backslashes, bool doubled);
  void TakeQuoted(int close, bool backslashes, bool doubled);
  void TakeCode();
  void TakeBlockComment(bool nests);
  void DollarQuoted(const std::string& tag);
  void PostgresMeta();
  bool MySqlLineCommand();
  void MySqlClientCommand();
  void Finish(TScriptStatement& statement);
  void AfterCopyStatement();
  void CheckText(std::size_t from, std::size_t to, long long line) const;
  void CheckComment(std::size_t from, long long line) const;

  TSource FSource;
  TScriptDialect FDialect;
  std::string FName;
  std::string FBuf;
  std::size_t FPos = 0;    // the next byte to read
  std::size_t FStart = 0;  // where the statement being read began
  std::size_t FEndAt = 0;  // where its text ends (before its delimiter)
  std::size_t FCodeAt = std::string::npos;
  bool FEnd = false;
  bool FQuoted = false;  // within a quoted span
  // SQLite: the carriage returns of CR LF line ends outside strings, where
  // they stand in the statement (counted from its start).
  std::vector<std::size_t> FCarriageReturns;
  long long FLine = 1, FStartLine = 1, FCodeLine = 1;
  bool FLineStart = true;      // nothing but blanks since the line began
  bool FColumnZero = true;     // at the line's first byte
  std::size_t FNumber = 0;
  bool FInCopy = false;
  // PostgreSQL: parentheses, and psql's reading of BEGIN ... END bodies.
  int FParens = 0, FBeginDepth = 0, FWordCount = 0;
  char FWordHeads[4] = {};
  std::vector<std::string> FTopWords;  // the first words outside parentheses, lower case
  // MySQL: the delimiter, whether an executable comment is open, and the
  // user variables that hold an sql_mode.
  std::string FDelimiter = ";";
  bool FInExecutable = false;
  std::map<std::string, std::string> FModeVariables;
};

// The statements of a whole text as the dialect's client reads them
// (comment-only ones included, blank ones not).
std::vector<std::string> SplitSqlStatements(const std::string& sql,
                                            TDatabaseConnectionEngine dialect = TDatabaseConnectionEngine::dceSQLite);

}  // namespace tarvon::t3
