// The asset maker's building blocks: its random source and noise, its
// palette reduction, and the GIF and cursor files it writes, read back by Qt
// and by the splitter's own reader.

#include "brand.h"
#include "cursor_file.h"
#include "gif_file.h"
#include "scenes.h"
#include "support/pictures.h"
#include "texture.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <functional>
#include <stdexcept>

using namespace kantorel;
using namespace kantorel::assets;

namespace {

// A smooth sweep with thousands of colours: red across, green down, blue
// along the diagonal; alpha in steps that include fully clear and fully
// solid.
QImage Sweep(int width, int height, bool withAlpha) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The term (x * 7 + y * 3) % 5 runs from 0 to 4, giving alphas 0, 63, 127, 191 and 255; at x
      // = 1, y = 1 it is 10 % 5 = 0, fully clear.
      const int alpha = withAlpha ? (x * 7 + y * 3) % 5 * 255 / 4 : 255;
      // std::max keeps a one-pixel width or height from dividing by zero.
      image.setPixel(x, y,
                     qRgba(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1),
                           (x + y) * 255 / std::max(1, width + height - 2), alpha));
    }
  return image;
}

// A picture of `colours` flat colours in stripes, clear in the corner square.
QImage Stripes(int width, int height, int colours, bool clearCorner) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Because 37 is odd, k * 37 % 256 differs for every k below 256, so a stripe picture really
      // holds `colours` distinct colours, up to 256.
      const int k = (x + 2 * y) % colours;
      image.setPixel(x, y, qRgb(k * 37 % 256, k * 91 % 256, k * 53 % 256));
    }
  if (clearCorner)
    for (int y = 0; y < std::min(height, 4); ++y)
      for (int x = 0; x < std::min(width, 4); ++x)
        image.setPixel(x, y, qRgba(12, 34, 56, y == 0 ? 127 : 0));
  return image;
}

