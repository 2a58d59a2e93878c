#include "ViewerImageView.h"

#include "ViewerExceptionBridge.h"
#include "ViewerImageGeometry.h"
#include "platform/BackgroundRun.h"

#include <QPainter>
#include <QThreadPool>

#include <exception>
#include <future>

namespace tarvon::viewer {

namespace {

// Pictures up to this many pixels are scaled in the paint itself: that takes
// a few milliseconds, and a worker would only make the picture flicker in.
constexpr long long kPaintScalePixels = 4000000;
// The coarse first copy of a large picture: sampled, not filtered, so it
// costs about as much as its own pixels.
constexpr int kPreviewSide = 640;

bool IsLarge(const QImage& image) {
  return static_cast<long long>(image.width()) * image.height() > kPaintScalePixels;
}

// Qt spreads a smooth scale, and a paint's smooth stretch, over its shared
// thread pool unless the caller is one of the pool's own threads. Spread, a
// large picture's scale holds every pool thread for a while and the window's
// next paint waits behind it; run on one pool thread, the scale leaves the
// others to the paint.
// Qt's smooth scale works on 32-bit pixels and converts a picture of any
// other format (an edited picture has 24) whole before it scales: for a crop
// of hundreds of megapixels that is another gigabyte. Such a picture many
// times the size wanted is first sampled down to four times it, which costs
// only the sample.
QImage SmoothlyScaled(const QImage& source, QSize size, Qt::AspectRatioMode aspect) {
  const QImage::Format format = source.format();
  const bool scaledAsItIs = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
  const QSize target = source.size().scaled(size, aspect);
  if (scaledAsItIs || source.width() <= 4 * target.width() || source.height() <= 4 * target.height())
    return source.scaled(size, aspect, Qt::SmoothTransformation);
  return source.scaled(target * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
      .scaled(size, aspect, Qt::SmoothTransformation);
}

QImage ScaledOnOnePoolThread(const QImage& source, QSize size, Qt::AspectRatioMode aspect) {
  std::promise<QImage> scaled;
  std::future<QImage> result = scaled.get_future();
  QThreadPool::globalInstance()->start([&] {
    try {
      scaled.set_value(SmoothlyScaled(source, size, aspect));
    } catch (...) {
      scaled.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace

TViewerImageView::TViewerImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TViewerImageView::SetImage(const QImage& image) {
  FImage = image;
  ++FGeneration;
  FScaled = QPixmap();
  FMotionSource = QPixmap();
  FPreview = QPixmap();
  FWantedFit = FWantedMotion = QSize();
  FRunningSize = QSize();
  FMotionFrame = QRect();
  FFinalCopyShown = FImage.isNull();
  if (IsLarge(FImage))
    FPreview = QPixmap::fromImage(
        FImage.scaled(QSize(kPreviewSide, kPreviewSide), Qt::KeepAspectRatio, Qt::FastTransformation));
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

const QPixmap& TViewerImageView::FallbackCopy() const {
  if (!FMotionSource.isNull() && FMotionSource.width() >= FScaled.width()) return FMotionSource;
  return FScaled.isNull() ? FPreview : FScaled;
}

void TViewerImageView::RequestCopy(TUse use, QSize size) {
  if (FCopyRunning && FRunningUse == use && FRunningSize == size) return;
  (use == TUse::Fit ? FWantedFit : FWantedMotion) = size;
  if (!FCopyRunning) StartNextCopy();
}

void TViewerImageView::StartNextCopy() {
  TUse use = TUse::Fit;
  QSize size = FWantedFit;
  if (size.isEmpty()) {
    use = TUse::Motion;
    size = FWantedMotion;
  }
  if (size.isEmpty()) return;
  (use == TUse::Fit ? FWantedFit : FWantedMotion) = QSize();
  // The motion asks for a larger copy on every frame while one is made; the
  // copy made meanwhile may already cover the frame (wishes are 1.2 frames).
  if (use == TUse::Motion && FMotionSource.width() * 6 >= size.width() * 5) return StartNextCopy();
  FCopyRunning = true;
  FRunningUse = use;
  FRunningSize = size;
  struct TCopy {
    QImage Image;
  };
  const QImage source = FImage;  // shared, never changed in place
  const unsigned generation = FGeneration;
  const Qt::AspectRatioMode aspect = use == TUse::Fit ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio;
  platform::RunInBackground<TCopy>(
      this,
      [source, size, aspect](TCopy& copy) {
        try {
          copy.Image = ScaledOnOnePoolThread(source, size, aspect);
        } catch (const std::bad_alloc&) {
          // The coarse copy stays on screen.
        }
      },
      [this, use, generation](const TCopy& copy) {
        RunViewerHandler([&] {
          FCopyRunning = false;
          if (generation == FGeneration && !copy.Image.isNull()) {
            (use == TUse::Fit ? FScaled : FMotionSource) = QPixmap::fromImage(copy.Image);
            update();
          }
          StartNextCopy();
        });
      });
}

void TViewerImageView::paintEvent(QPaintEvent*) {
  RunViewerHandler([this] {
    QPainter painter(this);
    painter.fillRect(rect(), FBackdrop);
    if (FImage.isNull()) {
      FFinalCopyShown = true;
      return;
    }
    const bool large = IsLarge(FImage);
    if (!FMotionFrame.isEmpty()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      if (FMotionSource.isNull() || FMotionSource.width() < FMotionFrame.width()) {
        const QSize wanted = FMotionFrame.size() * 1.2;
        if (!large) {
          FMotionSource = QPixmap::fromImage(FImage.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
          RequestCopy(TUse::Motion, wanted);
          FFinalCopyShown = false;
          if (const QPixmap& fallback = FallbackCopy(); !fallback.isNull()) painter.drawPixmap(FMotionFrame, fallback);
          return;
        }
      }
      FFinalCopyShown = true;
      painter.drawPixmap(FMotionFrame, FMotionSource);
      return;
    }
    const QRect target = DisplayedImageRect(size(), FImage.size());
    if (target.isEmpty()) return;
    if (FScaled.size() != target.size()) {
      if (!large) {
        FScaled = QPixmap::fromImage(FImage.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      } else {
        RequestCopy(TUse::Fit, target.size());
        FFinalCopyShown = false;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (const QPixmap& fallback = FallbackCopy(); !fallback.isNull()) painter.drawPixmap(target, fallback);
        return;
      }
    }
    FFinalCopyShown = true;
    painter.drawPixmap(target.topLeft(), FScaled);
  });
}

}  // namespace tarvon::viewer
