// The two photograph-like samples, rendered pixel by pixel: layers of sky,
// land and water computed from noise, then a reflection pass and a finishing
// pass (vignette and grain) as a camera would leave them.

#include "scenes.h"

#include "texture.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace kantorel::assets {
namespace {

// A canvas of linear colours that the layers paint into before the final
// rounding to 8 bits.
class Canvas {
public:
  Canvas(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const Rgb& at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

  // Bilinear sample with clamped coordinates, for distorted reflections.
  Rgb sample(double x, double y) const {
    x = std::clamp(x, 0.0, width_ - 1.0);
    y = std::clamp(y, 0.0, height_ - 1.0);
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, width_ - 1);
    const int y1 = std::min(y0 + 1, height_ - 1);
    const double tx = x - x0;
    const double ty = y - y0;
    return Mix(Mix(at(x0, y0), at(x1, y0), tx), Mix(at(x0, y1), at(x1, y1), tx), ty);
  }

  // Darkens the corners like a lens, adds grain and rounds to an opaque
  // picture.
  QImage finish(uint64_t grainSeed, double vignette, double grainStrength) const {
    QImage image(width_, height_, QImage::Format_RGB32);
    Random random(grainSeed);
    const double cx = width_ / 2.0;
    const double cy = height_ / 2.0;
    const double reach = std::hypot(cx, cy);
    for (int y = 0; y < height_; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width_; ++x) {
        const double r = std::hypot(x - cx, y - cy) / reach;
        Rgb c = Scale(at(x, y), 1.0 - vignette * std::pow(r, 2.4));
        // Grain is stronger in the shadows, as in film.
        const double luma = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
        const double g = random.grain() * grainStrength * (1.3 - 0.6 * luma);
        c = Add(c, {g, g, g});
        line[x] = ToQRgb(c);
      }
    }
    return image;
  }

private:
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

// Three-stop vertical gradient.
Rgb Gradient3(const Rgb& top, const Rgb& middle, const Rgb& bottom, double t, double middleAt) {
  if (t < middleAt)
    return Mix(top, middle, SmoothStep(0.0, 1.0, t / middleAt));
  return Mix(middle, bottom, SmoothStep(0.0, 1.0, (t - middleAt) / (1.0 - middleAt)));
}

// ---------------------------------------------------------------- lakeside

struct LakesideLayout {
  double horizon = 0.63;  // water line, as a fraction of the height
  double sunU = 0.69;
  double sunV = 0.405;
  double sunRadius = 0.028;  // in heights
};

// The height profile of a mountain range: for every column the fraction of
// the height where rock begins.
std::vector<double> Ridge(int width, double aspect, double base, double amplitude, double frequency,
                          uint32_t seed, int octaves, bool ridged) {
  std::vector<double> top(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width * aspect;
    const double n = ridged ? RidgedFractal(u * frequency, 3.7, seed, octaves)
                            : Fractal(u * frequency, 0.5, seed, octaves);
    top[static_cast<size_t>(x)] = base - amplitude * n;
  }
  return top;
}

// For every column, the highest point of the pine forest on the far shore
// (in pixels; +infinity where no tree stands).
std::vector<double> PineTops(int width, int height, const LakesideLayout& layout, Random& random) {
  std::vector<double> tops(static_cast<size_t>(width), 1e9);
  const double shore = layout.horizon * height;
  // Denser at the sides, a clearing in the middle so the lake opens up.
  const int trees = width / 3;
  for (int i = 0; i < trees; ++i) {
    const double u = random.uniform();
    const double edge = std::abs(u - 0.55) * 2.0;  // 0 at the clearing, 1 at the sides
    if (random.uniform() > 0.15 + 0.85 * SmoothStep(0.15, 0.7, edge))
      continue;
    const double treeHeight = height * (0.035 + 0.06 * edge * random.range(0.6, 1.0));
    const double treeTop = shore - 2.0 - treeHeight;
    const double halfWidth = treeHeight * random.range(0.16, 0.23);
    const double cx = u * width;
    for (int x = static_cast<int>(cx - halfWidth) - 1; x <= static_cast<int>(cx + halfWidth) + 1; ++x) {
      if (x < 0 || x >= width)
        continue;
      const double dx = std::abs(x + 0.5 - cx) / halfWidth;
      if (dx > 1.0)
        continue;
      // Branch tiers: the outline steps in a little every few pixels.
      const double tiers = 0.12 * std::abs(std::sin(dx * 9.0 + i));
      const double y = treeTop + treeHeight * (dx + tiers) * 0.95;
      tops[static_cast<size_t>(x)] = std::min(tops[static_cast<size_t>(x)], y);
    }
  }
  return tops;
}

Rgb LakesideSky(double u, double v, double aspect, const LakesideLayout& layout, uint32_t seed) {
  const Rgb zenith = RgbHex(0x24406e);
  const Rgb middle = RgbHex(0x6f93c0);
  const Rgb horizon = RgbHex(0xf6c08a);
  Rgb c = Gradient3(zenith, middle, horizon, v / layout.horizon, 0.45);

  // The sun and its glow.
  const double d = std::hypot((u - layout.sunU) * aspect, v - layout.sunV);
  const Rgb warm = RgbHex(0xffd9a0);
  c = Add(c, Scale(warm, 0.22 * std::exp(-d / 0.06) + 0.3 * std::exp(-d / 0.22)));
  c = Mix(c, RgbHex(0xffffff), SmoothStep(layout.sunRadius, layout.sunRadius * 0.85, d));

  // Clouds: stretched noise, thinning towards the horizon; their undersides
  // take the sunset colour, their tops stay grey-blue.
  const double cu = u * aspect * 2.6;
  const double cv = v * 7.5;
  const double n = Fractal(cu, cv, seed, 6);
  const double cover = SmoothStep(0.50, 0.72, n) * (1.0 - SmoothStep(0.25, 0.5, v));
  if (cover > 0) {
    const double above = Fractal(cu, cv - 0.35, seed, 6);
    const double lit = Clamp01(0.5 + (n - above) * 4.0);
    const Rgb shadow = RgbHex(0x7d7f9e);
    const Rgb light = Mix(RgbHex(0xffe2c4), RgbHex(0xffb98a), Clamp01(v * 2.5));
    Rgb cloud = Mix(shadow, light, lit);
    cloud = Add(cloud, Scale(warm, 0.35 * std::exp(-d / 0.12)));
    c = Mix(c, cloud, cover * 0.92);
  }
  return c;
}

void PaintLakesideLand(Canvas& canvas, const LakesideLayout& layout, uint32_t seed) {
  const int w = canvas.width();
  const int h = canvas.height();
  const double aspect = static_cast<double>(w) / h;
  const auto far = Ridge(w, aspect, 0.575, 0.17, 1.1, seed + 11, 6, false);
  const auto near = Ridge(w, aspect, 0.66, 0.25, 0.75, seed + 23, 6, true);
  Random random(seed + 37);
  const auto pines = PineTops(w, h, layout, random);

  const Rgb haze = RgbHex(0xd9b9a6);
  const Rgb farRock = RgbHex(0x8a93b8);
  const Rgb nearRockShadow = RgbHex(0x363f5e);
  const Rgb nearRockLit = RgbHex(0x8e8096);
  const Rgb snow = RgbHex(0xffeadc);
  const Rgb snowShadow = RgbHex(0x9aa6cc);
  const Rgb pine = RgbHex(0x1c3328);
  const int waterLine = static_cast<int>(layout.horizon * h);

  for (int y = 0; y < waterLine; ++y) {
    const double v = (y + 0.5) / h;
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      const size_t col = static_cast<size_t>(x);
      Rgb c = LakesideSky(u, v, aspect, layout, seed);

      // Far range: hazy, almost flat colour, with a faint texture.
      const double farEdge = SmoothStep(far[col] - 0.5 / h, far[col] + 0.5 / h, v);
      if (farEdge > 0) {
        const double t = RidgedFractal(u * aspect * 6, v * 8, seed + 3, 4);
        Rgb rock = Mix(farRock, haze, 0.35 + 0.25 * SmoothStep(far[col], layout.horizon, v));
        rock = Scale(rock, 0.9 + 0.14 * t);
        c = Mix(c, rock, farEdge);
      }

      // Near range: ridged rock lit from the sun's side (the slope of the
      // rock's noise field shades it), snow on the heights, mist at its foot.
      const double nearEdge = SmoothStep(near[col] - 0.6 / h, near[col] + 0.6 / h, v);
      if (nearEdge > 0) {
        const double ru = u * aspect * 4.5;
        const double rv = v * 6.0;
        const double relief = RidgedFractal(ru, rv, seed + 5, 6);
        const double towardSun = RidgedFractal(ru + 0.004, rv - 0.002, seed + 5, 6);
        const double lit = Clamp01(0.45 + (towardSun - relief) * 60.0);
        Rgb rock = Mix(nearRockShadow, nearRockLit, lit);
        rock = Scale(rock, 0.85 + 0.3 * relief);
        const double below = v - near[col];
        const double snowLine = SmoothStep(0.05, 0.02, below - 0.06 * (relief - 0.5));
        const double highEnough = SmoothStep(0.52, 0.45, near[col]);
        rock = Mix(rock, Mix(snowShadow, snow, lit), snowLine * highEnough);
        const double depth = below / (layout.horizon - near[col] + 1e-6);
        rock = Mix(rock, haze, 0.6 * SmoothStep(0.4, 1.0, depth));
        c = Mix(c, rock, nearEdge);
      }

      // Pines along the far shore.
      const double pineCover = Clamp01(y + 0.5 - pines[col] + 0.5);
      if (pineCover > 0) {
        const double t = Fractal(x * 0.35, y * 0.6, seed + 9, 3);
        Rgb tree = Scale(pine, 0.75 + 0.6 * t);
        // A warm rim where the evening light catches the tree tops.
        tree = Add(tree, Scale(RgbHex(0x6a4a2a), 0.5 * SmoothStep(2.5, 0.0, y - pines[col])));
        c = Mix(c, tree, pineCover);
      }
      canvas.at(x, y) = c;
    }
  }
}

