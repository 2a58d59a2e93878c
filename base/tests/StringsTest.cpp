#include "base/Base64.h"
#include "base/Strings.h"
#include "base/PercentEscapes.h"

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
