/*
 * Runs an SQL script on an open connection, one statement at a time, and words what stayed applied
 * if the run stops early. RunSqlScript takes each statement from the reader and sorts it into a
 * kind by its leading words. It then has the sender send it or, for SQLite and PostgreSQL inside a
 * transaction, carries out a begin, commit or rollback through the connection. TScriptRun is the
 * shared record of how many statements ran, how many are committed and why; KeptStatementsText
 * reads it afterwards, so it must outlive a throw.
 */
#include "TarvonDbScriptRun.h"

#include "TarvonDbScriptReader.h"
#include "TarvonDbScriptSend.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cctype>

namespace tarvon::t3 {

namespace {

// Where the statement's code begins, past blanks and comments of the
// dialect (MySQL's executable comments open into their code; elsewhere
// "/*!" opens a comment like any other).
std::size_t CodeStart(const std::string& text, std::size_t at, TDatabaseConnectionEngine dialect) {
  // For MySQL "--" opens a comment only before a blank or at the text's end, so "--1" counts as
  // code there.
  const bool mysql = dialect == TDatabaseConnectionEngine::dceMySQL;
  while (at < text.size()) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if ((text.compare(at, 2, "--") == 0 &&
                (!mysql || at + 2 >= text.size() || std::isspace(static_cast<unsigned char>(text[at + 2])))) ||
               (mysql && c == '#')) {
      // Stops on the line break itself, which the blank branch takes on the next turn; without one
      // the comment runs to the text's end.
      at = std::min(text.find('\n', at), text.size());
    } else if (mysql && (text.compare(at, 3, "/*!") == 0 || text.compare(at, 4, "/*M!") == 0)) {
      at += text[at + 2] == 'M' ? 4 : 3;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string::npos ? text.size() : end + 2;
    } else if (mysql && text.compare(at, 2, "*/") == 0) {
      at += 2;  // the end of an executable comment
    } else {
      break;
    }
  }
  return at;
}

// The words the statement's code begins with, in lower case, up to the
// first character that is no part of a word; at gets where they end.
std::vector<std::string> LeadingWords(const std::string& text, std::size_t count, TDatabaseConnectionEngine dialect,
                                      std::size_t* at = nullptr) {
  std::vector<std::string> words;
  std::size_t here = CodeStart(text, 0, dialect);
  while (words.size() < count && here < text.size()) {
    std::string word;
    while (here < text.size() && (std::isalnum(static_cast<unsigned char>(text[here])) || text[here] == '_'))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[here++])));
    if (word.empty()) break;
    words.push_back(word);
    // Leaves here on the next code, or at the text's size when only blanks and comments follow;
    // OnlyWords relies on that.
    here = CodeStart(text, here, dialect);
  }
  if (at) *at = here;
  return words;
}

// The statement's words when it is nothing but words (and blanks and
// comments); empty otherwise.
std::vector<std::string> OnlyWords(const std::string& text, TDatabaseConnectionEngine dialect) {
  std::size_t at = 0;
  // A word takes at least one byte, so this limit never cuts the list short.
  std::vector<std::string> words = LeadingWords(text, text.size(), dialect, &at);
  return at == text.size() ? words : std::vector<std::string>();
}

// Consumes the word at i when it is one of the choices.
bool Optional(const std::vector<std::string>& words, std::size_t& i, std::initializer_list<const char*> choices) {
  // i moves only on a match, and an empty list matches nothing, so callers need not check first.
  if (i < words.size())
    for (const char* choice : choices)
      if (words[i] == choice) {
        ++i;
        return true;
      }
  return false;
}

constexpr TDatabaseConnectionEngine kSqlite = TDatabaseConnectionEngine::dceSQLite;
constexpr TDatabaseConnectionEngine kMySql = TDatabaseConnectionEngine::dceMySQL;

