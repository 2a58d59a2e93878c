/*
 * Chooses the check for a picture by its format name and passes on that check's reason, where an
 * empty string means no objection. Structure and decoding are separate questions with separate
 * entry points. Names are compared exactly, in lower case.
 */
#include "ViewerWholeFile.h"

#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"
#include "base/Strings.h"

namespace tarvon::viewer {

std::string WhyPictureNotWhole(const std::string& format, std::string_view bytes) {
  using namespace whole;
  if (format == "jpeg") return WhyJpegNotWhole(bytes);
  if (format == "gif") return WhyGifNotWhole(bytes);
  if (format == "png") return WhyPngNotWhole(bytes);
  if (format == "mng") return WhyMngNotWhole(bytes);
  if (format == "bmp") return WhyBmpNotWhole(bytes);
  if (format == "webp") return WhyWebpNotWhole(bytes);
  if (format == "tiff") return WhyTiffNotWhole(bytes);
  if (format == "ico" || format == "cur") return WhyIcoNotWhole(bytes);
  if (format == "icns") return WhyIcnsNotWhole(bytes);
  if (format == "pbm" || format == "pgm" || format == "ppm") return WhyPnmNotWhole(bytes);
  if (format == "wbmp") return WhyWbmpNotWhole(bytes);
  // An empty format name reads "it is in NO KNOWN format, " before the closing phrase.
  return "it is in " + ToUpperAscii(format.empty() ? std::string("no known") : format) + " format, " +
         bytes::kCannotProve;
}

// Recognises the reason by its wording, so reasons of this kind must contain kCannotProve
// unchanged.
bool SaysCannotProve(const std::string& why) { return why.find(bytes::kCannotProve) != std::string::npos; }

bool CanProvePictureWhole(const std::string& format) {
  // This list must match the names WhyPictureNotWhole handles; a format added there needs adding
  // here too.
  for (const char* known : {"jpeg", "gif", "png", "mng", "bmp", "webp", "tiff", "ico", "cur", "icns", "pbm", "pgm", "ppm",
                            "wbmp"})
    if (format == known) return true;
  return false;
}

std::string WhyPictureDoesNotDecode(const std::string& format, std::string_view bytes,
                                    const TCheckCancelled& cancelled) {
  if (format == "jpeg") return whole::WhyJpegDoesNotDecode(bytes, cancelled);
  if (format == "tiff") return whole::WhyTiffDoesNotDecode(bytes, cancelled);
  // Empty here means only that no decoder was run, not that the picture decodes.
  return "";
}

}  // namespace tarvon::viewer
