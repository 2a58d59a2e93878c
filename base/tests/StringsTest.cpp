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

