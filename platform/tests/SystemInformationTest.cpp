/*
 * Feeds sample system file texts to the functions that build the system, processor and memory
 * figures, then checks that the live counts are not zero.
 */
#include "platform/SystemInformation.h"

#include <gtest/gtest.h>

using namespace tarvon::platform;

TEST(SystemInformation, TextsFromTheSystemFiles) {
  EXPECT_EQ(OperatingSystemTextFrom("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Linux", "6.1.0"),
            "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)");
  // Without a PRETTY_NAME the kernel's name and release serve, and without those plain "Linux".
  EXPECT_EQ(OperatingSystemTextFrom("", "Linux", "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(OperatingSystemTextFrom("", "", ""), "Linux");

  const std::string cpu = "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\ncpu MHz\t\t: 2999.6\n\nprocessor\t: 1\n";
  // 2999.6 is rounded to 3000, not cut to 2999.
  EXPECT_EQ(CpuDescriptionFrom(cpu), "Example CPU @ 3.00GHz (3000 MHz)");
  EXPECT_EQ(CpuDescriptionFrom("cpu MHz : 1200.000\n"), "Unknown CPU (1200 MHz)");
  EXPECT_EQ(CpuDescriptionFrom("model name : Arm core\n"), "Arm core");

  const std::string mem = "MemTotal:       16318480 kB\nMemFree:  1 kB\nMemAvailable:   8000000 kB\n";
  // The file's kB are 1024 bytes; the ull suffix keeps the product from overflowing an int.
  EXPECT_EQ(MemInfoBytes(mem, "MemTotal"), 16318480ull * 1024);
  EXPECT_EQ(MemInfoBytes(mem, "MemAvailable"), 8000000ull * 1024);
  EXPECT_EQ(MemInfoBytes(mem, "SwapTotal"), 0u);
  EXPECT_GT(LogicalProcessorCount(), 0u);
  EXPECT_GT(TotalPhysicalMemory(), 0u);
}
