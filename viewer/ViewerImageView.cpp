#include "ViewerImageView.h"

#include "ViewerExceptionBridge.h"
#include "ViewerImageGeometry.h"

#include <QPainter>

namespace tarvon::viewer {

TViewerImageView::TViewerImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TViewerImageView::SetImage(const QImage& image) {
  FImage = image;
  FScaled = QPixmap();
  update();
}

void TViewerImageView::SetBackdrop(const QColor& color) {
  FBackdrop = color;
  update();
}

void TViewerImageView::paintEvent(QPaintEvent*) {
  RunViewerHandler([this] {
    QPainter painter(this);
    painter.fillRect(rect(), FBackdrop);
    const QRect target = DisplayedImageRect(size(), FImage.size());
    if (target.isEmpty()) return;
    if (FScaled.size() != target.size())
      FScaled = QPixmap::fromImage(FImage.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.drawPixmap(target.topLeft(), FScaled);
  });
}

}  // namespace tarvon::viewer
