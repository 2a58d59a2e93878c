// A command's output cut into the log's lines, whatever its shape and
// however its reads fall: a line keeps what a person can read and says what
// it left out, nothing holds a long line whole, and a cut never splits a
// character or leaves part of a password.
#include "tarvon3/panes/CommandOutputLines.h"

#include "base/AddressPasswords.h"
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// The output of a shape, handed out in pieces of any size without being
// made whole (a line of 50 MB is a short piece given many times).
struct TShape {
  const char* Name;
  std::function<void(const std::function<void(std::string_view)>&)> Emit;
  std::uint64_t Bytes;  // all the output's bytes
  std::function<void(const TStringArray&)> Check;
};

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Pieces of `piece`, `times` of them, then `end`.
auto Many(std::string piece, std::size_t times, std::string end = "") {
  return [piece, times, end](const std::function<void(std::string_view)>& out) {
    for (std::size_t i = 0; i < times; ++i) out(piece);
    out(end);
  };
}

std::string MoreBytes(std::uint64_t n) { return "\u2026 " + std::to_string(n) + " bytes more"; }

}  // namespace

TEST(CommandOutputLines, EveryShapeKeepsWhatAPersonReadsAndHoldsNoMore) {
  const std::string block64k(64 * 1024, 'y');
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7) % 256);
  std::string binaryNoEnds = binary;
  std::erase_if(binaryNoEnds, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  const std::string password = "ftp://u:secret@h/f";
  const TShape shapes[] = {
      {"many short lines", Many("line\n", 100000), 500000,
       [](const TStringArray& lines) {
         EXPECT_EQ(lines.size(), 100000u);
         EXPECT_EQ(lines.back(), "line");
       }},
      {"a line of 1 MB", Many(std::string(1000, 'y'), 1000, "\n"), 1000001,
       [&](const TStringArray& lines) { EXPECT_EQ(lines, TStringArray{block64k + MoreBytes(1000000 - 65536)}); }},
      {"a line of 10 MB", Many(std::string(10000, 'y'), 1000, "\n"), 10000001,
       [&](const TStringArray& lines) { EXPECT_EQ(lines, TStringArray{block64k + MoreBytes(10000000 - 65536)}); }},
      {"a line of 50 MB", Many(std::string(100000, 'y'), 500, "\n"), 50000001,
       [&](const TStringArray& lines) { EXPECT_EQ(lines, TStringArray{block64k + MoreBytes(50000000 - 65536)}); }},
      {"binary bytes", Many(binary, 100), 409600,
       [&](const TStringArray& lines) {
         // Every byte but the line ends and NULs is in a line; what is not
         // UTF-8 shows as U+FFFD; each line is one read of the bytes between ends.
         ASSERT_GT(lines.size(), 100u);
         for (const std::string& line : lines) {
           EXPECT_TRUE(IsValidUtf8(line));
           EXPECT_LE(line.size(), kOutputLogLineMostBytes);
         }
       }},
      {"binary bytes without line ends", Many(binaryNoEnds, 100, "\n"), binaryNoEnds.size() * 100 + 1,
       [&](const TStringArray& lines) {
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_TRUE(IsValidUtf8(lines[0]));
         // Cut before the character a lead byte at the limit may begin.
         const std::size_t note = lines[0].rfind("\u2026 ");
         ASSERT_NE(note, std::string::npos);
         const std::uint64_t more = std::stoull(lines[0].substr(note + 4));
         EXPECT_GE(more, binaryNoEnds.size() * 100 - 65536);
         EXPECT_LE(more, binaryNoEnds.size() * 100 - 65533);
         // Each byte kept shows as one character at most.
         EXPECT_LE(CountUtf8Characters(lines[0]), 65536u + MoreBytes(0).size() + 12);
       }},
      {"a character cut by the limit", Many("\u20ac", 30000, "\n"), 90001,
       [](const TStringArray& lines) {
         // 65536 bytes end in the middle of the 21,846th euro sign: it goes.
         EXPECT_EQ(lines, TStringArray{Repeated("\u20ac", 21845) + MoreBytes(90000 - 65535)});
       }},
      {"bytes not UTF-8 cut by the limit", Many("\xf0\x9f\x98", 30000, "\n"), 90001,
       [](const TStringArray& lines) {
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_TRUE(IsValidUtf8(lines[0]));
         EXPECT_TRUE(EndsWith(lines[0], " bytes more"));
       }},
      {"no final line end", Many(std::string(1000, 'z'), 3000), 3000000,
       [](const TStringArray& lines) { EXPECT_EQ(lines, TStringArray{std::string(65536, 'z') + MoreBytes(3000000 - 65536)}); }},
      {"a short last line without its end", Many("a\nb", 1), 3,
       [](const TStringArray& lines) { EXPECT_EQ(lines, (TStringArray{"a", "b"})); }},
      {"lines ended by CR alone", Many("1\r", 50000), 100000,
       [](const TStringArray& lines) {
         EXPECT_EQ(lines.size(), 50000u);
         EXPECT_EQ(lines.back(), "1");
       }},
      {"CR, CR LF and LF, split between reads", Many("a\r", 1, "\nb\r\r\nc\n\rd"), 11,
       [](const TStringArray& lines) { EXPECT_EQ(lines, (TStringArray{"a", "b", "", "c", "", "d"})); }},
      {"NUL bytes", Many(std::string("x\0y\0\n", 5), 2), 10,
       [](const TStringArray& lines) { EXPECT_EQ(lines, (TStringArray{"xy", "xy"})); }},
      {"an address across the cut", Many(std::string(65536 - 10, 'p') + " " + password + " " + std::string(100, 't') + "\n", 1), 65526 + 120 + 1,
       [&](const TStringArray& lines) {
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(TextWithoutAddressPasswords(lines[0]).find("secr"), std::string::npos) << lines[0].substr(65500);
         EXPECT_TRUE(StartsWith(lines[0], std::string(65526, 'p') + " ftp\u2026 "));
       }},
  };
  for (const TShape& shape : shapes) {
    // Reads of one byte, of a pipe's size and of what the shape hands out.
    for (const std::size_t read : {std::size_t(1), std::size_t(65536), std::size_t(0)}) {
      SCOPED_TRACE(std::string(shape.Name) + ", reads of " + (read ? std::to_string(read) : "its pieces"));
      if (read == 1 && shape.Bytes > 1000000) continue;  // fifty million calls prove nothing more
      TCommandOutputLines output;
      TStringArray lines;
      std::uint64_t given = 0;
      std::size_t mostHeld = 0;
      std::string buffer;
      const auto take = [&](std::string_view bytes) {
        output.Take(bytes, lines);
        given += bytes.size();
        mostHeld = std::max(mostHeld, output.HeldBytes());
      };
      shape.Emit([&](std::string_view piece) {
        if (read == 0) return take(piece);
        while (!piece.empty()) {
          const std::size_t n = std::min(piece.size(), read - buffer.size());
          buffer.append(piece.substr(0, n));
          piece.remove_prefix(n);
          if (buffer.size() == read) {
            take(buffer);
            buffer.clear();
          }
        }
      });
      take(buffer);
      output.Finish(lines);
      EXPECT_EQ(given, shape.Bytes);
      EXPECT_LE(mostHeld, kOutputLineWholeBytes);
      shape.Check(lines);
    }
  }
}

