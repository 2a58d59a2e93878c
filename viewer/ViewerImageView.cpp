#include "ViewerImageView.h"

#include "ViewerExceptionBridge.h"
#include "ViewerImageGeometry.h"

#include <QPainter>

namespace tarvon::viewer {

TViewerImageView::TViewerImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TViewerImageView::SetImage(const QImage& image) {
  FImage = image;
  FScaled = QPixmap();
  FMotionSource = QPixmap();
  FMotionFrame = QRect();
  update();
}

void TViewerImageView::SetMotionFrame(const QRect& target) {
  if (target == FMotionFrame) return;
  FMotionFrame = target;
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
    if (!FMotionFrame.isEmpty() && !FImage.isNull()) {
      if (FMotionSource.isNull() || FMotionSource.width() < FMotionFrame.width())
        FMotionSource = QPixmap::fromImage(
            FImage.scaled(FMotionFrame.size() * 1.2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawPixmap(FMotionFrame, FMotionSource);
      return;
    }
    const QRect target = DisplayedImageRect(size(), FImage.size());
    if (target.isEmpty()) return;
    if (FScaled.size() != target.size())
      FScaled = QPixmap::fromImage(FImage.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.drawPixmap(target.topLeft(), FScaled);
  });
}

}  // namespace tarvon::viewer
