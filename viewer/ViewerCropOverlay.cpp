/*
 * Passes the painting and mouse events of a see-through widget on to callbacks set from outside,
 * in the widget's own coordinates; a callback left empty is skipped.
 */
#include "ViewerCropOverlay.h"

#include "ViewerExceptionBridge.h"

#include <QMouseEvent>
#include <QPainter>

namespace tarvon::viewer {

TViewerCropOverlay::TViewerCropOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  // Without tracking, move events come only while a button is held, so OnMouseMove follows a drag
  // and not a hovering pointer.
  setMouseTracking(false);
}

void TViewerCropOverlay::paintEvent(QPaintEvent*) {
  RunViewerHandler([this] {
    QPainter painter(this);
    if (OnPaint) OnPaint(painter);
  });
}

void TViewerCropOverlay::mousePressEvent(QMouseEvent* event) {
  RunViewerHandler([&] {
    if (OnMouseDown) OnMouseDown(event->position().toPoint(), event->button());
  });
}

void TViewerCropOverlay::mouseMoveEvent(QMouseEvent* event) {
  RunViewerHandler([&] {
    if (OnMouseMove) OnMouseMove(event->position().toPoint());
  });
}

void TViewerCropOverlay::mouseReleaseEvent(QMouseEvent* event) {
  RunViewerHandler([&] {
    if (OnMouseUp) OnMouseUp(event->position().toPoint());
  });
}

}  // namespace tarvon::viewer
