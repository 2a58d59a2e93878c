/*
 * Works out, without running it, how a SET, RESET, DISCARD or set_config statement changes the
 * settings that decide how later quotes and backslashes read. Statements whose text lacks the
 * wanted words return at once; others are cut into tokens under the dialect as it stands before
 * them, and the two Follow functions match those tokens and write the outcome into the dialect.
 * MySQL modes saved in user variables live in the caller's map, so the same dialect and map must
 * be passed for the statements in script order. After a false return the dialect can't be relied
 * on for the rest of the script.
 */
#include "TarvonDbScriptModes.h"

#include "base/Strings.h"

#include <cctype>
#include <optional>
#include <vector>

namespace tarvon::t3 {

namespace {

// Word also covers numbers and quoted identifiers, and Equals stands for both = and :=, so the
// matching code below need not tell them apart.
struct TToken {
  enum TKind { Word, String, SystemVariable, UserVariable, Equals, Comma, Open, Close, Other } Kind = Other;
  std::string Text;  // words and variables in lower case, a string's value
};

// Bytes from 0x80 up count as word bytes, which keeps a UTF-8 name in one token. The cast matters
// because isalnum is undefined for a negative char.
bool IsWordByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The tokens of a statement's code, past its comments: MySQL's executable
// comments are code where the server's version reaches theirs.
std::vector<TToken> Tokens(const std::string& text, const TScriptDialect& dialect) {
  const bool mysql = dialect.Engine == TDatabaseConnectionEngine::dceMySQL;
  // MySQL decides on backslashes by its mode list, PostgreSQL by standard_conforming_strings: with
  // that off, a plain string reads them as escapes.
  const bool escapes = mysql ? MySqlModeEscapes(dialect.SqlMode) : !dialect.StandardStrings;
  const bool ansi = mysql && MySqlModeAnsiQuotes(dialect.SqlMode);
  std::vector<TToken> tokens;
  std::size_t i = 0;
  // Looks k bytes past the current i and gives NUL beyond the end, so the tests below need no
  // bounds checks of their own.
  const auto at = [&](std::size_t k) { return i + k < text.size() ? text[i + k] : '\0'; };
  const auto skipComment = [&] {
    const std::size_t end = text.find("*/", i);
    i = end == std::string::npos ? text.size() : end + 2;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if ((c == '-' && at(1) == '-') || (mysql && c == '#')) {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && at(1) == '*') {
      if (mysql && (at(2) == '!' || (at(2) == 'M' && at(3) == '!'))) {
        i += at(2) == 'M' ? 4 : 3;
        long version = 0;
        for (int digits = 0; digits < 6 && std::isdigit(static_cast<unsigned char>(at(0))); ++digits)
          version = version * 10 + (text[i++] - '0');
        if (version > dialect.ServerVersion) skipComment();
      } else if (mysql) {
        skipComment();
      } else {
        // PostgreSQL's comments nest.
        i += 2;
        for (int depth = 1; depth > 0 && i < text.size(); ++i) {
          if (text[i] == '/' && at(1) == '*') ++depth, ++i;
          else if (text[i] == '*' && at(1) == '/') --depth, ++i;
        }
      }
    } else if (mysql && c == '*' && at(1) == '/') {
      i += 2;  // the end of an executable comment
    } else if (c == '\'' || c == '"' || c == '`' || (!mysql && c == '$')) {
      TToken token;
      // A double quote makes a string only in MySQL without ANSI_QUOTES; otherwise it quotes an
      // identifier, which must come out as a Word to be compared with setting names.
      token.Kind = c == '\'' || (mysql && c == '"' && !ansi) ? TToken::String : TToken::Word;
      if (c == '$') {
        // $tag$ opens a dollar quote ($1 is a parameter).
        std::size_t close = i + 1;
        while (close < text.size() && text[close] != '$' && IsWordByte(text[close])) ++close;
        // A tag can't begin with a digit, so $1 gives a lone $ token and its number is read as the
        // next word.
        if (close >= text.size() || text[close] != '$' || std::isdigit(static_cast<unsigned char>(at(1)))) {
          tokens.push_back({TToken::Other, "$"});
          ++i;
          continue;
        }
        const std::string tag = text.substr(i, close - i + 1);
        const std::size_t end = text.find(tag, close + 1);
        token.Kind = TToken::String;
        // $a$off$a$ has the tag $a$ and the text off. Without a closing tag the text runs to the
        // end of the statement.
        token.Text = text.substr(close + 1, (end == std::string::npos ? text.size() : end) - close - 1);
        i = end == std::string::npos ? text.size() : end + tag.size();
        tokens.push_back(token);
        continue;
      }
      // Backslashes never escape inside a quoted identifier, whatever the mode says about strings.
      const bool backslashes = c != '`' && escapes && !(c == '"' && (ansi || !mysql));
      for (++i; i < text.size(); ++i) {
        if (backslashes && text[i] == '\\' && i + 1 < text.size()) {
          // The byte after the backslash is kept as it stands, so an escaped quote joins the text
          // and does not close it.
          token.Text += text[++i];
        } else if (text[i] == c) {
          // A doubled quote stands for one quote in the text; a single one leaves the loop with i
          // still on it, and the ++i below passes it.
          if (at(1) != c) break;
          token.Text += c;
          ++i;
        } else {
          token.Text += text[i];
        }
      }
      ++i;
      if (token.Kind == TToken::Word) token.Text = ToLowerAscii(token.Text);
      tokens.push_back(token);
    } else if (mysql && c == '@') {
      TToken token;
      const bool system = at(1) == '@';
      token.Kind = system ? TToken::SystemVariable : TToken::UserVariable;
      i += system ? 2 : 1;
      if (!system && (at(0) == '\'' || at(0) == '"' || at(0) == '`')) {
        const char quote = text[i];
        const std::size_t end = text.find(quote, i + 1);
        token.Text = text.substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1);
        i = end == std::string::npos ? text.size() : end + 1;
      } else {
        while (i < text.size() && (IsWordByte(text[i]) || (system && text[i] == '.'))) token.Text += text[i++];
      }
      // MySQL compares variable names without regard to case, so @OLD_SQL_MODE and @old_sql_mode
      // must reach the same entry of the caller's map.
      token.Text = ToLowerAscii(token.Text);
      tokens.push_back(token);
    } else if (IsWordByte(c)) {
      // Numbers take this branch too, which is how Switch gets to see a bare 1 or 0.
      TToken token{TToken::Word, ""};
      while (i < text.size() && IsWordByte(text[i])) token.Text += text[i++];
      token.Text = ToLowerAscii(token.Text);
      tokens.push_back(token);
    } else if (c == '=' || (c == ':' && at(1) == '=')) {
      tokens.push_back({TToken::Equals, "="});
      i += c == ':' ? 2 : 1;
    } else {
      tokens.push_back({c == ',' ? TToken::Comma : c == '(' ? TToken::Open : c == ')' ? TToken::Close : TToken::Other,
                        std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

// Trimmed and in upper case, so that " ansi_quotes" in a list compares equal to ANSI_QUOTES.
std::vector<std::string> ModeNames(const std::string& mode) {
  std::vector<std::string> names;
  for (const std::string& part : Split(mode, ',')) names.push_back(ToUpperAscii(Trim(part)));
  return names;
}

bool IsWord(const std::vector<TToken>& tokens, std::size_t i, const char* word) {
  return i < tokens.size() && tokens[i].Kind == TToken::Word && tokens[i].Text == word;
}

// The tokens of the assignment's value, up to the comma that ends it.
std::vector<TToken> ValueTokens(const std::vector<TToken>& tokens, std::size_t& i) {
  // Commas inside parentheses belong to the value: for concat(a, b), c = 1 the value is concat(a,
  // b). The caller's i is left on the ending comma, or past the last token, and the caller's loop
  // steps over it.
  std::vector<TToken> value;
  for (int depth = 0; i < tokens.size(); ++i) {
    if (tokens[i].Kind == TToken::Comma && depth == 0) break;
    if (tokens[i].Kind == TToken::Open) ++depth;
    if (tokens[i].Kind == TToken::Close) --depth;
    value.push_back(tokens[i]);
  }
  return value;
}

// A value of several tokens has no known result, so an expression gives nullopt, and so does
// E'off', which reads as the word e and a string. Lower case is applied again here because a
// string token keeps its own case.
std::optional<bool> Switch(const std::vector<TToken>& value) {
  if (value.size() != 1) return std::nullopt;
  const std::string v = ToLowerAscii(value[0].Text);
  if (v == "on" || v == "true" || v == "yes" || v == "1") return true;
  if (v == "off" || v == "false" || v == "no" || v == "0") return false;
  return std::nullopt;
}

}  // namespace

// Compares whole names of the list, not parts of them. Escapes are on unless the one mode that
// turns them off is named.
bool MySqlModeEscapes(const std::string& sqlMode) {
  for (const std::string& name : ModeNames(sqlMode))
    if (name == "NO_BACKSLASH_ESCAPES") return false;
  return true;
}

// The other names are combined modes that bring ANSI_QUOTES with them, so a list may turn it on
// without naming it.
bool MySqlModeAnsiQuotes(const std::string& sqlMode) {
  for (const std::string& name : ModeNames(sqlMode))
    for (const char* quoting : {"ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"})
      if (name == quoting) return true;
  return false;
}

bool FollowMySqlModes(const std::string& statement, TScriptDialect& dialect,
                      std::map<std::string, std::string>& modeVariables, std::string& sets) {
  // A cheap test of the raw text spares most statements, such as long INSERTs, the work of being
  // cut into tokens.
  if (!ContainsIgnoreCase(statement, "sql_mode")) return true;
  const std::vector<TToken> tokens = Tokens(statement, dialect);
  // SET STATEMENT ... FOR sets its modes for that statement alone.
  if (!IsWord(tokens, 0, "set") || IsWord(tokens, 1, "statement")) return true;
  // The value of one assignment, when it is known before the statement runs.
  const auto known = [&](const std::vector<TToken>& value) -> std::optional<std::string> {
    // Only a single token can be known: concat(@@sql_mode, 'x') has several, and its result
    // depends on the server's evaluation.
    if (value.size() != 1) return std::nullopt;
    const TToken& v = value[0];
    if (v.Kind == TToken::String) return v.Text;
    if (v.Kind == TToken::Word && v.Text == "default") return dialect.GlobalSqlMode;
    if (v.Kind == TToken::UserVariable) {
      // A variable that is not in the map was never seen to take a known mode, so it falls through
      // to nullopt.
      const auto found = modeVariables.find(v.Text);
      if (found != modeVariables.end()) return found->second;
    }
    if (v.Kind == TToken::SystemVariable) {
      if (v.Text == "sql_mode" || v.Text == "session.sql_mode" || v.Text == "local.sql_mode") return dialect.SqlMode;
      if (v.Text == "global.sql_mode") return dialect.GlobalSqlMode;
    }
    return std::nullopt;
  };
  // One round handles one assignment, from left to right, and later ones see what earlier ones
  // did. With SqlMode at STRICT_TRANS_TABLES, "SET @OLD=@@SQL_MODE, SQL_MODE='ANSI'" first stores
  // STRICT_TRANS_TABLES under "old" and only then makes the mode ANSI, so a later "SET
  // SQL_MODE=@OLD" brings the first one back.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string scope = "session", name, variable;
    const TToken& t = tokens[i];
    if (t.Kind == TToken::Word && (t.Text == "global" || t.Text == "session" || t.Text == "local") &&
        i + 1 < tokens.size() && tokens[i + 1].Kind == TToken::Word) {
      scope = t.Text;
      name = tokens[++i].Text;
    } else if (t.Kind == TToken::SystemVariable) {
      const std::size_t dot = t.Text.find('.');
      // @@global.sql_mode splits into the scope global and the name sql_mode; @@sql_mode has no
      // dot and keeps the session scope.
      name = dot == std::string::npos ? t.Text : t.Text.substr(dot + 1);
      if (dot != std::string::npos) scope = t.Text.substr(0, dot);
    } else if (t.Kind == TToken::UserVariable) {
      variable = t.Text;
    } else {
      name = t.Text;
    }
    ++i;
    const bool assigned = i < tokens.size() && tokens[i].Kind == TToken::Equals;
    if (assigned) ++i;
    // The value is consumed even when nothing was assigned, so that the loop resumes at the next
    // comma.
    const std::vector<TToken> value = ValueTokens(tokens, i);
    if (!assigned) continue;  // SET NAMES x, SET CHARACTER SET x, ...
    const std::optional<std::string> mode = known(value);
    if (!variable.empty()) {
      if (mode) modeVariables[variable] = *mode;
      else modeVariables.erase(variable);
    } else if (name == "sql_mode" && scope == "global") {
      // The global mode does not change how this session reads, so sets stays as it was; it
      // matters for later statements that read it.
      if (mode) dialect.GlobalSqlMode = *mode;
    } else if (name == "sql_mode") {
      // Set even when the new mode is not known, since the statement does touch the session's
      // mode.
      sets = "sql_mode";
      if (mode) {
        dialect.SqlMode = *mode;
        continue;
      }
      // A mode made from the session's own (as the tools' exports make it,
      // taking modes away) keeps how the script reads, which the run
      // checks; one that may bring a mode that changes it is not known.
      for (const TToken& v : value)
        if ((v.Kind == TToken::UserVariable && !modeVariables.count(v.Text)) ||
            (v.Kind == TToken::String && (!MySqlModeEscapes(v.Text) || MySqlModeAnsiQuotes(v.Text))))
          return false;
    }
  }
  return true;
}

bool FollowPostgresModes(const std::string& statement, TScriptDialect& dialect, std::string& sets) {
  const bool named = ContainsIgnoreCase(statement, "standard_conforming_strings");
  // RESET ALL and DISCARD ALL change the setting without naming it, hence the two extra words.
  if (!named && !ContainsIgnoreCase(statement, "reset") && !ContainsIgnoreCase(statement, "discard")) return true;
  const std::vector<TToken> tokens = Tokens(statement, dialect);
  const auto reset = [&] {
    // Resetting goes back to the session's starting value, which need not be on, so the dialect
    // carries it apart from the current one.
    dialect.StandardStrings = dialect.ResetStandardStrings;
    sets = "standard_conforming_strings";
    return true;
  };
  if (IsWord(tokens, 0, "reset") && (IsWord(tokens, 1, "standard_conforming_strings") || IsWord(tokens, 1, "all")))
    return reset();
  if (IsWord(tokens, 0, "discard") && IsWord(tokens, 1, "all")) return reset();
  // The word reset or discard may be in the text by chance, as in a column's name; without the
  // setting's name nothing is left to follow.
  if (!named) return true;
  if (IsWord(tokens, 0, "set")) {
    std::size_t i = 1;
    if (IsWord(tokens, i, "session") || IsWord(tokens, i, "local")) ++i;
    // The name may stand only in the value of another setting, which leaves this one as it is.
    if (!IsWord(tokens, i, "standard_conforming_strings")) return true;
    ++i;
    if (!(i < tokens.size() && (tokens[i].Kind == TToken::Equals || IsWord(tokens, i, "to")))) return false;
    ++i;
    // All that follows is the value, so the statement must come without its delimiter: a trailing
    // ";" would be a second token and make the value unknown.
    const std::vector<TToken> value(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
    if (value.size() == 1 && value[0].Kind == TToken::Word && value[0].Text == "default") return reset();
    const std::optional<bool> on = Switch(value);
    if (!on) return false;
    dialect.StandardStrings = *on;
    sets = "standard_conforming_strings";
    return true;
  }
  // select pg_catalog.set_config('standard_conforming_strings', 'off', false)
  for (std::size_t i = 0; i + 4 < tokens.size(); ++i) {
    if (!IsWord(tokens, i, "set_config") || tokens[i + 1].Kind != TToken::Open) continue;
    if (tokens[i + 2].Kind != TToken::String || ToLowerAscii(tokens[i + 2].Text) != "standard_conforming_strings")
      continue;
    // The value is an expression here and not a plain string, so it can't be known before the
    // statement runs.
    if (tokens[i + 3].Kind != TToken::Comma || tokens[i + 4].Kind != TToken::String) return false;
    const std::optional<bool> on = Switch({tokens[i + 4]});
    if (!on) return false;
    dialect.StandardStrings = *on;
    sets = "standard_conforming_strings";
  }
  return true;
}

}  // namespace tarvon::t3
