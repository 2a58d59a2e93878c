/*
 * Works out where a slide's picture is drawn while it slowly zooms and drifts across the panel.
 * EstimateImageFocalPoint weighs a grid of pixels into one point; PlanKenBurnsMotion sets a start
 * and an end point on either side of it and has BuildKenBurnsRect turn both into panel rectangles.
 * InterpolateKenBurnsRect blends the two for a given moment. Nothing is kept between calls, so the
 * caller holds the planned motion.
 */
#include "ViewerKenBurns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvon::viewer {

// The floors keep small pictures moving: at medium, a width of 200 gives 200 / 36 = 5, raised to
// 8.
TKenBurnsSteps KenBurnsStepsFor(TKenBurnsMode mode, int w, int h) {
  switch (mode) {
    case TKenBurnsMode::kbSubtle: return {std::max(6, w / 56), std::max(6, h / 56), 106};
    case TKenBurnsMode::kbStrong: return {std::max(12, w / 26), std::max(12, h / 26), 116};
    default: return {std::max(8, w / 36), std::max(8, h / 36), 110};
  }
}

TEditRect BuildKenBurnsRect(int w, int h, int pw, int ph, QPoint focus, double zoom) {
  const double fw = w < 2 ? 1.0 : w;
  const double fh = h < 2 ? 1.0 : h;
  double scale = std::min(pw / fw, ph / fh);
  if (scale <= 0) scale = 1;
  const float factor = static_cast<float>(zoom / 100.0);
  const int dw = std::max(1, RoundHalfEven(factor * static_cast<float>(RoundHalfEven(w * scale))));
  const int dh = std::max(1, RoundHalfEven(factor * static_cast<float>(RoundHalfEven(h * scale))));
  // Puts the focus at the panel's centre: with pw 500, dw 550 and focus 527 of 1000, left is 250 -
  // 289.85, rounded to -40.
  int left = RoundHalfEven(pw * 0.5 - dw * focus.x() / fw);
  int top = RoundHalfEven(ph * 0.5 - dh * focus.y() / fh);
  // Only an axis larger than the panel is held to its edges: 550 in 500 lets left run from -50 to
  // 0, beyond which a bare strip would show.
  if (dw > pw) {
    left = std::min(left, 0);
    if (left + dw < pw) left = pw - dw;
  }
  if (dh > ph) {
    top = std::min(top, 0);
    if (top + dh < ph) top = ph - dh;
  }
  return {left, top, left + dw, top + dh};
}

TKenBurnsMotion PlanKenBurnsMotion(TKenBurnsMode mode, QSize imageSize, QSize panelSize, QPoint f) {
  const int w = imageSize.width(), h = imageSize.height();
  const TKenBurnsSteps steps = KenBurnsStepsFor(mode, w, h);
  QPoint start, end;
  // The pan runs mainly along the longer side.
  if (w >= h) {
    start = {f.x() - steps.StepX, f.y() - steps.StepY / 2};
    end = {f.x() + steps.StepX, f.y() + steps.StepY / 2};
  } else {
    start = {f.x() - steps.StepX / 2, f.y() - steps.StepY};
    end = {f.x() + steps.StepX / 2, f.y() + steps.StepY};
  }
  return {BuildKenBurnsRect(w, h, panelSize.width(), panelSize.height(), start, 100),
          BuildKenBurnsRect(w, h, panelSize.width(), panelSize.height(), end, steps.EndZoom)};
}

TEditRect InterpolateKenBurnsRect(const TKenBurnsMotion& m, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Each edge is rounded on its own; t of 0 or 1 gives the planned rectangle exactly.
  auto mix = [t](int a, int b) { return RoundHalfEven(a + (b - a) * t); };
  return {mix(m.Start.Left, m.End.Left), mix(m.Start.Top, m.End.Top), mix(m.Start.Right, m.End.Right),
          mix(m.Start.Bottom, m.End.Bottom)};
}

QPoint EstimateImageFocalPoint(const QImage& source) {
  const int W = source.width(), H = source.height();
  QPoint result(W / 2, H / 2);
  if (W < 1 || H < 1) return result;
  const int gx = std::max(4, W / 30), gy = std::max(4, H / 30);
  // The few pixels of the grid are read where they are: a 24-bit copy of a
  // large picture would cost a second picture's memory for every slide.
  auto at = [&source](int x, int y) {
    const QRgb p = source.pixel(x, y);
    return std::array<int, 3> {qRed(p), qGreen(p), qBlue(p)};
  };
  double sum = 0, sumX = 0, sumY = 0;
  // Sampling starts half a step in, at 2 or more, so a picture under 3 pixels wide or high yields
  // no sample and keeps its centre.
  for (int y = gy / 2; y < H; y += gy) {
    for (int x = gx / 2; x < W; x += gx) {
      const auto [r, g, b] = at(x, y);
      const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
      const double skin = (r > 95 && g > 40 && b > 20 && hi - lo >= 16 && std::abs(r - g) >= 16 && r > g && r > b)
                              ? 2.0 : 0.0;
      double edge = 0;
      auto difference = [&](int ox, int oy) {
        const auto [r2, g2, b2] = at(ox, oy);
        // 765 is 3 * 255, which brings each difference into 0..1.
        return static_cast<float>(std::abs(r - r2) + std::abs(g - g2) + std::abs(b - b2)) / 765.0f;
      };
      if (x >= gx) edge += difference(x - gx, y);
      if (y >= gy) edge += difference(x, y - gy);
      const double nx = (x - W * 0.5) / (W * 0.5), ny = (y - H * 0.5) / (H * 0.5);
      const double d = std::min(1.0, std::sqrt(nx * nx + ny * ny));
      // The 0.35 keeps every weight above 0. A flat sample without skin colour weighs 1.15 at the
      // centre and 0.35 at a corner.
      const double weight = 1.4 * edge + 0.8 * (1 - d) + 0.35 + skin;
      sum += weight;
      sumX += weight * x;
      sumY += weight * y;
    }
  }
  if (sum > 0)
    result = QPoint(std::clamp(RoundHalfEven(sumX / sum), 0, W - 1), std::clamp(RoundHalfEven(sumY / sum), 0, H - 1));
  return result;
}

}  // namespace tarvon::viewer
