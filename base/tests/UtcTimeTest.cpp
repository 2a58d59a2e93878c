/*
 * Pins the conversion between UTC seconds since 1970 and ISO 8601 text in both directions, each
 * with a table of fixed pairs checked row by row.
 */
#include "base/UtcTime.h"

#include <gtest/gtest.h>

using namespace tarvon;

TEST(UtcTime, FormatsAndParses) {
  EXPECT_EQ(FormatUtcTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtcTimestamp(1714571109), "2024-05-01T13:45:09Z");
  // Around the calendar's edges: leap days, century years, before 1970.
  struct FormatRow {
    // Negative values lie before 1970: 1969 has 365 days, so -86400 * 365 is its first second and
    // one less is the last of 1968.
    TUtcSeconds seconds;
    const char* text;
  } formats[] = {
      {951782400, "2000-02-29T00:00:00Z"},  {951868799, "2000-02-29T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"}, {4107456000, "2100-02-28T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},         {-86400 * 365 - 1, "1968-12-31T23:59:59Z"},
      {-2208988800, "1900-01-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
      {1709251199, "2024-02-29T23:59:59Z"},  {-30610224000, "1000-01-01T00:00:00Z"},
  };
  for (const FormatRow& row : formats) EXPECT_EQ(FormatUtcTimestamp(row.seconds), row.text) << row.seconds;
  struct Row {
    const char* text;
    // nullopt marks a text the parser must refuse. An offset is subtracted, so 15:45:09+02:00
    // gives 13:45:09Z; missing seconds count as 0, hence 1714571109 - 9 = 1714571100.
    std::optional<TUtcSeconds> expected;
  } rows[] = {
      {"2024-05-01T13:45:09Z", 1714571109},
      {"2024-05-01T13:45:09.123Z", 1714571109},
      {"2024-05-01T15:45:09+02:00", 1714571109},
      {"2024-05-01T15:45:09+0200", 1714571109},
      {"2024-05-01 13:45:09", 1714571109},
      {"2024-05-01T13:45", 1714571100},
      {"2024-05-01", 1714521600},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {"2024-05-01T13:45:09Zjunk", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseIso8601Utc(row.text), row.expected) << row.text;
}
