// The two drawn samples: a sunflower on a transparent background and a round
// badge of hot-air balloons, both painted with vector shapes.

#include "scenes.h"

#include "texture.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>
#include <vector>

namespace kantorel::assets {
namespace {

constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------- sunflower

// A petal from the centre outwards: pointed at the tip, widest a third of the
// way out.
QPainterPath Petal(double inner, double outer, double width) {
  // The petal lies along the +x axis from inner to outer and is mirrored about it: the upper curve
  // bulges to negative y and the lower curve repeats it with the sign flipped. With inner 10,
  // outer 40 and width 8, the length is 30, the control points are (17.5, -6) and (31, -4.8), and
  // the tip is at (40, 0).
  QPainterPath path;
  const double length = outer - inner;
  path.moveTo(inner, 0);
  path.cubicTo(inner + length * 0.25, -width * 0.75, inner + length * 0.7, -width * 0.6, outer, 0);
  path.cubicTo(inner + length * 0.7, width * 0.6, inner + length * 0.25, width * 0.75, inner, 0);
  return path;
}

void PaintPetalRing(QPainter& painter, QPointF centre, int count, double turn, double inner, double outer,
                    double width, QColor base, QColor tip, Random& random) {
  // Each petal is drawn in its own frame, moved to the centre and turned, so that Petal can always
  // be built along x. Its angle is turn + 360·i/count, jittered by up to ±4 degrees; with 21
  // petals, neighbours are 17.14 degrees apart. Each petal takes three random draws in a fixed
  // order, so the seeded output depends on that order.
  for (int i = 0; i < count; ++i) {
    // The save/restore pair keeps the translate and rotate from adding up across petals.
    painter.save();
    painter.translate(centre);
    painter.rotate(turn + 360.0 * i / count + random.range(-4, 4));
    const double reach = outer * random.range(0.92, 1.04);
    // The gradient runs in the petal's frame from the root to this petal's reach. It goes from
    // base at the root to tip at 55% of the way, then to a slightly lighter tip.
    QLinearGradient fill(inner, 0, reach, 0);
    fill.setColorAt(0, base);
    fill.setColorAt(0.55, tip);
    fill.setColorAt(1, tip.lighter(108));
    painter.setPen(QPen(base.darker(125), width * 0.04));
    painter.setBrush(fill);
    painter.drawPath(Petal(inner, reach, width * random.range(0.9, 1.1)));
    // A faint middle vein.
    painter.setPen(QPen(QColor(base.red(), base.green(), base.blue(), 110), width * 0.05));
    // The vein spans 10% to 75% of the petal's own length, so it stays clear of the pointed end.
    painter.drawLine(QPointF(inner + (reach - inner) * 0.1, 0), QPointF(inner + (reach - inner) * 0.75, 0));
    painter.restore();
  }
}

// The leaf is built at the origin along +x. The transform turns it about its base by angle degrees
// and then moves it onto the stem point.
QPainterPath Leaf(QPointF stem, double length, double angle) {
  QPainterPath leaf;
  leaf.moveTo(0, 0);
  leaf.cubicTo(length * 0.3, -length * 0.38, length * 0.75, -length * 0.3, length, 0);
  leaf.cubicTo(length * 0.7, length * 0.28, length * 0.3, length * 0.3, 0, 0);
  QTransform place;
  place.translate(stem.x(), stem.y());
  place.rotate(angle);
  return place.map(leaf);
}

// The stem runs from the head down to 97% of the image height.
void PaintStemAndLeaves(QPainter& painter, int size, QPointF head) {
  const QColor green(0x3f, 0x7a, 0x2c);
  const QColor dark(0x24, 0x4f, 0x1b);
  QPainterPath stem;
  stem.moveTo(head);
  stem.cubicTo(head + QPointF(size * 0.02, size * 0.2), head + QPointF(-size * 0.04, size * 0.35),
               QPointF(head.x() - size * 0.01, size * 0.97));
  // The stem is stroked twice, first with a wide dark pen and then with a narrower green one, so
  // that a dark edge remains on both sides. Reversing the order would hide the green.
  painter.setPen(QPen(dark, size * 0.04, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(stem);
  painter.setPen(QPen(green, size * 0.026, Qt::SolidLine, Qt::RoundCap));
  painter.drawPath(stem);

  const struct {
    double along;
    double length;
    double angle;
  } leaves[] = {{0.62, 0.30, -28}, {0.78, 0.27, 200}};
  for (const auto& l : leaves) {
    const QPointF at = stem.pointAtPercent(l.along);
    const QPainterPath leaf = Leaf(at, size * l.length, l.angle);
    QLinearGradient fill(leaf.boundingRect().topLeft(), leaf.boundingRect().bottomRight());
    fill.setColorAt(0, QColor(0x6c, 0xa8, 0x3e));
    fill.setColorAt(1, QColor(0x2f, 0x66, 0x24));
    painter.setPen(QPen(dark, size * 0.004));
    painter.setBrush(fill);
    painter.drawPath(leaf);
    // This repeats Leaf's transform so that the midrib, 85% of the leaf's length, lies inside the
    // leaf. The two transforms must stay the same.
    QTransform place;
    place.translate(at.x(), at.y());
    place.rotate(l.angle);
    painter.setPen(QPen(QColor(0xc8, 0xe6, 0x9a, 150), size * 0.004));
    painter.drawLine(place.map(QLineF(0, 0, size * l.length * 0.85, 0)));
  }
}

// The seed disc: seeds on a golden-angle spiral, as in the real flower.
void PaintSeedDisc(QPainter& painter, QPointF centre, double radius, Random& random) {
  QRadialGradient disc(centre, radius);
  disc.setColorAt(0, QColor(0x5a, 0x35, 0x12));
  disc.setColorAt(0.8, QColor(0x3a, 0x20, 0x0c));
  disc.setColorAt(1, QColor(0x7a, 0x4a, 0x14));
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(centre, radius, radius);

  // The golden angle is about 2.4 radians, or 137.5 degrees.
  const double goldenAngle = kPi * (3.0 - std::sqrt(5.0));
  const int seeds = 520;
  // Starting at 1 draws 519 seeds and keeps any seed from sitting exactly on the centre.
  for (int i = 1; i < seeds; ++i) {
    // Because the radius grows with the square root of i/seeds, each seed gets about the same
    // area. For example, i = 130 gives sqrt(0.25), which puts the seed at 0.47 of the radius.
    const double r = radius * 0.94 * std::sqrt(static_cast<double>(i) / seeds);
    const double a = i * goldenAngle;
    const QPointF p = centre + QPointF(r * std::cos(a), r * std::sin(a));
    // Seed dots grow outward, from 1.8% of the disc radius near the centre to about 4.6% at r =
    // 0.94·radius.
    const double dot = radius * (0.018 + 0.03 * r / radius);
    const int tone = random.between(0, 40);
    const bool ripe = r < radius * 0.45;
    // Seeds in the inner 45% are lighter brown. Tone adds at most 40 to a channel, which keeps it
    // below 255.
    painter.setBrush(ripe ? QColor(0x6b + tone, 0x42 + tone / 2, 0x18) : QColor(0x2c + tone / 2, 0x18, 0x08));
    painter.drawEllipse(p, dot, dot);
  }
  // A sheen on the upper left, as if lit from there.
  QRadialGradient sheen(centre - QPointF(radius * 0.35, radius * 0.4), radius * 0.9);
  // The pen is still NoPen, so the sheen only lightens the disc and draws no outline.
  sheen.setColorAt(0, QColor(255, 230, 160, 70));
  sheen.setColorAt(1, QColor(255, 230, 160, 0));
  painter.setBrush(sheen);
  painter.drawEllipse(centre, radius, radius);
}

// ----------------------------------------------------------------- balloons

// The envelope of a hot-air balloon: a round crown narrowing to the mouth.
QPainterPath Envelope(QPointF top, double width) {
  const double r = width / 2;
  QPainterPath path;
  // c is the centre of the crown, r below the top. The arc starts at the left point, 180 degrees,
  // and sweeps -180 over the top to the right point. The two curves then narrow to a mouth 0.44r
  // wide at c.y + 1.45r, which is 2.45r below the top.
  const QPointF c = top + QPointF(0, r);
  path.moveTo(c + QPointF(-r, 0));
  path.arcTo(QRectF(c.x() - r, c.y() - r, width, width), 180, -180);
  path.cubicTo(c + QPointF(r, r * 0.75), c + QPointF(r * 0.3, r * 1.2), c + QPointF(r * 0.22, r * 1.45));
  path.lineTo(c + QPointF(-r * 0.22, r * 1.45));
  path.cubicTo(c + QPointF(-r * 0.3, r * 1.2), c + QPointF(-r, r * 0.75), c + QPointF(-r, 0));
  path.closeSubpath();
  return path;
}

void PaintBalloon(QPainter& painter, QPointF top, double width, QColor a, QColor b) {
  const double r = width / 2;
  const QPainterPath envelope = Envelope(top, width);
  // This must match the mouth height in Envelope, 2.45r below the top, or the ropes will not meet
  // the envelope.
  const QPointF mouth = top + QPointF(0, r * 2.45);

  // Ropes and basket first, so the envelope's mouth covers the rope ends.
  const QColor rope(0x4a, 0x36, 0x28);
  // The rope is at least one pixel wide, so small balloons still show their ropes.
  painter.setPen(QPen(rope, std::max(1.0, width * 0.012)));
  const QRectF basket(mouth.x() - r * 0.2, mouth.y() + r * 0.35, r * 0.4, r * 0.3);
  painter.drawLine(mouth + QPointF(-r * 0.2, 0), basket.topLeft());
  painter.drawLine(mouth + QPointF(r * 0.2, 0), basket.topRight());
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x9a, 0x62, 0x30));
  painter.drawRoundedRect(basket, r * 0.05, r * 0.05);
  painter.setBrush(QColor(0x6e, 0x42, 0x1e));
  // The darker strip over the top quarter of the basket reads as its rim.
  painter.drawRect(QRectF(basket.left(), basket.top(), basket.width(), basket.height() * 0.25));

  // Gores: nested ellipses in two colours read as the curved panels of the
  // envelope.
  painter.save();
  // The clip keeps the gore ellipses and the highlights inside the envelope. The pen is still
  // NoPen from the basket.
  painter.setClipPath(envelope);
  painter.fillPath(envelope, a);
  const int gores = 7;
  for (int k = 1; k < gores; ++k) {
    // The ellipses narrow step by step: k = 1 gives a half-width of 6r/7 and k = 6 gives r/7. Odd
    // k uses b, and the base fill a shows outside the first ellipse. At 3.2r tall, each ellipse
    // covers the whole 2.45r envelope.
    const double half = r * (1.0 - static_cast<double>(k) / gores);
    painter.setBrush(k % 2 ? b : a);
    painter.drawEllipse(QRectF(top.x() - half, top.y() - r * 0.05, half * 2, r * 3.2));
  }
  // Flat highlight and shade, to keep the colour count small.
  painter.setBrush(QColor(255, 255, 255, 60));
  painter.drawEllipse(QRectF(top.x() - r * 0.8, top.y() + r * 0.2, r * 0.7, r * 1.1));
  painter.setBrush(QColor(0, 0, 40, 50));
  painter.drawEllipse(QRectF(top.x() + r * 0.35, top.y() - r * 0.2, r * 1.1, r * 3.0));
  painter.restore();
  // The outline is drawn after restore, so the clip does not cut it in half.
  painter.setPen(QPen(a.darker(150), std::max(1.0, width * 0.015)));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(envelope);
}

void PaintCloud(QPainter& painter, QPointF at, double scale) {
  const struct {
    double x, y, r;
  } puffs[] = {{0, 0, 0.5}, {0.45, -0.25, 0.55}, {0.95, -0.05, 0.45}, {1.3, 0.1, 0.35}, {-0.4, 0.12, 0.35}};
  // Each puff is drawn twice. A grey disc shifted down comes first, then a white disc 7% smaller
  // and shifted up, which leaves a grey rim along the underside.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xdb, 0xe4, 0xf0));
  for (const auto& p : puffs)
    painter.drawEllipse(at + QPointF(p.x, p.y + 0.08) * scale, p.r * scale, p.r * scale);
  painter.setBrush(Qt::white);
  for (const auto& p : puffs)
    painter.drawEllipse(at + QPointF(p.x, p.y - 0.02) * scale, p.r * scale * 0.93, p.r * scale * 0.93);
}

// A rolling hill line: a sum of two sine waves, filled down to the bottom.
QPainterPath Hill(double width, double height, double base, double amplitude, double phase) {
  QPainterPath path;
  // The path starts at the bottom-left corner, takes 65 samples across the width with t running
  // from 0 to 2π, and closes along the bottom. The wave weights add to 1, so the line stays within
  // base ± amplitude.
  path.moveTo(0, height);
  for (int i = 0; i <= 64; ++i) {
    const double x = width * i / 64.0;
    const double t = x / width * 2 * kPi;
    path.lineTo(x,
                base + amplitude * (std::sin(t * 1.3 + phase) * 0.7 + std::sin(t * 2.9 + phase * 2) * 0.3));
  }
  path.lineTo(width, height);
  path.closeSubpath();
  return path;
}

}  // namespace

QImage DrawSunflower(int size, uint32_t seed) {
  Random random(seed);
  QImage flower(size, size, QImage::Format_ARGB32_Premultiplied);
  flower.fill(Qt::transparent);
  const QPointF head(size * 0.5, size * 0.4);
  {
    // The painter is scoped so it has ended before SoftShadow reads the flower image.
    QPainter painter(&flower);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintStemAndLeaves(painter, size, head);
    const double disc = size * 0.15;
    // The back ring is longer and darker. Its 8.5-degree turn, about half the 17.14-degree step,
    // sets its petals between those of the front ring. The seed disc is drawn last, and its radius
    // exceeds both petal roots, so it covers them.
    PaintPetalRing(painter, head, 21, 8.5, disc * 0.8, size * 0.36, size * 0.075, QColor(0xd9, 0x7a, 0x0c),
                   QColor(0xf0, 0xa8, 0x1c), random);
    PaintPetalRing(painter, head, 21, 0, disc * 0.85, size * 0.33, size * 0.07, QColor(0xe8, 0x96, 0x10),
                   QColor(0xff, 0xd2, 0x2e), random);
    PaintSeedDisc(painter, head, disc, random);
  }
  QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawImage(
      0, 0, SoftShadow(flower, size / 70, QPoint(size / 45, size / 30), QColor(0x20, 0x18, 0x08), 0.45));
  painter.drawImage(0, 0, flower);
  painter.end();
  // The premultiplied working format is turned into straight alpha before the image is returned.
  return result.convertToFormat(QImage::Format_ARGB32);
}

QImage DrawBalloons(int size, uint32_t seed) {
  Random random(seed);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // ring is 2.5% of size, which is 15 pixels at 600. Everything up to restore is clipped to the
  // ellipse inset by ring.
  const double ring = size * 0.025;
  QPainterPath frame;
  frame.addEllipse(QRectF(ring, ring, size - 2 * ring, size - 2 * ring));

  painter.save();
  painter.setClipPath(frame);
  // Sky in flat bands, light towards the horizon.
  const QColor bands[] = {QColor(0x4f, 0x9b, 0xd9), QColor(0x66, 0xab, 0xe0), QColor(0x80, 0xbc, 0xe6),
                          QColor(0x9c, 0xcc, 0xea), QColor(0xbb, 0xdc, 0xec), QColor(0xdd, 0xeb, 0xe6)};
  for (int i = 0; i < 6; ++i)
    painter.fillRect(QRectF(0, size * 0.12 * i, size, size * 0.12 + 1), bands[i]);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xff, 0xf0, 0xb0));
  painter.drawEllipse(QPointF(size * 0.76, size * 0.22), size * 0.075, size * 0.075);
  painter.setBrush(QColor(0xff, 0xdc, 0x6a));
  painter.drawEllipse(QPointF(size * 0.76, size * 0.22), size * 0.055, size * 0.055);
  PaintCloud(painter, QPointF(size * 0.18, size * 0.3), size * 0.09);
  PaintCloud(painter, QPointF(size * 0.62, size * 0.5), size * 0.07);

  const QColor greens[] = {QColor(0x8c, 0xc0, 0x6a), QColor(0x5e, 0xa3, 0x4c), QColor(0x3a, 0x7d, 0x3c)};
  // Hills go from back to front: each is darker, lower (base 0.66, 0.75, 0.84) and flatter
  // (amplitude 0.05, 0.04, 0.03). The random phase of 0 to 6 is close to a full turn.
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(greens[i]);
    painter.drawPath(
        Hill(size, size, size * (0.66 + 0.09 * i), size * (0.05 - 0.01 * i), random.range(0, 6)));
  }
  // Round trees on the nearest hill.
  for (int i = 0; i < 7; ++i) {
    const double x = size * random.range(0.12, 0.88);
    // A range of 0.86 to 0.93 puts the trees on the nearest hill, whose line lies between 0.81 and
    // 0.87. Each trunk hangs below its crown's centre.
    const double y = size * random.range(0.86, 0.93);
    const double r = size * random.range(0.02, 0.032);
    painter.setBrush(QColor(0x6b, 0x4a, 0x2a));
    painter.drawRect(QRectF(x - r * 0.15, y, r * 0.3, r * 1.2));
    painter.setBrush(QColor(0x2a, 0x62, 0x2e));
    painter.drawEllipse(QPointF(x, y), r, r);
  }

  // The balloons are drawn smallest-first except the last: the largest comes last, so it overlaps
  // the others.
  PaintBalloon(painter, QPointF(size * 0.3, size * 0.42), size * 0.13, QColor(0x2f, 0x6f, 0xc4),
               QColor(0xf2, 0xc9, 0x3a));
  PaintBalloon(painter, QPointF(size * 0.72, size * 0.3), size * 0.09, QColor(0x2c, 0xa0, 0x8c),
               QColor(0xf4, 0xf1, 0xe4));
  PaintBalloon(painter, QPointF(size * 0.47, size * 0.12), size * 0.2, QColor(0xd9, 0x3a, 0x3a),
               QColor(0xf7, 0xa7, 0x2c));

  // Two birds.
  painter.setPen(QPen(QColor(0x33, 0x3a, 0x4a), size * 0.005, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  for (const QPointF at : {QPointF(size * 0.2, size * 0.18), QPointF(size * 0.25, size * 0.21)}) {
    QPainterPath bird;
    bird.moveTo(at + QPointF(-size * 0.02, 0));
    bird.quadTo(at + QPointF(-size * 0.01, -size * 0.012), at);
    // Two quadratic arcs meet at the point itself and make the flat "m" of a bird in flight.
    bird.quadTo(at + QPointF(size * 0.01, -size * 0.012), at + QPointF(size * 0.02, 0));
    painter.drawPath(bird);
  }
  // Restoring removes the clip before the frame is drawn over its edge.
  painter.restore();

  painter.setBrush(Qt::NoBrush);
  // The cream band is centred on the clip ellipse and reaches 0.8·ring to each side, which hides
  // the clip's edge. The two dark lines at 0.25 and 1.75 ring sit just inside the band, and the
  // corners outside them stay transparent.
  painter.setPen(QPen(QColor(0xf6, 0xee, 0xdc), ring * 1.6));
  painter.drawEllipse(QRectF(ring, ring, size - 2 * ring, size - 2 * ring));
  painter.setPen(QPen(QColor(0x5a, 0x45, 0x32), size * 0.006));
  painter.drawEllipse(QRectF(ring * 0.25, ring * 0.25, size - ring * 0.5, size - ring * 0.5));
  painter.drawEllipse(QRectF(ring * 1.75, ring * 1.75, size - ring * 3.5, size - ring * 3.5));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace kantorel::assets
