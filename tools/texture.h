#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <algorithm>
#include <cmath>
#include <cstdint>

// Building blocks for the pictures the asset maker draws: a seeded random
// source, smooth value noise, and a little colour arithmetic. Everything here
// is a pure function of its arguments and the seed, so every build draws the
// same pixels.
namespace kantorel::assets {

// SplitMix64: small, fast and identical on every compiler and library, unlike
// the distributions of <random>, whose output the standard leaves open.
class Random {
public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next();
  // A number in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double range(double low, double high) { return low + (high - low) * uniform(); }
  // A whole number in [low, high].
  int between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1));
  }
  // Roughly normal, mean 0 and deviation 1 (sum of four uniforms, rescaled):
  // good enough for film grain and cheaper than Box-Muller.
  double grain();

private:
  uint64_t state_;
};

// Smooth value noise on a unit lattice, in [0, 1].
double ValueNoise(double x, double y, uint32_t seed);

// Fractal sum of `octaves` layers of value noise, each twice as fine and half
// as strong as the one before, rescaled to [0, 1].
double Fractal(double x, double y, uint32_t seed, int octaves);

// Ridged variant for rock: sharp crests where the noise crosses its middle.
double RidgedFractal(double x, double y, uint32_t seed, int octaves);

inline double Clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

inline double SmoothStep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3.0 - 2.0 * t);
}

// A colour with components in [0, 1], for blending without rounding at every
// step.
struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

constexpr Rgb RgbHex(uint32_t hex) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}

inline Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Rgb Scale(const Rgb& c, double f) {
  return {c.r * f, c.g * f, c.b * f};
}

inline Rgb Add(const Rgb& a, const Rgb& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

// Rounds to 8 bits per channel, clamping out-of-range light.
QRgb ToQRgb(const Rgb& c, int alpha = 255);

inline QColor ToQColor(const Rgb& c, int alpha = 255) {
  return QColor::fromRgba(ToQRgb(c, alpha));
}

// A blurred copy of everything opaque in `shape`, moved by `offset`, in the
// given colour at `strength` (0 to 1) of full opacity.
QImage SoftShadow(const QImage& shape, int radius, QPoint offset, QColor colour, double strength);

}  // namespace kantorel::assets
