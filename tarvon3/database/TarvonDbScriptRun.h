#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// A script's statements run one by one in a connection's transaction, and
// what of them stays committed when the run ends part-way. A script may hold
// its own transaction statements: its commit commits what came before it
// and a new transaction of the tools' takes the rest; its begin commits what
// came before, so that its rollback undoes what came after alone; a
// statement that no engine runs inside a transaction (a vacuum) runs on its
// own between two. MySQL (MariaDB alike) commits some statements at once,
// and the open transaction with them: a create, drop, alter, rename or
// truncate of anything but a temporary table, a grant, a lock, a
// transaction's own start or commit, and the table maintenance statements;
// a script's "set autocommit = 1" makes it commit each statement as it runs.
namespace tarvon::t3 {

class TDbConnection;

// What a transaction statement of a script does, in a dialect.
enum class TScriptStatementKind {
  Plain,     // anything else: run in the transaction as written
  Begin,     // the script's own transaction begins
  Commit,    // the script commits
  Rollback,  // the script rolls back (not to a savepoint)
  Alone,     // runs only outside a transaction (SQLite's and PostgreSQL's vacuum)
};
// modes, when given, gets what a PostgreSQL begin sets ("isolation level
// serializable"), which the transaction that stands for it takes.
TScriptStatementKind ScriptStatementKind(TDatabaseConnectionEngine dialect, const std::string& statement,
                                         std::string* modes = nullptr);

class TScriptReader;
class TScriptSender;

// How far a run came, and what of it stays committed whatever follows.
struct TScriptRun {
  std::size_t Total = 0;  // the script's statements, as its check counted them
  std::size_t Ran = 0;    // statements that completed
  std::size_t Kept = 0;   // statements 1 to Kept were committed
  std::string Why;        // why, in the words of KeptStatementsText
  // The statement that did not complete, when the run ended before one did;
  // EngineFailed: the engine refused it (the failure is in the engine's words).
  std::string Stopped;
  long long StoppedLine = 0;
  bool EngineFailed = false;
};

// Runs the reader's statements in order in the connection's transaction,
// which the caller started, each through the sender; the script's own
// transaction statements act on it as the header says, and a statement of
// comments alone counts without being sent. Before each statement the
// work's cancel and the connection's watch are asked, so a cancel ends the
// run between two statements as well as in one (EDbCancelled). Throws
// EError with the engine's message, and when the session no longer reads
// the script as it was checked (a setting the script changed otherwise than
// it says); run then says how far it came. run.Total is the caller's.
void RunSqlScript(TDbConnection& connection, TScriptReader& reader, TScriptSender& sender, TScriptRun& run);

// The look a statement needs before it runs: the files SQLite's attach and
// "vacuum into" open, looked beside as a connection's file is (throws
// EError as CheckSqliteCompanionFiles does, or when a statement names its
// file by anything but one quoted name).
void CheckScriptStatement(TDatabaseConnectionEngine dialect, const std::string& statement);

// Whether MySQL commits, as it starts the statement, the open transaction
// with every statement before it (and, the statement done, the statement).
// Reads past comments; a "/*!...*/" comment is MySQL's code and read as such.
bool MySqlCommitsAtOnce(const std::string& statement);

// For a run that ended before statement run.Ran (counted from 0), run.Stopped,
// completed: the sentence that names the statements that stayed committed
// all the same, or empty when none did. The second form reads the script's
// statements from the list.
std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const TScriptRun& run);
std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const std::vector<std::string>& statements,
                               const TScriptRun& run);

}  // namespace tarvon::t3