// The name a SQLite pragma sets or reads, past a schema's name ("main.").
std::string PragmaName(const std::string& text) {
  std::size_t at = 0;
  const std::vector<std::string> words = LeadingWords(text, 2, kSqlite, &at);
  if (words.size() < 2) return "";
  if (at < text.size() && text[at] == '.') {
    std::size_t after = 0;
    const std::vector<std::string> name = LeadingWords(text.substr(at + 1), 1, kSqlite, &after);
    return name.empty() ? "" : name[0];
  }
  return words[1];
}

// The statement as a person finds it in the script: its first line of code, shortened.
std::string StatementQuote(const std::string& statement, TDatabaseConnectionEngine dialect) {
  const std::size_t start = CodeStart(statement, 0, dialect);
  // Without a line break the count is npos less start, which substr cuts to the rest of the text.
  std::string line = Trim(statement.substr(start, statement.find_first_of("\r\n", start) - start));
  if (line.size() > 60) {
    // 57 bytes and three dots make 60. A UTF-8 continuation byte has 10 as its top bits, so cut
    // moves back to a character's first byte.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    line = line.substr(0, cut) + "...";
  }
  return "\"" + line + "\"";
}

// The file a SQLite attach or "vacuum into" opens, when the statement is
// one: true with the file named by its string literal. Throws EError when
// it names its file by anything else, which the look beside it cannot read.
bool SqliteOpenedFile(const std::string& statement, std::string& file) {
  std::size_t at = 0;
  std::vector<std::string> words = LeadingWords(statement, 3, kSqlite, &at);
  if (words.empty()) return false;
  if (words[0] == "attach") {
    std::size_t past = 0;
    // Reads the keywords alone again, so that at stands on the file's name: the three words read
    // above can run past it, as in "attach x as y".
    LeadingWords(statement, words.size() > 1 && words[1] == "database" ? 2 : 1, kSqlite, &past);
    at = past;
  } else if (words[0] == "vacuum") {
    const auto into = std::find(words.begin(), words.end(), "into");
    if (into == words.end()) return false;
    // In "vacuum main into 'b.db'" the word "into" has index 2, so three words are read and at
    // stands on the quote.
    LeadingWords(statement, static_cast<std::size_t>(into - words.begin()) + 1, kSqlite, &at);
  } else {
    return false;
  }
  file.clear();
  bool closed = false;
  if (at < statement.size() && statement[at] == '\'') {
    for (std::size_t i = at + 1; i < statement.size(); ++i) {
      if (statement[i] != '\'') {
        file += statement[i];
      } else if (i + 1 < statement.size() && statement[i + 1] == '\'') {
        // A doubled quote stands for one: 'it''s.db' names it's.db.
        file += '\'';
        ++i;
      } else {
        // Moves past blanks and comments behind the literal, so that a trailing comment does not
        // count as more of the name.
        at = CodeStart(statement, i + 1, kSqlite);
        closed = true;
        break;
      }
    }
  }
  // The literal must be the whole name: "as" follows an attach's, nothing a vacuum's.
  const std::vector<std::string> after = LeadingWords(statement.substr(closed ? at : statement.size()), 1, kSqlite);
  // An expression such as 'a' || '.db' fails here, as neither "as" nor the end follows its first
  // literal. closed is false when the literal is missing or never ends.
  if (!closed || (words[0] == "attach" ? after != std::vector<std::string>{"as"} : at != statement.size()))
    throw EError(StatementQuote(statement, kSqlite) +
                 " opens a database file named by something other than one quoted name, so the tools cannot look "
                 "beside that file first (SQLite would take a person's file there for its journal or log and delete "
                 "it); give the file's name in quotes.");
  return true;
}

}  // namespace