void PaintLakesideWater(Canvas& canvas, const LakesideLayout& layout, uint32_t seed) {
  const int w = canvas.width();
  const int h = canvas.height();
  const double aspect = static_cast<double>(w) / h;
  const int waterLine = static_cast<int>(layout.horizon * h);
  const double mirror = 2.0 * waterLine - 1.0;
  const Rgb deep = RgbHex(0x173049);
  for (int y = waterLine; y < h; ++y) {
    const double v = (y + 0.5) / h;
    const double depth = (v - layout.horizon) / (1.0 - layout.horizon);  // 0 at the far shore
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      // Ripples: fine and flat far away, larger close by.
      const double scale = 1.0 / (0.15 + depth);
      const double ripple = Fractal(u * aspect * 6 * scale, v * 160 * scale * 0.6, seed + 13, 4) - 0.5;
      const double dx = ripple * (2.0 + 26.0 * depth);
      const double dy = ripple * (1.0 + 6.0 * depth);
      Rgb c = canvas.sample(x + dx, mirror - y + dy);
      // Closer water shows less reflection and more of its own colour.
      c = Mix(c, deep, 0.18 + 0.5 * depth);
      // Glitter in the sun's path.
      const double path = std::exp(-std::abs(u - layout.sunU) * aspect / (0.03 + 0.12 * depth));
      const double sparkle = SmoothStep(0.62, 0.8, Fractal(u * aspect * 30, v * 400, seed + 17, 3));
      c = Add(c, Scale(RgbHex(0xffd6a0), path * sparkle * 0.8));
      // A thin bright line where water meets the far shore.
      c = Add(c, Scale(RgbHex(0xffe5c0), 0.12 * std::exp(-(y - waterLine) / 1.5)));
      canvas.at(x, y) = c;
    }
  }
}

