#include "ViewerTextPreview.h"

#include "ViewerMode.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tarvon::viewer {

namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Lines as a text-list loader sees them: CR LF, LF and lone CR end a line,
// and a final line end does not make an empty last line.
std::string NormaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void AppendIndent(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Indentation grows with depth on every line, so deeply nested brackets make
// the formatted text grow with the square of the file's size (40 KB of
// brackets became 800 MB). Past this bound the raw text is shown instead.
std::size_t FormattedJsonLimit(std::size_t rawSize) {
  constexpr std::size_t kGrowthFactor = 16;
  constexpr std::size_t kFloor = 64 * 1024;
  return std::max(kFloor, rawSize * kGrowthFactor);
}

}  // namespace

std::string PadRight(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

bool TryPrettifyJsonText(const std::string& text, std::string& formatted) {
  std::string_view view(text);
  if (StartsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);
  if (Trim(view).empty()) return false;
  if (!nlohmann::json::accept(view.begin(), view.end())) return false;
  // Re-indenting the accepted text token by token (instead of dumping a
  // parsed value) keeps every number and escape exactly as the file has it:
  // a viewer must not show 12345678901234567890 as 1.2345678901234567e19.
  const std::size_t limit = FormattedJsonLimit(view.size());
  std::string out;
  out.reserve(view.size() * 2);
  int level = 0;
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (out.size() > limit) return false;
    char c = view[i];
    if (IsJsonBlank(c)) continue;
    switch (c) {
      case '"': {
        std::size_t j = i + 1;
        while (j < view.size() && view[j] != '"') j += (view[j] == '\\') ? 2 : 1;
        out.append(view.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[': {
        std::size_t j = i + 1;
        while (j < view.size() && IsJsonBlank(view[j])) ++j;
        if (j < view.size() && (view[j] == '}' || view[j] == ']')) {
          out.push_back(c);
          out.push_back(view[j]);
          i = j;
        } else {
          out.push_back(c);
          AppendIndent(out, ++level);
        }
        break;
      }
      case '}':
      case ']':
        AppendIndent(out, --level);
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        AppendIndent(out, level);
        break;
      case ':':
        out.append(" : ");
        break;
      default:
        out.push_back(c);
    }
  }
  if (out.size() > limit) return false;
  formatted = std::move(out);
  return true;
}

TTextPreview ReadTextPreview(const std::string& path, bool tail) {
  TTextPreview preview;
  preview.Stamp = RequireFileStamp(path);
  const std::int64_t size = preview.Stamp.Size;
  const bool large = size > kMaxTextPreviewBytes;
  std::string bytes;
  if (tail && large) {
    bytes = ReadFileRange(path, size - kMaxTextPreviewBytes, kMaxTextPreviewBytes);
    std::size_t skip = 0;
    while (skip < 3 && skip < bytes.size() && IsUtf8Continuation(bytes[skip])) ++skip;
    bytes.erase(0, skip);
  } else {
    // A few bytes past the limit show whether a character straddles the cut.
    bytes = ReadFileRange(path, 0, large ? kMaxTextPreviewBytes + 4 : size);
    if (large) bytes = TruncateUtf8(bytes, kMaxTextPreviewBytes);
  }
  std::string text = NormaliseLineEnds(SanitizeUtf8(bytes));
  if (!tail && !large && IsJsonDisplayFile(path)) {
    std::string formatted;
    if (TryPrettifyJsonText(text, formatted)) text = std::move(formatted);
  }
  const long long sizeKb = size / 1024;
  const long long limitKb = kMaxTextPreviewBytes / 1024;
  if (large && tail) {
    std::string note = "[tailing last " + std::to_string(limitKb) + " KB of a " + std::to_string(sizeKb) + " KB file]";
    text = note + "\n" + text;
  } else if (large) {
    text += "\n\n[preview truncated at " + std::to_string(limitKb) + " KB from a " + std::to_string(sizeKb) + " KB file]";
  }
  preview.Text = std::move(text);
  return preview;
}

}  // namespace tarvon::viewer
