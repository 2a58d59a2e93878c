/*
 * Keeps the latest frame its video sink delivers and paints it on request. The sink's signal
 * stores the frame and schedules a repaint; paintEvent later draws whatever frame is stored then.
 */
#include "ViewerVideoPanel.h"

#include "ViewerExceptionBridge.h"

#include <QPainter>
#include <QVideoSink>

namespace tarvon::viewer {

TViewerVideoPanel::TViewerVideoPanel(QWidget* parent) : QWidget(parent), FSink(new QVideoSink(this)) {
  // Qt no longer clears the background, so paintEvent must cover the whole panel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(FSink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    RunViewerHandler([&] {
      FFrame = frame;
      // An invalid frame still replaces the stored one, turning the panel black, but is not
      // counted.
      if (frame.isValid()) ++FFramesShown;
      update();
    });
  });
}

void TViewerVideoPanel::ClearFrame() {
  FFrame = QVideoFrame();
  FFramesShown = 0;
  update();
}

void TViewerVideoPanel::paintEvent(QPaintEvent*) {
  RunViewerHandler([this] {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!FFrame.isValid()) return;
    QVideoFrame::PaintOptions options;
    options.backgroundColor = Qt::black;
    options.aspectRatioMode = Qt::IgnoreAspectRatio;
    FFrame.paint(&painter, QRectF(rect()), options);
  });
}

}  // namespace tarvon::viewer