// The grassy bank in the bottom-left corner, in front of the water: dark
// against the evening light, with a warm rim along its blades.
void PaintLakesideBank(Canvas& canvas, uint32_t seed) {
  const int w = canvas.width();
  const int h = canvas.height();
  const double aspect = static_cast<double>(w) / h;
  // The top of the grass in every column: a gentle slope plus blades.
  std::vector<double> top(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    const double u = (x + 0.5) / w;
    top[static_cast<size_t>(x)] =
        (0.80 + 0.55 * std::pow(u, 1.4) + 0.03 * (Fractal(u * 9, 0.3, seed + 19, 4) - 0.5)) * h;
  }
  Random random(seed + 29);
  std::vector<double> blades = top;
  for (int i = 0; i < w * 2; ++i) {
    const double cx = random.range(0, w * 0.62);
    const double length = random.range(0.01, 0.045) * h;
    const double lean = random.range(-0.5, 0.5);
    const double base = top[static_cast<size_t>(std::clamp(static_cast<int>(cx), 0, w - 1))] + 2;
    // A blade is a thin leaning triangle: at most two pixels wide at its foot.
    for (int dy = 0; dy < static_cast<int>(length); ++dy) {
      const double t = dy / length;
      const int x = static_cast<int>(cx + lean * dy);
      for (int dx = 0; dx <= static_cast<int>(2 * (1 - t)); ++dx) {
        const int px = x + dx;
        if (px >= 0 && px < w)
          blades[static_cast<size_t>(px)] = std::min(blades[static_cast<size_t>(px)], base - dy);
      }
    }
  }
  const Rgb dark = RgbHex(0x141b10);
  const Rgb moss = RgbHex(0x34401f);
  const Rgb rim = RgbHex(0xd9a35e);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t col = static_cast<size_t>(x);
      const double cover = Clamp01(y + 0.5 - blades[col] + 0.5);
      if (cover <= 0)
        continue;
      const double u = (x + 0.5) / w;
      const double below = (y - top[col]) / h;
      const double grass = Fractal(u * aspect * 90, below * 60 + 3, seed + 31, 4);
      Rgb c = Mix(moss, dark, SmoothStep(-0.02, 0.1, below));
      c = Scale(c, 0.65 + 0.7 * grass);
      c = Add(c, Scale(rim, 0.55 * std::exp(-(y - blades[col]) / 1.6) * (1.0 - u)));
      canvas.at(x, y) = Mix(canvas.at(x, y), c, cover);
    }
  }
}

