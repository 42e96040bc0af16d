#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>

// The hand pointer the main window shows over its buttons, and the Windows
// cursor (.cur) file it is stored in.
namespace kantorel::assets {

struct Cursor {
  QImage image;    // 32 x 32, ARGB32
  QPoint hotspot;  // the pixel that points
};

// A white hand with a dark outline, index finger up; the hotspot is the tip
// of that finger.
Cursor DrawHandPointer();

// A cursor file holding one image: ICONDIR of type 2, one entry with the
// hotspot, then a 32-bit bottom-up bitmap with straight alpha followed by its
// 1-bit AND mask (set where the pixel is fully transparent). Images up to
// 256 x 256.
QByteArray EncodeCursor(const QImage& image, QPoint hotspot);

}  // namespace kantorel::assets
