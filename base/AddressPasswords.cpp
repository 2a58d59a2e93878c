#include "AddressPasswords.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tarvon {

namespace {

// A blank or a control character ends a word of text; curl refuses an
// address that holds one, and QUrl escapes it.
bool EndsWord(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

bool EndsAuthority(char c, bool inText) { return c == '/' || c == '?' || c == '#' || (inText && EndsWord(c)); }

// The position of "scheme://" in text when the whole text (blanks around it
// aside) is one address with a scheme by the grammar: a letter, then
// letters, digits, "+", "-" or "."; npos otherwise. A scheme of one letter
// would be a drive letter ("C://"), no address.
std::size_t WholeAddressMark(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && EndsWord(text[start])) ++start;
  const std::size_t mark = text.find("://", start);
  if (mark == std::string_view::npos || mark < start + 2 || !std::isalpha(static_cast<unsigned char>(text[start])))
    return std::string_view::npos;
  for (std::size_t i = start + 1; i < mark; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return mark;
}

}  // namespace

TAddressAuthority ReadAddressAuthority(std::string_view text, std::size_t begin, bool inText) {
  TAddressAuthority found;
  found.Begin = std::min(begin, text.size());
  found.End = found.Begin;
  while (found.End < text.size() && !EndsAuthority(text[found.End], inText)) ++found.End;
  const std::string_view authority = text.substr(found.Begin, found.End - found.Begin);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    found.UserInfoEnd = found.Begin + at;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon != std::string_view::npos) found.PasswordColon = found.Begin + colon;
  }
  found.HostBegin = at == std::string_view::npos ? found.Begin : found.UserInfoEnd + 1;
  found.HostEnd = found.End;
  const std::string_view host = text.substr(found.HostBegin, found.End - found.HostBegin);
  const std::size_t close = host.find(']');
  if (!host.empty() && host.front() == '[' && close != std::string_view::npos) {
    found.HostEnd = found.HostBegin + close + 1;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    found.HostEnd = found.HostBegin + colon;
  }
  return found;
}

std::string TextWithoutAddressPasswords(std::string_view text) {
  std::string kept(text);
  for (std::size_t mark = kept.find("://"); mark != std::string::npos; mark = kept.find("://", mark + 3)) {
    const TAddressAuthority found = ReadAddressAuthority(kept, mark + 3, true);
    // "u:@h" holds no password: the text stays as typed.
    if (found.PasswordColon != TAddressAuthority::npos && found.UserInfoEnd > found.PasswordColon + 1)
      kept.erase(found.PasswordColon, found.UserInfoEnd - found.PasswordColon);
  }
  return kept;
}

std::string WithoutAddressUserInfo(std::string_view text) {
  const std::size_t mark = WholeAddressMark(text);
  if (mark == std::string_view::npos) return std::string(text);
  const TAddressAuthority found = ReadAddressAuthority(text, mark + 3, false);
  // "http://@h" holds an empty user info, nothing to leave out.
  if (found.UserInfoEnd == TAddressAuthority::npos || found.UserInfoEnd == found.Begin) return std::string(text);
  return std::string(text.substr(0, found.Begin)) + std::string(text.substr(found.UserInfoEnd + 1));
}

std::string TextWithAddressUserInfoHidden(std::string_view text) {
  std::string shown(text);
  for (std::size_t mark = shown.find("://"); mark != std::string::npos; mark = shown.find("://", mark + 3)) {
    const TAddressAuthority found = ReadAddressAuthority(shown, mark + 3, true);
    if (found.UserInfoEnd != TAddressAuthority::npos && found.UserInfoEnd > found.Begin) shown.erase(found.Begin, found.UserInfoEnd + 1 - found.Begin);
  }
  return shown;
}

}  // namespace tarvon
