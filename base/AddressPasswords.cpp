#include "AddressPasswords.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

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

namespace {

bool IsPort(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The authority of an address in text. One that no URL reader takes (a host,
// ":" and a port that is no number, ended by a raw "/", "?" or "#") while an
// "@" follows in the same word, before any other address, is read as the
// only way it makes an address: user info holding that character
// ("ftp://u:pa/ss@h/f", as typed before a person learns to escape it).
// Never where a whole address is fetched (WithoutAddressUserInfo): curl and
// QUrl refuse it, and no reading of ours picks a server for them. Only the
// user info's offsets (UserInfoEnd, PasswordColon) are of the typed reading.
TAddressAuthority ReadTypedAuthority(std::string_view text, std::size_t begin) {
  TAddressAuthority found = ReadAddressAuthority(text, begin, true);
  if (found.UserInfoEnd != TAddressAuthority::npos || found.End >= text.size() || EndsWord(text[found.End]) ||
      found.HostEnd >= found.End || text[found.HostEnd] != ':' || text[found.HostBegin] == '[' ||
      IsPort(text.substr(found.HostEnd + 1, found.End - found.HostEnd - 1)))
    return found;
  for (std::size_t at = found.End; at < text.size() && !EndsWord(text[at]); ++at) {
    if (text.compare(at, 3, "://") == 0) break;
    if (text[at] != '@') continue;
    found.UserInfoEnd = at;
    found.PasswordColon = found.HostEnd;
    break;
  }
  return found;
}

// The text with, for every "://" address in it, what drop(authority) gives
// ([from, to) of the text) left out; in one pass, whatever the text's length.
template <typename TDrop>
std::string WithEveryAddressCut(std::string_view text, TDrop drop) {
  std::string kept;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
    if (mark < copied) continue;
    const auto [from, to] = drop(ReadTypedAuthority(text, mark + 3));
    if (from >= to) continue;
    if (kept.empty()) kept.reserve(text.size());
    kept.append(text.substr(copied, from - copied));
    copied = to;
  }
  if (copied == 0) return std::string(text);
  kept.append(text.substr(copied));
  return kept;
}

}  // namespace

std::string TextWithoutAddressPasswords(std::string_view text) {
  return WithEveryAddressCut(text, [](const TAddressAuthority& found) -> std::pair<std::size_t, std::size_t> {
    // "u:@h" holds no password: the text stays as typed.
    if (found.PasswordColon == TAddressAuthority::npos || found.UserInfoEnd <= found.PasswordColon + 1) return {0, 0};
    return {found.PasswordColon, found.UserInfoEnd};
  });
}

std::size_t AddressSafeCut(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  for (;;) {
    const std::string_view kept = text.substr(0, at);
    const std::size_t mark = kept.rfind("://");
    if (mark == std::string_view::npos) return at;
    if (std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(mark) + 3, kept.end(), EndsWord)) return at;
    // Open: the authority runs to the cut, or it may be read on to an "@"
    // past it (ReadTypedAuthority: a ":" and a port that is no number).
    const TAddressAuthority found = ReadAddressAuthority(kept, mark + 3, true);
    const bool open = found.End == at ||
                      (found.UserInfoEnd == TAddressAuthority::npos && found.HostEnd < found.End &&
                       kept[found.HostEnd] == ':' && kept[found.HostBegin] != '[' &&
                       !IsPort(kept.substr(found.HostEnd + 1, found.End - found.HostEnd - 1)));
    if (!open) return at;
    // An address before it in the same word now ends at the cut: look again.
    at = mark;
  }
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
  return WithEveryAddressCut(text, [](const TAddressAuthority& found) -> std::pair<std::size_t, std::size_t> {
    if (found.UserInfoEnd == TAddressAuthority::npos || found.UserInfoEnd <= found.Begin) return {0, 0};
    return {found.Begin, found.UserInfoEnd + 1};
  });
}

}  // namespace tarvon
