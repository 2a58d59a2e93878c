// What a file system's way of keeping times makes of a time given to a file.
#include "base/FileTimes.h"

#include <gtest/gtest.h>

using namespace tarvon;

// A copy given the time 1700000001.123456789 (an odd second, as most
// sources' times are) holds it as each kind of file system keeps times;
// every other time is another file's. Where the kind is not known (FUSE,
// network), the time stored tells its step.
TEST(FileTimes, ACopysTimeIsTheSourcesAsTheTargetKeepsIt) {
  const timespec given{1700000001, 123456789};
  const struct {
    const char* Case;
    TTimeKeeping Keeping;
    timespec Kept;
    bool Same;
  } rows[] = {
      {"ext4", {1, true}, given, true},
      {"ext4, another nanosecond", {1, true}, {1700000001, 123456788}, false},
      {"ext4, the second alone", {1, true}, {1700000001, 0}, false},
      {"ext4 with small inodes", {1'000'000'000, true}, {1700000001, 0}, true},
      {"ext4 with small inodes, the next second", {1'000'000'000, true}, {1700000002, 0}, false},
      {"FAT", {2'000'000'000, true}, {1700000000, 0}, true},
      {"FAT, the odd second", {2'000'000'000, true}, {1700000001, 0}, false},
      {"exFAT", {10'000'000, true}, {1700000001, 120000000}, true},
      {"exFAT, cut to the second", {10'000'000, true}, {1700000001, 0}, false},
      {"NTFS", {100, true}, {1700000001, 123456700}, true},
      {"unknown, whole seconds", {0, false}, {1700000001, 0}, true},
      {"unknown, two seconds", {0, false}, {1700000000, 0}, true},
      {"unknown, microseconds", {0, false}, {1700000001, 123456000}, true},
      {"unknown, exact", {0, false}, given, true},
      {"unknown, a second earlier", {0, false}, {1700000000, 999999999}, false},
      {"unknown, later", {0, false}, {1700000002, 0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    EXPECT_EQ(KeepsTimeAs(row.Keeping, row.Kept, given), row.Same);
  }
}
