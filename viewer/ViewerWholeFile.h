#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/Errors.h"

// Whether bytes hold the whole file their own structure announces. An answer
// that a service cut off at its output limit, or that came back garbled,
// still starts as a file of its kind, and the readers of several formats
// show what there is of it without a word (a GIF cut at 60 %, an MP4 whose
// header counts data that is not there, a progressive JPEG with only its
// first scans). Each format is proven by what it declares of itself: a walk
// of its outer structure against the lengths it gives, or, where only the
// coded data can tell (a JPEG's scans, a GIF's frames), a decoder that must
// reach the data's own end without a fault. A format that declares no length
// and has no such end is never taken as whole. None of it depends on what
// the readers log. Pure functions of the bytes; any thread.
namespace tarvon::viewer {

// Asked between the steps of a long check; true stops it with ECheckCancelled.
// May be empty.
using TCheckCancelled = std::function<bool()>;

class ECheckCancelled : public EError {
public:
  ECheckCancelled() : EError("The check of the answer was cancelled.") {}
};

// Whether a reason given below says that the bytes may be whole but cannot
// be proven so (a format that declares no end for what they carry: a JPEG
// coded arithmetically, bytes past a PNG's IEND that are no chunks), rather
// than that they are damaged. Either way they never replace a file.
bool SaysCannotProve(const std::string& why);

// Empty when the structure of a picture of format (as the readers name it:
// "jpeg", "gif", "png", "bmp", "webp", "tiff", "ico", ...) runs whole to its
// end; otherwise why not, in plain words ("it ends before its end marker"):
// - JPEG: its segments lie within it, to the end marker; a sequential
//   picture scans every component, a progressive one's scans bring every
//   coefficient of every component to its last bit; what follows the end
//   marker is more such pictures (a camera's), a video whole by its boxes
//   (a moving picture's) or zero bytes. Data coded arithmetically cannot be
//   proven whole (its decoder makes up what is missing);
// - GIF: its blocks follow one another to its trailer, and
//   the coded data of every frame reaches its end code with every pixel of
//   the frame;
// - PNG and MNG: their chunks, each with its check sum, run to IEND (MEND);
//   an animated PNG holds the frames its animation control counts, and the
//   data of its picture and every frame inflates to the last row;
// - BMP: the size its header gives and its pixel rows lie within it, and
//   run-length coded rows reach their end code;
// - WebP: the size its RIFF header gives is the file's, its chunks within;
// - TIFF: every page's entries, strips and tiles lie within it, the chain of
//   pages ending in a zero;
// - ICO and CUR: every picture of the directory lies within the file, whole
//   as a PNG or as rows and mask of the size its header gives;
// - ICNS: the length its header gives is the file's, its parts within;
// - PBM, PGM, PPM, WBMP: the pixels the size in the header asks for are
//   there.
// Bytes after a format's end other than zero padding (and, after a PNG's
// IEND, chunks whole by their sums) cannot be proven whole: nothing
// declares what they are, and they may be the start of something cut.
// Any other format: the viewer cannot prove it whole ("it is in XBM format,
// which the viewer cannot prove whole"; CanProvePictureWhole is false).
std::string WhyPictureNotWhole(const std::string& format, std::string_view bytes);
bool CanProvePictureWhole(const std::string& format);

// Empty when a picture whose structure is whole decodes to its end without
// a fault where only a decoder can tell: a JPEG through libjpeg, every row
// of every picture, no warning ("Corrupt JPEG data: premature end of data
// segment"); a TIFF through libtiff, every strip and tile of every page and
// of the pictures a page keeps below it, whole, no error and no warning
// while pixels are decoded (a fax or JPEG strip cut short with its count
// made to fit, which the readers show as far as it goes). Other formats:
// empty (their readers refuse a picture they cannot decode).
// Throws ECheckCancelled.
std::string WhyPictureDoesNotDecode(const std::string& format, std::string_view bytes,
                                    const TCheckCancelled& cancelled);

// Empty when a video container is whole by the lengths it declares: the
// boxes of an MP4 or QuickTime file follow one another to its end, every
// sample its tracks and fragments index lies in its media data, and a file
// in fragments ends in the index of them (without one, a file cut at the
// start of a fragment cannot be told from a whole one); the chunks of an
// AVI lie within their lists, its "movi" list holds every frame its headers
// count, and the index its header announces is there, each entry naming a
// chunk of that list; the elements of a Matroska or WebM file lie within
// those holding them, down to the blocks of its Clusters, match their check
// sums where they carry one, and the places its SeekHead and Cues give lie
// within its Segment and hold what they name; the objects of an ASF (WMV)
// file follow one another, its header gives the file's size and its data
// object holds every packet it counts. A box or element of no
// declared length (one "to the end of the file"), and a container that
// declares none (MPEG program and elementary streams), cannot be told from
// one cut short and is not whole; declaresNoLength, when given, then says
// so (the video may be whole, but cannot be proven so). Otherwise why not
// ("its box "mdat" runs past the end of the file").
std::string WhyVideoContainerNotWhole(std::string_view bytes, bool* declaresNoLength = nullptr);

// Whether bytes name the PDF format: they begin with "%PDF-" and a version.
// Text that mentions the format elsewhere ("... this %PDF-1.4 document")
// does not.
bool NamesPdfFormat(std::string_view bytes);
// Empty when bytes are a whole PDF: they name the format and end in
// "startxref", a place and "%%EOF" (line ends and blanks after it aside),
// and that place, and every earlier one a /Prev names, lies within the file
// and holds a cross-reference table ("xref", with a hybrid file's /XRefStm)
// or an /XRef stream object, whose entries the file bears out: each object
// in use begins where they say, each one kept in an object stream is in a
// stream that is there. Otherwise why not ("it ends before its final
// %%EOF"); bytes after the last %%EOF that are no more of the document
// cannot be proven whole ("it goes on for 20 bytes after its last %%EOF").
// A document cut exactly at the end of an earlier revision is a whole PDF
// of that revision, and taken as one.
std::string WhyPdfNotWhole(std::string_view bytes);

}  // namespace tarvon::viewer
