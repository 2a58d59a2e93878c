#include "AddressPasswords.h"

#include <cctype>
#include <string>

namespace tarvon {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "host", "host/…", "host:22", "host:22/…", "host?…": what follows an
// address's user info.
bool EndsLikeAHost(std::string_view rest) {
  std::size_t host = 0;
  while (host < rest.size() && rest[host] != ':' && rest[host] != '/' && rest[host] != '?' && rest[host] != '#' &&
         rest[host] != '@')
    ++host;
  if (host == 0 || (host < rest.size() && rest[host] == '@')) return false;
  if (host == rest.size() || rest[host] != ':') return true;
  std::size_t digits = host + 1;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  return digits > host + 1 && (digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#');
}

struct TUserInfo {
  std::size_t Colon = std::string::npos;  // the ":" before the password; npos when none
  std::size_t At = std::string::npos;     // the "@" that ends the user info; npos when none
};

// The user info of the address whose host part would start at hostStart.
TUserInfo FindUserInfo(std::string_view text, std::size_t hostStart) {
  TUserInfo found;
  // The user name: no blank, "/", "?" or "#" (an "@" of a mail address is kept).
  std::size_t colon = hostStart;
  while (colon < text.size() && text[colon] != ':' && !IsBlank(text[colon]) && text[colon] != '/' &&
         text[colon] != '?' && text[colon] != '#')
    ++colon;
  const std::size_t firstAt = colon < text.size() && text[colon] == ':' ? text.find('@', colon) : std::string::npos;
  if (firstAt != std::string_view::npos) {
    std::size_t portEnd = colon + 1;
    while (portEnd < text.size() && std::isdigit(static_cast<unsigned char>(text[portEnd]))) ++portEnd;
    // As curl reads it: "h:8080/a@b" is a port and a path.
    const bool port = portEnd > colon + 1 && portEnd <= colon + 6 &&
                      std::stoul(std::string(text.substr(colon + 1, portEnd - colon - 1))) <= 65535 &&
                      (portEnd == text.size() || IsBlank(text[portEnd]) || text[portEnd] == '/' ||
                       text[portEnd] == '?' || text[portEnd] == '#');
    if (!port) {
      // The path starts after the host that follows the first "@" that has
      // a host after it; the password may hold further "@", so the last one
      // before the path ends it.
      const auto hostEnd = [&](std::size_t at) {
        std::size_t end = at + 1;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '/' && text[end] != '?' && text[end] != '#')
          ++end;
        return end;
      };
      std::size_t at = firstAt;
      while (hostEnd(at) == at + 1 && text.find('@', at + 1) != std::string_view::npos) at = text.find('@', at + 1);
      at = text.rfind('@', hostEnd(at) - 1);
      // "u:p@ss word@h:22/x": a password holding an "@" and a blank. The
      // word right after the blank ends the user info when it holds an "@"
      // followed by what ends an address's user info (a host, a port or
      // not, a path or not); "-o a@b" does not.
      std::size_t next = hostEnd(at);
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      if (next > hostEnd(at) && next < text.size()) {
        std::size_t wordEnd = next;
        while (wordEnd < text.size() && !IsBlank(text[wordEnd])) ++wordEnd;
        for (std::size_t a = text.find('@', next + 1); a < wordEnd; a = text.find('@', a + 1))
          if (EndsLikeAHost(text.substr(a + 1, wordEnd - a - 1))) {
            at = a;
            break;
          }
      }
      found.Colon = colon;
      found.At = at;
      return found;
    }
  }
  // No password: a user name alone ends at the last "@" of the host part.
  std::size_t hostEnd = hostStart;
  while (hostEnd < text.size() && !IsBlank(text[hostEnd]) && text[hostEnd] != '/' && text[hostEnd] != '?' &&
         text[hostEnd] != '#' && text[hostEnd] != '"')
    ++hostEnd;
  const std::size_t at = text.substr(hostStart, hostEnd - hostStart).rfind('@');
  if (at != std::string_view::npos) found.At = hostStart + at;
  return found;
}

}  // namespace

std::string TextWithoutAddressPasswords(std::string_view text) {
  std::string kept(text);
  for (std::size_t mark = kept.find("://"); mark != std::string::npos; mark = kept.find("://", mark + 3)) {
    const TUserInfo info = FindUserInfo(kept, mark + 3);
    // "u:@h" holds no password: the text stays as typed.
    if (info.Colon != std::string::npos && info.At > info.Colon + 1) kept.erase(info.Colon, info.At - info.Colon);
  }
  return kept;
}

std::string WithoutAddressUserInfo(std::string_view text) {
  const std::size_t mark = text.find("://");
  // A scheme of one letter would be a drive letter, not an address.
  if (mark == std::string_view::npos || mark < 2 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::string(text);
  for (std::size_t i = 1; i < mark; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string(text);
  }
  const TUserInfo info = FindUserInfo(text, mark + 3);
  if (info.At == std::string::npos) return std::string(text);
  return std::string(text.substr(0, mark + 3)) + std::string(text.substr(info.At + 1));
}

std::string TextWithAddressUserInfoHidden(std::string_view text) {
  std::string shown(text);
  for (std::size_t mark = shown.find("://"); mark != std::string::npos; mark = shown.find("://", mark + 3)) {
    const TUserInfo info = FindUserInfo(shown, mark + 3);
    if (info.At != std::string::npos) shown.erase(mark + 3, info.At + 1 - (mark + 3));
  }
  return shown;
}

}  // namespace tarvon