// ------------------------------------------------------------- city at dusk

struct Building {
  double left;
  double right;
  double top;
  bool spire;
};

std::vector<Building> Skyline(int width, double baseTop, double spread, Random& random, double minWidth,
                              double maxWidth) {
  std::vector<Building> row;
  double x = -random.range(0, maxWidth);
  while (x < width) {
    const double bw = random.range(minWidth, maxWidth);
    const double tall = random.uniform();
    row.push_back({x, x + bw, baseTop - spread * tall * tall, tall > 0.8});
    x += bw + (random.uniform() < 0.2 ? random.range(1, 4) : 0);
  }
  return row;
}

void PaintCityScape(QImage& image, double horizon, uint32_t seed) {
  const int w = image.width();
  const int h = image.height();
  Random random(seed + 41);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double baseLine = horizon * h;

  // Far towers: silhouettes in the haze.
  for (const Building& b : Skyline(w, baseLine - h * 0.10, h * 0.22, random, 14, 34)) {
    painter.fillRect(QRectF(b.left, b.top, b.right - b.left, baseLine - b.top), QColor(0x4a, 0x3c, 0x68));
    if (b.spire)
      painter.fillRect(QRectF((b.left + b.right) / 2 - 1, b.top - h * 0.05, 2, h * 0.05),
                       QColor(0x4a, 0x3c, 0x68));
  }

  // Near blocks with rows of windows, some lit.
  const QColor wall(0x1b, 0x19, 0x2e);
  const QColor edge(0x2c, 0x27, 0x48);
  for (const Building& b : Skyline(w, baseLine - h * 0.04, h * 0.26, random, 22, 58)) {
    const QRectF body(b.left, b.top, b.right - b.left, baseLine - b.top);
    painter.fillRect(body, wall);
    painter.fillRect(QRectF(b.left, b.top, 2, body.height()), edge);
    if (b.spire) {
      painter.fillRect(QRectF((b.left + b.right) / 2 - 1, b.top - h * 0.07, 2, h * 0.07), wall);
      painter.fillRect(QRectF((b.left + b.right) / 2 - 1.5, b.top - h * 0.07 - 3, 3, 3),
                       QColor(0xff, 0x5a, 0x4a));
    }
    const double litShare = random.range(0.15, 0.55);
    for (double y = b.top + 5; y < baseLine - 6; y += 7) {
      for (double x = b.left + 5; x < b.right - 6; x += 6) {
        if (random.uniform() > litShare)
          continue;
        const int warmth = random.between(0, 60);
        painter.fillRect(QRectF(x, y, 3, 4), QColor(255, 200 + warmth / 2, 110 + warmth));
      }
    }
  }
}

}  // namespace

