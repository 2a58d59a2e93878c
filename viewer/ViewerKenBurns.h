#pragma once
#include <QImage>
#include <QPoint>
#include <QSize>

#include "ViewerImageEditing.h"
#include "ViewerKenBurnsMode.h"

// The slideshow's slow zoom and pan around the picture's focal point: where
// the whole image is drawn in the panel at the start and at the end of one
// slide, and in between.
namespace tarvon::viewer {

constexpr int KenBurnsFrameIntervalMS = 40;

struct TKenBurnsSteps {
  int StepX = 0, StepY = 0;  // pan distance around the focal point, image pixels
  int EndZoom = 100;         // percent at the end; the start is 100
};
// The steps of a mode for an image of width w and height h; a value outside
// subtle and strong is medium.
TKenBurnsSteps KenBurnsStepsFor(TKenBurnsMode mode, int w, int h);

struct TKenBurnsMotion {
  TEditRect Start, End;
};
// The start and end rectangles for an image of imageSize in a panel of
// panelSize panning around focal.
TKenBurnsMotion PlanKenBurnsMotion(TKenBurnsMode mode, QSize imageSize, QSize panelSize, QPoint focal);

// Where the image is drawn so that focus lies at the panel's centre at zoom
// percent of the fitted size, keeping the panel covered when it overflows.
TEditRect BuildKenBurnsRect(int w, int h, int pw, int ph, QPoint focus, double zoom);

// The rectangle at fraction t (0..1, capped) of the way from start to end.
TEditRect InterpolateKenBurnsRect(const TKenBurnsMotion& motion, double t);

// A focal point drawn towards busy detail, the centre and skin tones, from
// about 30 x 30 samples; the image's centre for an empty image.
QPoint EstimateImageFocalPoint(const QImage& image);

}  // namespace tarvon::viewer
