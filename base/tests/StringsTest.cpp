#include "base/AddressPasswords.h"
#include "base/Base64.h"
#include "base/Strings.h"
#include "base/HttpsClient.h"
#include "base/PercentEscapes.h"
#include "base/ServiceText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace tarvon;

TEST(Strings, TrimAndCaseFoldOnlyAscii) {
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(ToLowerAscii("ÄBC"), "Äbc");  // non-ASCII bytes stay
  EXPECT_TRUE(EqualsIgnoreCase("Folder", "fOLDER"));
  const struct {
    const char *A, *B;
    int Order;
  } orders[] = {{"Abc", "abc", 0}, {"a", "B", -1}, {"ab", "ABC", -1}, {"_", "a", -1}, {"Z", "_", 1}, {"\xc3\xa9", "z", 1}};
  for (const auto& row : orders) EXPECT_EQ(CompareIgnoreCase(row.A, row.B), row.Order) << row.A << " " << row.B;
  EXPECT_TRUE(ContainsIgnoreCase("Report.DOCX", "port.d"));
  EXPECT_EQ(IndexOfIgnoreCase({"a", "B"}, "b"), 1);
}

TEST(Strings, Utf8CutAndRepair) {
  // "é" is two bytes: cutting inside it drops the whole character.
  EXPECT_EQ(TruncateUtf8("aé", 2), "a");
  EXPECT_EQ(TruncateUtf8("aé", 3), "aé");
  EXPECT_EQ(SanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(SanitizeUtf8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
}

// What a service sends reaches a window as one short line (notes as a few
// short lines), however long or strange it was.
TEST(ServiceText, CutToOneShortLine) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct TRow {
    std::string Text;
    std::size_t MaxBytes;
    std::string Message, Notes;
  };
  const std::vector<TRow> rows = {
      {"  Up to date.  ", 400, "Up to date.", "Up to date."},
      {"a\r\nb\n\n\n\nc\td\x1b" "e", 400, "a b c d e", "a\nb\n\nc d e"},
      {"one\xE2\x80\xA8two\xC2\x85three", 400, "one two three", "one\ntwo\nthree"},
      {"bad \xFF byte", 400, "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
      {"abcdefghij", 8, "abcde" + ellipsis, "abcde" + ellipsis},
      {"ab\xC3\xA9" "cdefgh", 6, "ab" + ellipsis, "ab" + ellipsis},  // never half a character
      {"word " + std::string(4 << 20, 'x'), 400, "word " + std::string(392, 'x') + ellipsis,
       "word " + std::string(4088, 'x') + ellipsis},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(ServiceMessageText(row.Text, row.MaxBytes), row.Message) << row.Text.substr(0, 40);
    EXPECT_EQ(ServiceNotesText(row.Text, row.MaxBytes == 400 ? kServiceNotesMaxBytes : row.MaxBytes), row.Notes)
        << row.Text.substr(0, 40);
  }
  // Thousands of lines of notes: the first forty.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "line\n";
  const std::string notes = ServiceNotesText(many);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), static_cast<long>(kServiceNotesMaxLines) - 1);
  EXPECT_TRUE(EndsWith(notes, "line" + ellipsis));
  // A reason phrase of a megabyte.
  THttpsResponse response;
  ParseHttpHeaderDump("HTTP/1.1 500 Broken " + std::string(1 << 20, 'r') + "\r\nServer: x\r\n\r\n", response);
  EXPECT_EQ(response.StatusCode, 500);
  EXPECT_EQ(response.StatusText.size(), kServiceMessageMaxBytes);
  EXPECT_TRUE(StartsWith(response.StatusText, "Broken rrr"));
}

TEST(Base64, RoundTripAndLenientDecode) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Decode("Zm9v\nYg=="), "foob");
}

// Paths go through percent escapes as their bytes; the text form stays sanitised.
TEST(Strings, PercentEscapesKeepTheBytesOfNames) {
  for (const std::string& name : {std::string("/a/caf\xe9 x.txt"), std::string("/l\nb/%41"), std::string("/\xff\xfe")}) {
    EXPECT_EQ(PercentDecodeBytes(PercentEncode(name, true)), name);
    EXPECT_EQ(PercentDecodeBytes(UriEncode(name, true)), name);
    EXPECT_EQ(PercentDecode(PercentEncode(name, true)), SanitizeUtf8(name));
  }
}

