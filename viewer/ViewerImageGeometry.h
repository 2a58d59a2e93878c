#pragma once
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

namespace tarvon::viewer {

// Where an image of imageSize is drawn in a panel of panelSize when it is
// fitted keeping its proportions (small images are enlarged too) and centred;
// sizes rounded half to even. An empty rectangle when either size is empty.
QRect DisplayedImageRect(const QSize& panelSize, const QSize& imageSize);

// Mean luminance (0..1) of about 12 samples along each edge of the image as
// it looks over white (transparent parts count as white); 0.5 for an empty
// image.
double BorderBrightness(const QImage& image);
// A dark backdrop, RGB(28,28,32), behind images with a light border
// (brightness >= 0.65), a light one, RGB(244,244,246), behind the rest.
QColor ChooseImageBackdrop(const QImage& image);

}  // namespace tarvon::viewer
