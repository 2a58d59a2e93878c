/*
 * Splits a SQL script, taken piece by piece from a source, into statements where the engine's own
 * client would split it. Next resets the state of the statement, lets the reader of the engine
 * move FPos to the statement's end, has Finish cut the text out of FBuf, and then passes it to the
 * Follow functions, so that a changed quoting mode holds from the next statement on. The rows
 * after a COPY ... FROM STDIN are fetched with NextCopyRows before the next call of Next, which
 * discards what is left of them. What can't be run faithfully makes Refuse throw.
 */
#include "TarvonDbScriptReader.h"

#include "TarvonDbScriptModes.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// As the value of FCodeAt, npos means that only blanks and comments of the statement have been
// read so far.
constexpr std::size_t npos = std::string::npos;
// A COPY's rows are handed on in pieces of about this size.
constexpr std::size_t kRowsPiece = std::size_t{1} << 20;

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// These tests take an int because Peek gives -1 at the end of the script, a value that none of
// them accepts.
bool IsWordStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
// A "$" within a word belongs to it, so in PostgreSQL a$b$ is a name and opens no dollar quote.
bool IsWordPart(int c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// The named commands of the mariadb client, which it runs itself when one
// begins a line and a statement ("use" and "delimiter" are read apart).
constexpr const char* kMySqlClientCommands[] = {"charset", "clear", "connect", "edit", "ego",    "exit",
                                                "go",      "help",  "nopager", "notee", "nowarning", "pager",
                                                "print",   "prompt", "quit",   "rehash", "source", "status",
                                                "system",  "tee",   "warnings"};

}  // namespace

TScriptReader::TScriptReader(TSource source, const TScriptDialect& dialect, std::string name)
    : FSource(std::move(source)), FDialect(dialect), FName(std::move(name)) {}

// Gives the byte as 0 to 255, or -1 past the end of the script. A call may run Fill, which can
// drop the front of FBuf and move FPos: an offset into FBuf kept in a local variable does not
// survive it, while a distance from FPos or FStart does.
int TScriptReader::Peek(std::size_t ahead) {
  while (FPos + ahead >= FBuf.size())
    if (!Fill()) return -1;
  return static_cast<unsigned char>(FBuf[FPos + ahead]);
}

bool TScriptReader::Fill() {
  // Once the source has reported its end it is not asked again.
  if (FEnd) return false;
  // What came before the statement being read is done with: dropped once
  // it is most of what is held, so that each byte moves at most once more.
  if (FStart > (std::size_t{1} << 20) && FStart * 2 > FBuf.size()) {
    // All kept offsets move with the buffer. With FStart at 3 MiB of 5 MiB, 2 MiB stay and FStart
    // becomes 0. FCarriageReturns needs no change, as it counts from FStart; an FEndAt left from
    // an earlier statement may lie before FStart and is set to 0.
    FBuf.erase(0, FStart);
    FPos -= FStart;
    FEndAt = FEndAt >= FStart ? FEndAt - FStart : 0;
    if (FCodeAt != npos) FCodeAt -= FStart;
    FStart = 0;
  }
  std::string piece;
  // An empty piece is not the end of the script; only a false return of the source is.
  do {
    if (!FSource(piece)) {
      FEnd = true;
      return false;
    }
  } while (piece.empty());
  FBuf += piece;
  return true;
}

// Needs a byte at FPos, so callers have seen Peek give one first. The scanning loops that skip
// ahead by moving FPos stop at line breaks and NUL bytes, because the line count and the refusal
// below depend on those passing through here.
void TScriptReader::Take() {
  const char c = FBuf[FPos++];
  // SQLite's shell reads a line without the carriage return of its CR LF,
  // which the statement then lacks too, but within a string (a value's own
  // line break, as the tools' exports write it).
  if (c == '\r' && FDialect.Engine == Engine::dceSQLite && !FQuoted && Peek() == '\n')
    FCarriageReturns.push_back(FPos - 1 - FStart);
  if (c == '\n') {
    ++FLine;
    FLineStart = FColumnZero = true;
    return;
  }
  FColumnZero = false;
  // FLineStart survives leading blanks while FColumnZero does not: an indented DELIMITER is still
  // a command, an indented ".read" is not.
  if (c != ' ' && c != '\t' && c != '\r') FLineStart = false;
  // The engines and drivers read a statement up to its first NUL: the rest
  // would go unread, and the statement do something else.
  if (c == '\0') Refuse(FLine, "holds a NUL character, where the database would take the statement to end");
}

