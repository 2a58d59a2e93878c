/*
 * Checks how JSON text is parsed, read member by member, written back and merged. Most tests parse
 * a literal and compare what the readers return or throw, so they fix the line between falling
 * back to a default and raising EError. The path tests go further: a path that is not UTF-8 gets a
 * second member beside its display text, and both must survive a dump, a new parse and a three-way
 * merge. Each test builds its own values, so they can run in any order.
 */
#include "base/Errors.h"
#include "base/Json.h"
#include "base/JsonPaths.h"
#include "base/RecordMerge.h"
#include "base/Strings.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <limits>

using namespace tarvon;

TEST(Json, ScalarMembersTakeDefaultsWhenMissingOrMistyped) {
  Json o = ParseJson(R"({"t":"x","n":"5","b":null,"i":7,"big":9007199254740993,"f":false,"z":0})");
  EXPECT_EQ(JsonText(o, "t", "d"), "x");
  EXPECT_EQ(JsonText(o, "n2", "d"), "d");
  EXPECT_EQ(JsonInt(o, "n", 3), 3);  // a string where a number is expected
  EXPECT_EQ(JsonBool(o, "b", true), true);
  EXPECT_EQ(JsonInt(o, "i"), 7);
  // This is 2^53 + 1, the first whole number a double cannot hold; a read by way of double would
  // give 9007199254740992.
  EXPECT_EQ(JsonInt64(o, "big"), 9007199254740993LL);  // 64-bit exact
  EXPECT_EQ(JsonInt(o, "big", -1), -1);                // out of 32-bit range
  EXPECT_EQ(JsonBool(o, "f", true), false);            // present false is kept
  EXPECT_EQ(JsonInt(o, "z", 100), 0);                  // present zero is kept
}

TEST(Json, ArraysAndObjects) {
  Json o = ParseJson(R"({"a":[1,"x"],"o":{},"n":null})");
  // The number 1 is left out of the list without an error.
  EXPECT_EQ(JsonTextList(o, "a"), std::vector<std::string>{"x"});
  EXPECT_EQ(JsonOptionalArray(o, "missing"), nullptr);
  // Only a missing member counts as absent here; a present null throws.
  EXPECT_THROW(JsonOptionalArray(o, "n"), EError);
  EXPECT_THROW(JsonRequiredObject(o, "a"), EError);
  EXPECT_THROW(JsonRequiredArray(o, "missing"), EError);
  EXPECT_NO_THROW(JsonRequiredObject(o, "o"));
}

TEST(Json, ParsesBomAndCrLfAndWritesTwoSpaceIndentInOrder) {
  Json o = ParseJson("\xEF\xBB\xBF{\r\n\"b\": 1,\r\n\"a\": [\"x\"]\r\n}\r\n");
  EXPECT_EQ(DumpJson(o), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}\n");
  EXPECT_THROW(ParseJson("{\"a\":"), EError);
}

TEST(Json, AnErrorNamesTheLineAndColumnButNeverTheText) {
  // Messages are compared whole, so no piece of the input can slip into one. Columns count from 1:
  // in the first row the second line has 34 characters and the text ends inside the string, which
  // gives column 35.
  struct Row {
    std::string Text;
    std::string Message;
  } rows[] = {
      {"{\n  \"secretKey\": \"wJalrEXAMPLESECRET", "Invalid JSON: parse error at line 2, column 35."},
      {"{\"dbPassword\": \"hunter2\n\"}", "Invalid JSON: parse error at line 1, column 24."},
      {"{\"limit\": 1e999999}", "Invalid JSON: parse error at line 1, column 18."},
      {"{\"key\": tru}", "Invalid JSON: parse error at line 1, column 12."},
      {"", "Invalid JSON: parse error at line 1, column 1."},
      {std::string(100000, '[') + std::string(100000, ']'), "Invalid JSON: nested deeper than 512 levels."},
  };
  for (const Row& row : rows) {
    try {
      ParseJson(row.Text);
      ADD_FAILURE() << "accepted: " << row.Text.substr(0, 40);
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), row.Message) << row.Text.substr(0, 40);
    }
  }
  std::string deepest;
  // 511 objects around one array make exactly 512 levels, the deepest nesting accepted.
  for (int i = 0; i < 511; ++i) deepest += "{\"a\":";
  deepest += "[]" + std::string(511, '}');
  EXPECT_NO_THROW(ParseJson(deepest));
}

TEST(Json, ObjectOrNullTakesOnlyAnObject) {
  EXPECT_EQ(ParseJsonObjectOrNull("\xEF\xBB\xBF{\"a\": 1}"), Json({{"a", 1}}));
  for (const char* text : {"", "{\"a\":", "[1]", "\"text\"", "null", "<html>Bad gateway</html>"})
    EXPECT_TRUE(ParseJsonObjectOrNull(text).is_null()) << text;
}

