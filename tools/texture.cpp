/*
 * Turns a seed into repeatable pixels. Random steps a 64-bit state for scalar draws. ValueNoise
 * hashes the four lattice corners around a point and blends them with the quintic fade, and
 * Fractal and RidgedFractal sum weighted layers of it. SoftShadow copies a picture's alpha,
 * shifted by the offset, into a buffer of doubles, blurs it with repeated box passes and paints it
 * in one colour. ToQRgb is the final step from double colours to 8-bit pixels.
 */
#include "texture.h"

#include <vector>

namespace kantorel::assets {
namespace {

// A well-mixed 32-bit hash of a lattice point, so that neighbouring points
// get unrelated values.
uint32_t HashPoint(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Dividing by 2^32 - 1 maps the hash onto [0, 1] with both ends reachable.
double LatticeValue(int32_t x, int32_t y, uint32_t seed) {
  return HashPoint(x, y, seed) / 4294967295.0;
}

// Quintic fade: continuous slope and curvature at the lattice lines, so no
// grid pattern shows in gradients.
double Fade(double t) {
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// One pass of a box blur of the alpha channel along rows (or, with
// `vertical`, along columns). Three passes come close to a Gaussian.
void BlurAlpha(std::vector<double>& alpha, int width, int height, int radius, bool vertical) {
  const int lines = vertical ? width : height;
  const int length = vertical ? height : width;
  std::vector<double> out(static_cast<size_t>(length));
  for (int line = 0; line < lines; ++line) {
    // Clamping keeps the index inside the line, but the window below only calls it for in-range
    // indices, so cells past either end count as zero.
    auto at = [&](int i) -> double& {
      const int c = std::clamp(i, 0, length - 1);
      return vertical ? alpha[static_cast<size_t>(c) * width + line]
                      : alpha[static_cast<size_t>(line) * width + c];
    };
    // The window is primed for position 0: indices -radius..radius, with the negative ones adding
    // nothing.
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
      sum += i < 0 || i >= length ? 0.0 : at(i);
    for (int i = 0; i < length; ++i) {
      // The divisor is always the full window width, so edges darken: with radius 2, an isolated
      // 1.0 at position 0 gives 0.2 there.
      out[static_cast<size_t>(i)] = sum / (2 * radius + 1);
      const int leaving = i - radius;
      const int entering = i + radius + 1;
      if (leaving >= 0)
        sum -= at(leaving);
      if (entering < length)
        sum += at(entering);
    }
    // Results go to `out` first because the sliding sum still reads the original values of later
    // cells.
    for (int i = 0; i < length; ++i)
      at(i) = out[static_cast<size_t>(i)];
  }
}

}  // namespace

uint64_t Random::next() {
  // The state advances by a fixed odd step on each call, and the mixing below only scrambles a
  // copy.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Random::grain() {
  // Four uniforms have mean 2 and deviation 1/sqrt(3), so subtracting 2 and multiplying by sqrt(3)
  // gives mean 0, deviation 1 and range about ±3.46.
  return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508;
}

double ValueNoise(double x, double y, uint32_t seed) {
  // floor rather than truncation keeps negatives correct: x = -0.25 gives cell -1 and fraction
  // 0.75.
  const double fx = std::floor(x);
  const double fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx);
  const auto iy = static_cast<int32_t>(fy);
  const double tx = Fade(x - fx);
  const double ty = Fade(y - fy);
  const double top =
      LatticeValue(ix, iy, seed) + (LatticeValue(ix + 1, iy, seed) - LatticeValue(ix, iy, seed)) * tx;
  const double bottom = LatticeValue(ix, iy + 1, seed) +
                        (LatticeValue(ix + 1, iy + 1, seed) - LatticeValue(ix, iy + 1, seed)) * tx;
  // The result is a weighted average of four values in [0, 1], so it stays in [0, 1].
  return top + (bottom - top) * ty;
}

double Fractal(double x, double y, uint32_t seed, int octaves) {
  double sum = 0;
  double weight = 1;
  double total = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave gets its own seed and a small offset so that the lattices
    // of the octaves do not line up.
    sum += weight * ValueNoise(x + i * 17.31, y - i * 9.77, seed + static_cast<uint32_t>(i) * 101u);
    total += weight;
    weight *= 0.5;
    x *= 2.03;
    y *= 2.03;
  }
  // `total` rescales the weights: three octaves give 1 + 0.5 + 0.25 = 1.75. `octaves` must be at
  // least one, or this divides zero by zero.
  return sum / total;
}

double RidgedFractal(double x, double y, uint32_t seed, int octaves) {
  double sum = 0;
  double weight = 1;
  double total = 0;
  for (int i = 0; i < octaves; ++i) {
    // 1 - |2v - 1| peaks at 1 where v = 0.5 and falls to 0 at v = 0 or 1; squaring narrows the
    // crests.
    const double n =
        1.0 -
        std::abs(2.0 * ValueNoise(x + i * 31.7, y + i * 5.3, seed + static_cast<uint32_t>(i) * 7919u) - 1.0);
    sum += weight * n * n;
    total += weight;
    weight *= 0.5;
    x *= 2.1;
    y *= 2.1;
  }
  return sum / total;
}

QImage SoftShadow(const QImage& picture, int radius, QPoint offset, QColor colour, double strength) {
  const QImage shape = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = shape.width();
  const int h = shape.height();
  std::vector<double> alpha(static_cast<size_t>(w) * h, 0.0);
  for (int y = 0; y < h; ++y) {
    // Reading the source at (x - offset) moves the shape by +offset. Pixels with no source stay at
    // zero, and any part moved past the edge is cut off.
    const int sy = y - offset.y();
    if (sy < 0 || sy >= h)
      continue;
    const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(sy));
    for (int x = 0; x < w; ++x) {
      const int sx = x - offset.x();
      if (sx >= 0 && sx < w)
        alpha[static_cast<size_t>(y) * w + x] = qAlpha(line[sx]) / 255.0;
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    BlurAlpha(alpha, w, h, radius, false);
    BlurAlpha(alpha, w, h, radius, true);
  }
  QImage shadow(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Alpha is blurred coverage times strength: full coverage at strength 0.4 gives 102.
      const int a = static_cast<int>(std::lround(alpha[static_cast<size_t>(y) * w + x] * strength * 255.0));
      line[x] = qRgba(colour.red(), colour.green(), colour.blue(), a);
    }
  }
  return shadow;
}

QRgb ToQRgb(const Rgb& c, int alpha) {
  // Clamping before rounding keeps overbright sums at 255; 0.5 becomes 127.5 and rounds to 128.
  auto channel = [](double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); };
  return qRgba(channel(c.r), channel(c.g), channel(c.b), alpha);
}

}  // namespace kantorel::assets