// Takes the line break too. A long line is skipped in one go up to a line break, a carriage return
// or a NUL, which Take has to see.
void TScriptReader::TakeLine() {
  for (;;) {
    std::size_t i = FPos;
    while (i < FBuf.size() && FBuf[i] != '\n' && FBuf[i] != '\0' && FBuf[i] != '\r') ++i;
    if (i > FPos) FLineStart = FColumnZero = false;
    FPos = i;
    const int c = Peek();
    if (c < 0) return;
    Take();
    if (c == '\n') return;
  }
}

// Has to be called before the Take of the byte it marks. Only the first call of a statement has an
// effect, so FCodeAt and FCodeLine stay on the first byte that is neither blank nor comment.
void TScriptReader::Code() {
  if (FCodeAt != npos) return;
  FCodeAt = FPos;
  FCodeLine = FLine;
}

// Does not return, and callers rely on that: the code after a call assumes the refused case is
// gone.
void TScriptReader::Refuse(long long line, const std::string& what) const {
  throw EError("Line " + std::to_string(line) + " of " + FName + " " + what + "; nothing was executed.");
}

// Looks ahead without taking anything, and gives the word in lower case. The distance from FPos is
// worked out once at the start, so that it stays right when Peek moves the buffer; at must not lie
// before FPos.
std::string TScriptReader::WordAt(std::size_t at, std::size_t* length) {
  std::string word;
  for (std::size_t i = at - FPos;; ++i) {
    const int c = Peek(i);
    if (c < 0 || !IsWordPart(c)) break;
    word += static_cast<char>(std::tolower(c));
  }
  if (length) *length = word.size();
  return word;
}

// Expects the opening quote to be taken already. With doubled set, a closing quote followed by
// another one is part of the text, as in 'it''s'.
void TScriptReader::QuotedSpan(int close, bool backslashes, bool doubled) {
  FQuoted = true;
  // Clears FQuoted on each way out, including the exception Take throws on a NUL.
  struct TLeave {
    bool& Quoted;
    ~TLeave() { Quoted = false; }
  } leave{FQuoted};
  for (;;) {
    std::size_t i = FPos;
    while (i < FBuf.size()) {
      const char c = FBuf[i];
      if (c == close || c == '\n' || c == '\0' || (backslashes && c == '\\')) break;
      ++i;
    }
    if (i > FPos) FLineStart = FColumnZero = false;
    FPos = i;
    const int c = Peek();
    if (c < 0) return;  // never closed: the engine says so
    Take();
    if (c == '\\' && backslashes) {
      // The escaped byte is taken whatever it is, so a quote after a backslash can't close the
      // string.
      if (Peek() >= 0) Take();
    } else if (c == close) {
      if (!doubled || Peek() != close) break;
      Take();
    }
  }
}

void TScriptReader::TakeQuoted(int close, bool backslashes, bool doubled) {
  Code();
  Take();
  QuotedSpan(close, backslashes, doubled);
}

void TScriptReader::TakeCode() {
  Code();
  Take();
}

void TScriptReader::TakeBlockComment(bool nests) {
  Take();
  Take();
  for (int depth = 1; depth > 0;) {
    const int d = Peek();
    if (d < 0) break;
    Take();
    if (nests && d == '/' && Peek() == '*') {
      Take();
      ++depth;
    } else if (d == '*' && Peek() == '/') {
      Take();
      --depth;
    }
  }
}

