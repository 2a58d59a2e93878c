#pragma once
#include <string>
#include <string_view>

// What a file of boxes that starts with a file-type box ("ftyp": MP4,
// QuickTime, 3GPP, and the still pictures and picture sequences of HEIF and
// AVIF) says it is. The box names a major brand, the use the file is best
// put to, and the compatible brands it also meets; HEIF pictures and MP4
// videos share the frame, so only the brands tell a photograph from a film.
namespace tarvon::viewer {

enum class TIsoMediaKind { imNone, imPicture, imVideo };

struct TIsoMedia {
  TIsoMediaKind Kind = TIsoMediaKind::imNone;
  // For a picture, its format as a file name shows it: "avif" for an AV1
  // picture, "heic" for an HEVC one, "heif" for any other HEIF.
  std::string PictureFormat;
  // The major brand as the box holds it ("isom", "qt  ", "avif").
  std::string MajorBrand;
};

// imNone when bytes do not start with a file-type box. A picture when the
// major brand is a HEIF or AVIF brand; when it is not, when a compatible
// brand is one and the major brand is no video brand (or the file holds no
// movie box, without which no player finds a track). Otherwise a video, as
// every file of this frame was before HEIF.
TIsoMedia IsoMediaOf(std::string_view bytes);

}  // namespace tarvon::viewer
