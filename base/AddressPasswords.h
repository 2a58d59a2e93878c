#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The user info of "scheme://" addresses, read by the URL grammar (RFC 3986),
// as curl and QUrl read it: the authority runs from "://" to the first "/",
// "?" or "#" (in text, also to the first blank or control character, which
// ends the word); the user info is what stands before the authority's last
// "@" (a password with a raw "@" is hidden whole, as a browser reads it),
// the password what follows its first ":". A bracketed host ("[::1]",
// "[fe80::1%25eth0]") is a host; an "@" in a path, a query or a fragment, or
// in another word, is never user info; text without user info comes back
// byte for byte. In text a password may also hold a raw "/", "?" or "#"
// where the address reads as no URL otherwise (a "port" that is no number,
// "ftp://u:pa/ss@h"): such text is hidden too, never fetched. What still
// reads as a URL stays: a raw "/", "?" or "#" after a port of digits, or
// right after the ":" ("ftp://u:12/ab@h" is host u, port 12, a path), and
// (in text) a blank.
namespace tarvon {

// One address's authority in text. Offsets into the text; npos where a part
// is absent.
struct TAddressAuthority {
  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t Begin = 0;            // the first character after "://"
  std::size_t End = 0;              // the "/", "?", "#" (blank) that ends it, or the text's size
  std::size_t UserInfoEnd = npos;   // the "@" that ends the user info
  std::size_t PasswordColon = npos; // the ":" that ends the user name
  std::size_t HostBegin = 0;        // after the user info's "@" (Begin without one)
  std::size_t HostEnd = 0;          // after a bracketed host's "]"; else at its ":" before a port, or End
};

// The authority that starts at begin (right after "://"). inText: the
// address stands in text, where a blank or control character ends the word
// and with it the authority; otherwise the whole text is one address.
TAddressAuthority ReadAddressAuthority(std::string_view text, std::size_t begin, bool inText);

// Text a person typed or a command printed (a command line, its history, its
// output) with the password of every "://" address in it dropped and the user
// name kept ("ftp://u:pw@host" becomes "ftp://u@host"), so that a command
// picked again runs as that user and asks for the password. Text that holds
// no password ("ssh://git@host/r.git", "ftp://u:@h", "http://[::1]:80/a@b")
// comes back as it is. Time in proportion to the text's length.
std::string TextWithoutAddressPasswords(std::string_view text);

// Where text may be cut, at or before at, so that what stands before the
// cut, given to TextWithoutAddressPasswords, shows nothing of a password the
// whole text holds: before the "://" of an address whose user info the cut
// may split (its word runs on to the cut, and its authority either runs to
// the cut or holds a ":" with no "@" after it, which an "@" past the cut
// would make a password). Time in proportion to the text's length.
std::size_t AddressSafeCut(std::string_view text, std::size_t at);

// The text, one address "scheme://user:password@host/…" (blanks around it
// allowed), without its user-info part ("scheme://host/…"), so that a
// password typed into an address is never shown, stored or kept in a
// history; everything else of it, the path, query and fragment included,
// stays as given. Any other text comes back as it is.
std::string WithoutAddressUserInfo(std::string_view text);

// For a message only: text with the user-info part of every "://" address in
// it removed, wherever it stands ("/ftp://u:pw@host" shows as "/ftp://host").
// Never a path to use: a local name may hold such text.
std::string TextWithAddressUserInfoHidden(std::string_view text);

}  // namespace tarvon