// SQLite ------------------------------------------------------------------------

TScriptReader::TEnd TScriptReader::ReadSqlite() {
  for (;;) {
    const int c = Peek();
    if (c < 0) return TEnd::Text;
    // The shell's own lines, read where no statement has begun.
    if (FCodeAt == npos && FColumnZero && c == '#') {
      TakeLine();
      FStart = FPos;
      FStartLine = FLine;
      continue;
    }
    // Only a dot in the first column, before any code, is a shell command; anywhere else it is
    // part of SQL, as in a.b.
    if (FCodeAt == npos && FColumnZero && c == '.')
      Refuse(FLine, "holds the sqlite3 shell's command \"." + WordAt(FPos + 1) + "\", which this import does not run");
    switch (c) {
      // SQLite knows no backslash escapes: a quote inside is written twice. A name in [ ] has no
      // such form and ends at the first "]".
      case '\'':
      case '"':
      case '`':
        TakeQuoted(c, false, true);
        break;
      case '[':
        TakeQuoted(']', false, false);
        break;
      case '-':
      case '/':
        if (Peek(1) == (c == '-' ? '-' : '*')) {
          // Kept as a distance from FStart, since reading the comment may drop the front of the
          // buffer.
          const std::size_t from = FPos - FStart;
          const long long line = FLine;
          if (c == '-') TakeLine();
          else TakeBlockComment(false);
          CheckComment(from, line);
        } else {
          TakeCode();
        }
        break;
      case ';': {
        Take();
        // SQLite's own reader says whether the statement ends here (a
        // trigger's body holds statements of its own).
        const std::string text = FBuf.substr(FStart, FPos - FStart);
        // In "create trigger t after insert on a begin delete from b; end;" the first ";" is not
        // accepted and reading goes on to the second. FEndAt leaves the delimiter out of the text.
        if (::sqlite3_complete(text.c_str())) {
          FEndAt = FPos - 1;
          return TEnd::Delimiter;
        }
        break;
      }
      default:
        if (!IsBlank(c)) Code();
        Take();
        break;
    }
  }
}

// PostgreSQL ----------------------------------------------------------------------

void TScriptReader::DollarQuoted(const std::string& tag) {
  // Expects the opening $tag$ to be taken. When a "$" does not begin the closing tag, only that
  // one byte is taken, so the next "$" gets its own chance: inside $fn$ a $$ is plain text.
  const std::string close = "$" + tag + "$";
  for (;;) {
    std::size_t i = FPos;
    while (i < FBuf.size() && FBuf[i] != '$' && FBuf[i] != '\n' && FBuf[i] != '\0') ++i;
    if (i > FPos) FLineStart = FColumnZero = false;
    FPos = i;
    const int c = Peek();
    if (c < 0) return;
    if (c == '$') {
      bool match = true;
      for (std::size_t k = 1; k < close.size() && match; ++k) match = Peek(k) == static_cast<unsigned char>(close[k]);
      if (match) {
        for (std::size_t k = 0; k < close.size(); ++k) Take();
        return;
      }
    }
    Take();
  }
}

void TScriptReader::PostgresMeta() {
  const long long line = FLine;
  std::string name;
  for (std::size_t i = 1;; ++i) {
    const int c = Peek(i);
    // A blank or another backslash ends a command's name.
    if (c < 0 || IsBlank(c) || c == '\\') break;
    name += static_cast<char>(c);
  }
  if (name != "restrict" && name != "unrestrict")
    Refuse(line, "holds psql's command \\" + name +
                     ", which this import does not run (it runs no psql command but pg_dump's \\restrict and "
                     "\\unrestrict)");
  // pg_dump's \restrict asks psql to run no other command of its own until
  // \unrestrict, which holds here throughout: the line is not sent.
  std::size_t length = 0;
  while (Peek(length) >= 0 && FBuf[FPos + length] != '\n') ++length;
  // The erased bytes never pass through Take, so its NUL test is made here.
  if (std::memchr(FBuf.data() + FPos, '\0', length))
    Refuse(line, "holds a NUL character, where the database would take the statement to end");
  // The line break stays, and so the line still counts when reading goes on from FPos.
  FBuf.erase(FPos, length);
}

