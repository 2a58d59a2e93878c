#pragma once
#include <string>
#include <string_view>

// Whether bytes hold the whole file their own structure announces. An answer
// that a service cut off at its output limit, or that came back garbled,
// still starts as a file of its kind, and the readers of several formats
// show what there is of it without a word (a GIF cut at 60 %, an MP4 whose
// header counts data that is not there). Each check walks the format's
// outer structure only, never its coded data. Pure functions of the bytes;
// any thread.
namespace tarvon::viewer {

// Empty when a picture of format (as the readers name it: "jpeg", "gif",
// "png", "bmp", "webp") is whole; otherwise why not, in plain words ("it
// ends before its end marker"):
// - JPEG: starts with its start marker and ends in its end marker (EOI);
// - GIF: its blocks follow one another to its trailer, which is its last
//   byte, with at least one picture among them;
// - PNG: its chunks follow one another to IEND, which ends the file;
// - BMP: the size its header gives, and its pixel rows, lie within it;
// - WebP: the size its RIFF header gives lies within it.
// Any other format is taken as whole here (its reader refuses a cut file).
std::string WhyPictureNotWhole(const std::string& format, std::string_view bytes);

// Empty when every top-level element of a video container lies within the
// file: the boxes of an MP4 or QuickTime file follow one another to its
// end, as do the chunks of an AVI and the elements of a Matroska or WebM
// file (one of unknown size runs to the end). Otherwise why not ("its box
// "mdat" runs past the end of the file"). Other containers (MPEG, ASF) have
// no such outline and are taken as whole here.
std::string WhyVideoContainerNotWhole(std::string_view bytes);

// Whether bytes name the PDF format: they begin with "%PDF-" and a version.
// Text that mentions the format elsewhere ("... this %PDF-1.4 document")
// does not.
bool NamesPdfFormat(std::string_view bytes);
// Empty when bytes are a whole PDF: they name the format, hold "startxref"
// and end in "%%EOF" (line ends and blanks after it aside). Otherwise why
// not ("it ends before its final %%EOF").
std::string WhyPdfNotWhole(std::string_view bytes);

}  // namespace tarvon::viewer
