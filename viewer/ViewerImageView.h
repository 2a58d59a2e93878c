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

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage FImage;
  QColor FBackdrop {232, 236, 242};
  // The picture scaled to its displayed size, made again only when that size
  // changes: scaling a large photograph on every repaint would stall the window.
  QPixmap FScaled;
};

}  // namespace tarvon::viewer
