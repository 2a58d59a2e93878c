#pragma once
#include <string>

// Texts put into a command line that a POSIX shell (sh -c) reads. A name
// that lands there as more than one word, or as an option, runs a different
// command than the person meant ("rm victim -rf"), so every name inserted
// into a command line is made one word here.
namespace tarvon {

// text as exactly one word of sh whose value is text's bytes: unchanged when
// it holds only characters that sh never reads specially, in single quotes
// when it is UTF-8 without control characters, else (bytes that are not
// UTF-8, a line break, an escape) as "$(printf '...')" with those bytes in
// octal, so the command line itself stays one line of readable text. Throws
// EError for an empty text and for one that ends in a line break (a command
// substitution drops it).
std::string ShellWord(const std::string& text);
// text in single quotes whatever bytes it holds, for a command line that
// stays bytes and is read back by a shell's rules.
std::string SingleQuotedShellWord(const std::string& text);
// The word for a file name relative to the command's folder: ShellWord, with
// "./" in front of a name that starts with "-", so a command never reads it as
// an option.
std::string ShellWordForName(const std::string& name);

}  // namespace tarvon