TScriptReader::TEnd TScriptReader::ReadPostgres() {
  for (;;) {
    const int c = Peek();
    if (c < 0) return TEnd::Text;
    // Words are read whole, so that a quote's prefix counts only when it is the entire word, and a
    // keyword is not found inside a longer name.
    if (IsWordStart(c)) {
      Code();
      std::size_t length = 0;
      const std::string word = WordAt(FPos, &length);
      for (std::size_t i = 0; i < length; ++i) Take();
      const int next = Peek();
      // A letter right before a quote makes it a string of another kind:
      // E'...' reads backslashes, N'...' is a plain one, B'...' and X'...'
      // hold digits; U&'...' and U&"..." read no backslash.
      if (next == '\'' && (word == "e" || word == "n" || word == "b" || word == "x")) {
        Take();
        QuotedSpan('\'', word == "e" || (word == "n" && !FDialect.StandardStrings), true);
        continue;
      }
      if (word == "u" && next == '&' && (Peek(1) == '\'' || Peek(1) == '"')) {
        const int quote = Peek(1);
        Take();
        Take();
        QuotedSpan(quote, false, true);
        continue;
      }
      // Words within parentheses and quoted names are left out, so "copy t (a, b) from stdin"
      // gives copy, t, from, stdin. Next reads this list; 16 words bound it.
      if (FParens == 0 && FTopWords.size() < 16) FTopWords.push_back(word);
      // psql's reading of a function's BEGIN ATOMIC ... END body, whose
      // statements end in ";": within CREATE [OR REPLACE] FUNCTION or
      // PROCEDURE, outside parentheses, BEGIN (and CASE within it) opens a
      // level that END closes.
      if (FWordCount == 0) std::fill(std::begin(FWordHeads), std::end(FWordHeads), '\0');
      // Keeps the first letters of up to four opening words: "create or replace function" gives c,
      // o, r, f, and "create procedure" gives c, p. Another word leaves its place at NUL and so
      // breaks the pattern.
      if ((word == "create" || word == "function" || word == "procedure" || word == "or" || word == "replace") &&
          FWordCount < 4)
        FWordHeads[FWordCount] = word[0];
      ++FWordCount;
      const char* h = FWordHeads;
      if (h[0] == 'c' && (h[1] == 'f' || h[1] == 'p' || (h[1] == 'o' && h[2] == 'r' && (h[3] == 'f' || h[3] == 'p'))) &&
          FParens == 0) {
        // In "begin atomic select case when a then 1 end; end;" the depth goes 1, 2, 1, 0, so the
        // first ";" falls at depth 1 and stays in the body, and the second one ends the statement.
        if (word == "begin") ++FBeginDepth;
        else if (word == "case" && FBeginDepth >= 1) ++FBeginDepth;
        else if (word == "end" && FBeginDepth > 0) --FBeginDepth;
      }
      continue;
    }
    switch (c) {
      case '\'':
        TakeQuoted('\'', !FDialect.StandardStrings, true);
        break;
      case '"':
        TakeQuoted('"', false, true);
        break;
      case '$': {
        Code();
        // $$ or $tag$ opens a dollar quote; $1 is a parameter.
        std::size_t i = 1;
        // IsWordPart accepts "$", so the loop has to stop at it by itself. For $a$ it ends with i
        // at 2, which gives the tag "a" and three bytes to take; for $1 the loop doesn't run and
        // only the "$" is taken.
        if (IsWordStart(Peek(1)))
          while (IsWordPart(Peek(i)) && Peek(i) != '$') ++i;
        if (Peek(i) == '$') {
          const std::string tag = FBuf.substr(FPos + 1, i - 1);
          for (std::size_t k = 0; k <= i; ++k) Take();
          DollarQuoted(tag);
        } else {
          Take();
        }
        break;
      }
      case '-':
        if (Peek(1) == '-') TakeLine();
        else TakeCode();
        break;
      case '/':
        // PostgreSQL's block comments nest.
        if (Peek(1) == '*') TakeBlockComment(true);
        else TakeCode();
        break;
      case '(':
        Code();
        ++FParens;
        Take();
        break;
      case ')':
        Code();
        // A stray ")" must not push the count below zero, or a later ";" would no longer end a
        // statement.
        if (FParens > 0) --FParens;
        Take();
        break;
      case ';':
        // A ";" within parentheses separates the commands of a CREATE RULE, and one at a BEGIN
        // depth those of a function's body.
        if (FParens == 0 && FBeginDepth == 0) {
          FEndAt = FPos;
          Take();
          return TEnd::Delimiter;
        }
        Take();
        break;
      case '\\':
        PostgresMeta();
        break;
      default:
        if (!IsBlank(c)) Code();
        Take();
        break;
    }
  }
}

