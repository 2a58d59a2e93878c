#include "base/UtcTime.h"

#include <gtest/gtest.h>

using namespace tarvon;

TEST(UtcTime, FormatsAndParses) {
  EXPECT_EQ(FormatUtcTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtcTimestamp(1714571109), "2024-05-01T13:45:09Z");
  struct Row {
    const char* text;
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
