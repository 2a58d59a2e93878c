// Usage: bench_addresses. For each shape of line, the median time of the
// three readers over lines of 100 KB, 400 KB and 1.6 MB, and the ratio of the
// longest to the shortest (16 when the time follows the length).
#include "base/AddressPasswords.h"
#include "bench/BenchTiming.h"

#include <cstdio>
#include <string>

using namespace tarvon;

int main() {
  const char* units[] = {"a://u:p@h ", "a://u:p@", "ftp://u:p/w@h ", "a://h:x/", "://", "x", "@", ":", "[::1]@"};
  for (const char* unit : units) {
    double first = 0, last = 0;
    std::printf("%-16s", unit);
    for (const std::size_t size : {100000u, 400000u, 1600000u}) {
      std::string line;
      while (line.size() < size) line += unit;
      const double ms = bench::MedianMs(5, [&] {
        volatile std::size_t n = TextWithoutAddressPasswords(line).size() + TextWithAddressUserInfoHidden(line).size() +
                                 WithoutAddressUserInfo(line).size();
        (void)n;
      });
      std::printf(" %8.2f ms", ms);
      if (first == 0) first = ms;
      last = ms;
    }
    std::printf("   x%.1f\n", first > 0 ? last / first : 0.0);
  }
}
