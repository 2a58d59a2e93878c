#pragma once
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tarvon::viewer {

// The image presenter: the picture fitted to the panel keeping its
// proportions (small pictures are enlarged too), centred on the backdrop.
class TViewerImageView : public QWidget {
  Q_OBJECT
public:
  explicit TViewerImageView(QWidget* parent = nullptr);

  void SetImage(const QImage& image);
  void Clear() { SetImage(QImage()); }
  const QImage& Image() const { return FImage; }
  void SetBackdrop(const QColor& color);
  QColor Backdrop() const { return FBackdrop; }
  // Draws the whole picture stretched into target (panel pixels) instead of
  // fitting it: one frame of the slideshow's motion. An empty rectangle
  // returns to the fitted picture.
  void SetMotionFrame(const QRect& target);
  QRect MotionFrame() const { return FMotionFrame; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage FImage;
  QColor FBackdrop {232, 236, 242};
  // The picture scaled to its displayed size, made again only when that size
  // changes: scaling a large photograph on every repaint would stall the window.
  QPixmap FScaled;
  QRect FMotionFrame;
  // The motion's frames stretch this copy, made once per picture and panel
  // size at the largest size a frame draws, instead of the full picture.
  QPixmap FMotionSource;
};

}  // namespace tarvon::viewer
