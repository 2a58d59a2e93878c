/*
 * Turns a text into one shell word in the plainest form that holds it: bare, single-quoted, or
 * rebuilt by printf for control characters and invalid UTF-8. ShellWord picks the form, and
 * ShellWordForName goes through it. Empty text throws EError.
 */
#include "ShellWords.h"

#include "Errors.h"
#include "Strings.h"

namespace tarvon {

namespace {

bool HasControlCharacter(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// printf's format reads "\" and "%" itself; every byte outside printable
// ASCII goes as a three-digit octal escape.
std::string PrintfWord(const std::string& text) {
  static const char* const digits = "01234567";
  std::string format;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\' || c == '%' || c == '\'') {
      format += '\\';
      // Always three digits, so a digit that follows stays text: a line feed before "1" gives
      // \0121.
      format += digits[(byte >> 6) & 7];
      format += digits[(byte >> 3) & 7];
      format += digits[byte & 7];
    } else {
      format += c;
    }
  }
  return "\"$(printf '" + format + "')\"";
}

}  // namespace

std::string ShellWord(const std::string& text) {
  static const std::string safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./-_";
  if (text.empty()) throw EError("An empty name cannot be put into a command line.");
  if (text.find_first_not_of(safe) == std::string::npos) return text;
  if (IsValidUtf8(text) && !HasControlCharacter(text)) return SingleQuotedShellWord(text);
  // Command substitution strips trailing line breaks, so PrintfWord would yield another name;
  // inner ones survive within its double quotes.
  if (text.back() == '\n')
    throw EError("The name \"" + SanitizeUtf8(text) + "\" ends in a line break and cannot be put into a command line.");
  return PrintfWord(text);
}

std::string SingleQuotedShellWord(const std::string& text) {
  std::string quoted = "'";
  // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShellWordForName(const std::string& name) {
  // "-rf" becomes "./-rf", which a command reads as a path, not as options.
  return ShellWord(!name.empty() && name.front() == '-' ? "./" + name : name);
}

}  // namespace tarvon
