/*
 * Draws the program's icon and splash picture with QPainter. DrawAppIcon builds a rounded card
 * path and hands it to PaintTiles, which cuts it into a grid; each piece is clipped to itself and
 * filled with PaintIconScene across the whole card's bounds, so the pieces line up into one
 * landscape. The card is then outlined and, from 48 pixels up, laid over a SoftShadow of itself.
 * DrawSplash paints a gradient ground and a halo, a DrawLakeside picture cut into six drifting
 * tiles, and text set in TitleFont. Both return straight (not premultiplied) images.
 */
#include "brand.h"

#include "scenes.h"
#include "texture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kantorel::assets {
namespace {

// The miniature landscape of the icon in flat vector shapes, filling `area`.
// Kept simple so that it still reads at 32 pixels: the sun sits in the
// top-right tile (the one the icon lifts off), the peak in the middle column, the lake along the bottom.
void PaintIconScene(QPainter& painter, const QRectF& area) {
  // Maps unit coordinates, 0 to 1 across `area`, to points. Values such as -0.1 and 1.1 put
  // mountain corners past the sides so the ranges show no ends; the caller's clip trims them.
  auto at = [&](double u, double v) {
    return QPointF(area.left() + u * area.width(), area.top() + v * area.height());
  };
  // The sky fades down to 0.64 of the height, just above the shoreline at 0.655 to 0.66.
  QLinearGradient sky(at(0, 0), at(0, 0.64));
  sky.setColorAt(0, QColor(0x2f, 0x5d, 0x9e));
  sky.setColorAt(0.55, QColor(0x86, 0xa9, 0xd2));
  sky.setColorAt(1, QColor(0xf4, 0xc0, 0x8a));
  painter.fillRect(area, sky);

  const QPointF sun = at(0.8, 0.2);
  const double sunRadius = area.width() * 0.085;
  // The glow reaches 3.2 sun radii; at a width of 256 the sun is about 21.8 pixels across the
  // radius and the glow about 69.6.
  QRadialGradient glow(sun, sunRadius * 3.2);
  glow.setColorAt(0, QColor(255, 236, 190, 190));
  glow.setColorAt(1, QColor(255, 236, 190, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(sun, sunRadius * 3.2, sunRadius * 3.2);
  painter.setBrush(QColor(0xff, 0xf2, 0xc8));
  painter.drawEllipse(sun, sunRadius, sunRadius);

  auto polygon = [&](std::initializer_list<std::pair<double, double>> points) {
    QPolygonF p;
    for (const auto& [u, v] : points)
      p << at(u, v);
    return p;
  };
  // Back range first, then the front mountain over it, then the snow cap, whose point (0.55, 0.3)
  // is the front peak itself.
  painter.setBrush(QColor(0x8a, 0x90, 0xbe));
  painter.drawPolygon(polygon({{-0.1, 0.66}, {0.16, 0.46}, {0.3, 0.55}, {0.36, 0.52}, {0.6, 0.66}}));
  painter.setBrush(QColor(0x3d, 0x4b, 0x7a));
  painter.drawPolygon(polygon({{0.2, 0.66}, {0.55, 0.3}, {0.72, 0.5}, {0.84, 0.42}, {1.1, 0.66}}));
  painter.setBrush(QColor(0xf6, 0xf1, 0xf4));
  painter.drawPolygon(
      polygon({{0.48, 0.372}, {0.55, 0.3}, {0.62, 0.372}, {0.58, 0.36}, {0.55, 0.39}, {0.52, 0.36}}));

  QLinearGradient water(at(0, 0.66), at(0, 1));
  water.setColorAt(0, QColor(0x5a, 0x92, 0xbc));
  water.setColorAt(1, QColor(0x1d, 0x45, 0x68));
  // The water starts at 0.655, a little above the mountains' 0.66 base, so no sky shows between
  // them.
  painter.fillRect(QRectF(at(0, 0.655), at(1, 1.0)), water);
  // The mountain mirrored in the lake, faintly.
  painter.setBrush(QColor(0x2a, 0x3a, 0x66, 110));
  // Uses the front mountain's x positions with depths below the shoreline, drawn translucent over
  // the water.
  painter.drawPolygon(polygon({{0.2, 0.655}, {0.55, 0.93}, {0.72, 0.78}, {0.84, 0.84}, {1.1, 0.655}}));
}

// The icon's picture cut into `tiles` x `tiles` pieces with thin light gaps.
// With `lift`, the top-right piece is raised off the card and turned a
// little, leaving its empty place behind.
void PaintTiles(QPainter& painter, const QPainterPath& card, int tiles, double gap, double lift) {
  // Every piece paints the whole scene into this same box under its own clip, so neighbouring
  // pieces show neighbouring parts of one picture.
  const QRectF area = card.boundingRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xe9, 0xee, 0xf5));
  painter.drawPath(card);
  for (int row = 0; row < tiles; ++row) {
    for (int column = 0; column < tiles; ++column) {
      // Inner edges move in by half the gap on each side, while outer edges stay on the card's
      // bounds. With 3 tiles, a width of 90 from 0 and a gap of 3, the middle column spans 31.5 to
      // 58.5.
      const double x0 = area.left() + area.width() * column / tiles + (column > 0 ? gap / 2 : 0);
      const double x1 =
          area.left() + area.width() * (column + 1) / tiles - (column < tiles - 1 ? gap / 2 : 0);
      const double y0 = area.top() + area.height() * row / tiles + (row > 0 ? gap / 2 : 0);
      const double y1 = area.top() + area.height() * (row + 1) / tiles - (row < tiles - 1 ? gap / 2 : 0);
      QPainterPath cell;
      cell.addRect(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
      // Intersecting with the card gives the corner pieces their rounded corners.
      const QPainterPath piece = card.intersected(cell);
      // Only the top-right piece lifts, and only when `lift` is positive; small icons pass 0, so
      // none of their pieces lifts.
      const bool lifted = lift > 0 && row == 0 && column == tiles - 1;
      // Saved and restored per piece, so pen, brush, clip and transform never leak into the next
      // piece.
      painter.save();
      if (lifted) {
        // The empty place, outlined.
        QPen dashes(QColor(0x9a, 0xa8, 0xbc), std::max(1.0, gap * 0.5), Qt::DashLine);
        painter.setPen(dashes);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(piece);
        // Translate, rotate, translate back: the piece turns 10 degrees about its own centre, and
        // that centre ends up moved by (lift, -lift), up and to the right.
        const QPointF centre = piece.boundingRect().center();
        painter.translate(centre + QPointF(lift, -lift));
        painter.rotate(10);
        painter.translate(-centre);
        painter.setPen(Qt::NoPen);
        // The shadow is drawn in the lifted frame, nudged left and down, before the scene so it
        // lies under the piece.
        painter.setBrush(QColor(0x10, 0x20, 0x38, 80));
        painter.drawPath(piece.translated(-lift * 0.25, lift * 0.45));
      }
      // The clip is set after the transform, so clip and scene move together, while the dashed
      // outline drawn before it stays at the empty place.
      painter.setClipPath(piece);
      PaintIconScene(painter, area);
      // Clipping ends before the white border so the outer half of its stroke is not cut away.
      painter.setClipping(false);
      if (lifted) {
        painter.setPen(QPen(Qt::white, std::max(1.0, gap * 0.6)));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(piece);
      }
      painter.restore();
    }
  }
}

}  // namespace

QFont TitleFont(int pixelSize, QFont::Weight weight) {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

QImage DrawAppIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  const double s = size;
  // Below 48 pixels: 2 x 2 tiles, a one-pixel margin and gap, no lifted piece and no shadow.
  const bool small = size < 48;
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);

