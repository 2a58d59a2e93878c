/*
 * Provides the geometry, pixel work and saving behind cropping an image and rotating it to a drawn
 * line. For a crop drag, CornerHitTest picks a handle, DragAnchor and DragDirection give its fixed
 * point and growth direction, and BuildAspectRect turns these and the mouse position into a box.
 * Boxes are half-open: Right and Bottom lie one past the last pixel and may equal the image size.
 * Crops and rotations produce 24-bit images after checking size limits, and report failure by
 * throwing EError. The only shared state is a one-shot callback that SaveImageFile runs before
 * writing.
 */
#include "ViewerImageEditing.h"

#include "base/Errors.h"
#include "base/FileAsRead.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/PartFile.h"
#include "base/Strings.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::viewer {

namespace {

// In image pixels; an image with a shorter side than this overrides it in ResetCropRect.
constexpr int kMinCropSide = 8;
constexpr int kHandleReach = 8;

// Tests a square, not a circle: with a reach of 8, a point 8 off on both axes still counts.
bool NearPoint(QPoint a, QPoint b) {
  return std::abs(a.x() - b.x()) <= kHandleReach && std::abs(a.y() - b.y()) <= kHandleReach;
}

// Zero stands for every failure, which works because the caller needs at least 1. The whole text
// must be a number, so "9:1" and "3a" give 0, and a value too large for strtol is caught by the
// upper bound.
int ReadIntOrZero(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return 0;
  char* end = nullptr;
  long value = std::strtol(trimmed.c_str(), &end, 10);
  if (*end != '\0' || value < 0 || value > 1000000) return 0;
  return static_cast<int>(value);
}

}  // namespace

// The second string of each entry is in the form TryParseAspectRatio reads; the "&" in the first
// marks a keyboard mnemonic.
const std::vector<TCropRatio>& CropRatios() {
  static const std::vector<TCropRatio> ratios = {
      {"&Square (1:1)", "1:1"},      {"Photo &6x4 (3:2)", "3:2"}, {"Photo &7x5 (7:5)", "7:5"},
      {"Photo 10x&8 (5:4)", "5:4"},  {"Standard &4:3", "4:3"},    {"&Widescreen 16:9", "16:9"},
      {"&Paper A-Series", "1414:1000"},
  };
  return ratios;
}

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Accepts ":", "/", "x" or "X" as the separator, so "16x9" gives 16 and 9. The text is split at
// the first separator, and a second one makes the right part unreadable. The outputs are left
// alone when it returns false.
bool TryParseAspectRatio(const std::string& text, int& width, int& height) {
  std::string value = Trim(text);
  for (char& c : value)
    if (c == '/' || c == 'x' || c == 'X') c = ':';
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  const int w = ReadIntOrZero(value.substr(0, colon));
  const int h = ReadIntOrZero(value.substr(colon + 1));
  if (w < 1 || h < 1) return false;
  width = w;
  height = h;
  return true;
}

// Gives the largest centred box of the ratio: full width first, then full height if that is too
// tall. For 1600 x 1000 at 1:1 the height would be 1600, so both sides become 1000 and the box is
// 300, 0, 1300, 1000. Both ratio parts must be positive, as TryParseAspectRatio ensures.
TEditRect ResetCropRect(QSize image, int ratioWidth, int ratioHeight) {
  const int bw = image.width(), bh = image.height();
  int width = bw;
  int height = RoundHalfEven(static_cast<double>(ratioHeight) * bw / ratioWidth);
  if (height > bh) {
    height = bh;
    width = RoundHalfEven(static_cast<double>(ratioWidth) * bh / ratioHeight);
  }
  // The image size is applied last, so an image narrower than the minimum gives its full width
  // instead of a box that sticks out.
  width = std::min(std::max(width, kMinCropSide), bw);
  height = std::min(std::max(height, kMinCropSide), bh);
  const int left = (bw - width) / 2, top = (bh - height) / 2;
  return {left, top, left + width, top + height};
}

// Shifts the box without changing its size, so it fits inside only if it is no larger than the
// image.
TEditRect ConstrainCropRect(TEditRect box, QSize image) {
  if (box.Left < 0) {
    // Right has to move before Left is cleared, since Left holds the distance: -5..20 becomes
    // 0..25.
    box.Right -= box.Left;
    box.Left = 0;
  }
  if (box.Top < 0) {
    box.Bottom -= box.Top;
    box.Top = 0;
  }
  if (box.Right > image.width()) {
    const int over = box.Right - image.width();
    box.Left -= over;
    box.Right -= over;
  }
  if (box.Bottom > image.height()) {
    const int over = box.Bottom - image.height();
    box.Top -= over;
    box.Bottom -= over;
  }
  return box;
}

