#include "cursor_file.h"

#include "texture.h"

#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <stdexcept>

namespace kantorel::assets {
namespace {

void Put16(QByteArray& out, int value) {
  const auto v = qToLittleEndian(static_cast<quint16>(value));
  out.append(reinterpret_cast<const char*>(&v), 2);
}

void Put32(QByteArray& out, qint64 value) {
  const auto v = qToLittleEndian(static_cast<quint32>(value));
  out.append(reinterpret_cast<const char*>(&v), 4);
}

QPainterPath Capsule(QPointF from, QPointF to, double radius) {
  QPainterPath stroke;
  stroke.moveTo(from);
  stroke.lineTo(to);
  QPainterPathStroker stroker;
  stroker.setWidth(radius * 2);
  stroker.setCapStyle(Qt::RoundCap);
  return stroker.createStroke(stroke).simplified();
}

QPainterPath Rounded(double left, double top, double right, double bottom, double radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(left, top, right - left, bottom - top), radius, radius);
  return path;
}

}  // namespace

Cursor DrawHandPointer() {
  // The shape on a 32-pixel grid. Edges sit on half pixels so that the
  // one-pixel outline falls on whole pixels and stays crisp.
  const QPointF tip(12.0, 1.5);
  QPainterPath hand = Rounded(9.5, tip.y(), 15.5, 18.5, 3.0);                 // index finger, pointing up
  hand = hand.united(Rounded(14.5, 10.5, 19.5, 19.5, 2.5));                   // middle finger, folded
  hand = hand.united(Rounded(18.5, 12.0, 23.5, 20.5, 2.5));                   // ring finger
  hand = hand.united(Rounded(22.5, 13.5, 26.5, 21.5, 2.0));                   // little finger
  hand = hand.united(Rounded(9.5, 16.0, 26.5, 27.5, 4.0));                    // palm
  hand = hand.united(Capsule(QPointF(5.5, 15.5), QPointF(11.0, 22.5), 2.6));  // thumb
  hand = hand.simplified();
  const QPainterPath cuff = Rounded(11.5, 26.5, 25.5, 31.0, 1.0);

  QImage shape(32, 32, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(0x16, 0x18, 0x1d), 1.0);
    painter.setPen(outline);
    painter.setBrush(QColor(0x3b, 0x6e, 0xb4));
    painter.drawPath(cuff);
    QLinearGradient skin(0, 0, 28, 28);
    skin.setColorAt(0, Qt::white);
    skin.setColorAt(1, QColor(0xe4, 0xe8, 0xee));
    painter.setBrush(skin);
    painter.drawPath(hand);
    // Creases between the folded fingers.
    painter.setPen(QPen(QColor(0x16, 0x18, 0x1d), 1.0));
    painter.drawLine(QPointF(15.5, 11.0), QPointF(15.5, 17.0));
    painter.drawLine(QPointF(19.5, 13.0), QPointF(19.5, 18.0));
    painter.drawLine(QPointF(23.5, 14.5), QPointF(23.5, 19.0));
  }
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.drawImage(0, 0, SoftShadow(shape, 1, QPoint(1, 1), Qt::black, 0.45));
    painter.drawImage(0, 0, shape);
  }
  return {image.convertToFormat(QImage::Format_ARGB32), QPoint(static_cast<int>(tip.x()), 1)};
}

QByteArray EncodeCursor(const QImage& source, QPoint hotspot) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width();
  const int h = image.height();
  if (w < 1 || h < 1 || w > 256 || h > 256)
    throw std::invalid_argument("a cursor image is 1 to 256 pixels wide and high");
  if (!QRect(0, 0, w, h).contains(hotspot))
    throw std::invalid_argument("the hotspot lies outside the cursor image");

  const int maskStride = ((w + 31) / 32) * 4;
  const qint64 pixelBytes = static_cast<qint64>(w) * h * 4;
  const qint64 maskBytes = static_cast<qint64>(maskStride) * h;
  const qint64 imageBytes = 40 + pixelBytes + maskBytes;

  QByteArray out;
  // ICONDIR: reserved, type 2 (cursor), one image.
  Put16(out, 0);
  Put16(out, 2);
  Put16(out, 1);
  // ICONDIRENTRY: size (0 stands for 256), no palette, reserved, hotspot,
  // bytes and offset of the image.
  out.append(static_cast<char>(w & 0xFF));
  out.append(static_cast<char>(h & 0xFF));
  out.append('\0');
  out.append('\0');
  Put16(out, hotspot.x());
  Put16(out, hotspot.y());
  Put32(out, imageBytes);
  Put32(out, 6 + 16);
  // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
  Put32(out, 40);
  Put32(out, w);
  Put32(out, 2 * h);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // uncompressed
  Put32(out, pixelBytes + maskBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  // Colour rows, bottom row first, as B, G, R, A.
  for (int y = h - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      out.append(static_cast<char>(qBlue(line[x])));
      out.append(static_cast<char>(qGreen(line[x])));
      out.append(static_cast<char>(qRed(line[x])));
      out.append(static_cast<char>(qAlpha(line[x])));
    }
  }
  // AND mask, bottom row first, most significant bit leftmost; rows padded
  // to four bytes.
  for (int y = h - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray row(maskStride, '\0');
    for (int x = 0; x < w; ++x)
      if (qAlpha(line[x]) == 0)
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out.append(row);
  }
  return out;
}

}  // namespace kantorel::assets
