#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Reading numbers and names out of a file's bytes, for the walks that prove
// an answer whole (ViewerWholeFile.h). The caller checks that the bytes
// asked for are there.
namespace tarvon::viewer::bytes {

inline unsigned char Byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

inline std::uint32_t Big16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Byte(b, at)) << 8 | Byte(b, at + 1);
}
inline std::uint32_t Big32(std::string_view b, std::size_t at) { return Big16(b, at) << 16 | Big16(b, at + 2); }
inline std::uint64_t Big64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(Big32(b, at)) << 32 | Big32(b, at + 4);
}
inline std::uint32_t Little16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Byte(b, at + 1)) << 8 | Byte(b, at);
}
inline std::uint32_t Little32(std::string_view b, std::size_t at) {
  return Little16(b, at + 2) << 16 | Little16(b, at);
}
inline std::uint64_t Little64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(Little32(b, at + 4)) << 32 | Little32(b, at);
}

inline bool StartsAt(std::string_view b, std::size_t at, std::string_view what) {
  return b.size() >= at + what.size() && b.substr(at, what.size()) == what;
}

// Whether count bytes from at lie within b (no overflow for any values).
inline bool Within(std::string_view b, std::uint64_t at, std::uint64_t count) {
  return at <= b.size() && count <= b.size() - at;
}

// The header of the box at at in a file of boxes (MP4, QuickTime, HEIF):
// its size, in 32 bits or, after a size of 1, in the 64 bits after its
// type, and the header's own length. A Size of 0 is a box to the end of the
// file; one below Length is garbled, and one past the end may lead a walk
// anywhere, back to the start too: each caller says what those mean.
struct TBoxHeader {
  std::uint64_t Size = 0, Length = 8;
};

// False when the header of the box at at does not lie within b.
inline bool ReadBoxHeader(std::string_view b, std::uint64_t at, TBoxHeader& header) {
  if (!Within(b, at, 8)) return false;
  const auto here = static_cast<std::size_t>(at);
  header = {Big32(b, here), 8};
  if (header.Size != 1) return true;
  if (!Within(b, at, 16)) return false;
  header = {Big64(b, here + 8), 16};
  return true;
}

// A four-letter type as a message shows it; "?" for bytes that are no name.
inline std::string TypeText(std::string_view b, std::size_t at) {
  std::string type(b.substr(at, 4));
  for (char c : type)
    if (c < 32 || c > 126) return "?";
  return "\"" + type + "\"";
}

// What the walks say of an answer that ends before its structure does.
inline const char* const kCut = "it is cut short";

// What is said of a container that declares no length (a box "to the end
// of the file", an MPEG stream).
inline const char* const kNoLength = "declares no length, so one cut short cannot be told from a whole one";

// The words that end every reason which says that bytes may be whole but
// cannot be proven so, rather than damaged (SaysCannotProve).
inline const char* const kCannotProve = "which the viewer cannot prove whole";

// Why the bytes after a format's own end (end names it: "its end marker")
// keep the file from being proven whole: what they are is declared nowhere,
// so they may be the start of something cut short. Empty for none, and for
// zero bytes only (padding, which holds nothing to lose).
inline std::string WhyBytesAfter(std::string_view tail, const std::string& end) {
  if (tail.find_first_not_of('\0') == std::string_view::npos) return "";
  return "it goes on for " + std::to_string(tail.size()) + (tail.size() == 1 ? " byte" : " bytes") + " after " + end +
         ", " + kCannotProve;
}

}  // namespace tarvon::viewer::bytes