// The anchor stays put while the box grows from it toward the signs of dx and dy; zero means that
// axis is centred on the anchor. On a corner drag the side that is too long for the ratio is
// shortened: from anchor (100,100) to (300,180) at 1:1, 200 x 80 becomes 80 x 80, giving 100, 100,
// 180, 180 in a large image.
TEditRect BuildAspectRect(QPoint anchor, QPoint point, int dx, int dy, QSize image, int ratioWidth,
                          int ratioHeight) {
  const int bw = image.width(), bh = image.height();
  const double r = static_cast<double>(ratioWidth) / ratioHeight;
  int w = std::max(std::abs(point.x() - anchor.x()), kMinCropSide);
  int h = std::max(std::abs(point.y() - anchor.y()), kMinCropSide);
  // An edge handle moves along one axis only: the other axis's distance is
  // just how far the mouse strays from the handle's line, so it must not
  // decide the size (the box would collapse to its minimum).
  if (dx == 0)
    w = RoundHalfEven(h * r);
  else if (dy == 0)
    h = RoundHalfEven(w / r);
  else if (static_cast<double>(w) / h > r)
    w = RoundHalfEven(h * r);
  else
    h = RoundHalfEven(w / r);
  // The room between the anchor and the image edge on the side the box grows toward.
  const int across = dx < 0 ? anchor.x() : bw - anchor.x();
  const int down = dy < 0 ? anchor.y() : bh - anchor.y();
  if (dx != 0 && w > across) {
    w = across;
    h = RoundHalfEven(w / r);
  }
  // Checked after the width: this step only shrinks the box further, so the width limit just
  // applied still holds, apart from rounding.
  if (dy != 0 && h > down) {
    h = down;
    w = RoundHalfEven(h * r);
  }
  // The box grows around the anchor's middle: half of it to each side, as
  // far as the nearer image edge allows.
  if (dx == 0) {
    // With the anchor 50 pixels from the left edge, a wanted width of 200 gives half = 50 and a
    // width of 100. Doubling half keeps the width even, so both halves are equal.
    const int half = std::min({w / 2, anchor.x(), bw - anchor.x()});
    w = 2 * half;
    h = RoundHalfEven(w / r);
  } else if (dy == 0) {
    const int half = std::min({h / 2, anchor.y(), bh - anchor.y()});
    h = 2 * half;
    w = RoundHalfEven(h * r);
  }
  TEditRect box;
  if (dx < 0) {
    box.Left = anchor.x() - w;
    box.Right = anchor.x();
  } else if (dx == 0) {
    box.Left = anchor.x() - w / 2;
    box.Right = box.Left + w;
  } else {
    box.Left = anchor.x();
    box.Right = anchor.x() + w;
  }
  if (dy < 0) {
    box.Top = anchor.y() - h;
    box.Bottom = anchor.y();
  } else if (dy == 0) {
    box.Top = anchor.y() - h / 2;
    box.Bottom = box.Top + h;
  } else {
    box.Top = anchor.y();
    box.Bottom = anchor.y() + h;
  }
  // Rounding can push a side past the edge: at 2:5 with 4 rows of room, the width 1.6 becomes 2
  // and the height then 5.
  return ConstrainCropRect(box, image);
}

// The point and the box must be in the same coordinates; ImageRectToPanelRect converts a box for
// comparison with a panel point. Corners are listed before edge middles, so on a box small enough
// for their reaches to overlap, the corner wins.
TCropDragMode CornerHitTest(QPoint p, TEditRect b) {
  const int midX = (b.Left + b.Right) / 2, midY = (b.Top + b.Bottom) / 2;
  const std::pair<QPoint, TCropDragMode> handles[] = {
      {{b.Left, b.Top}, TCropDragMode::cdResizeNW},   {{b.Right, b.Top}, TCropDragMode::cdResizeNE},
      {{b.Left, b.Bottom}, TCropDragMode::cdResizeSW}, {{b.Right, b.Bottom}, TCropDragMode::cdResizeSE},
      {{midX, b.Top}, TCropDragMode::cdResizeN},      {{midX, b.Bottom}, TCropDragMode::cdResizeS},
      {{b.Left, midY}, TCropDragMode::cdResizeW},     {{b.Right, midY}, TCropDragMode::cdResizeE},
  };
  for (const auto& [point, mode] : handles)
    if (NearPoint(p, point)) return mode;
  return TCropDragMode::cdNone;
}

