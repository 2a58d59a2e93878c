#pragma once
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tarvon::viewer {

// The image presenter: the picture fitted to the panel keeping its
// proportions (small pictures are enlarged too), centred on the backdrop.
// A large picture is scaled to its displayed size on a worker thread: until
// that copy is in, the view draws what it has (the last copy, or a coarse
// one made at once) stretched into place, so showing or resizing it never
// holds the window.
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
  // True once the smooth copy for what the view last painted is drawn (or
  // there is no picture); false while it is still being made.
  bool ShowsFinalCopy() const { return FFinalCopyShown; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  // The copies a paint draws from.
  enum class TUse { Fit, Motion };
  // Starts the scaling of a copy at size on a worker thread unless that is
  // already running; one at a time, the newest wish made when one ends.
  void RequestCopy(TUse use, QSize size);
  void StartNextCopy();
  // The best copy there is for use, smooth or not; null when there is none.
  const QPixmap& FallbackCopy() const;

  QImage FImage;
  QColor FBackdrop {232, 236, 242};
  // The picture scaled to its displayed size, made again only when that size
  // changes: scaling a large photograph on every repaint would stall the window.
  QPixmap FScaled;
  QRect FMotionFrame;
  // The motion's frames stretch this copy, made once per picture and panel
  // size at the largest size a frame draws, instead of the full picture.
  QPixmap FMotionSource;
  // A coarse copy of a large picture, made at once for the first paint.
  QPixmap FPreview;
  // Worker-thread scaling: the picture's generation (a result for an older
  // picture is dropped), the wishes not started yet, whether one runs.
  unsigned FGeneration = 0;
  QSize FWantedFit, FWantedMotion;
  bool FCopyRunning = false;
  TUse FRunningUse = TUse::Fit;
  QSize FRunningSize;
  bool FFinalCopyShown = true;
};

}  // namespace tarvon::viewer