  // Room at the top right for the lifted piece, and below for the shadow.
  const double margin = small ? 1.0 : s * 0.05;
  const double lift = small ? 0.0 : s * 0.045;
  // The card is inset by the margin, its top lowered and its right side pulled in by `lift` for
  // the raised piece, and its bottom raised by 1.2 lift for the shadow. At 256: margin 12.8, lift
  // 11.52, frame at (12.8, 24.32), sized 218.88 x 216.58.
  const QRectF frame(margin, margin + lift, s - 2 * margin - lift, s - 2 * margin - lift * 1.2);
  const double radius = s * 0.13;
  QPainterPath card;
  card.addRoundedRect(frame, radius, radius);
  // At least 1.5 pixels; about 5.6 at 256.
  const double gap = small ? 1.0 : std::max(1.5, s * 0.022);
  PaintTiles(painter, card, small ? 2 : 3, gap, lift);
  // The outline is s / 128 wide (2 pixels at 256) and never thinner than one pixel.
  painter.setPen(QPen(QColor(0x1d, 0x33, 0x52, 150), std::max(1.0, s / 128)));
  painter.setBrush(Qt::NoBrush);
  if (!small) {
    // The outline stops short of the lifted piece's empty place.
    QPainterPath everywhere;
    everywhere.addRect(QRectF(0, 0, s, s));
    QPainterPath place;
    // Covers the top-right third of the frame in width and height, which is the lifted cell of the
    // 3 x 3 grid that non-small icons always use.
    place.addRect(QRectF(frame.left() + frame.width() * 2 / 3, 0, s, frame.top() + frame.height() / 3));
    painter.setClipPath(everywhere.subtracted(place));
  }
  painter.drawPath(card);
  painter.end();