// MySQL ---------------------------------------------------------------------------

bool TScriptReader::MySqlLineCommand() {
  // Returns true only after taking a whole DELIMITER line; otherwise nothing is taken and the
  // caller reads the word as code. It may be called only while the statement has no code yet,
  // since within one these words are ordinary names.
  std::size_t length = 0;
  const std::string word = WordAt(FPos, &length);
  if (word == "delimiter" && (Peek(length) < 0 || IsBlank(Peek(length)))) {
    if (!FLineStart)
      Refuse(FLine, "holds DELIMITER after other text on its line, where the mariadb client does not read it as a "
                    "command; write it at the start of a line");
    const long long line = FLine;
    for (std::size_t i = 0; i < length; ++i) Take();
    std::string rest;
    while (Peek() >= 0 && Peek() != '\n') {
      rest += static_cast<char>(Peek());
      Take();
    }
    rest = Trim(rest);
    // The client's reading of its argument: a quoted one to its quote, else up to a blank.
    std::string delimiter;
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"' || rest[0] == '`')) {
      const std::size_t close = rest.find(rest[0], 1);
      // DELIMITER '//' gives //. A quote that is never closed takes the rest of the line.
      delimiter = rest.substr(1, close == npos ? npos : close - 1);
    } else {
      delimiter = rest.substr(0, std::min(rest.find_first_of(" \t\r"), rest.size()));
    }
    // ReadMySql looks at FDelimiter[0], so an empty delimiter must not get through.
    if (delimiter.empty())
      Refuse(line, "holds DELIMITER without the delimiter it sets, which the mariadb client refuses");
    if (delimiter.find('\\') != npos)
      Refuse(line, "holds a DELIMITER with a backslash, which the mariadb client refuses");
    FDelimiter = delimiter;
    if (Peek() >= 0) Take();
    // The statement starts anew after the line, which keeps the command out of the text sent.
    // FDelimiter stays in force for later calls of Next.
    FStart = FPos;
    FStartLine = FLine;
    return true;
  }
  if (FLineStart)
    for (const char* command : kMySqlClientCommands)
      if (word == command)
        Refuse(FLine, "holds \"" + word + "\", a command of the mariadb client, which this import does not run");
  return false;
}

