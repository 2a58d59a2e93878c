#pragma once
#include <string>
#include <string_view>

#include "ViewerWholeFile.h"

// The proofs of ViewerWholeFile.h one format at a time, each in the unit of
// its family. Empty when whole, else why not; pure functions of the bytes.
namespace tarvon::viewer::whole {

// ViewerWholeJpeg.cpp
std::string WhyJpegNotWhole(std::string_view b);
// Why libjpeg does not decode every picture of b (the first, and those its
// end marker is followed by) to its last row without a warning ("its
// decoder reports "..."); empty when it does.
std::string WhyJpegDoesNotDecode(std::string_view b, const TCheckCancelled& cancelled);

// ViewerWholeGif.cpp
std::string WhyGifNotWhole(std::string_view b);

// ViewerWholePicture.cpp
std::string WhyPngNotWhole(std::string_view b);
std::string WhyMngNotWhole(std::string_view b);
std::string WhyBmpNotWhole(std::string_view b);
std::string WhyWebpNotWhole(std::string_view b);
std::string WhyIcoNotWhole(std::string_view b);
std::string WhyIcnsNotWhole(std::string_view b);
std::string WhyPnmNotWhole(std::string_view b);
std::string WhyWbmpNotWhole(std::string_view b);

// ViewerWholeIsoMedia.cpp: an MP4 or QuickTime file's boxes, the samples
// its tracks and fragments index, and the index of its fragments.
std::string WhyIsoMediaNotWhole(std::string_view b);

// ViewerWholeAvi.cpp: an AVI file's chunks within their lists, the frames
// its headers count in its "movi" list, and its index.
std::string WhyAviNotWhole(std::string_view b);

// ViewerWholeMatroska.cpp: a Matroska or WebM file's elements within those
// holding them, their check sums, and the places its SeekHead and Cues give.
std::string WhyMatroskaNotWhole(std::string_view b);

// ViewerWholeTiff.cpp
std::string WhyTiffNotWhole(std::string_view b);
// Why libtiff does not decode every strip and tile of every page of b, and
// of the pictures a page keeps below it, without an error or, while it
// decodes pixels, a warning ("its decoder reports "..." (page 2)"); empty
// when it does. Throws ECheckCancelled between strips.
std::string WhyTiffDoesNotDecode(std::string_view b, const TCheckCancelled& cancelled);

}  // namespace tarvon::viewer::whole