// A log from elsewhere (stored before lines were cut, or many lines of the
// limit's size): each line and the whole are cut as output is, the newest
// kept, and a line cut once stays as it is.
TEST(CommandOutputLines, ALogIsBoundInBytesAsWellAsLines) {
  const std::string cutBinary = Repeated("\ufffd", kOutputLineKeptBytes) + MoreBytes(1000);
  const struct {
    const char* Name;
    TStringArray Log;
    std::size_t Lines;  // kept, the newest
    bool Cut;           // its long lines cut as output is
  } rows[] = {
      {"short lines", TStringArray(3000, "a line"), 3000, false},
      {"a stored line of 10 MB", {"first", std::string(10000000, 'x'), "last"}, 3, true},
      {"lines of the most a line keeps whole", TStringArray(100, std::string(kOutputLineWholeBytes, 'l')), 15, false},
      {"lines longer than that", TStringArray(100, std::string(kOutputLineWholeBytes + 1, 'l')), 15, true},
      {"lines cut before, of bytes not UTF-8", TStringArray(10, cutBinary), 5, false},
      {"one line over the whole limit", {std::string(kOutputLogBytes * 2, 'w')}, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TStringArray log = row.Log;
    LimitOutputLog(log);
    ASSERT_EQ(log.size(), row.Lines);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const std::string& stored = row.Log[row.Log.size() - log.size() + i];
      EXPECT_LE(log[i].size(), kOutputLogLineMostBytes);
      if (!row.Cut || stored.size() <= kOutputLineWholeBytes) EXPECT_EQ(log[i], stored);
      else EXPECT_EQ(log[i], stored.substr(0, kOutputLineKeptBytes) + MoreBytes(stored.size() - kOutputLineKeptBytes));
      bytes += log[i].size() + 1;
    }
    EXPECT_LE(bytes, kOutputLogBytes);
    TStringArray again = log;
    LimitOutputLog(again);
    EXPECT_EQ(again, log);
  }
}

// The cut before an address whose user info it may split, in every shape
// of what the kept part ends with; a cut that splits nothing stays.
TEST(CommandOutputLines, ACutNeverLeavesPartOfAPassword) {
  const struct {
    std::string Text;
    std::size_t At, Cut;
  } rows[] = {
      {"see ftp://u:secret@h/f now", 14, 7},       // in the password
      {"see ftp://u:secret@h/f now", 10, 7},       // in the user name
      {"see ftp://u:pa/ss@h/f now", 15, 7},        // a raw "/" in the password
      {"see ftp://h:21/f now", 15, 15},            // a port, then a path: no user info
      {"see ftp://u:pw@h/f now", 17, 17},          // the user info whole before the cut
      {"see ftp://u:pw@h/f now", 20, 20},
      {"see ftp://h/path:x now", 18, 18},          // no ":" in the authority
      {"see ftp://u:secret@h/f now", 23, 23},      // past the address's word
      {"a,ftp://u:pw@hftp://x:y", 21, 5},          // two addresses in one word, the second open
      {"no address at all", 5, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text + " cut at " + std::to_string(row.At));
    EXPECT_EQ(AddressSafeCut(row.Text, row.At), row.Cut);
  }
}