// Returns the point opposite the dragged handle, which must not move: a corner for corner handles,
// the middle of the far side for edge handles. Modes that do not resize give (0,0).
QPoint DragAnchor(TCropDragMode mode, TEditRect b) {
  const int midX = (b.Left + b.Right) / 2, midY = (b.Top + b.Bottom) / 2;
  switch (mode) {
    case TCropDragMode::cdResizeNW: return {b.Right, b.Bottom};
    case TCropDragMode::cdResizeNE: return {b.Left, b.Bottom};
    case TCropDragMode::cdResizeSW: return {b.Right, b.Top};
    case TCropDragMode::cdResizeSE: return {b.Left, b.Top};
    case TCropDragMode::cdResizeN: return {midX, b.Bottom};
    case TCropDragMode::cdResizeS: return {midX, b.Top};
    case TCropDragMode::cdResizeW: return {b.Right, midY};
    case TCropDragMode::cdResizeE: return {b.Left, midY};
    default: return {0, 0};
  }
}

// Supplies dx and dy for BuildAspectRect and must match DragAnchor: cdResizeN is anchored at the
// bottom middle and grows by (0,-1), upward.
QPoint DragDirection(TCropDragMode mode) {
  switch (mode) {
    case TCropDragMode::cdResizeNW: return {-1, -1};
    case TCropDragMode::cdResizeNE: return {1, -1};
    case TCropDragMode::cdResizeSW: return {-1, 1};
    case TCropDragMode::cdResizeSE: return {1, 1};
    case TCropDragMode::cdResizeN: return {0, -1};
    case TCropDragMode::cdResizeS: return {0, 1};
    case TCropDragMode::cdResizeW: return {-1, 0};
    case TCropDragMode::cdResizeE: return {1, 0};
    default: return {0, 0};
  }
}

// Scales a point in the displayed picture to image pixels; points outside it return false and
// leave imagePoint unchanged. With the picture 200 wide at left 10 and an image 1000 wide, x = 110
// gives 100 * 1000 / 200 = 500.
bool ImagePointFromPanelPoint(QRect displayed, QSize imageSize, QPoint p, QPoint& imagePoint) {
  const int w = displayed.width(), h = displayed.height();
  const int bw = imageSize.width(), bh = imageSize.height();
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return false;
  if (p.x() < displayed.left() || p.y() < displayed.top() || p.x() >= displayed.left() + w ||
      p.y() >= displayed.top() + h)
    return false;
  const int x = RoundHalfEven(static_cast<double>(p.x() - displayed.left()) * bw / w);
  const int y = RoundHalfEven(static_cast<double>(p.y() - displayed.top()) * bh / h);
  // The image width and height themselves are allowed because the result can serve as a box edge.
  // In an enlarged picture, the last panel column can round up to it: 399 * 100 / 400 = 99.75
  // becomes 100.
  imagePoint = QPoint(std::clamp(x, 0, bw), std::clamp(y, 0, bh));
  return true;
}

// The reverse mapping, without clamping: a point outside the image lands outside the displayed
// picture. An empty image gives the picture's top left instead of dividing by zero.
QPoint PanelPointFromImagePoint(QRect displayed, QSize imageSize, QPoint p) {
  if (imageSize.width() <= 0 || imageSize.height() <= 0) return displayed.topLeft();
  return {RoundHalfEven(static_cast<double>(p.x()) * displayed.width() / imageSize.width()) + displayed.left(),
          RoundHalfEven(static_cast<double>(p.y()) * displayed.height() / imageSize.height()) + displayed.top()};
}

TEditRect ImageRectToPanelRect(QRect displayed, QSize imageSize, TEditRect box) {
  const QPoint a = PanelPointFromImagePoint(displayed, imageSize, {box.Left, box.Top});
  const QPoint b = PanelPointFromImagePoint(displayed, imageSize, {box.Right, box.Bottom});
  return {a.x(), a.y(), b.x(), b.y()};
}

// Takes doubles so that a huge product cannot overflow, and so RotateBitmap can call it before
// narrowing its sizes to int.
void CheckEditSize(double width, double height) {
  if (width * height > static_cast<double>(MaxEditPixels))
    throw EError("This edit would make an image of " + std::to_string(static_cast<long long>(width)) + " x " +
                 std::to_string(static_cast<long long>(height)) + " pixels, larger than the " +
                 std::to_string(MaxEditPixels / 1000000) + " megapixels an edit may make.");
}