TScriptReader::TEnd TScriptReader::ReadMySql() {
  // Worked out once, as the mode can't change before the statement being read has run.
  const bool escapes = MySqlModeEscapes(FDialect.SqlMode), ansi = MySqlModeAnsiQuotes(FDialect.SqlMode);
  for (;;) {
    const int c = Peek();
    if (c < 0) return TEnd::Text;
    if (FCodeAt == npos && IsWordStart(c) && MySqlLineCommand()) continue;
    // Tested ahead of the switch, so a delimiter such as // or $$ wins over what its bytes mean
    // otherwise. Strings and plain comments are taken whole below, so a delimiter inside them is
    // not found here.
    if (c == static_cast<unsigned char>(FDelimiter[0])) {
      bool match = true;
      for (std::size_t k = 1; k < FDelimiter.size() && match; ++k)
        match = Peek(k) == static_cast<unsigned char>(FDelimiter[k]);
      if (match) {
        FEndAt = FPos;
        for (std::size_t k = 0; k < FDelimiter.size(); ++k) Take();
        return TEnd::Delimiter;
      }
    }
    switch (c) {
      case '\\': {
        // The client's own commands: mariadb-dump's "\-" asks it to run no
        // other (none runs here); "\g" and "\G" end the statement.
        const int command = Peek(1);
        if (command == '-') {
          Take();
          Take();
          break;
        }
        // These end the statement whatever FDelimiter is.
        if (command == 'g' || command == 'G') {
          FEndAt = FPos;
          Take();
          Take();
          return TEnd::Delimiter;
        }
        // Refuse throws, so this case does not run on into the next.
        Refuse(FLine, "holds the mariadb client's command \\" +
                          std::string(command < 0 || IsBlank(command) ? "" : std::string(1, static_cast<char>(command))) +
                          ", which this import does not run");
      }
      case '\'':
        TakeQuoted('\'', escapes, true);
        break;
      case '"':
        TakeQuoted('"', escapes && !ansi, true);
        break;
      case '`':
        TakeQuoted('`', false, true);
        break;
      case '#':
        TakeLine();
        break;
      case '-':
        // MySQL wants a blank after the two dashes: 5--1 is a subtraction of -1, not a comment.
        if (Peek(1) == '-' && (Peek(2) < 0 || IsBlank(Peek(2)))) TakeLine();
        else TakeCode();
        break;
      case '/':
        if (Peek(1) != '*') {
          TakeCode();
        } else if (Peek(2) == '!' || (Peek(2) == 'M' && Peek(3) == '!')) {
          // An executable comment ("/*!50003 ...", "/*M!100100 ...") is code.
          TakeCode();
          Take();
          FInExecutable = true;
        } else {
          TakeBlockComment(false);
        }
        break;
      case '*':
        TakeCode();
        // The end of an executable comment.
        if (FInExecutable && Peek() == '/') {
          FInExecutable = false;
          Take();
        }
        break;
      default:
        if (!IsBlank(c)) Code();
        Take();
        break;
    }
  }
}

// Statements ------------------------------------------------------------------------

void TScriptReader::CheckText(std::size_t from, std::size_t to, long long line) const {
  const std::string_view text(FBuf.data() + from, to - from);
  const std::size_t valid = Utf8ValidLength(text);
  if (valid == text.size()) return;
  Refuse(line + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(valid), '\n'),
         std::string("holds text that is not valid UTF-8, which the database would change") +
             (FDialect.Engine == Engine::dceMySQL
                  ? " (mariadb-dump writes the bytes of a BLOB as they stand unless it is given --hex-blob)"
                  : ""));
}

void TScriptReader::CheckComment(std::size_t from, long long line) const {
  // A comment ahead of the statement's first code is not tested.
  if (!FDialect.CommentSemicolonEnds || FCodeAt == npos) return;
  if (std::memchr(FBuf.data() + FStart + from, ';', FPos - FStart - from))
    Refuse(line, "holds \";\" in a comment within a statement, which SQLite's ODBC driver takes for the statement's "
                 "end; run the file through a SQLite connection, or take the \";\" out of the comment");
}

// Called only after the ";" of the COPY was taken. Blanks and a "--" comment may fill the rest of
// the line, and FPos ends on the first row.
void TScriptReader::AfterCopyStatement() {
  // psql reads the rows from the line after the statement's, and would run
  // what else stands on that line only after them.
  for (;;) {
    const int c = Peek();
    if (c < 0) break;
    if (c == '\n') {
      Take();
      break;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      Take();
      continue;
    }
    if (c == '-' && Peek(1) == '-') {
      TakeLine();
      break;
    }
    Refuse(FLine, "holds text after a COPY ... FROM STDIN on its line, which psql would run only after the rows; "
                  "write it on a line of its own");
  }
  FInCopy = true;
  FStart = FPos;
}

