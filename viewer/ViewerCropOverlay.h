#pragma once
#include <functional>

#include <QWidget>

class QPainter;

namespace tarvon::viewer {

// The transparent control over the image view that shows the crop box or the
// alignment line and takes the mouse for them. It holds no state: the window
// paints it and handles its mouse through the callbacks.
class TViewerCropOverlay : public QWidget {
  Q_OBJECT
public:
  explicit TViewerCropOverlay(QWidget* parent);

  std::function<void(QPainter&)> OnPaint;
  std::function<void(QPoint, Qt::MouseButton)> OnMouseDown;
  std::function<void(QPoint)> OnMouseMove;
  std::function<void(QPoint)> OnMouseUp;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tarvon::viewer
