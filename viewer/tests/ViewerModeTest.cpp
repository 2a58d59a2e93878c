/*
 * Checks how a file gets its display mode, and that modes survive the trip through numeric tags
 * and text names. The first test writes small files into a temporary folder and looks at name
 * first, bytes second; the other test works on names and numbers alone, so its paths need not
 * exist.
 */
#include "ViewerMode.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

using namespace tarvon::viewer;
using tarvon::test::TTempDir;
using tarvon::viewer::test::WriteBytes;

TEST(ViewerMode, DetectionByExtensionThenContent) {
  TTempDir dir;
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80";
  struct TRow {
    std::string Name;
    std::string Content;
    TViewerMode Expected;
  };
  // The extension wins over the content: "photo.PNG" is an image whatever it holds, and NUL bytes
  // do not stop "data.json" from being text. Among the ".dat" rows one NUL in 5004 bytes is enough
  // for hex, yet a NUL at offset 2048 goes unseen, so the sample ends at or before that offset.
  const std::vector<TRow> rows = {
      {"photo.PNG", "not really a png", TViewerMode::vmImage},
      {"scan.tiff", "", TViewerMode::vmImage},
      {"logo.webp", "", TViewerMode::vmImage},
      {"clip.MKV", "", TViewerMode::vmVideo},
      {"data.json", std::string("\0\0\0", 3), TViewerMode::vmText},
      {"server.log", "", TViewerMode::vmText},
      {"empty.dat", "", TViewerMode::vmText},
      {"plain.dat", "hello\tworld\r\n", TViewerMode::vmText},
      {"one-nul.dat", std::string("abc\0", 4) + std::string(5000, 'a'), TViewerMode::vmHex},
      {"late-nul.dat", std::string(2048, 'a') + std::string("\0", 1), TViewerMode::vmText},
      {"cyrillic.dat", cyrillic, TViewerMode::vmHex},
      {"cyrillic.txt", cyrillic, TViewerMode::vmText},
      // 14 of 100 bytes outside the printable range is still text; 15 is not.
      {"fourteen.dat", std::string(86, 'a') + std::string(14, '\xE9'), TViewerMode::vmText},
      {"fifteen.dat", std::string(85, 'a') + std::string(15, '\xE9'), TViewerMode::vmHex},
      {"Makefile", "all:\n\tcc -o x x.c\n", TViewerMode::vmText},
  };
  for (const TRow& row : rows) {
    WriteBytes(dir / row.Name, row.Content);
    EXPECT_EQ(ViewerModeToText(DetectMode(dir / row.Name)), ViewerModeToText(row.Expected)) << row.Name;
  }
  // A missing file is reported as hex and as not text, without an exception.
  EXPECT_EQ(DetectMode(dir / "missing.bin"), TViewerMode::vmHex);
  EXPECT_FALSE(IsLikelyText(dir / "missing.bin"));
}

TEST(ViewerMode, TailAndJsonFilesAndTags) {
  EXPECT_TRUE(IsTailEligibleFile("/x/app.LOG"));
  EXPECT_FALSE(IsTailEligibleFile("/x/app.txt"));
  EXPECT_TRUE(IsJsonDisplayFile("/x/a.json"));
  EXPECT_TRUE(IsJsonDisplayFile("/x/a.GeoJSON"));
  EXPECT_FALSE(IsJsonDisplayFile("/x/json"));
  for (int tag = 0; tag <= 4; ++tag) {
    TViewerMode mode = ViewerModeFromTag(tag);
    EXPECT_EQ(static_cast<int>(mode), tag);
    EXPECT_EQ(ViewerModeFromText(ViewerModeToText(mode)), mode);
  }
  // A tag that belongs to no mode yields the empty mode rather than an invalid enum value.
  EXPECT_EQ(ViewerModeFromTag(9), TViewerMode::vmEmpty);
}