void CheckEditMemory(long long keptBytes, long long resultBytes) {
  // Qt states its allocation limit in megabytes, hence the shift to bytes; 0 means no limit. The
  // message rounds the total up, so one byte over 256 MB reads as 257 MB and not as the limit
  // itself.
  const long long limit = static_cast<long long>(QImageReader::allocationLimit()) << 20;
  const long long total = keptBytes + resultBytes;
  if (limit > 0 && total > limit)
    throw EError("This edit would take " + std::to_string((total + (1 << 20) - 1) >> 20) + " MB, more than the " +
                 std::to_string(limit >> 20) + " MB a picture may take.");
}

namespace {

// Row r of box out of source, converted to 24 bits by Qt (as a copy of the
// box would be), written to to.
void ConvertBoxRow(const QImage& source, TEditRect box, int r, uchar* to) {
  const uchar* from = source.constScanLine(box.Top + r) + static_cast<qsizetype>(box.Left) * source.depth() / 8;
  // Lays a one-row image over the source's own bytes, so the conversion handles just the box's
  // part of this row.
  const QImage row =
      QImage(from, box.Width(), 1, source.bytesPerLine(), source.format()).convertToFormat(QImage::Format_RGB888);
  if (row.isNull()) throw EError("Not enough memory to crop this image.");
  std::memcpy(to, row.constBits(), 3 * static_cast<std::size_t>(box.Width()));
}

bool BoxInside(TEditRect box, const QImage& image) {
  return !box.Empty() && box.Left >= 0 && box.Top >= 0 && box.Right <= image.width() && box.Bottom <= image.height();
}

}  // namespace

QImage CropImage(const QImage& image, TEditRect box) {
  CheckEditSize(box.Width(), box.Height());
  // Counts the source as well, since it stays in memory beside the 3 bytes per pixel of the
  // result.
  CheckEditMemory(image.sizeInBytes(), 3LL * box.Width() * box.Height());
  // Rows of a box that reaches outside the image cannot be read directly; QImage::copy fills the
  // outside part with zero pixels.
  if (!BoxInside(box, image)) {
    const QImage part = image.copy(box.Left, box.Top, box.Width(), box.Height());
    QImage result = part.isNull() ? QImage() : part.convertToFormat(QImage::Format_RGB888);
    if (result.isNull()) throw EError("Not enough memory to crop this image.");
    return result;
  }
  // Only the box is converted, straight into the result: converting the
  // whole picture first, or copying the box before converting it, costs the
  // time and memory of another copy.
  QImage result(box.Width(), box.Height(), QImage::Format_RGB888);
  if (result.isNull()) throw EError("Not enough memory to crop this image.");
  for (int r = 0; r < box.Height(); ++r) ConvertBoxRow(image, box, r, result.scanLine(r));
  return result;
}

// Crops within the image's own pixel block, so no second picture is allocated. It falls back to
// CropImage when the source has under 24 bits per pixel, since result rows might then be longer
// than source rows, when the pixels are shared with another QImage, or when the box is not inside.
// Otherwise the image is moved from and must not be used afterwards.
QImage CropImageInPlace(QImage&& image, TEditRect box) {
  if (image.depth() < 24 || !image.isDetached() || !BoxInside(box, image)) return CropImage(image, box);
  CheckEditSize(box.Width(), box.Height());
  // Rounds the row length up to a multiple of 4 bytes, as QImage aligns its own rows: a width of 5
  // needs 15 bytes and gets 16.
  const qsizetype stride = (3 * static_cast<qsizetype>(box.Width()) + 3) & ~qsizetype(3);
  uchar* const bits = image.bits();
  // Row r of the result ends before source row top + r + 1 begins (stride
  // is at most the source's), so each row is converted out of its place
  // before that place is written, and no row still to be read is overwritten.
  for (int r = 0; r < box.Height(); ++r) ConvertBoxRow(image, box, r, bits + r * stride);
  // The pages past the result are given back to the system at once; the
  // block itself is freed with the result.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bits);
  const std::uintptr_t usedEnd = start + static_cast<std::uintptr_t>(stride) * box.Height();
  const std::uintptr_t blockEnd = start + static_cast<std::uintptr_t>(image.sizeInBytes());
  // Rounds the start up and the end down, so only pages wholly past the result are dropped. With
  // 4096-byte pages, a result ending at 10000 and a block ending at 20000 give 12288 to 16384.
  const std::uintptr_t from = (usedEnd + page - 1) / page * page, to = blockEnd / page * page;
  // The contents of these pages are lost, so nothing may read beyond the result's last row from
  // here on. The call merely saves memory, so its failure can be ignored.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  // Moving a QImage hands over its pixel block without copying, so bits still points at the
  // pixels. The heap object keeps the block alive until the result's cleanup function deletes it.
  auto owner = std::make_unique<QImage>(std::move(image));
  QImage result(bits, box.Width(), box.Height(), stride, QImage::Format_RGB888,
                [](void* held) { std::unique_ptr<QImage>(static_cast<QImage*>(held)); }, owner.get());
  owner.release();  // the result's cleanup owns it now
  return result;
}

