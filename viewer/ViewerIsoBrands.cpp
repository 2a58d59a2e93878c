#include "ViewerIsoBrands.h"

#include "ViewerBytes.h"

#include <algorithm>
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

// Whether a movie box stands among the top-level boxes of b. A box to the
// end of the file, a garbled one or one that runs past the end has no box
// after it that a player would find.
bool HoldsMovie(std::string_view b) {
  TBoxHeader box;
  for (std::uint64_t at = 0; ReadBoxHeader(b, at, box); at += box.Size) {
    if (StartsAt(b, static_cast<std::size_t>(at) + 4, "moov")) return true;
    if (box.Size < box.Length || box.Size > b.size() - at) return false;
  }
  return false;
}

}  // namespace

TIsoMedia IsoMediaOf(std::string_view b) {
  TIsoMedia media;
  TBoxHeader ftyp;
  if (!StartsAt(b, 4, "ftyp") || !ReadBoxHeader(b, 0, ftyp) || !Within(b, ftyp.Length, 8)) return media;
  const auto first = static_cast<std::size_t>(ftyp.Length);
  media.MajorBrand = std::string(b.substr(first, 4));
  std::vector<std::string_view> brands = {b.substr(first, 4)};
  const std::uint64_t end = ftyp.Size == 0 ? b.size() : std::min<std::uint64_t>(ftyp.Size, b.size());
  for (std::uint64_t at = first + 8; at + 4 <= end; at += 4) brands.push_back(b.substr(static_cast<std::size_t>(at), 4));
  bool picture = IsPictureBrand(brands.front());
  // The walk for a movie box is made once, however many brands the box holds.
  if (!picture && std::any_of(brands.begin() + 1, brands.end(), IsPictureBrand))
    picture = !IsVideoBrand(brands.front()) || !HoldsMovie(b);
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