  // Small icons go out without a shadow.
  if (small)
    return icon.convertToFormat(QImage::Format_ARGB32);
  QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter shadow(&result);
  // The shadow's arguments scale with size / 64, with a floor of 1, which gives 4 at 256. The icon
  // is drawn over it.
  shadow.drawImage(
      0, 0, SoftShadow(icon, std::max(1, size / 64), QPoint(0, std::max(1, size / 64)), Qt::black, 0.35));
  shadow.drawImage(0, 0, icon);
  shadow.end();
  // Converting from premultiplied gives the straight ARGB32 image the header promises.
  return result.convertToFormat(QImage::Format_ARGB32);
}

QImage DrawSplash(int width, int height, int scale) {
  // Drawn in the picture's own units on `scale` pixels to a unit, so that
  // every line, edge and letter is as sharp at twice the size.
  QImage splash(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
  // With the pixel ratio set, all drawing below uses the picture's own units. It is reset to 1
  // before returning, so callers get a plain image of width * scale pixels.
  splash.setDevicePixelRatio(scale);
  QPainter painter(&splash);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // A deep blue ground, lighter where the picture floats.
  QLinearGradient ground(0, 0, width, height);
  ground.setColorAt(0, QColor(0x0f, 0x22, 0x40));
  ground.setColorAt(1, QColor(0x17, 0x4d, 0x68));
  const QRectF whole(0, 0, width, height);
  painter.fillRect(whole, ground);
  // The halo and the tiled picture are both centred here.
  const QPointF focus(width * 0.74, height * 0.44);
  QRadialGradient halo(focus, width * 0.4);
  halo.setColorAt(0, QColor(0x6f, 0xb6, 0xd8, 90));
  halo.setColorAt(1, QColor(0x6f, 0xb6, 0xd8, 0));
  painter.fillRect(whole, halo);

  // The picture, cut into 3 x 2 tiles that drift slightly apart.
  const int pictureWidth = width * 45 / 100;
  // 45 percent of the width at 3:2; a width of 600 gives 270 x 180.
  const int pictureHeight = pictureWidth * 2 / 3;
  // Drawn larger and scaled down to the splash's pixels: finer detail and
  // less grain than drawing it small.
  const QImage picture = DrawLakeside(pictureWidth * 3, pictureHeight * 3, 1)
                             .scaled(pictureWidth * scale, pictureHeight * scale, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
  // Places the picture, before spreading, centred on the focus.
  const QPointF origin(focus.x() - pictureWidth / 2.0, focus.y() - pictureHeight / 2.0);
  const int columns = 3;
  const int rows = 2;
  // The offsets (column - 1) and (row - 0.5) take -1, 0 or +1 and -0.5 or +0.5, so the tiles
  // spread outward from the centre. A width of 600 gives 7.5 units.
  const double spread = width / 80.0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // Integer bounds let adjacent tiles share exact edges. The source rectangle is multiplied by
      // `scale` because `picture` is measured in pixels.
      const int x0 = column * pictureWidth / columns;
      const int x1 = (column + 1) * pictureWidth / columns;
      const int y0 = row * pictureHeight / rows;
      const int y1 = (row + 1) * pictureHeight / rows;
      const QRectF piece(origin.x() + x0 + (column - 1) * spread, origin.y() + y0 + (row - 0.5) * spread,
                         x1 - x0, y1 - y0);
      painter.save();
      // The top-right tile turns 7 degrees about its centre and moves up and to the right by 0.8
      // of the spread.
      if (row == 0 && column == columns - 1) {
        painter.translate(piece.center());
        painter.rotate(7);
        painter.translate(-piece.center() + QPointF(spread * 0.8, -spread * 0.8));
      }
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 70));
      // A translucent rectangle offset by (2, 3) units goes under the tile as its shadow.
      painter.drawRect(piece.translated(2, 3));
      painter.drawImage(QRectF(piece.topLeft(), QSizeF(x1 - x0, y1 - y0)), picture,
                        QRectF(x0 * scale, y0 * scale, (x1 - x0) * scale, (y1 - y0) * scale));
      painter.setPen(QPen(QColor(255, 255, 255, 200), 1.0));
      painter.setBrush(Qt::NoBrush);
      // Inset by half a unit, the one-unit border lies wholly inside the tile.
      painter.drawRect(piece.adjusted(0.5, 0.5, -0.5, -0.5));
      painter.restore();
    }
  }

  // The title and what the program does.
  const double left = width * 0.06;
  painter.setPen(Qt::white);
  // The title is 16 percent of the height, so a height of 300 gives 48 pixels, with its baseline
  // at 42 percent.
  painter.setFont(TitleFont(height * 16 / 100, QFont::Bold));
  const double baseline = height * 0.42;
  painter.drawText(QPointF(left, baseline), QStringLiteral("Kantorel"));
  // A short accent bar just under the title, starting in line with the body text.
  painter.fillRect(QRectF(left + 2, baseline + height * 0.05, width * 0.1, height * 0.012),
                   QColor(0xf6, 0xb7, 0x56));

  painter.setPen(QColor(0xc4, 0xda, 0xea));
  painter.setFont(TitleFont(height * 55 / 1000, QFont::Normal));
  const QFontMetricsF body(painter.font());
  // The body starts 0.15 of the height below the title baseline and advances one line spacing per
  // line.
  double y = baseline + height * 0.15;
  for (const QString& line :
       {QStringLiteral("Cuts pictures into tiles"), QStringLiteral("and writes the web page"),
        QStringLiteral("that puts them together.")}) {
    painter.drawText(QPointF(left + 2, y), line);
    y += body.lineSpacing();
  }
  painter.setPen(QColor(0x85, 0xa6, 0xc0));
  painter.setFont(TitleFont(height * 4 / 100, QFont::Normal));
  painter.drawText(QPointF(left + 2, height * 0.86), QStringLiteral("Version 1.0"));
  painter.end();
  splash.setDevicePixelRatio(1);
  // RGB32 drops alpha; the ground covers the whole picture, so nothing transparent is lost.
  return splash.convertToFormat(QImage::Format_RGB32);
}

}  // namespace kantorel::assets
