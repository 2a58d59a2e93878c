/*
 * Fits an image into a panel and picks a backdrop that contrasts with the image's border. The
 * backdrop choice rests on the mean of sparse edge samples, so its cost stays small for large
 * pictures. The functions keep no state.
 */
#include "ViewerImageGeometry.h"

#include <algorithm>
#include <cmath>

namespace tarvon::viewer {

namespace {

int ClampByte(int value) { return std::clamp(value, 0, 255); }

// Luminance of the pixel composited over white.
double SamplePoint(const QImage& image, int x, int y) {
  QColor c = image.pixelColor(x, y);
  const double a = c.alphaF();
  // QColor's channels are not premultiplied, so alpha is applied here: black at alpha 0.2 gives
  // 204.
  auto over = [a](int v) { return ClampByte(static_cast<int>(std::lround(v * a + 255.0 * (1.0 - a)))); };
  return (0.2126 * over(c.red()) + 0.7152 * over(c.green()) + 0.0722 * over(c.blue())) / 255.0;
}

}  // namespace

QRect DisplayedImageRect(const QSize& panelSize, const QSize& imageSize) {
  const int pw = panelSize.width(), ph = panelSize.height();
  const int bw = imageSize.width(), bh = imageSize.height();
  if (pw <= 0 || ph <= 0 || bw <= 0 || bh <= 0) return {};
  double scale = static_cast<double>(pw) / bw;
  // The width fit is kept unless it overflows the height: a 1000 x 1000 image in an 800 x 600
  // panel drops from 0.8 to 0.6 and lands at (100, 0), 600 x 600.
  if (bh * scale > ph) scale = static_cast<double>(ph) / bh;
  const int w = static_cast<int>(std::nearbyint(bw * scale));
  const int h = static_cast<int>(std::nearbyint(bh * scale));
  return QRect((pw - w) / 2, (ph - h) / 2, w, h);
}

double BorderBrightness(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return 0.5;
  const int width = image.width(), height = image.height();
  // At least 1, since a side under 12 would otherwise give a step of 0 and an endless loop.
  const int rowStep = std::max(1, height / 12);
  const int columnStep = std::max(1, width / 12);
  double sum = 0;
  int count = 0;
  for (int y = 0; y < height; y += rowStep) {
    sum += SamplePoint(image, 0, y) + SamplePoint(image, width - 1, y);
    count += 2;
  }
  for (int x = 0; x < width; x += columnStep) {
    sum += SamplePoint(image, x, 0) + SamplePoint(image, x, height - 1);
    count += 2;
  }
  return count > 0 ? sum / count : 0.5;
}

QColor ChooseImageBackdrop(const QImage& image) {
  // A null image scores 0.5 and so gets the light backdrop.
  return BorderBrightness(image) >= 0.65 ? QColor(28, 28, 32) : QColor(244, 244, 246);
}

}  // namespace tarvon::viewer
