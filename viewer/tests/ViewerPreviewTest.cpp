/*
 * Checks what the viewer shows for text, JSON, binary and image files, mostly against exact
 * expected output. The text and hex tests write files just below, at or above the preview limits
 * and compare the returned lines, including the notice added when only part of a file is shown.
 * The image tests need no files: they paint small pictures in memory and check the backdrop colour
 * chosen from the border and the rectangle a picture fills in its window.
 */
#include "ViewerHexDump.h"
#include "ViewerImageGeometry.h"
#include "ViewerTestSupport.h"
#include "ViewerTextPreview.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tarvon::viewer;
using tarvon::test::TTempDir;
using tarvon::viewer::test::WriteBytes;

namespace {

// Numbered lines "line 000001" ... until the text reaches size bytes.
std::string NumberedLines(std::size_t size) {
  std::string text;
  for (int n = 1; text.size() < size; ++n) {
    char line[32];
    // Six digits keep each line at 12 bytes with its line break, so 600000 bytes hold exactly
    // 50000 whole lines.
    std::snprintf(line, sizeof line, "line %06d\n", n);
    text += line;
  }
  // The loop may overshoot by part of a line; cutting back gives the exact size, even if the last
  // line is then incomplete.
  text.resize(size);
  return text;
}

std::vector<std::string> Lines(const std::string& text) { return tarvon::Split(text, '\n'); }

// A JSON object of exactly size bytes.
std::string JsonOfSize(std::size_t size) {
  const std::string head = "{\"name\": \"";
  const std::string tail = "\", \"n\": [1, 2]}";
  // The fixed parts take 25 bytes, so size must be at least 25; a smaller value would wrap around
  // in the unsigned subtraction.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

TEST(ViewerTextPreview, LargeLogTailsAndLargeTextTruncates) {
  TTempDir dir;
  const std::string content = NumberedLines(600000);
  WriteBytes(dir / "big.log", content);
  WriteBytes(dir / "big.txt", content);

  TTextPreview tail = ReadTextPreview(dir / "big.log", true);
  std::vector<std::string> tailLines = Lines(tail.Text);
  // Sizes in the notice are rounded down: 600000 / 1024 is 585.9 and is shown as 585.
  EXPECT_EQ(tailLines.front(), "[tailing last 512 KB of a 585 KB file]");
  // The content ends in a line break, so splitting it leaves an empty last element and the last
  // real line sits at size() - 2.
  EXPECT_EQ(tailLines.back(), Lines(content).at(Lines(content).size() - 2));  // the file's last whole line
  // The stamp holds the size of the whole file, not of the part that was read.
  EXPECT_EQ(tail.Stamp.Size, 600000);

  TTextPreview head = ReadTextPreview(dir / "big.txt", false);
  std::vector<std::string> headLines = Lines(head.Text);
  EXPECT_EQ(headLines.front(), "line 000001");
  ASSERT_GE(headLines.size(), 3u);
  // An empty line separates the shown text from the notice.
  EXPECT_EQ(headLines[headLines.size() - 2], "");
  EXPECT_EQ(headLines.back(), "[preview truncated at 512 KB from a 585 KB file]");

  // A small file is shown whole, line ends made uniform, tail or not.
  WriteBytes(dir / "small.log", "one\r\ntwo\rthree\n");
  EXPECT_EQ(ReadTextPreview(dir / "small.log", true).Text, "one\ntwo\nthree");
  EXPECT_THROW(ReadTextPreview(dir / "gone.log", false), tarvon::EError);
}

TEST(ViewerTextPreview, CutsAtWholeCharactersAndReplacesBadBytes) {
  TTempDir dir;
  // A two-byte character straddles the 512 KB cut.
  std::string content = std::string(kMaxTextPreviewBytes - 1, 'a') + "\xC3\xA9" + "tail";
  WriteBytes(dir / "cut.txt", content);
  std::string text = ReadTextPreview(dir / "cut.txt", false).Text;
  EXPECT_TRUE(tarvon::StartsWith(Lines(text).front(), std::string(kMaxTextPreviewBytes - 1, 'a')));
  // The exact length shows that the first half of the split character was dropped, neither kept
  // nor turned into a replacement character.
  EXPECT_EQ(Lines(text).front().size(), static_cast<std::size_t>(kMaxTextPreviewBytes - 1));
  // The file is five bytes longer than the limit, so the tail begins among the 'a's and the
  // two-byte character near the end must arrive intact.
  std::string tail = ReadTextPreview(dir / "cut.txt", true).Text;
  EXPECT_EQ(tail.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(tarvon::EndsWith(tail, "\xC3\xA9tail"));
  WriteBytes(dir / "bad.txt", "ok \xFF ok");
  // An invalid byte becomes one U+FFFD and the text around it stays.
  EXPECT_EQ(ReadTextPreview(dir / "bad.txt", false).Text, "ok \xEF\xBF\xBD ok");
}

TEST(ViewerTextPreview, JsonIsFormattedUpToTheLimit) {
  TTempDir dir;
  // 524288 bytes is exactly 512 KB and still gets formatted; one byte more switches to the raw,
  // truncated view.
  WriteBytes(dir / "fits.json", JsonOfSize(524288));
  WriteBytes(dir / "over.json", JsonOfSize(524289));
  std::string fits = ReadTextPreview(dir / "fits.json", false).Text;
  EXPECT_TRUE(tarvon::StartsWith(fits, "{\n  \"name\" : \"xxx"));
  std::string over = ReadTextPreview(dir / "over.json", false).Text;
  EXPECT_TRUE(tarvon::StartsWith(over, "{\"name\": \"xxx"));
  // Both figures read 512 because 524289 bytes also round down to 512 KB.
  EXPECT_TRUE(tarvon::EndsWith(over, "[preview truncated at 512 KB from a 512 KB file]"));
  WriteBytes(dir / "broken.json", "{\"a\": [1, 2");
  // JSON that does not parse is shown as it stands, without an error.
  EXPECT_EQ(ReadTextPreview(dir / "broken.json", false).Text, "{\"a\": [1, 2");
  // Deep nesting would make the indentation grow with the square of the
  // size: such a file is shown raw rather than formatted without bound.
  const std::string nested = std::string(2000, '[') + std::string(2000, ']');
  WriteBytes(dir / "nested.json", nested);
  EXPECT_EQ(ReadTextPreview(dir / "nested.json", false).Text, nested);
  std::string formatted;
  EXPECT_FALSE(TryPrettifyJsonText(nested, formatted));
  const std::string shallow = std::string(20, '[') + "1" + std::string(20, ']');
  ASSERT_TRUE(TryPrettifyJsonText(shallow, formatted));
  // Each level indents by two blanks, so the 1 inside 20 arrays stands after 40 blanks.
  EXPECT_NE(formatted.find(std::string(40, ' ') + "1\n"), std::string::npos);
  // A ".json" shown in tail mode is left as it is.
  WriteBytes(dir / "tail.json", "{\"a\":1}");
  EXPECT_EQ(ReadTextPreview(dir / "tail.json", true).Text, "{\"a\":1}");
}

TEST(ViewerTextPreview, JsonFormattingKeepsSpellingAndOrder) {
  struct TRow {
    std::string Input;
    std::string Expected;
  };
  // Formatting may change only the white space between tokens. Numbers keep their digits (1.50e+3
  // does not become 1500), members keep their order, and brackets, commas and escaped quotes
  // inside strings do not count as structure. A leading byte order mark is dropped, and empty
  // objects and arrays stay on one line.
  const std::vector<TRow> rows = {
      {"{\"b\":1,\"a\":[true,null,{}],\"e\":[]}",
       "{\n  \"b\" : 1,\n  \"a\" : [\n    true,\n    null,\n    {}\n  ],\n  \"e\" : []\n}"},
      {"[12345678901234567890, 1.50e+3, -0.0]", "[\n  12345678901234567890,\n  1.50e+3,\n  -0.0\n]"},
      {"{\"k\\\"ey\": \"a,b:{c}[d] \\\\\"}", "{\n  \"k\\\"ey\" : \"a,b:{c}[d] \\\\\"\n}"},
      {"\xEF\xBB\xBF  \"just text\"  ", "\"just text\""},
      {"{ \"a\" : { } }", "{\n  \"a\" : {}\n}"},
  };
  for (const TRow& row : rows) {
    std::string formatted;
    ASSERT_TRUE(TryPrettifyJsonText(row.Input, formatted)) << row.Input;
    EXPECT_EQ(formatted, row.Expected) << row.Input;
  }
  // On failure the output argument must keep its old value, so the same string is passed to each
  // bad input in turn.
  std::string untouched = "keep";
  for (const char* bad : {"", "   ", "{", "{\"a\":1,}", "nope", "{\"a\":1} trailing"}) {
    EXPECT_FALSE(TryPrettifyJsonText(bad, untouched)) << bad;
    EXPECT_EQ(untouched, "keep");
  }
}

TEST(ViewerHexDump, LinesOffsetsAndTruncation) {
  TTempDir dir;
  std::string bytes = "Hello, hex view!";
  bytes.push_back('\x7F');
  WriteBytes(dir / "17.bin", bytes);
  std::vector<std::string> lines = Lines(BuildHexDump(dir / "17.bin"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "00000000  48 65 6C 6C 6F 2C 20 68 65 78 20 76 69 65 77 21  Hello, hex view!");
  // Each of the 15 absent bytes takes three columns, 45 blanks in all, which keeps the character
  // column aligned with full lines.
  EXPECT_EQ(lines[1], "00000010  7F " + std::string(45, ' ') + " .");

  EXPECT_EQ(FormatHexLines(""), "");
  // Only 0x20 to 0x7E appear as themselves; the bytes just outside that range, 0x1F and 0x80, turn
  // into dots.
  EXPECT_EQ(FormatHexLines(std::string("\0\x1F\x20\x7E\x80\xFF", 6)),
            "00000000  00 1F 20 7E 80 FF " + std::string(30, ' ') + " .. ~..");

  WriteBytes(dir / "big.bin", std::string(300 * 1024, 'z'));
  std::vector<std::string> big = Lines(BuildHexDump(dir / "big.bin"));
  // The 256 KB shown make 16384 lines of 16 bytes, followed by an empty line and the notice.
  ASSERT_EQ(big.size(), 262144u / 16 + 2);
  // The last data line starts at 262144 - 16 = 262128, which is 0003FFF0 in hex.
  EXPECT_EQ(big[big.size() - 3].substr(0, 8), "0003FFF0");
  EXPECT_EQ(big[big.size() - 2], "");
  EXPECT_EQ(big.back(), "[preview truncated at 256 KB from a 300 KB file]");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
}

TEST(ViewerImageBackdrop, BorderDecidesDarkOrLightBackdrop) {
  // The red block leaves a margin of 20 pixels on every side, so a result that depends on it would
  // show that more than the border was sampled.
  auto bordered = [](QColor border, QImage::Format format) {
    QImage image(120, 80, format);
    image.fill(border);
    QPainter painter(&image);
    painter.fillRect(20, 20, 80, 40, QColor(200, 30, 30));
    return image;
  };
  const QColor dark(28, 28, 32), light(244, 244, 246);
  // The backdrop contrasts with the border: white gets the dark one, black the light one. A fully
  // transparent border also gets the dark one.
  EXPECT_EQ(ChooseImageBackdrop(bordered(Qt::white, QImage::Format_RGB32)), dark);
  EXPECT_EQ(ChooseImageBackdrop(bordered(Qt::black, QImage::Format_RGB32)), light);
  EXPECT_EQ(ChooseImageBackdrop(bordered(Qt::transparent, QImage::Format_ARGB32)), dark);
  EXPECT_NEAR(BorderBrightness(bordered(Qt::white, QImage::Format_RGB32)), 1.0, 1e-9);
  EXPECT_NEAR(BorderBrightness(bordered(Qt::black, QImage::Format_RGB32)), 0.0, 1e-9);
  // An image without pixels has no border to measure and gives the middle value.
  EXPECT_DOUBLE_EQ(BorderBrightness(QImage()), 0.5);
}

TEST(ViewerImageBackdrop, DisplayedRectangleFitsAndCentres) {
  // The smaller of the two scale factors applies: min(800/400, 600/100) is 2, giving 800 x 200,
  // and the 400 rows left over are split into 200 above and 200 below.
  EXPECT_EQ(DisplayedImageRect({800, 600}, {400, 100}), QRect(0, 200, 800, 200));
  EXPECT_EQ(DisplayedImageRect({800, 600}, {100, 400}), QRect(325, 0, 150, 600));
  EXPECT_EQ(DisplayedImageRect({800, 600}, {8, 6}), QRect(0, 0, 800, 600));  // small images grow too
  // A window or picture with a zero side gives an empty rectangle, so no scale is worked out from
  // a zero size.
  EXPECT_TRUE(DisplayedImageRect({0, 600}, {8, 6}).isEmpty());
  EXPECT_TRUE(DisplayedImageRect({800, 600}, {0, 6}).isEmpty());
}