// Returns the smaller of the two turns that bring the line's angle to 0 or to a quarter turn. A
// line from (0,0) to (100,10) has an angle of about 0.1, so the choice is between -0.1 and 1.47,
// and -0.1 is returned. At exactly 45 degrees the comparison is a tie and horizontal is chosen.
double RotateLineAngleRadians(QPoint start, QPoint end) {
  const double a = std::atan2(end.y() - start.y(), end.x() - start.x());
  const double horizontal = -a;
  const double vertical = M_PI / 2 - a;
  return std::abs(vertical) < std::abs(horizontal) ? vertical : horizontal;
}

// Must use the same comparison as RotateLineAngleRadians, or the label would announce a different
// turn from the one made. The points are ignored without a line.
std::string RotateLineTargetLabel(bool hasLine, QPoint start, QPoint end) {
  if (!hasLine) return "Align to line";
  const double a = std::atan2(end.y() - start.y(), end.x() - start.x());
  return std::abs(M_PI / 2 - a) < std::abs(-a) ? "Align to vertical" : "Align to horizontal";
}

// Turns the image about its centre, clockwise on screen for positive radians, into a target large
// enough for all of it. Each target pixel looks up the nearest source pixel through the inverse
// rotation, which leaves no holes as pushing source pixels forward could.
QImage RotateBitmap(const QImage& source, double angle) {
  const int sw = source.width(), sh = source.height();
  const double s = std::sin(angle), c = std::cos(angle);
  // Subtracting 1e-9 hides floating-point noise before rounding up: 300.0000000001 gives 300, not
  // 301. The lower bound of 1 keeps the target from being empty.
  const double exactWidth = std::max(1.0, std::ceil(std::abs(sh * s) + std::abs(sw * c) - 1e-9));
  const double exactHeight = std::max(1.0, std::ceil(std::abs(sh * c) + std::abs(sw * s) - 1e-9));
  CheckEditSize(exactWidth, exactHeight);
  const int width = static_cast<int>(exactWidth), height = static_cast<int>(exactHeight);
  // A picture of 32 bits a pixel without alpha (as the readers give most) is
  // read as it is: a 24-bit copy of it would cost the memory of another picture.
  const bool direct = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_RGB888;
  // A source in another format also needs a 24-bit copy while the target exists, so that copy is
  // added to the kept bytes.
  CheckEditMemory(source.sizeInBytes() + (direct ? 0 : 3LL * sw * sh), 3LL * width * height);
  // Every image made here is checked: a picture too large for the memory
  // left gives a null image, which must never be written into.
  const QImage src = direct ? source : source.convertToFormat(QImage::Format_RGB888);
  const bool rgb32 = src.format() == QImage::Format_RGB32;
  QImage target(width, height, QImage::Format_RGB888);
  if ((!source.isNull() && src.isNull()) || target.isNull()) throw EError("Not enough memory to rotate this image.");
  // A null source gets this far on purpose and comes out as a single black pixel, since both
  // target sides were raised to 1.
  if (sw <= 0 || sh <= 0) {
    target.fill(Qt::black);
    return target;
  }
  // The mean of the four corner pixels becomes the background, so the wedges uncovered by the turn
  // resemble the picture's border.
  int red = 0, green = 0, blue = 0;
  for (QPoint corner : {QPoint(0, 0), QPoint(sw - 1, 0), QPoint(0, sh - 1), QPoint(sw - 1, sh - 1)}) {
    const QRgb pixel = src.pixel(corner);
    red += qRed(pixel);
    green += qGreen(pixel);
    blue += qBlue(pixel);
  }
  target.fill(QColor(red / 4, green / 4, blue / 4));
  // Centres are measured between pixel positions: 5 columns have their centre at 2.0, 4 columns at
  // 1.5. Using width / 2 would shift the picture by half a pixel.
  const double tcx = (width - 1) / 2.0, tcy = (height - 1) / 2.0;
  const double scx = (sw - 1) / 2.0, scy = (sh - 1) / 2.0;
  for (int y = 0; y < height; ++y) {
    uchar* row = target.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const double dx = x - tcx, dy = y - tcy;
      const int sx = RoundHalfEven(dy * s + dx * c + scx);
      const int sy = RoundHalfEven(dy * c - dx * s + scy);
      // This target pixel lies outside the turned source and keeps the background filled in above.
      if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
      if (rgb32) {
        // An RGB32 pixel is one 32-bit value, so its channels are taken out by name and stored in
        // the red, green, blue byte order of RGB888.
        const QRgb pixel = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
        row[x * 3] = static_cast<uchar>(qRed(pixel));
        row[x * 3 + 1] = static_cast<uchar>(qGreen(pixel));
        row[x * 3 + 2] = static_cast<uchar>(qBlue(pixel));
        continue;
      }
      const uchar* from = src.constScanLine(sy) + sx * 3;
      std::copy(from, from + 3, row + x * 3);
    }
  }
  return target;
}

