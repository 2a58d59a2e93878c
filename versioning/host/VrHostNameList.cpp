/*
 * Converts names to list lines and back; escaping leaves no raw line feed in a line, so the parser
 * can split the text first and decode each line afterwards.
 */
#include "VrHostNameList.h"

#include "base/Strings.h"

namespace tarvon::vr {

std::string VrNameListLine(const std::string& name) {
  if (name.find_first_of("\n\r") == std::string::npos && (name.empty() || name.front() != '\\')) return name;
  // This first backslash is only a marker: the name \a becomes \\\a, and decoding starts at index
  // 1.
  std::string line = "\\";
  for (char c : name) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
  return line;
}

std::string VrNameOfListLine(const std::string& line) {
  if (line.empty() || line.front() != '\\') return line;
  std::string name;
  for (std::size_t i = 1; i < line.size(); ++i) {
    // A backslash ending the line is kept as itself, so the read of the next character stays in
    // range.
    if (line[i] != '\\' || i + 1 == line.size()) {
      name += line[i];
      continue;
    }
    const char next = line[++i];
    if (next == 'n')
      name += '\n';
    else if (next == 'r')
      name += '\r';
    else if (next == '\\')
      name += '\\';
    else
      name += std::string{'\\', next};
  }
  return name;
}

std::string VrNameListText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += VrNameListLine(name) + "\n";
  return text;
}

std::vector<std::string> VrParseNameList(const std::string& text) {
  std::vector<std::string> names;
  for (std::string line : Split(text, '\n')) {
    // Stripped before decoding, so an escaped CR in a name survives, and before the empty test, so
    // a lone CR is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(VrNameOfListLine(line));
  }
  return names;
}

}  // namespace tarvon::vr