// For SQLite and PostgreSQL a kind other than Plain makes RunSqlScript end the open transaction
// itself, so a commit or rollback with further words, as "rollback to a", must stay Plain and go
// as written. modes is written only for a PostgreSQL begin with text behind its keywords.
TScriptStatementKind ScriptStatementKind(TDatabaseConnectionEngine dialect, const std::string& statement,
                                         std::string* modes) {
  using Kind = TScriptStatementKind;
  const std::vector<std::string> lead = LeadingWords(statement, 4, dialect);
  if (lead.empty()) return Kind::Plain;
  const std::string& first = lead[0];
  const std::string second = lead.size() > 1 ? lead[1] : "";
  // The statement's whole text, when it is words alone, must be the form.
  const std::vector<std::string> all = OnlyWords(statement, dialect);
  // i counts the words accounted for, the first included. When the statement holds anything but
  // words, all is empty and whole() fails.
  std::size_t i = 1;
  const auto whole = [&] { return !all.empty() && i == all.size(); };
  // "and no chain" ends it as a plain commit does; "and chain" goes on as written.
  const auto noChain = [&] {
    if (all.size() == i + 3 && all[i] == "and" && all[i + 1] == "no" && all[i + 2] == "chain") i += 3;
  };
  switch (dialect) {
    case TDatabaseConnectionEngine::dceSQLite:
      if (first == "begin") {
        // "begin immediate transaction" takes i from 1 to 3, the size of all. The calls follow the
        // order of the words.
        Optional(all, i, {"deferred", "immediate", "exclusive"});
        Optional(all, i, {"transaction"});
        return whole() ? Kind::Begin : Kind::Plain;
      }
      if (first == "commit" || first == "end" || first == "rollback") {
        Optional(all, i, {"transaction"});
        if (!whole()) return Kind::Plain;
        return first == "rollback" ? Kind::Rollback : Kind::Commit;
      }
      if (first == "vacuum") return Kind::Alone;
      // Ignored inside a transaction, or refused there.
      if (first == "pragma") {
        const std::string name = PragmaName(statement);
        if (name == "foreign_keys" || name == "journal_mode") return Kind::Alone;
      }
      return Kind::Plain;
    case TDatabaseConnectionEngine::dcePostgreSQL: {
      if (first == "begin" || (first == "start" && second == "transaction")) {
        // Counts the keywords to skip: "start transaction read only" skips two and leaves "read
        // only" as modes.
        std::size_t words = first == "begin" ? 1 : 2;
        if (first == "begin" && (second == "work" || second == "transaction")) ++words;
        std::size_t at = 0;
        LeadingWords(statement, words, dialect, &at);
        if (modes && CodeStart(statement, at, dialect) < statement.size()) *modes = Trim(statement.substr(at));
        return Kind::Begin;
      }
      if (first == "commit" || first == "end" || first == "rollback" || first == "abort") {
        // "commit work and no chain" takes i to 2 here and to 5 in noChain, which is the whole.
        Optional(all, i, {"work", "transaction"});
        noChain();
        if (!whole()) return Kind::Plain;
        return first == "rollback" || first == "abort" ? Kind::Rollback : Kind::Commit;
      }
      // The four leading words reach as far as "create unique index concurrently". "cluster t"
      // names one table and stays Plain.
      if (first == "vacuum" || (first == "alter" && second == "system") ||
          ((first == "create" || first == "drop") && (second == "database" || second == "tablespace")) ||
          (first == "reindex" && (second == "database" || second == "system")) ||
          ((first == "create" || first == "drop" || first == "reindex") &&
           std::find(lead.begin(), lead.end(), "concurrently") != lead.end()) ||
          (first == "cluster" && (all.size() == 1 || (all.size() == 2 && second == "verbose"))))
        return Kind::Alone;
      return Kind::Plain;
    }
    case TDatabaseConnectionEngine::dceMySQL:
      // MySQL's own statements run as written (it commits at a begin
      // itself); the kinds name them in the message.
      if (first == "begin" || (first == "start" && second == "transaction")) return Kind::Begin;
      if (first == "commit") return Kind::Commit;
      // A rollback to a savepoint leaves the transaction open; "to" is within the four words even
      // in "rollback work to a".
      if (first == "rollback" && std::find(lead.begin(), lead.end(), "to") == lead.end()) return Kind::Rollback;
      return Kind::Plain;
    default: return Kind::Plain;
  }
}