// Gives "photo.jpg" the name "photo_cropped.png" in the same folder. The limit passed for the stem
// leaves room for the 12 bytes of the suffix.
std::string CroppedImageName(const std::string& path) {
  static const std::string kSuffix = "_cropped.png";
  const std::string name = ExtractFileName(path);
  const std::string stem = name.substr(0, name.size() - ExtractFileExt(name).size());
  return JoinPath(ExtractFileDir(path), FitLocalName(stem, kMaxLocalNameBytes - kSuffix.size()) + kSuffix);
}

// Appends ".png" only if there is no extension; SaveImageFile relies on this, since it takes the
// format from the extension.
std::string WithImageExtension(const std::string& path) {
  if (!ExtractFileExt(path).empty()) return path;
  return JoinPath(ExtractFileDir(path), FitLocalName(ExtractFileName(path) + ".png"));
}

namespace {
std::mutex GBeforeWriteMutex;
// Guarded by GBeforeWriteMutex; emptied by the save that takes it.
std::function<void()> GBeforeWrite;
}  // namespace

// Replaces a callback still waiting; passing an empty function cancels it.
void RunOnceBeforeImageFileWrite(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GBeforeWriteMutex);
  GBeforeWrite = std::move(meanwhile);
}

// Encodes the image in memory first, so an encoding failure throws before the target file is
// touched. Returns the path with any added extension, which can differ from the requested one.
std::string SaveImageFile(const QImage& image, const std::string& requestedPath, const TFileAsRead* expected,
                          bool mustBeNew) {
  const std::string path = WithImageExtension(requestedPath);
  // Drops the leading dot; the extension cannot be empty here because the line above added one if
  // needed.
  const std::string extension = ToLowerAscii(ExtractFileExt(path)).substr(1);
  const QByteArray format = QByteArray::fromStdString(extension == "jpg" ? "jpeg" : extension == "tif" ? "tiff"
                                                                                                       : extension);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.canWrite() || !writer.write(image))
    throw EError("The image cannot be written as " + extension + ": " + writer.errorString().toStdString());
  std::function<void()> meanwhile;
  {
    const std::lock_guard<std::mutex> lock(GBeforeWriteMutex);
    // Taking the callback out under the lock makes it run once. It is called after the lock is
    // released, so it may itself call RunOnceBeforeImageFileWrite without a deadlock.
    meanwhile = std::exchange(GBeforeWrite, {});
  }
  // Runs before the PathExists test below, so a file the callback creates or removes affects how
  // the image is written.
  if (meanwhile) meanwhile();
  // A given expected state takes precedence: mustBeNew is then not consulted. Without it, a new or
  // must-be-new file is written whole, and an existing one is read first so that it too is
  // replaced through ReplaceFileAsRead.
  if (expected)
    ReplaceFileAsRead(*expected, bytes.toStdString());
  else if (mustBeNew || !PathExists(path))
    WriteWholeNewFile(path, bytes.toStdString(), NewDocumentFileMode(), false);
  else
    ReplaceFileAsRead(ReadFileAsRead(path, 0), bytes.toStdString());
  return path;
}

}  // namespace tarvon::viewer
