/*
 * Turns bytes into a classic hex listing with offset, hex and character columns. BuildHexDump
 * reads at most the preview limit from a file, passes it to FormatHexLines and adds a notice when
 * the file is larger.
 */
#include "ViewerHexDump.h"

#include "ViewerFileAccess.h"
#include "ViewerTextPreview.h"
#include "base/FileIo.h"

#include <algorithm>

namespace tarvon::viewer {

std::string FormatHexLines(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // A full line takes 8 + 2 + 48 + 1 + 16 characters plus its LF, 76 in all, so 80 per line avoids
  // regrowth.
  out.reserve(bytes.size() / 16 * 80 + 80);
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    if (offset > 0) out.push_back('\n');
    char label[9];
    for (int d = 7; d >= 0; --d) label[7 - d] = kDigits[(offset >> (d * 4)) & 0xF];
    label[8] = '\0';
    out.append(label);
    out.append("  ");
    std::string hex;
    std::string chars;
    for (std::size_t k = 0; k < 16; ++k) {
      if (offset + k < bytes.size()) {
        // Without the unsigned cast, a byte such as 0xFF could be negative and index outside
        // kDigits.
        auto b = static_cast<unsigned char>(bytes[offset + k]);
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
        hex.push_back(' ');
        chars.push_back(b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
      } else {
        hex.append("   ");
      }
    }
    out.append(PadRight(hex, 48));
    out.push_back(' ');
    out.append(chars);
  }
  return out;
}

std::string BuildHexDump(const std::string& path) {
  TFileStamp stamp = RequireFileStamp(path);
  std::string text = FormatHexLines(ReadFileRange(path, 0, std::min(stamp.Size, kMaxHexPreviewBytes)));
  // Both sizes are divided as integers, so 300000 bytes is reported as 292 KB.
  if (stamp.Size > kMaxHexPreviewBytes)
    text += "\n\n[preview truncated at " + std::to_string(kMaxHexPreviewBytes / 1024) + " KB from a " +
            std::to_string(stamp.Size / 1024) + " KB file]";
  return text;
}

}  // namespace tarvon::viewer