// Hands on whole lines with their line breaks until a piece has reached kRowsPiece, so a piece can
// exceed it by up to one line. False means that no row is left; a call that meets the end marker
// after some rows still returns true, and the next one false.
bool TScriptReader::NextCopyRows(std::string& rows) {
  rows.clear();
  while (FInCopy && rows.size() < kRowsPiece) {
    FStart = FPos;
    std::size_t end = npos;
    for (std::size_t from = FPos;;) {
      const void* found = std::memchr(FBuf.data() + from, '\n', FBuf.size() - from);
      if (found) {
        end = static_cast<std::size_t>(static_cast<const char*>(found) - FBuf.data()) + 1;
        break;
      }
      // Remembers how much was searched as a distance from FPos, since Fill may move it. With FPos
      // at 2000000 and 2000050 bytes held, from becomes 50; if Fill then drops the front, FPos is
      // 0 and the search goes on at 50, with the new bytes only.
      from = FBuf.size() - FPos;
      if (!Fill()) break;
      from += FPos;
    }
    if (end == npos) end = FBuf.size();
    const std::string_view line(FBuf.data() + FPos, end - FPos);
    // An empty view means that the script ran out. A blank line still holds its line break and is
    // a row like another.
    if (line.empty() || line == "\\.\n" || line == "\\.\r\n" || (line == "\\." && FEnd)) {
      FPos = end;
      if (!line.empty() && line.back() == '\n') ++FLine;
      FInCopy = false;
      break;
    }
    if (line.find('\0') != npos)
      Refuse(FLine, "holds a NUL character, where the database would take the statement to end");
    CheckText(FPos, end, FLine);
    rows.append(line);
    FPos = end;
    // Counted here because the rows do not pass through Take.
    if (line.back() == '\n') ++FLine;
  }
  FStart = FPos;
  // Rows end at a line's end, so reading goes on as at the start of a line.
  FLineStart = FColumnZero = true;
  return !rows.empty();
}

void TScriptReader::Finish(TScriptStatement& statement) {
  CheckText(FStart, FEndAt, FStartLine);
  // The caller may reuse one object, so the Sets, CopyIn and other values of the last statement
  // are cleared.
  statement = {};
  std::string_view raw(FBuf.data() + FStart, FEndAt - FStart);
  std::size_t code = FCodeAt == npos ? 0 : FCodeAt - FStart;
  // Declared out here because raw may come to view it, and that view is read until the text has
  // been copied.
  std::string kept;
  if (!FCarriageReturns.empty()) {
    std::size_t from = 0;
    for (const std::size_t at : FCarriageReturns) {
      if (at >= raw.size()) break;
      kept.append(raw.substr(from, at - from));
      from = at + 1;
      if (at < code) --code;
    }
    kept.append(raw.substr(std::min(from, raw.size())));
    raw = kept;
    FCarriageReturns.clear();
  }
  const std::string_view text = TrimmedView(raw);
  statement.Text = std::string(text);
  // A text of comments alone is still handed out, with Code false and the line where it starts.
  statement.Code = FCodeAt != npos && FCodeAt < FEndAt;
  statement.Line = statement.Code ? FCodeLine : FStartLine;
  if (statement.Code) statement.CodeOffset = code - static_cast<std::size_t>(text.data() - raw.data());
}