QImage LoadCursor(const QByteArray& bytes) {
  // QBuffer needs a non-const array, hence the copy.
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  // The format is named so that the "cur" plugin decodes the bytes, not a guess from their
  // content.
  QImageReader reader(&buffer, "cur");
  return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Reads a little-endian value at `offset`; the caller must keep offset + 2 (or + 4 for Read32)
// within the bytes.
quint16 Read16(const QByteArray& bytes, int offset) {
  return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}
quint32 Read32(const QByteArray& bytes, int offset) {
  return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

using Drawing = std::function<QImage(uint32_t)>;

}  // namespace

// Lets QTest carry a drawing function as a data column in drawingsAreReproducible_data.
Q_DECLARE_METATYPE(Drawing)

class AssetDrawingTest : public QObject {
  Q_OBJECT

private:
  // A folder that exists for the test object's lifetime; gifRoundTrip writes its file into it.
  QTemporaryDir dir_;

private slots:
  void randomStaysInRange() {
    Random random(42);
    bool low = false;
    bool high = false;
    for (int i = 0; i < 20000; ++i) {
      const double u = random.uniform();
      QVERIFY(u >= 0.0 && u < 1.0);
      // Both ends are inclusive: over 20000 draws, -2 and 3 must each turn up at least once.
      const int k = random.between(-2, 3);
      QVERIFY(k >= -2 && k <= 3);
      low = low || k == -2;
      high = high || k == 3;
    }
    QVERIFY(low && high);
    // The same seed gives the same sequence; another seed another one.
    Random a(7), b(7), c(8);
    // Draws from a, b and c are taken in step, so each comparison sets the first value of one seed
    // against the first of another.
    const uint64_t first = a.next();
    QCOMPARE(first, b.next());
    QVERIFY(first != c.next());
  }

  void noiseIsBoundedAndSmooth_data() {
    QTest::addColumn<int>("octaves");
    QTest::addColumn<bool>("ridged");
    QTest::addRow("value noise") << 1 << false;
    QTest::addRow("fractal") << 6 << false;
    QTest::addRow("ridged") << 5 << true;
  }
  void noiseIsBoundedAndSmooth() {
    QFETCH(int, octaves);
    QFETCH(bool, ridged);
    // The third argument is 5 here and 6 in the final check below, which must change the value at
    // the same point.
    auto noise = [&](double x, double y) {
      return ridged ? RidgedFractal(x, y, 5, octaves) : Fractal(x, y, 5, octaves);
    };
    double lowest = 1;
    double highest = 0;
    for (int i = 0; i < 4000; ++i) {
      // The sample path runs from negative coordinates into positive ones, crossing many lattice
      // cells.
      const double x = i * 0.37 - 300;
      const double y = i * 0.11 - 80;
      const double n = noise(x, y);
      QVERIFY(n >= 0.0 && n <= 1.0);
      // A step of a thousandth of a lattice cell barely moves the value.
      QVERIFY2(std::abs(noise(x + 1e-3, y) - n) < 0.05, qPrintable(QString::number(x)));
      lowest = std::min(lowest, n);
      highest = std::max(highest, n);
    }
    // And it does vary: not a constant.
    QVERIFY(highest - lowest > 0.3);
    // The same arguments twice must give the same value: the noise holds no hidden state.
    QCOMPARE(noise(1.5, 2.5), noise(1.5, 2.5));
    QVERIFY(noise(1.5, 2.5) !=
            (ridged ? RidgedFractal(1.5, 2.5, 6, octaves) : Fractal(1.5, 2.5, 6, octaves)));
  }

  void softShadowFollowsTheShape() {
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x)
        square.setPixel(x, y, qRgba(255, 255, 255, 255));
    // The square covers 10 to 29 in both directions; moved by (3, 5) it covers x 13 to 32 and y 15
    // to 34, so (23, 25) is its middle and strength 0.5 gives alpha 128.
    const QImage shadow = SoftShadow(square, 2, QPoint(3, 5), QColor(10, 20, 30), 0.5);
    QCOMPARE(shadow.size(), square.size());
    // Full strength in the moved square's middle, nothing far outside it,
    // and the colour asked for.
    QCOMPARE(qAlpha(shadow.pixel(23, 25)), 128);
    QCOMPARE(qAlpha(shadow.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(shadow.pixel(37, 8)), 0);
    QCOMPARE(qRed(shadow.pixel(23, 25)), 10);
    QCOMPARE(qBlue(shadow.pixel(23, 25)), 30);
    // Soft edge: partly opaque where the moved square's border runs.
    const int edge = qAlpha(shadow.pixel(13, 25));
    // Column 13 is the moved square's left border, where a soft shadow is only partly opaque.
    QVERIFY2(edge > 20 && edge < 110, qPrintable(QString::number(edge)));
  }

  void quantizeKeepsFewColoursExactly_data() {
    QTest::addColumn<int>("colours");
    QTest::addColumn<bool>("clear");
    QTest::addRow("2 colours") << 2 << false;
    QTest::addRow("256 colours, all opaque") << 256 << false;
    QTest::addRow("255 colours and transparency") << 255 << true;
  }
  void quantizeKeepsFewColoursExactly() {
    QFETCH(int, colours);
    QFETCH(bool, clear);
    // With 300 columns and the stripe pattern, every colour index occurs, so all `colours` colours
    // must reach the palette.
    const QImage image = Stripes(300, 40, colours, clear);
    const IndexedPicture picture = Quantize(image);
    QCOMPARE(picture.transparentIndex, clear ? 0 : -1);
    // Transparency takes an extra palette entry at index 0: 255 colours plus one clear entry make
    // exactly 256.
    QCOMPARE(static_cast<int>(picture.palette.size()), colours + (clear ? 1 : 0));
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        const uint8_t index = picture.indices[static_cast<size_t>(y) * picture.width + x];
        // Every pixel with alpha below 128 must map to index 0, the transparent entry.
        if (qAlpha(c) < 128)
          QCOMPARE(index, uint8_t{0});
        else
          QCOMPARE(picture.palette[index] | 0xFF000000u, c | 0xFF000000u);
      }
  }

  void quantizeReducesManyColours_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("withAlpha");
    QTest::addRow("256") << 256 << false;
    QTest::addRow("256 with alpha") << 256 << true;
    QTest::addRow("16") << 16 << false;
  }
  void quantizeReducesManyColours() {
    QFETCH(int, limit);
    QFETCH(bool, withAlpha);
    // A 97 by 83 sweep holds far more colours than either limit, so Quantize must reduce them.
    const QImage image = Sweep(97, 83, withAlpha);
    const IndexedPicture picture = Quantize(image, limit);
    QVERIFY(static_cast<int>(picture.palette.size()) <= limit);
    QCOMPARE(picture.transparentIndex, withAlpha ? 0 : -1);
    double error = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        const uint8_t index = picture.indices[static_cast<size_t>(y) * picture.width + x];
        if (qAlpha(c) < 128) {
          QCOMPARE(index, uint8_t{0});
          continue;
        }
        // With alpha, index 0 is kept for clear pixels, so no opaque pixel may use it.
        QVERIFY(!withAlpha || index != 0);
        const QRgb p = picture.palette[index];
        error +=
            std::abs(qRed(c) - qRed(p)) + std::abs(qGreen(c) - qGreen(p)) + std::abs(qBlue(c) - qBlue(p));
        ++opaque;
      }
    // Median cut keeps a smooth sweep within a few levels per channel.
    const double mean = error / (3.0 * opaque);
    QVERIFY2(mean < (limit >= 256 ? 6.0 : 24.0), qPrintable(QString::number(mean)));
    // The same picture always gets the same palette.
    const IndexedPicture again = Quantize(image, limit);
    // Comparing the whole palette and index list checks that the reduction is deterministic, not
    // merely within bounds.
    QVERIFY(again.palette == picture.palette);
    QVERIFY(again.indices == picture.indices);
  }

  void quantizeRejectsImpossiblePalettes() {
    // A limit of 1 and a limit of 257 must both be refused with std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Quantize(Sweep(4, 4, false), 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Quantize(Sweep(4, 4, false), 257));
  }

  void gifRoundTrip_data() {
    QTest::addColumn<QImage>("image");
    // The rows cover a single pixel, a width of 641 that is not a round number, flat colours with
    // a clear corner, and a sweep with graded alpha.
    QTest::addRow("one pixel") << Stripes(1, 1, 1, false);
    QTest::addRow("flat colours, odd width") << Stripes(641, 7, 12, false);
    QTest::addRow("flat colours with transparency") << Stripes(33, 21, 40, true);
    QTest::addRow("many colours with alpha") << Sweep(64, 48, true);
  }
  void gifRoundTrip() {
    QFETCH(QImage, image);
    const IndexedPicture picture = Quantize(image);
    const QString path = dir_.filePath(QStringLiteral("round-trip.gif"));
    test::WriteFile(path, EncodeGif(picture));

    // What the picture should look like: palette colours, white where clear.
    QImage expected(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int index = picture.indices[static_cast<size_t>(y) * picture.width + x];
        expected.setPixel(x, y,
                          index == picture.transparentIndex
                              ? qRgb(255, 255, 255)
                              : picture.palette[static_cast<size_t>(index)] | 0xFF000000u);
      }
    // The splitter's reader lays transparency on white, so it must match this expectation exactly,
    // with a difference of 0.
    QCOMPARE(test::MaxChannelDifference(test::ReadWithCore(path), expected), 0);

    const QImage qt = QImageReader(path, "gif").read().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qt.size(), image.size());
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        QCOMPARE(qAlpha(qt.pixel(x, y)) == 0, qAlpha(image.pixel(x, y)) < 128);
  }

  void gifRejectsInconsistentPictures() {
    IndexedPicture picture = Quantize(Stripes(5, 5, 3, false));
    // One index fewer than width times height must be refused.
    picture.indices.pop_back();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncodeGif(picture));
    picture = Quantize(Stripes(5, 5, 3, false));
    // An empty palette must be refused as well, even when the indices are complete.
    picture.palette.clear();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncodeGif(picture));
  }

  void cursorRoundTrip_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("hotspot");
    QTest::addRow("32 x 32, hotspot at the origin") << QSize(32, 32) << QPoint(0, 0);
    // A hotspot at (31, 31) tests the last valid position of a 32-pixel cursor.
    QTest::addRow("32 x 32, hotspot in the far corner") << QSize(32, 32) << QPoint(31, 31);
    QTest::addRow("48 x 48") << QSize(48, 48) << QPoint(20, 3);
    // A width of 24 leaves padding in every mask row, since mask rows are padded to 32 bits.
    QTest::addRow("width not a multiple of 32") << QSize(24, 24) << QPoint(5, 17);
  }
  void cursorRoundTrip() {
    QFETCH(QSize, size);
    QFETCH(QPoint, hotspot);
    const QImage image = Sweep(size.width(), size.height(), true);
    const QByteArray bytes = EncodeCursor(image, hotspot);

    // The cursor file's header: the type at offset 2 is 2 for a cursor, the hotspot sits at
    // offsets 10 and 12, the image's byte count at 14 and its start at 18.
    QCOMPARE(Read16(bytes, 2), 2);
    QCOMPARE(static_cast<int>(Read16(bytes, 10)), hotspot.x());
    QCOMPARE(static_cast<int>(Read16(bytes, 12)), hotspot.y());
    const quint32 offset = Read32(bytes, 18);
    // The single image's bytes must end exactly at the end of the file.
    QCOMPARE(offset + Read32(bytes, 14), static_cast<quint32>(bytes.size()));
    // At offset + 8 the bitmap header stores the height, which in a cursor counts the colour image
    // and the AND mask together, hence twice the height.
    QCOMPARE(static_cast<int>(Read32(bytes, static_cast<int>(offset) + 8)), 2 * size.height());
    // The AND mask, bottom row first: a bit set exactly where the pixel is
    // fully clear.
    const int maskStride = (size.width() + 31) / 32 * 4;
    // The mask follows the 40-byte bitmap header and the 32-bit colour pixels, 4 bytes each.
    const int mask = static_cast<int>(offset) + 40 + size.width() * size.height() * 4;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        // Row y of the picture is stored at row height - 1 - y of the mask, and each byte holds 8
        // pixels.
        const auto byte = static_cast<uchar>(bytes[mask + (size.height() - 1 - y) * maskStride + x / 8]);
        // The leftmost pixel of each byte is its highest bit, 0x80.
        QCOMPARE(bool(byte & (0x80 >> (x % 8))), qAlpha(image.pixel(x, y)) == 0);
      }

    const QImage loaded = LoadCursor(bytes);
    QCOMPARE(loaded.size(), size);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        const QRgb want = image.pixel(x, y);
        const QRgb got = loaded.pixel(x, y);
        QCOMPARE(qAlpha(got), qAlpha(want));
        // Qt keeps the pixels premultiplied, which rounds colours of
        // see-through pixels by up to 255 / alpha.
        if (qAlpha(want) > 0) {
          // The rounding bound is 255 divided by alpha, rounded up: alpha 63 allows (255 + 62) /
          // 63 = 5 levels, alpha 255 allows 1.
          const int slack = (255 + qAlpha(want) - 1) / qAlpha(want);
          QVERIFY(std::abs(qRed(got) - qRed(want)) <= slack);
          QVERIFY(std::abs(qGreen(got) - qGreen(want)) <= slack);
          QVERIFY(std::abs(qBlue(got) - qBlue(want)) <= slack);
        }
      }
  }

  void cursorRejectsBadInput() {
    // A hotspot at x 32 lies outside a 32-wide cursor, y -1 lies above it, and a width of 257 is
    // refused whatever the hotspot.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncodeCursor(Sweep(32, 32, true), QPoint(32, 0)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncodeCursor(Sweep(32, 32, true), QPoint(0, -1)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EncodeCursor(Sweep(257, 1, true), QPoint(0, 0)));
  }

  void handPointsWithItsHotspot() {
    const Cursor hand = DrawHandPointer();
    QCOMPARE(hand.image.size(), QSize(32, 32));
    // The hotspot must lie inside the image and on a pixel at least half opaque.
    QVERIFY(hand.image.rect().contains(hand.hotspot));
    QVERIFY(qAlpha(hand.image.pixel(hand.hotspot)) >= 128);
    // Nothing solid above the fingertip, and the finger is narrow there:
    // the hotspot is a tip, not an edge of a broad shape.
    for (int y = 0; y < hand.hotspot.y(); ++y)
      for (int x = 0; x < 32; ++x)
        QVERIFY(qAlpha(hand.image.pixel(x, y)) < 128);
    int solid = 0;
    for (int x = 0; x < 32; ++x)
      solid += qAlpha(hand.image.pixel(x, hand.hotspot.y())) >= 128;
    // A row at the hotspot with between 1 and 8 solid pixels shows a narrow tip rather than a
    // broad edge.
    QVERIFY2(solid >= 1 && solid <= 8, qPrintable(QString::number(solid)));
  }

  void drawingsAreReproducible_data() {
    QTest::addColumn<Drawing>("draw");
    QTest::addColumn<bool>("seeded");
    // Seeded scenes must differ between seeds 1 and 2; the icon and the splash ignore the seed and
    // are only checked for repeating themselves.
    QTest::addRow("lakeside") << Drawing([](uint32_t s) { return DrawLakeside(160, 107, s); }) << true;
    QTest::addRow("city") << Drawing([](uint32_t s) { return DrawCityAtDusk(161, 107, s); }) << true;
    QTest::addRow("sunflower") << Drawing([](uint32_t s) { return DrawSunflower(120, s); }) << true;
    QTest::addRow("balloons") << Drawing([](uint32_t s) { return DrawBalloons(150, s); }) << true;
    QTest::addRow("icon") << Drawing([](uint32_t) { return DrawAppIcon(48); }) << false;
    QTest::addRow("splash") << Drawing([](uint32_t) { return DrawSplash(240, 150); }) << false;
    QTest::addRow("splash at twice the size")
        << Drawing([](uint32_t) { return DrawSplash(240, 150, 2); }) << false;
  }
  void drawingsAreReproducible() {
    QFETCH(Drawing, draw);
    QFETCH(bool, seeded);
    const QImage first = draw(1);
    QVERIFY(!first.isNull());
    // Drawing twice with seed 1 must give identical pixels.
    QVERIFY(first == draw(1));
    if (seeded)
      QVERIFY(first != draw(2));
  }

  void drawingsHaveTheSizeAskedFor() {
    // Odd widths and heights such as 641 by 427 and 97 by 61 check that no size is rounded.
    QCOMPARE(DrawLakeside(641, 427, 1).size(), QSize(641, 427));
    QCOMPARE(DrawCityAtDusk(97, 61, 1).size(), QSize(97, 61));
    QCOMPARE(DrawSunflower(101, 1).size(), QSize(101, 101));
    QCOMPARE(DrawBalloons(99, 1).size(), QSize(99, 99));
    for (int size : {16, 32, 48, 64, 128, 256})
      QCOMPARE(DrawAppIcon(size).size(), QSize(size, size));
    QCOMPARE(DrawSplash(480, 300).size(), QSize(480, 300));
    // The third argument 2 doubles both sides: 480 by 300 becomes 960 by 600.
    QCOMPARE(DrawSplash(480, 300, 2).size(), QSize(960, 600));
  }
};

QTEST_MAIN(AssetDrawingTest)
#include "test_asset_drawing.moc"
