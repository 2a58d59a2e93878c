#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarvon {
struct TFileAsRead;
}

// The geometry and pixel work of the viewer's crop and straighten tools.
// Everything here is a pure function of its arguments; the window keeps the
// state. Rectangles are left, top, right, bottom with right and bottom
// exclusive (width = right - left). Rounding is half to even throughout.
namespace tarvon::viewer {

struct TEditRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Empty() const { return Left >= Right || Top >= Bottom; }
  bool operator==(const TEditRect&) const = default;
};

enum class TCropDragMode {
  cdNone = 0, cdMove = 1, cdResizeNW = 2, cdResizeNE = 3, cdResizeSW = 4, cdResizeSE = 5,
  cdResizeN = 6, cdResizeS = 7, cdResizeW = 8, cdResizeE = 9
};

// The fixed ratios of the crop menu, in menu order ("&Custom..." is not one).
struct TCropRatio {
  const char* Caption;
  const char* RatioText;  // "width:height"
};
const std::vector<TCropRatio>& CropRatios();

int RoundHalfEven(double value);

// "16x9", "16X9", "16/9", " 16 : 9 " all give 16 and 9; false unless both
// parts read as integers of at least 1 (only the first ":" splits).
bool TryParseAspectRatio(const std::string& text, int& width, int& height);

// The largest box of the ratio centred in the image, each side at least 8
// and at most the image's side.
TEditRect ResetCropRect(QSize image, int ratioWidth, int ratioHeight);
// Shifts a box that sticks out back into the image, keeping its size (a box
// larger than the image ends at the image's far edge).
TEditRect ConstrainCropRect(TEditRect box, QSize image);
// The box of the ratio between a fixed anchor and the dragged point, for a
// handle pulling in direction (dx, dy) (each -1, 0 or 1), kept in the image.
TEditRect BuildAspectRect(QPoint anchor, QPoint point, int dx, int dy, QSize image, int ratioWidth,
                          int ratioHeight);

// The handle of a box (panel coordinates) within 8 pixels of the point on
// both axes, tested NW, NE, SW, SE, N, S, W, E; cdNone when none.
TCropDragMode CornerHitTest(QPoint panelPoint, TEditRect panelBox);
// The fixed point of a resize that starts with that handle; (0, 0) for a move.
QPoint DragAnchor(TCropDragMode mode, TEditRect box);
// The direction in which a handle pulls; (0, 0) for a move or none.
QPoint DragDirection(TCropDragMode mode);

// Conversions between panel pixels and image pixels for an image of
// imageSize drawn into displayed. A panel point converts only inside the
// displayed rectangle (right and bottom edges excluded).
bool ImagePointFromPanelPoint(QRect displayed, QSize imageSize, QPoint panelPoint, QPoint& imagePoint);
QPoint PanelPointFromImagePoint(QRect displayed, QSize imageSize, QPoint imagePoint);
TEditRect ImageRectToPanelRect(QRect displayed, QSize imageSize, TEditRect box);

// The largest image an edit may make (pixels); a larger result is refused
// before any memory is taken for it.
constexpr long long MaxEditPixels = 400000000;
// Throws EError naming the size when width x height exceeds MaxEditPixels.
void CheckEditSize(double width, double height);

// Throws EError naming the memory when an edit that keeps keptBytes (its
// source) while it makes resultBytes would take more than the readers'
// allocation limit (the most one picture may take): a whole edit stays
// within what one picture may.
void CheckEditMemory(long long keptBytes, long long resultBytes);

// The box copied out of the image into a new 24-bit image. Throws EError
// "Not enough memory to crop this image." when an image cannot be made, and
// the size or memory message for a box above the bounds.
QImage CropImage(const QImage& image, TEditRect box);
// The same, made in the image's own memory when nothing else holds the image
// and it has three or four bytes a pixel: the source is used up and the
// result takes no second copy (the memory past it is given back). Otherwise,
// or with a box outside the image, as CropImage.
QImage CropImageInPlace(QImage&& image, TEditRect box);

// The turn that makes the line horizontal or vertical, whichever is smaller
// (horizontal on a tie); positive turns clockwise on screen.
double RotateLineAngleRadians(QPoint start, QPoint end);
// "Align to horizontal" / "Align to vertical" by the same choice; "Align to
// line" when there is no line.
std::string RotateLineTargetLabel(bool hasLine, QPoint start, QPoint end);
// The image turned by angle into a 24-bit image large enough to hold it, the
// corners filled with the mean of the source's four corner pixels; nearest
// neighbour, no blending. Throws EError "Not enough memory to rotate this
// image." when an image cannot be made, and the size message when the
// result would exceed MaxEditPixels; the source is never changed.
QImage RotateBitmap(const QImage& source, double angle);

// The name the save dialog offers for an edited picture: "<name>_cropped.png"
// beside it, its name part cut (FitLocalName) so that the whole fits in a
// folder, so a picture with a long name is offered a name it can be saved under.
std::string CroppedImageName(const std::string& path);
// path with ".png" added when its name has no extension, fitted as above.
std::string WithImageExtension(const std::string& path);

// Encodes the image in the format its extension names (".png" is added to a
// name without extension, WithImageExtension) and writes it whole, in one
// step: over the file expected, only while it is still as it was read
// (ReplaceFileAsRead: through the link it was read through and no other, its
// owner, group, mode and attributes kept, a write-protected file refused;
// EFileChanged otherwise); onto a free name only while it is free, when
// mustBeNew, or when path names nothing now (WriteWholeNewFile;
// ETargetExists); else over the file that stands at path now, as read at
// this call (a link to anything but a regular file refused). Throws EError
// when the format cannot be written or the file cannot be replaced; the old
// file is then untouched. Returns the path written.
std::string SaveImageFile(const QImage& image, const std::string& path, const TFileAsRead* expected = nullptr,
                          bool mustBeNew = false);
// For tests: runs meanwhile once, on the saving thread, after the next
// SaveImageFile has encoded the picture and before it writes the file.
void RunOnceBeforeImageFileWrite(std::function<void()> meanwhile);

}  // namespace tarvon::viewer