QImage DrawLakeside(int width, int height, uint32_t seed) {
  const LakesideLayout layout;
  Canvas canvas(width, height);
  PaintLakesideLand(canvas, layout, seed);
  PaintLakesideWater(canvas, layout, seed);
  PaintLakesideBank(canvas, seed);
  return canvas.finish(seed + 101, 0.38, 0.018);
}

QImage DrawCityAtDusk(int width, int height, uint32_t seed) {
  const double horizon = 0.70;
  const int waterLine = static_cast<int>(horizon * height);
  const double aspect = static_cast<double>(width) / height;
  QImage image(width, height, QImage::Format_RGB32);

  // Sky: indigo to violet to the last orange, with stars high up and a moon.
  Random random(seed);
  for (int y = 0; y < waterLine; ++y) {
    const double v = (y + 0.5) / height / horizon;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      Rgb c = Gradient3(RgbHex(0x141538), RgbHex(0x5b3a7a), RgbHex(0xf2925e), v, 0.55);
      const double haze = Fractal(u * aspect * 3, v * 6, seed + 1, 5);
      c = Mix(c, RgbHex(0xd77a7a), 0.25 * SmoothStep(0.55, 0.8, haze) * SmoothStep(0.3, 0.8, v));
      line[x] = ToQRgb(c);
    }
  }
  for (int i = 0; i < width / 3; ++i) {
    const int x = random.between(0, width - 1);
    const int y = random.between(0, waterLine * 5 / 10);
    const double fade = 1.0 - static_cast<double>(y) / (waterLine * 0.5);
    const int level = static_cast<int>(120 + 135 * fade * random.uniform());
    const QRgb old = image.pixel(x, y);
    image.setPixel(
        x, y, qRgb(std::max(qRed(old), level), std::max(qGreen(old), level), std::max(qBlue(old), level)));
  }
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF moon(width * 0.2, height * 0.18);
    const double r = height * 0.045;
    QRadialGradient glow(moon, r * 4);
    glow.setColorAt(0, QColor(255, 240, 220, 90));
    glow.setColorAt(1, QColor(255, 240, 220, 0));
    painter.fillRect(QRectF(moon.x() - r * 4, moon.y() - r * 4, r * 8, r * 8), glow);
    QPainterPath crescent;
    crescent.addEllipse(moon, r, r);
    QPainterPath bite;
    bite.addEllipse(moon + QPointF(r * 0.45, -r * 0.25), r * 0.9, r * 0.9);
    painter.fillPath(crescent.subtracted(bite), QColor(0xfff4dc));
  }
  PaintCityScape(image, horizon, seed);

  // River: the skyline mirrored, broken by ripples that stretch every lit
  // window into a streak.
  QImage above = image.copy();
  for (int y = waterLine; y < height; ++y) {
    const double depth = static_cast<double>(y - waterLine) / (height - waterLine);
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double ripple = Fractal(x * 0.02, y * 0.45, seed + 3, 4) - 0.5;
      const int sx = std::clamp(static_cast<int>(x + ripple * (6 + 30 * depth)), 0, width - 1);
      const int sy = std::clamp(static_cast<int>(2 * waterLine - 1 - y + ripple * 4), 0, waterLine - 1);
      const QRgb s = above.pixel(sx, sy);
      Rgb c{qRed(s) / 255.0, qGreen(s) / 255.0, qBlue(s) / 255.0};
      c = Mix(c, RgbHex(0x0f1026), 0.35 + 0.35 * depth);
      line[x] = ToQRgb(c);
    }
  }
  return image;
}

}  // namespace kantorel::assets
