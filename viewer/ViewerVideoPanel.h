#pragma once
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace tarvon::viewer {

// The video presenter: a black panel that draws the frames of its sink
// stretched over the whole panel. Frames are painted by the widget itself, so
// video shows the same on a desktop, under Xvfb and off screen.
class TViewerVideoPanel : public QWidget {
  Q_OBJECT
public:
  explicit TViewerVideoPanel(QWidget* parent = nullptr);

  QVideoSink* VideoSink() const { return FSink; }
  // Forgets the last frame (the panel goes black).
  void ClearFrame();
  bool HasFrame() const { return FFrame.isValid(); }
  int FramesShown() const { return FFramesShown; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QVideoSink* FSink = nullptr;
  QVideoFrame FFrame;
  int FFramesShown = 0;
};

}  // namespace tarvon::viewer