// A password typed into an address never survives; anything that is no
// address is left as it is, byte for byte.
TEST(Strings, AddressesLoseTheirUserInfo) {
  const struct {
    std::string Text, Expected;
  } rows[] = {
      {"ftp://u:secretpw@127.0.0.1:2121/", "ftp://127.0.0.1:2121/"},
      {"sftp://u@host/dir/a@b.txt", "sftp://host/dir/a@b.txt"},
      {"https://a:b@c@host?x=@", "https://host?x=@"},
      {"ftp://host/p@ss", "ftp://host/p@ss"},
      {"ftp:/key/dir/u:p@x", "ftp:/key/dir/u:p@x"},
      {"/home/u:p@host", "/home/u:p@host"},
      {"C://u:p@x", "C://u:p@x"},
      {"my dir://u:p@x", "my dir://u:p@x"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(WithoutAddressUserInfo(row.Text), row.Expected) << row.Text;
  // In a message, an address anywhere in the text loses its user info too.
  const struct {
    std::string Text, Shown;
  } messages[] = {
      {"Cannot open \"/ftp://u:secretpw@127.0.0.1:2121/\" because", "Cannot open \"/ftp://127.0.0.1:2121/\" because"},
      {"a://x@h b://y:z@k/p@q", "a://h b://k/p@q"},
      {"/home/u@host/a", "/home/u@host/a"},
  };
  for (const auto& row : messages) EXPECT_EQ(TextWithAddressUserInfoHidden(row.Text), row.Shown) << row.Text;
}

// A command line and what it printed lose only the passwords of addresses:
// a command picked again from the history runs as the same user, and text
// without a password is never changed.
TEST(Strings, CommandsLoseOnlyThePasswordsOfAddresses) {
  const struct {
    std::string Text, Kept;
  } rows[] = {
      {"echo ssh://git@host/repo.git", "echo ssh://git@host/repo.git"},
      {"'ftp://host;x=a@b'", "'ftp://host;x=a@b'"},
      {"curl ftp://u:secretpw@127.0.0.1:2121/f", "curl ftp://u@127.0.0.1:2121/f"},
      {"a://x@h b://y:z@k/p@q c://k:@h", "a://x@h b://y@k/p@q c://k:@h"},
      {"https://a:b:c@d@host?x=@", "https://a@host?x=@"},
      {"cd \"nowhere/ftp://u:pw@host/x\"", "cd \"nowhere/ftp://u@host/x\""},
      {"http://example.com:8080/a@b ://@ x:// /home/u:p@host", "http://example.com:8080/a@b ://@ x:// /home/u:p@host"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(TextWithoutAddressPasswords(row.Text), row.Kept) << row.Text;
}

// A password may hold every character an address allows (unreserved,
// sub-delimiters, ":", escapes), and, typed raw, "@", "#", "?", "/", a blank
// or a quote: in a command, its output, a stored address and a message alike,
// none of it is left and the text around it stays as it was.
TEST(Strings, APasswordOfAnyCharacterIsNeverLeft) {
  std::vector<std::string> passwords;
  for (const char c : std::string("-._~!$&'()*+,;=:@#?/ \"%\\[]{}|^`<>\t"))
    for (const std::string& form : {std::string(1, c), "p" + std::string(1, c) + "w", "pa" + std::string(1, c)})
      passwords.push_back(form);
  passwords.insert(passwords.end(), {"it's", "p%40ss", "a b:c@d", "1234", "12a", "123456/x", "65536#", "\xC3\xA4\xE2\x82\xAC",
                                     "@@", "::", "a b c", "x/y?z#w", "it's a #?/@ pw", "@ @ ", "p@ss w0rd"});
  for (const std::string& pw : passwords) {
    SCOPED_TRACE("password [" + pw + "]");
    const struct {
      std::string Text, WithoutPassword, WithoutUserInfo;
    } shapes[] = {
        {"curl ftp://u:" + pw + "@127.0.0.1:2121/f -o a@b", "curl ftp://u@127.0.0.1:2121/f -o a@b",
         "curl ftp://127.0.0.1:2121/f -o a@b"},
        {"curl ftp://u:" + pw + "@host -o a@b", "curl ftp://u@host -o a@b", "curl ftp://host -o a@b"},
        {"sftp://me@x.org:" + pw + "@host/dir/a@b.txt", "sftp://me@x.org@host/dir/a@b.txt", "sftp://host/dir/a@b.txt"},
        {"Cannot open \"ftp://u:" + pw + "@host/x\" because", "Cannot open \"ftp://u@host/x\" because",
         "Cannot open \"ftp://host/x\" because"},
        {"https://u:" + pw + "@host?q=@", "https://u@host?q=@", "https://host?q=@"},
        {"a ftp://u:" + pw + "@h#f@g", "a ftp://u@h#f@g", "a ftp://h#f@g"},
    };
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.Text);
      EXPECT_EQ(TextWithoutAddressPasswords(shape.Text), shape.WithoutPassword);
      EXPECT_EQ(TextWithAddressUserInfoHidden(shape.Text), shape.WithoutUserInfo);
    }
    EXPECT_EQ(WithoutAddressUserInfo("ftp://u:" + pw + "@127.0.0.1:2121/dir/a@b"), "ftp://127.0.0.1:2121/dir/a@b");
    EXPECT_EQ(WithoutAddressUserInfo("sftp://u:" + pw + "@host"), "sftp://host");
  }
  // A port is no password (as curl reads it, so a password of digits and a
  // raw "/" after them reads as one too), and text after an address keeps
  // its own "@".
  const struct {
    std::string Text, WithoutUserInfo;
  } ports[] = {
      {"http://h:8080/a@b", "http://h:8080/a@b"},
      {"ssh://git@h:22/x y@z", "ssh://h:22/x y@z"},
      {"http://h:80?x=a:b@c", "http://h:80?x=a:b@c"},
      {"ftp://u:99/x@h/f", "ftp://u:99/x@h/f"},
      {"ftp://u:@h", "ftp://h"},
  };
  for (const auto& row : ports) {
    EXPECT_EQ(TextWithoutAddressPasswords(row.Text), row.Text);
    EXPECT_EQ(WithoutAddressUserInfo(row.Text), row.WithoutUserInfo) << row.Text;
  }
}
