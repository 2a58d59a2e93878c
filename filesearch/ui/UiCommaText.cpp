/*
 * Turns a list into one comma-separated line and cuts typed text back into items. The two are not
 * exact inverses: CommaText adds quotes, and SplitDelimitedItems keeps them in the item.
 */
#include "UiCommaText.h"

#include "base/Strings.h"

namespace tarvon::fs {

std::string CommaText(const std::vector<std::string>& items) {
  std::vector<std::string> parts;
  for (const std::string& tag : items) {
    bool quote = tag.find_first_of(",\"") != std::string::npos;
    for (unsigned char c : tag)
      if (c <= ' ') quote = true;
    parts.push_back(quote ? "\"" + ReplaceAll(tag, "\"", "\"\"") + "\"" : tag);
  }
  return Join(parts, ",");
}

std::vector<std::string> SplitDelimitedItems(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  char quote = 0;
  auto flush = [&] {
    if (!current.empty()) items.push_back(current);
    current.clear();
  };
  for (char c : text) {
    if (quote) {
      current += c;
      // A doubled quote closes the part and reopens it at once, so the comma in "a"",b" does not
      // split.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == ',' || c == ';' || c == '\n' || c == '\r') {
      flush();
      continue;
    }
    if (current.empty() && c == '\t') continue;
    if (c == '"' || c == '\'') quote = c;
    current += c;
  }
  flush();
  return items;
}

}  // namespace tarvon::fs