// Must come before the statement is sent, since SQLite opens the file as it runs. An empty name is
// passed over, and other engines get no check.
void CheckScriptStatement(TDatabaseConnectionEngine dialect, const std::string& statement) {
  // SQLite opens the file an attach names as it opens a connection's:
  // what stands beside it gets the same look first.
  std::string opened;
  if (dialect == TDatabaseConnectionEngine::dceSQLite && SqliteOpenedFile(statement, opened) && !opened.empty())
    CheckSqliteCompanionFiles(opened);
}

// Statements after the last commit are left uncommitted on return, for the caller to end. When it
// throws, run still tells how far it came.
void RunSqlScript(TDbConnection& connection, TScriptReader& reader, TScriptSender& sender, TScriptRun& run) {
  using Kind = TScriptStatementKind;
  // The caller sets Total beforehand, so it is carried over the reset.
  const std::size_t total = run.Total;
  run = {};
  run.Total = total;
  const TDatabaseConnectionEngine dialect = connection.Dialect();
  const bool mysql = dialect == TDatabaseConnectionEngine::dceMySQL;
  const auto keep = [&run](std::size_t through, std::string why) {
    // Kept never goes down; for an equal count the later reason replaces the earlier one.
    if (through == 0 || through < run.Kept) return;
    run.Kept = through;
    run.Why = std::move(why);
  };
  // MySQL's autocommit, as the script may set it: on, it commits each statement as it runs.
  std::string autocommitBy;
  TScriptStatement current;
  for (;;) {
    connection.ThrowIfCut();
    if (!reader.Next(current)) break;
    const std::string& statement = current.Text;
    // Set before the statement is checked or sent, so that a throw from either leaves its text and
    // line in run.
    run.Stopped = statement;
    run.StoppedLine = current.Line;
    // The number of statements before this one: at statement 5, keep(j) covers 1 to 4 and keep(j +
    // 1) covers 1 to 5.
    const std::size_t j = current.Number - 1;
    if (!current.Code) {
      // Comments alone: no engine runs them, and they change nothing.
      ++run.Ran;
      RunStep("script: statement run");
      continue;
    }
    std::string modes;
    const Kind kind = ScriptStatementKind(dialect, statement, &modes);
    const std::string named = StatementQuote(statement, dialect) + " (statement " + std::to_string(j + 1) + ")";
    const std::string begun =
        "the script's own " + named + " begins a transaction of its own, so every statement before it was committed";
    const std::string committed = "the script's own " + named + " committed every statement up to it";
    CheckScriptStatement(dialect, statement);
    const auto send = [&] {
      // Stays true when Send throws, which tells a failure in sending from a refusal by the checks
      // around it.
      run.EngineFailed = true;
      sender.Send(current, [&reader](std::string& rows) { return reader.NextCopyRows(rows); });
      run.EngineFailed = false;
    };
    // Outside a transaction there is none to end on the script's behalf, so the statement goes as
    // written whatever its kind.
    if (mysql || kind == Kind::Plain || !connection.InTransaction()) {
      send();
      if (mysql) {
        if (kind == Kind::Begin) keep(j, begun);
        else if (kind == Kind::Commit) keep(j + 1, committed);
        else if (MySqlCommitsAtOnce(statement))
          keep(j + 1, "MariaDB and MySQL commit " + named + " at once, with every statement before it");
        if (LeadingWords(statement, 1, dialect) == std::vector<std::string>{"set"}) {
          // Asks the session instead of parsing the "set". The first statement found with
          // autocommit on stays the named cause until a later "set" finds it off.
          QSqlQuery query = connection.Open("select @@autocommit");
          const bool on = query.next() && query.value(0).toString() == "1";
          if (!on) autocommitBy.clear();
          else if (autocommitBy.empty()) autocommitBy = named;
        }
        if (!autocommitBy.empty())
          keep(j + 1, "the script's " + autocommitBy +
                          " made MariaDB and MySQL commit every statement before it, and each one after it as it ran");
      }
    } else if (kind == Kind::Begin) {
      // Kept is raised only after Commit returned, so a failed commit is not reported as applied.
      // The modes follow the new transaction's start, as "set transaction" acts on the current
      // one.
      connection.Commit();
      keep(j, begun);
      connection.StartTransaction();
      if (!modes.empty()) connection.Exec("set transaction " + modes);
    } else if (kind == Kind::Commit) {
      connection.Commit();
      keep(j + 1, committed);
      connection.StartTransaction();
    } else if (kind == Kind::Rollback) {
      // Kept stays as it is, since a rollback does not undo what was already committed.
      connection.Rollback();
      connection.StartTransaction();
    } else {
      const std::string alone = named + " runs only outside a transaction: every statement before it was committed "
                                        "first, and it ran on its own";
      // If the send fails, Kept stands at j: the earlier statements are committed, this one is not
      // counted. A new transaction starts only after it ran.
      connection.Commit();
      keep(j, alone);
      send();
      keep(j + 1, alone);
      connection.StartTransaction();
    }
    // The reading of the rest depends on what the session now holds.
    const std::string differs = sender.SettingsDiffer(current, reader.Dialect());
    if (!differs.empty())
      throw EError("After " + named + " the session holds " + differs +
                   ", which reads the rest of the script otherwise than it was checked; nothing after it ran.");
    // Comment-only statements count too, so Ran is also the zero-based index of the next
    // statement.
    ++run.Ran;
    RunStep("script: statement run");
  }
  run.Stopped.clear();
}