TEST(JsonPaths, EveryByteOfAPathSurvivesAJsonFile) {
  const std::string latin1 = std::string("/data/caf") + '\xE9' + ".txt";  // not UTF-8
  const std::string utf8 = "/data/caf\xC3\xA9.txt";
  Json o = Json::object();
  SetJsonPath(o, "path", latin1);
  SetJsonPath(o, "plain", utf8);
  SetJsonPathList(o, "paths", {utf8, latin1, "/x\n\\..\\y"});
  SetJsonPathList(o, "clean", {utf8});
  // The extra member appears only when the text alone cannot give the path back.
  EXPECT_TRUE(o.contains("pathBytes"));
  EXPECT_FALSE(o.contains("plainBytes"));
  EXPECT_FALSE(o.contains("cleanBytes"));

  const Json back = ParseJson(DumpJson(o));  // through the text, as a file is
  EXPECT_EQ(JsonPath(back, "path"), latin1);
  EXPECT_EQ(JsonPath(back, "plain"), utf8);
  EXPECT_EQ(JsonPathList(back, "paths"), (std::vector<std::string>{utf8, latin1, "/x\n\\..\\y"}));
  EXPECT_EQ(JsonPathList(back, "clean"), std::vector<std::string>{utf8});
  EXPECT_EQ(JsonPath(back, "missing", "d"), "d");

  // Overwriting with a UTF-8 path drops the stale bytes.
  Json again = back;
  // The reader prefers the bytes member over the text, so one left behind would bring back the old
  // path.
  SetJsonPath(again, "path", utf8);
  EXPECT_FALSE(again.contains("pathBytes"));
  EXPECT_EQ(JsonPath(again, "path"), utf8);
  // Damaged bytes fall back to the text rather than naming garbage.
  Json damaged = back;
  damaged["pathBytes"] = "***";
  EXPECT_EQ(JsonPath(damaged, "path"), SanitizeUtf8(latin1));
}

TEST(Json, WholeNumbersAreReadOnlyAsWritten) {
  const Json o = ParseJson(R"({"a": 7, "neg": -1, "text": "7", "frac": 1.0, "null": null, "big": 4294967297,
                               "huge": 18446744073709551615, "bool": true})");
  // Both limits are inclusive: 7 passes with a maximum of 7, and -1 below with a minimum of -1.
  EXPECT_EQ(JsonWholeNumber(o, "a", 0, 0, 7), 7);
  EXPECT_EQ(JsonWholeNumber(o, "neg", 0, -1, 7), -1);
  EXPECT_EQ(JsonWholeNumber(o, "missing", 3, 0, 7), 3);
  EXPECT_EQ(JsonWholeNumber(o, "big", 0, 0, std::numeric_limits<std::int64_t>::max()), 4294967297LL);
  // Unlike JsonInt, a present but unfit member throws instead of giving the default. Even 1.0 is
  // refused, and so is 2^64 - 1, which would turn into -1 if cast to a signed 64-bit number.
  for (const char* name : {"neg", "text", "frac", "null", "big", "huge", "bool"}) {
    SCOPED_TRACE(name);
    try {
      JsonWholeNumber(o, name, 0, 0, std::numeric_limits<std::int32_t>::max());
      ADD_FAILURE() << "read";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("JSON member \"") + name + "\" must be a whole number from 0 to 2147483647.");
    }
  }
}

// A path and its bytes are one value to a merge: one writer's edit of either
// replaces both, and another writer's edit of other fields stays.
TEST(RecordMerge, APathAndItsBytesMergeAsOneMember) {
  const std::string latin1 = std::string("/data/caf") + '\xE9';
  // Differs from latin1 in one invalid byte, so only the bytes members tell the two apart.
  const std::string latin1b = std::string("/data/caf") + '\xE8';
  const auto root = [](std::int64_t id, const std::string& path, bool enabled) {
    Json r = Json::object();
    r["id"] = id;
    SetJsonPath(r, "rootPath", path);
    r["enabled"] = enabled;
    return Json::array({r});
  };
  struct Case {
    // This writer read before and wants after, while stored is what another writer has left in the
    // meantime.
    std::string before, after, stored, expected;
  } cases[] = {
      {latin1, "/data/new", latin1, "/data/new"},      // edited into UTF-8: the stored bytes go
      {latin1, latin1b, latin1, latin1b},              // one non-UTF-8 path for another of one display text
      {"/data/old", latin1, "/data/old", latin1},      // edited out of UTF-8
      {latin1, latin1, latin1b, latin1b},              // unchanged here: another writer's edit stays
  };
  // The stored record has enabled false, but before and after both say true. This writer therefore
  // changed nothing there, and false must win.
  for (const Case& c : cases) {
    SCOPED_TRACE(SanitizeUtf8(c.before + " -> " + c.after));
    TEditConflicts conflicts;
    const Json merged =
        MergeRecordChanges(root(1, c.stored, false), root(1, c.before, true), root(1, c.after, true), "id", conflicts);
    EXPECT_FALSE(conflicts.Any()) << conflicts.Text();
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(JsonPath(merged[0], "rootPath"), c.expected);
    EXPECT_EQ(merged[0].contains("rootPathBytes"), !IsValidUtf8(c.expected));
    EXPECT_FALSE(merged[0]["enabled"].get<bool>());  // the stored writer's change of another field stays
  }
}