bool TScriptReader::Next(TScriptStatement& statement) {
  // Rows the caller did not fetch are read and dropped here; otherwise they would be taken for
  // SQL.
  std::string rows;
  while (FInCopy) NextCopyRows(rows);
  for (;;) {
    FStart = FPos;
    FStartLine = FLine;
    FCodeAt = npos;
    FCarriageReturns.clear();
    FParens = FBeginDepth = FWordCount = 0;
    FTopWords.clear();
    if (Peek() < 0) return false;
    TEnd end = TEnd::Text;
    switch (FDialect.Engine) {
      case Engine::dcePostgreSQL: end = ReadPostgres(); break;
      case Engine::dceMySQL: end = ReadMySql(); break;
      default: end = ReadSqlite(); break;
    }
    // The last statement may lack its delimiter and then runs to the end of the script.
    if (end == TEnd::Text) FEndAt = FPos;
    Finish(statement);
    // Nothing stands between two delimiters in a row, so no statement is handed out and no number
    // used up.
    if (statement.Text.empty()) {
      if (end == TEnd::Text) return false;
      continue;
    }
    statement.Number = ++FNumber;
    // Comments alone set nothing, so there is no mode to follow.
    if (!statement.Code) return true;
    if (FDialect.Engine == Engine::dceMySQL) {
      if (!FollowMySqlModes(statement.Text, FDialect, FModeVariables, statement.Sets))
        Refuse(statement.Line, "sets sql_mode to a value known only once it runs, and the mode decides how the rest "
                               "of the script reads (a backslash in a string, a double quote); give the mode as a "
                               "quoted list of modes");
    } else if (FDialect.Engine == Engine::dcePostgreSQL) {
      if (!FollowPostgresModes(statement.Text, FDialect, statement.Sets))
        Refuse(statement.Line, "sets standard_conforming_strings to a value known only once it runs, and the "
                               "setting decides how the rest of the script reads (a backslash in a string); set it "
                               "to on or off");
      // COPY ... FROM STDIN takes its rows from the script; ... TO STDOUT
      // writes them to psql's output.
      if (!FTopWords.empty() && FTopWords[0] == "copy") {
        // The first from or to outside parentheses tells the direction: "copy (select a from t) to
        // stdout" leaves copy, to, stdout. A quoted file name is not in the list, so the word
        // after it is looked at, which is neither stdin nor stdout in "copy t from 'f' with csv".
        const auto way = std::find_if(FTopWords.begin() + 1, FTopWords.end(),
                                      [](const std::string& w) { return w == "from" || w == "to"; });
        const std::string whence = way != FTopWords.end() && way + 1 != FTopWords.end() ? *(way + 1) : "";
        if (whence == "stdout" && *way == "to")
          Refuse(statement.Line, "holds COPY ... TO STDOUT, which writes rows to psql's output; an import has no "
                                 "output to write them to");
        if (whence == "stdin" && *way == "from") {
          if (!FDialect.CopyIn)
            Refuse(statement.Line,
                   "holds COPY ... FROM STDIN, whose rows PostgreSQL takes only through its copy protocol, which an "
                   "ODBC data source does not carry; run the file through a PostgreSQL connection, or make the dump "
                   "with pg_dump --inserts");
          statement.CopyIn = true;
          // Without a delimiter the script has ended, and there are no rows to read.
          if (end == TEnd::Delimiter) AfterCopyStatement();
          else FInCopy = false;
        }
      }
    }
    return true;
  }
}

// Gives the texts only, including those that hold just comments. The source hands over the whole
// script once and then reports the end. COPY is allowed, and its rows are dropped by the following
// call of Next. A script that the reader refuses throws here as well.
std::vector<std::string> SplitSqlStatements(const std::string& sql, TDatabaseConnectionEngine dialect) {
  bool given = false;
  TScriptDialect how;
  how.Engine = dialect;
  how.CopyIn = true;
  TScriptReader reader(
      [&](std::string& piece) {
        if (given) return false;
        given = true;
        piece = sql;
        return true;
      },
      how, "the script");
  std::vector<std::string> statements;
  TScriptStatement statement;
  while (reader.Next(statement)) statements.push_back(statement.Text);
  return statements;
}

}  // namespace tarvon::t3
