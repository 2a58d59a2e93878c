#include "ViewerIsoBrands.h"

#include "ViewerBytes.h"

#include <cstdint>
#include <vector>

namespace tarvon::viewer {

using namespace bytes;

namespace {

using namespace std::string_view_literals;

// The brands of HEIF (pictures and picture sequences of every coding it
// carries), of its application format MIAF, and of AVIF.
constexpr std::string_view kAvifBrands[] = {"avif"sv, "avis"sv, "avio"sv, "MA1A"sv, "MA1B"sv};
constexpr std::string_view kHevcPictureBrands[] = {"heic"sv, "heix"sv, "heim"sv, "heis"sv,
                                                   "hevc"sv, "hevx"sv, "hevm"sv, "hevs"sv};
constexpr std::string_view kOtherPictureBrands[] = {
    "mif1"sv, "msf1"sv, "mif2"sv, "miaf"sv, "1pic"sv, "avci"sv, "avcs"sv, "jpeg"sv, "jpgs"sv, "j2ki"sv,
    "j2is"sv, "vvic"sv, "vvis"sv, "evbi"sv, "evbs"sv, "evmi"sv, "evms"sv, "MiHA"sv, "MiHB"sv, "MiHE"sv};

// The brands of files whose best use is to be played: the ISO base format
// itself, MP4, QuickTime, iTunes, 3GPP, DASH and the cameras' own.
constexpr std::string_view kVideoBrands[] = {"avc1"sv, "mp41"sv, "mp42"sv, "mp71"sv, "qt  "sv, "M4V "sv, "M4VH"sv,
                                             "M4VP"sv, "M4A "sv, "M4B "sv, "M4P "sv, "dash"sv, "msdh"sv, "msix"sv,
                                             "mmp4"sv, "f4v "sv, "F4V "sv, "XAVC"sv, "MSNV"sv, "mjp2"sv, "mj2s"sv};

template <std::size_t N>
bool OneOf(std::string_view brand, const std::string_view (&brands)[N]) {
  for (std::string_view known : brands)
    if (brand == known) return true;
  return false;
}

bool IsPictureBrand(std::string_view brand) {
  return OneOf(brand, kAvifBrands) || OneOf(brand, kHevcPictureBrands) || OneOf(brand, kOtherPictureBrands);
}

bool IsVideoBrand(std::string_view brand) {
  return OneOf(brand, kVideoBrands) || brand.substr(0, 3) == "iso" || brand.substr(0, 2) == "3g";
}

// Whether a movie box stands among the top-level boxes of b.
bool HoldsMovie(std::string_view b) {
  for (std::uint64_t at = 0; Within(b, at, 8);) {
    std::uint64_t size = Big32(b, static_cast<std::size_t>(at));
    if (StartsAt(b, static_cast<std::size_t>(at) + 4, "moov")) return true;
    if (size == 1 && Within(b, at, 16)) size = Big64(b, static_cast<std::size_t>(at) + 8);
    if (size < 8) return false;  // to the end of the file, or garbled
    at += size;
  }
  return false;
}

}  // namespace

TIsoMedia IsoMediaOf(std::string_view b) {
  TIsoMedia media;
  if (!StartsAt(b, 4, "ftyp") || b.size() < 16) return media;
  media.MajorBrand = std::string(b.substr(8, 4));
  std::vector<std::string_view> brands = {b.substr(8, 4)};
  const std::uint64_t end = std::min<std::uint64_t>(Big32(b, 0), b.size());
  for (std::uint64_t at = 16; at + 4 <= end; at += 4) brands.push_back(b.substr(static_cast<std::size_t>(at), 4));
  bool picture = IsPictureBrand(brands.front());
  for (std::size_t i = 1; !picture && i < brands.size(); ++i)
    picture = IsPictureBrand(brands[i]) && (!IsVideoBrand(brands.front()) || !HoldsMovie(b));
  media.Kind = picture ? TIsoMediaKind::imPicture : TIsoMediaKind::imVideo;
  if (!picture) return media;
  media.PictureFormat = "heif";
  for (std::string_view brand : brands) {
    if (OneOf(brand, kAvifBrands)) {
      media.PictureFormat = "avif";
      break;
    }
    if (OneOf(brand, kHevcPictureBrands)) media.PictureFormat = "heic";
  }
  return media;
}

}  // namespace tarvon::viewer
