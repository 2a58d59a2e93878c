#include "TarvonDbScriptRun.h"

#include "TarvonDbSession.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <algorithm>
#include <cctype>

namespace tarvon::t3 {

namespace {

// Where the statement's code begins, past blanks and comments (MySQL's
// executable comments open into their code).
std::size_t CodeStart(const std::string& text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if (text.compare(at, 2, "--") == 0 || c == '#') {
      at = std::min(text.find('\n', at), text.size());
    } else if (text.compare(at, 3, "/*!") == 0 || text.compare(at, 4, "/*M!") == 0) {
      at += text[at + 2] == 'M' ? 4 : 3;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string::npos ? text.size() : end + 2;
    } else if (text.compare(at, 2, "*/") == 0) {
      at += 2;  // the end of an executable comment
    } else {
      break;
    }
  }
  return at;
}

// The first words of the statement's code, in lower case.
std::vector<std::string> LeadingWords(const std::string& text, std::size_t count) {
  std::vector<std::string> words;
  std::size_t at = CodeStart(text, 0);
  while (words.size() < count && at < text.size()) {
    std::string word;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
    if (word.empty()) break;
    words.push_back(word);
    at = CodeStart(text, at);
  }
  return words;
}

// The statement as a person finds it in the script: its first line of code, shortened.
std::string StatementQuote(const std::string& statement) {
  const std::size_t start = CodeStart(statement, 0);
  std::string line = Trim(statement.substr(start, statement.find_first_of("\r\n", start) - start));
  if (line.size() > 60) {
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // a whole character
    line = line.substr(0, cut) + "...";
  }
  return "\"" + line + "\"";
}

}  // namespace

void RunSqlStatements(TDbConnection& connection, const std::vector<std::string>& statements, std::size_t& ran) {
  ran = 0;
  for (const std::string& statement : statements) {
    connection.ThrowIfCut();
    connection.Exec(statement);
    ++ran;
    RunStep("script: statement run");
  }
}

bool MySqlCommitsAtOnce(const std::string& statement) {
  const std::vector<std::string> w = LeadingWords(statement, 4);
  if (w.empty()) return false;
  const std::string& first = w[0];
  const std::string second = w.size() > 1 ? w[1] : "";
  if (first == "create" || first == "drop")
    return std::find(w.begin() + 1, w.end(), "temporary") == w.end();
  static const char* const kAlways[] = {"alter",  "rename",  "truncate", "grant", "revoke",  "lock",  "unlock",
                                        "begin",  "commit",  "start",    "stop",  "flush",   "reset", "install",
                                        "uninstall", "optimize", "repair"};
  for (const char* word : kAlways)
    if (first == word) return true;
  if (first == "analyze" || first == "check") return second == "table" || second == "tables";
  if (first == "cache" || first == "load") return second == "index";
  if (first == "change") return second == "master" || second == "replication";
  if (first == "set") return second == "password";
  return false;
}

std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const std::vector<std::string>& statements,
                               std::size_t stopped) {
  if (dialect != TDatabaseConnectionEngine::dceMySQL) return "";
  std::size_t kept = 0;
  std::string why;
  for (std::size_t j = 0; j < stopped && j < statements.size(); ++j)
    if (MySqlCommitsAtOnce(statements[j])) {
      kept = j + 1;
      why = "MariaDB and MySQL commit " + StatementQuote(statements[j]) + " (statement " + std::to_string(j + 1) +
            ") at once, with every statement before it";
    }
  if (stopped < statements.size() && stopped > 0 && MySqlCommitsAtOnce(statements[stopped])) {
    kept = stopped;
    why = "MariaDB and MySQL commit every statement before " + StatementQuote(statements[stopped]) + " (statement " +
          std::to_string(stopped + 1) + ") as that statement starts";
  }
  if (kept == 0) return "";
  const std::string total = " of " + std::to_string(statements.size());
  return (kept == 1 ? "Statement 1" + total : "Statements 1 to " + std::to_string(kept) + total) +
         " stayed applied: " + why + "; nothing after statement " + std::to_string(kept) + " was committed.";
}

}  // namespace tarvon::t3