// Judges by up to four leading words whether MariaDB and MySQL commit the open transaction on
// their own at this statement.
bool MySqlCommitsAtOnce(const std::string& statement) {
  const std::vector<std::string> w = LeadingWords(statement, 4, kMySql);
  if (w.empty()) return false;
  const std::string& first = w[0];
  const std::string second = w.size() > 1 ? w[1] : "";
  // The search reaches the fourth word, so "create or replace temporary table" is found as
  // temporary.
  if (first == "create" || first == "drop")
    return std::find(w.begin() + 1, w.end(), "temporary") == w.end();
  static const char* const kAlways[] = {"alter",  "rename",  "truncate", "grant", "revoke",  "lock",  "unlock",
                                        "begin",  "commit",  "start",    "stop",  "flush",   "reset", "install",
                                        "uninstall", "optimize", "repair"};
  for (const char* word : kAlways)
    if (first == word) return true;
  if (first == "analyze" || first == "check") return second == "table" || second == "tables";
  // The second word matters: "load index" commits, while "load data" gives false.
  if (first == "cache" || first == "load") return second == "index";
  if (first == "change") return second == "master" || second == "replication";
  if (first == "set") return second == "password";
  return false;
}

// Gives an empty text when nothing was kept. Ran counts the finished statements, so the one that
// stopped the run has number Ran + 1.
std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const TScriptRun& run) {
  std::size_t kept = run.Kept;
  std::string why = run.Why;
  const std::size_t stopped = run.Ran;
  // Such a statement commits what came before it even when it then fails, and the run records a
  // commit only after a successful send. With Ran 4 and Kept 0, a failed "create table" gives
  // "Statements 1 to 4".
  if (dialect == TDatabaseConnectionEngine::dceMySQL && !run.Stopped.empty() && stopped > kept &&
      MySqlCommitsAtOnce(run.Stopped)) {
    kept = stopped;
    why = "MariaDB and MySQL commit every statement before " + StatementQuote(run.Stopped, dialect) + " (statement " +
          std::to_string(stopped + 1) + ") as that statement starts";
  }
  if (kept == 0) return "";
  const std::string total = " of " + std::to_string(run.Total);
  return (kept == 1 ? "Statement 1" + total : "Statements 1 to " + std::to_string(kept) + total) +
         " stayed applied: " + why + "; nothing after statement " + std::to_string(kept) + " was committed.";
}

// For a caller that holds the statements as a list; it must include comment-only ones, as Ran
// counts them.
std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const std::vector<std::string>& statements,
                               const TScriptRun& run) {
  TScriptRun ended = run;
  ended.Total = statements.size();
  // Ran equal to the list's size means the run reached the end, so no statement stopped it.
  ended.Stopped = run.Ran < statements.size() ? statements[run.Ran] : "";
  return KeptStatementsText(dialect, ended);
}

}  // namespace tarvon::t3
