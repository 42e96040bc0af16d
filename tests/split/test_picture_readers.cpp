#include "common/failure.h"
#include "split/read/block_picture.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "support/pictures.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <array>
#include <bit>
#include <functional>

using namespace kantorel;
using namespace kantorel::test;

Q_DECLARE_METATYPE(kantorel::test::BmpOptions)
Q_DECLARE_METATYPE(kantorel::test::PngOptions)
Q_DECLARE_METATYPE(kantorel::test::TiffOptions)

namespace {

// A picture with a few flat colours, so palette and GIF forms hold it exactly.
QImage FewColours(int width, int height, bool withAlpha) {
  QImage image(width, height, QImage::Format_ARGB32);
  const QRgb colours[] = {qRgba(200, 30, 40, 255), qRgba(20, 180, 60, 255), qRgba(10, 20, 230, 255),
                          qRgba(250, 250, 0, withAlpha ? 128 : 255), qRgba(0, 0, 0, withAlpha ? 0 : 255)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, colours[(x / 3 + y / 2) % 5]);
  return image;
}

// What the picture must look like once laid on white.
QImage OnWhiteImage(const QImage& image) {
  QImage out(image.size(), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      const auto mix = [&](int v) {
        return OnWhite(static_cast<uint8_t>(v), static_cast<uint8_t>(qAlpha(c)));
      };
      out.setPixel(x, y, qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c))));
    }
  return out;
}

QByteArray Little(uint32_t value, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i)
    out += char(value >> (8 * i));
  return out;
}

QByteArray Big32(uint32_t value) {
  QByteArray out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += char(value >> shift);
  return out;
}

// A PNG header for an 8-bit RGB picture of any size, with an empty image.
QByteArray PngClaiming(uint32_t width, uint32_t height) {
  return QByteArray("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", Big32(width) + Big32(height) + QByteArray("\x08\x02\0\0\0", 5)) +
         PngChunk("IDAT", QByteArray("\x78\x9c\x03\0\0\0\0\x01", 8)) + PngChunk("IEND", {});
}

// A bitmap header (info header, two palette entries for 8 bits) and data.
QByteArray BmpClaiming(int32_t width, int32_t height, int bits, int compression, const QByteArray& data) {
  const QByteArray palette = bits == 8 ? QByteArray("\0\0\0\0\xff\xff\xff\0", 8) : QByteArray();
  const QByteArray info =
      Little(40, 4) + Little(static_cast<uint32_t>(width), 4) + Little(static_cast<uint32_t>(height), 4) +
      Little(1, 2) + Little(static_cast<uint32_t>(bits), 2) + Little(static_cast<uint32_t>(compression), 4) +
      QByteArray(12, '\0') + Little(bits == 8 ? 2 : 0, 4) + Little(0, 4);
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  return "BM" + Little(offset + static_cast<uint32_t>(data.size()), 4) + Little(0, 4) + Little(offset, 4) +
         info + palette + data;
}

// A smooth picture with an opacity that falls from left to right, so lossy
// coders keep it close and a channel taken for another shows at once.
QImage Smooth(int width, int height, bool withAlpha) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y,
                     qRgba(40 + x * 3, 200 - y * 3, 60 + x + y, withAlpha ? 255 - x * 255 / width : 255));
  return image;
}

// Largest difference of any channel, opacity included.
int MaxDifferenceWithOpacity(const QImage& a, const QImage& b) {
  return MaxChannelDifference(a, b, true);
}

// A grey TIFF of one strip, `stripBytes` long, at `stripOffset` (the end of
// the header when 0), for any claimed size.
QByteArray TiffClaiming(uint32_t width, uint32_t height, uint16_t compression, uint32_t stripBytes,
                        uint32_t stripOffset = 0) {
  const uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                              {273, 4}, {277, 3}, {278, 4}, {279, 4}};
  const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
  const uint32_t values[] = {width, height, 8,         compression, 1, stripOffset ? stripOffset : dataAt,
                             1,     height, stripBytes};
  QByteArray out = QByteArray("II*\0", 4) + Little(8, 4) + Little(9, 2);
  for (int i = 0; i < 9; ++i)
    out += Little(tags[i][0], 2) + Little(tags[i][1], 2) + Little(1, 4) + Little(values[i], 4);
  return out + Little(0, 4) + QByteArray(static_cast<qsizetype>(std::min<uint32_t>(stripBytes, 64)), '\0');
}

// A lossy WebP header: RIFF size, and the frame's first partition size.
QByteArray WebpClaiming(uint32_t riffExtra, uint32_t firstPartition) {
  QByteArray frame = Little(firstPartition << 5 | 0x10, 3) + QByteArray("\x9d\x01\x2a", 3) +
                     Little(16383, 2) + Little(16383, 2) + QByteArray(20, '\0');
  const QByteArray body =
      "WEBP" + QByteArray("VP8 ") + Little(static_cast<uint32_t>(frame.size()), 4) + frame;
  return "RIFF" + Little(static_cast<uint32_t>(body.size()) + riffExtra, 4) + body;
}

QString LoadFailureOf(const QString& path) {
  try {
    ReadWithCore(path);
  } catch (const Failure& failure) {
    return failure.description();
  }
  return {};
}

}  // namespace

class PictureReadersTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString file(const QString& name) const { return dir_.filePath(name); }

private slots:
  void pngForms_data() {
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<bool>("sixteenBit");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("palette");
    QTest::addColumn<bool>("gray");
    QTest::addRow("rgb") << false << false << false << false << false;
    QTest::addRow("rgba on white") << false << false << true << false << false;
    QTest::addRow("16-bit") << false << true << false << false << false;
    QTest::addRow("16-bit with alpha") << false << true << true << false << false;
    QTest::addRow("interlaced") << true << false << false << false << false;
    QTest::addRow("interlaced with alpha") << true << false << true << false << false;
    QTest::addRow("palette") << false << false << false << true << false;
    QTest::addRow("palette with transparency") << false << false << true << true << false;
    QTest::addRow("grey") << false << false << false << false << true;
    QTest::addRow("grey with alpha") << false << false << true << false << true;
  }
  void pngForms() {
    QFETCH(bool, interlaced);
    QFETCH(bool, sixteenBit);
    QFETCH(bool, alpha);
    QFETCH(bool, palette);
    QFETCH(bool, gray);
    QImage source = FewColours(37, 23, alpha);
    if (gray)
      source = source.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    if (gray && alpha)
      for (int y = 0; y < source.height(); ++y)
        source.setPixel(0, y, qRgba(90, 90, 90, 60));
    const QString path = file(QStringLiteral("form.png"));
    WritePng(path, source, {interlaced, sixteenBit, alpha, palette, gray});
    QCOMPARE(
        MaxChannelDifference(ReadWithCore(path),
                             OnWhiteImage(alpha ? source : source.convertToFormat(QImage::Format_RGB32))),
        0);
  }

  // Every filter type, on rows where each one matters, and the packed
  // depths of palette and grey pictures.
  void pngFiltersAndDepths_data() {
    QTest::addColumn<PngOptions>("options");
    for (int filter = 0; filter <= 4; ++filter) {
      const char* names[] = {"none", "sub", "up", "average", "paeth"};
      PngOptions rgb;
      rgb.filter = filter;
      QTest::addRow("%s, rgb", names[filter]) << rgb;
      PngOptions wide = rgb;
      wide.sixteenBit = wide.alpha = true;
      QTest::addRow("%s, 16-bit rgba", names[filter]) << wide;
      PngOptions packed = rgb;
      packed.gray = true;
      packed.bits = 2;
      QTest::addRow("%s, 2-bit grey", names[filter]) << packed;
    }
    for (const int bits : {1, 2, 4}) {
      PngOptions palette;
      palette.palette = true;
      palette.bits = bits;
      QTest::addRow("%d-bit palette", bits) << palette;
    }
    PngOptions grey;
    grey.gray = true;
    grey.bits = 4;
    grey.transparentGrey = 0;
    QTest::addRow("4-bit grey, a transparent level") << grey;
    grey.bits = 8;
    grey.interlaced = true;
    grey.transparentGrey = 0;
    QTest::addRow("interlaced grey, a transparent level") << grey;
  }
  void pngFiltersAndDepths() {
    QFETCH(PngOptions, options);
    QImage source = Pattern(61, 9).convertToFormat(QImage::Format_ARGB32);
    if (options.gray) {
      // Levels the depth holds exactly, black among them.
      const int step = 255 / ((1 << options.bits) - 1);
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
          const int level = (x + 2 * y) % (1 << options.bits) * step;
          source.setPixel(x, y, qRgb(level, level, level));
        }
    }
    if (options.palette) {
      const QRgb colours[] = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230), qRgb(250, 250, 0)};
      const int count = std::min(4, 1 << options.bits);
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
          source.setPixel(x, y, colours[(x + y) % count]);
    }
    if (options.alpha)
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
          source.setPixel(x, y, (source.pixel(x, y) & 0xFFFFFF) | uint32_t((x * 4) & 0xFF) << 24);
    const QString path = file(QStringLiteral("filters.png"));
    WritePng(path, source, options);
    QImage expected = source;
    if (options.transparentGrey == 0)
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
          if (qRed(source.pixel(x, y)) == 0)
            expected.setPixel(x, y, qRgba(0, 0, 0, 0));
    QCOMPARE(MaxChannelDifference(ReadWithCore(path), OnWhiteImage(expected)), 0);
    QCOMPARE(MaxDifferenceWithOpacity(ReadWithCoreKeepingOpacity(path),
                                      options.alpha || options.transparentGrey >= 0
                                          ? expected
                                          : expected.convertToFormat(QImage::Format_RGB32)),
             0);
  }

  // A damaged PNG is reported while its rows are read, not split: a chunk
  // whose CRC is wrong, compressed data that is wrong, a checksum that is.
  // A large file, whose windows are read ahead of the inflating, is read
  // whole and right, and is damaged in its last chunk; its image data lies
  // in chunks of 7 bytes, so that chunk headers fall across the windows.
  // A small one damaged in its first rows is refused when opened.
  void damagedPngData_data() {
    QTest::addColumn<bool>("large");
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("whenOpened");
    QTest::addColumn<int>("chunkBytes");  // of the large file's image data
    QTest::addRow("CRC") << false << 0 << "CRC error" << true << 0;
    QTest::addRow("compressed data") << false << 1 << "damaged" << true << 0;
    QTest::addRow("Adler-32") << false << 2 << "checksum" << true << 0;
    QTest::addRow("image data cut") << false << 3 << "ends early" << false << 0;
    QTest::addRow("large, whole") << true << -1 << "" << false << 7;
    // As Pillow writes at its fastest level: the last chunk's input ends
    // while the inflater still holds output.
    QTest::addRow("large, whole, in chunks of 64 KiB") << true << -1 << "" << false << 65536;
    QTest::addRow("large, CRC of its last chunk") << true << 0 << "CRC error" << false << 7;
    QTest::addRow("large, Adler-32") << true << 2 << "checksum" << false << 7;
    QTest::addRow("large, cut in its last chunk") << true << 3 << "ends early" << false << 7;
  }
  void damagedPngData() {
    QFETCH(bool, large);
    QFETCH(int, damage);
    QFETCH(QString, reason);
    QFETCH(bool, whenOpened);
    QFETCH(int, chunkBytes);
    const QString path = file(QStringLiteral("damaged.png"));
    QImage source = Pattern(80, 60);
    if (large) {  // noise, which deflate cannot shrink
      source = QImage(600, 600, QImage::Format_RGB32);
      uint32_t state = 12345;
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x, state = state * 1664525u + 1013904223u)
          source.setPixel(x, y, qRgb(state >> 24, (state >> 16) & 0xFF, (state >> 8) & 0xFF));
    }
    WritePng(path, source);
    if (large) {
      const QByteArray written = ReadFile(path);
      QByteArray stream;
      for (qsizetype at = 8; at < written.size();) {
        const uint32_t length = qFromBigEndian<uint32_t>(written.constData() + at);
        if (written.mid(at + 4, 4) == "IDAT")
          stream += written.mid(at + 8, length);
        at += 12 + length;
      }
      const qsizetype first = written.indexOf("IDAT") - 4;
      QByteArray rechunked = written.left(first);
      for (qsizetype at = 0; at < stream.size(); at += chunkBytes)
        rechunked += PngChunk("IDAT", stream.mid(at, chunkBytes));
      WriteFile(path, rechunked + PngChunk("IEND", {}));
    }
    if (damage < 0) {
      QVERIFY(QFileInfo(path).size() > (chunkBytes == 7 ? 2'000'000 : 1'000'000));
      QCOMPARE(MaxChannelDifference(ReadWithCore(path), source), 0);
      return;
    }
    QByteArray bytes = ReadFile(path);
    const qsizetype idat = (large ? bytes.lastIndexOf("IDAT") : bytes.indexOf("IDAT")) - 4;
    const uint32_t length = qFromBigEndian<uint32_t>(bytes.constData() + idat);
    QByteArray data = bytes.mid(idat + 8, length);
    if (damage == 0)
      data[data.size() / 2] = char(data[data.size() / 2] ^ 0x55);
    else if (damage == 1)
      data[2] = char(0xFF);  // the first block's header: a block type that does not exist
    else if (damage == 2)
      data[data.size() - 1] = char(data[data.size() - 1] ^ 1);
    else
      data.truncate(data.size() / 2);
    QByteArray chunk = PngChunk("IDAT", data);
    if (damage == 0)  // the CRC of the data as it was
      chunk.replace(chunk.size() - 4, 4, bytes.mid(idat + 8 + length, 4));
    bytes.replace(idat, 12 + length, chunk);
    WriteFile(path, bytes);
    try {
      ReadWithCore(path);
      QFAIL("the damaged picture was read");
    } catch (const Failure& failure) {
      const QString expected =
          whenOpened ? QStringLiteral("Cannot load the picture ") : QStringLiteral("The picture ");
      QVERIFY2(failure.description().startsWith(expected + path), qPrintable(failure.description()));
      QVERIFY2(failure.description().contains(reason), qPrintable(failure.description()));
    }
  }

  // Noise that deflate shrinks a little, in Huffman-coded blocks: ISA-L
  // inflates the end of the data into a buffer of its own and may still hold
  // some of it once it has taken the last input; it gives it only when asked
  // again.
  void pngWhoseLastRowsComeAfterTheInput_data() {
    QTest::addColumn<QSize>("size");
    // Sizes whose rows fill the reader's buffer just before the held back
    // rows (two in fifty of 513 x 180 to 1400 do).
    QTest::addRow("513 x 341") << QSize(513, 341);
    QTest::addRow("513 x 847") << QSize(513, 847);
  }
  void pngWhoseLastRowsComeAfterTheInput() {
    QFETCH(QSize, size);
    QImage source(size, QImage::Format_RGB32);
    uint32_t state = 12345;
    const auto grain = [&state] {
      int sum = 0;
      for (int i = 0; i < 4; ++i, state = state * 1664525u + 1013904223u)
        sum += static_cast<int>(state >> 24);
      return sum / 4;
    };
    for (int y = 0; y < source.height(); ++y)
      for (int x = 0; x < source.width(); ++x)
        source.setPixel(x, y, qRgb(grain(), grain(), grain()));
    const QString path = file(QStringLiteral("grain.png"));
    WritePng(path, source, {.filter = 0});
    QImage read;
    QVERIFY_THROWS_NO_EXCEPTION(read = ReadWithCore(path));
    QCOMPARE(MaxChannelDifference(read, source), 0);
  }

  // TIFF in its forms, held to libtiff's own reading of the same file and
  // to the picture written.
  void tiffForms_data() {
    using C = TiffOptions::Colour;
    QTest::addColumn<TiffOptions>("options");
    QTest::addColumn<int>("tolerance");  // against the picture written
    auto form = [](C colour, int bits, int compression = 5) {
      TiffOptions o;
      o.colour = colour;
      o.bits = bits;
      o.compression = compression;
      return o;
    };
    QTest::addRow("rgb, LZW strips") << form(C::kRgb, 8) << 0;
    TiffOptions tiled = form(C::kRgb, 8);
    tiled.tiled = true;
    QTest::addRow("rgb, tiles") << tiled << 0;
    QTest::addRow("16-bit rgb, Deflate") << form(C::kRgb, 16, 8) << 0;
    QTest::addRow("rgb, PackBits") << form(C::kRgb, 8, 32773) << 0;
    QTest::addRow("rgb, uncompressed") << form(C::kRgb, 8, 1) << 0;
    QTest::addRow("rgb, JPEG") << form(C::kRgb, 8, 7) << 12;
    TiffOptions alpha = form(C::kRgb, 8);
    alpha.alpha = true;
    QTest::addRow("rgba") << alpha << 0;
    alpha.bits = 16;
    alpha.tiled = true;
    QTest::addRow("16-bit rgba, tiles") << alpha << 0;
    TiffOptions premultiplied = form(C::kRgb, 8);
    premultiplied.premultiplied = true;
    QTest::addRow("premultiplied rgba") << premultiplied << 2;
    TiffOptions planes = form(C::kRgb, 8);
    planes.planes = true;
    planes.alpha = true;
    QTest::addRow("rgba in planes") << planes << 0;
    planes.tiled = true;
    QTest::addRow("rgba in planes, tiles") << planes << 0;
    QTest::addRow("grey") << form(C::kGrey, 8) << 0;
    QTest::addRow("16-bit grey") << form(C::kGrey, 16) << 0;
    QTest::addRow("4-bit grey") << form(C::kGrey, 4) << 0;
    QTest::addRow("1-bit, white is zero") << form(C::kGreyInverted, 1, 1) << 0;
    QTest::addRow("palette") << form(C::kPalette, 8) << 0;
    TiffOptions palette4 = form(C::kPalette, 4);
    palette4.tiled = true;
    QTest::addRow("4-bit palette, tiles") << palette4 << 0;
    QTest::addRow("cmyk") << form(C::kCmyk, 8) << 0;
    TiffOptions pages = form(C::kRgb, 8);
    pages.secondPage = true;
    QTest::addRow("first of two pages") << pages << 0;
    TiffOptions undefinedFormat = form(C::kRgb, 8);
    undefinedFormat.sampleFormat = 4;
    QTest::addRow("samples of no stated format") << undefinedFormat << 0;
  }
  void tiffForms() {
    using C = TiffOptions::Colour;
    QFETCH(TiffOptions, options);
    QFETCH(int, tolerance);
    QImage source = Smooth(37, 23, options.alpha || options.premultiplied);
    if (options.colour == C::kGrey || options.colour == C::kGreyInverted || options.colour == C::kPalette) {
      // Levels the depth holds, or a few colours for a palette.
      const int levels = 1 << std::min(options.bits, 4);
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
          const int level = (x / 3 + y) % levels * 255 / (levels - 1);
          source.setPixel(x, y,
                          options.colour == C::kPalette ? qRgb(level, 255 - level, level / 2)
                                                        : qRgb(level, level, level));
        }
    }
    const QString path = file(QStringLiteral("form.tif"));
    WriteTiff(path, source, options);
    const QImage core = ReadWithCore(path);
    // libtiff's own reading premultiplies, losing a little of faint pixels.
    const bool alpha = options.alpha || options.premultiplied;
    const int fromLibrary = MaxChannelDifference(core, OnWhiteImage(ReadWithLibrary(path)));
    QVERIFY2(fromLibrary <= (alpha ? 2 : 0), qPrintable(QString::number(fromLibrary)));
    QVERIFY(MaxChannelDifference(core, OnWhiteImage(source)) <= tolerance);
    if (!alpha)
      return;
    // Opacity kept is straight, premultiplied or not: colours as written,
    // but for the rounding of faint pixels.
    const QImage kept = ReadWithCoreKeepingOpacity(path);
    for (int y = 0; y < source.height(); ++y)
      for (int x = 0; x < source.width(); ++x) {
        const QRgb want = source.pixel(x, y), got = kept.pixel(x, y);
        QCOMPARE(qAlpha(got), qAlpha(want));
        if (qAlpha(want) >= 64)
          QVERIFY2(std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
                       std::abs(qBlue(got) - qBlue(want)) <= 2,
                   qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
      }
  }

  // A TIFF this large is decoded ahead on two threads of its own: its
  // bands still come in order, and a damaged one is still reported.
  void largeTiffDecodedAhead_data() {
    QTest::addColumn<bool>("tiled");
    QTest::addColumn<bool>("damaged");
    QTest::addRow("strips") << false << false;
    QTest::addRow("tiles") << true << false;
    QTest::addRow("a damaged strip") << false << true;
  }
  void largeTiffDecodedAhead() {
    QFETCH(bool, tiled);
    QFETCH(bool, damaged);
    const QImage source = Pattern(2400, 2400);
    const QString path = file(QStringLiteral("large.tif"));
    TiffOptions options;
    options.tiled = tiled;
    options.compression = 8;  // Deflate, whose checksum finds damage
    WriteTiff(path, source, options);
    if (!damaged) {
      QCOMPARE(MaxChannelDifference(ReadWithCore(path), source), 0);
      return;
    }
    QByteArray bytes = ReadFile(path);
    bytes.replace(bytes.size() / 2, 64, QByteArray(64, '\x5a'));
    WriteFile(path, bytes);
    try {
      ReadWithCore(path);
      QFAIL("the damaged picture was read");
    } catch (const Failure& failure) {
      QVERIFY2(failure.description().startsWith(QStringLiteral("The picture ") + path +
                                                QStringLiteral(" is damaged")),
               qPrintable(failure.description()));
    }
  }

  // A WebP larger than one stretch of feeding is decoded while its rows are
  // read; one cut short inside its data (its RIFF header mended, so that it
  // opens) fails on the rows it no longer has.
  void largeWebpFedInStretches_data() {
    QTest::addColumn<bool>("cut");
    QTest::addRow("whole") << false;
    QTest::addRow("cut short") << true;
  }
  void largeWebpFedInStretches() {
    QFETCH(bool, cut);
    const QImage source = Pattern(1600, 1200);
    const QString path = file(QStringLiteral("large.webp"));
    WriteWebp(path, source, {false, 100, false, 0});
    QByteArray bytes = ReadFile(path);
    QVERIFY(bytes.size() > 3 * (1 << 18));
    if (!cut) {
      QCOMPARE(MaxChannelDifference(ReadWithCore(path), ReadWithLibrary(path)), 0);
      return;
    }
    bytes.truncate(bytes.size() * 2 / 3);
    const auto put = [&](qsizetype at, uint32_t v) {
      for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (8 * i));
    };
    put(4, static_cast<uint32_t>(bytes.size() - 8));
    put(16, static_cast<uint32_t>(bytes.size() - 20));  // the VP8 chunk
    WriteFile(path, bytes);
    try {
      ReadWithCore(path);
      QFAIL("the cut picture was read");
    } catch (const Failure& failure) {
      QVERIFY2(failure.description().startsWith(QStringLiteral("The picture ") + path +
                                                QStringLiteral(" is damaged")),
               qPrintable(failure.description()));
    }
  }

  // WebP, HEIC and AVIF: their pixels are what the formats' own libraries
  // decode, and close to the picture written.
  void webpAndHeifForms_data() {
    QTest::addColumn<std::function<void(const QString&, const QImage&)>>("write");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("tolerance");  // against the picture written
    using Write = std::function<void(const QString&, const QImage&)>;
    for (const bool alpha : {false, true}) {
      const char* with = alpha ? ", with opacity" : "";
      QTest::addRow("lossy WebP%s", with) << Write([alpha](const QString& p, const QImage& i) {
        WriteWebp(p, i, {false, 95, alpha, 0});
      }) << alpha << 8;
      QTest::addRow("lossless WebP%s", with) << Write([alpha](const QString& p, const QImage& i) {
        WriteWebp(p, i, {true, 100, alpha, 0});
      }) << alpha << 0;
      QTest::addRow("HEIC%s", with) << Write([alpha](const QString& p, const QImage& i) {
        WriteHeif(p, i, {false, 95, alpha, 1});
      }) << alpha << 8;
      QTest::addRow("AVIF%s", with) << Write([alpha](const QString& p, const QImage& i) {
        WriteHeif(p, i, {true, 95, alpha, 1});
      }) << alpha << 8;
      // libheif brings more bits to 8 only in interleaved pictures.
      QTest::addRow("10-bit HEIC%s", with) << Write([alpha](const QString& p, const QImage& i) {
        WriteHeif(p, i, {false, 95, alpha, 1, 10});
      }) << alpha << 8;
    }
  }
  void webpAndHeifForms() {
    QFETCH(std::function<void(const QString&, const QImage&)>, write);
    QFETCH(bool, alpha);
    QFETCH(int, tolerance);
    const QImage source = Smooth(64, 48, alpha);
    const QString path = file(QStringLiteral("form.picture"));
    write(path, source);
    const QImage library = ReadWithLibrary(path);
    QCOMPARE(MaxChannelDifference(ReadWithCore(path), OnWhiteImage(library)), 0);
    QCOMPARE(MaxDifferenceWithOpacity(ReadWithCoreKeepingOpacity(path),
                                      alpha ? library : library.convertToFormat(QImage::Format_RGB32)),
             0);
    QVERIFY(MaxChannelDifference(ReadWithCore(path), OnWhiteImage(source)) <= tolerance);
  }

  // Opacity kept, four bytes a pixel, for every PNG form that has it; three
  // bytes a pixel for pictures that have none.
  void pngOpacityKept_data() {
    QTest::addColumn<PngOptions>("options");
    QTest::addRow("rgba") << PngOptions{false, false, true, false, false};
    QTest::addRow("16-bit rgba") << PngOptions{false, true, true, false, false};
    QTest::addRow("interlaced rgba") << PngOptions{true, false, true, false, false};
    QTest::addRow("palette with transparency") << PngOptions{false, false, true, true, false};
    QTest::addRow("rgb") << PngOptions{false, false, false, false, false};
    QTest::addRow("palette") << PngOptions{false, false, false, true, false};
  }
  void pngOpacityKept() {
    QFETCH(PngOptions, options);
    const QImage source = FewColours(37, 23, options.alpha);
    const QString path = file(QStringLiteral("kept.png"));
    WritePng(path, source, options);
    const auto reader = PictureFile(QFile::encodeName(path)).open(Transparency::kKept);
    QCOMPARE(reader->channels(), options.alpha ? 4 : 3);
    QCOMPARE(MaxDifferenceWithOpacity(ReadWithCoreKeepingOpacity(path),
                                      options.alpha ? source : source.convertToFormat(QImage::Format_RGB32)),
             0);
  }

  // The picture's own orientation shows it upright: TIFF's tag, WebP's
  // EXIF, HEIF's rotation and mirror boxes.
  void orientationOfEachFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("orientation");
    for (const char* format : {"tiff", "webp", "webp with Exif mark", "heic"})
      for (int o = 1; o <= 8; ++o)
        QTest::addRow("%s, orientation %d", format, o) << QString::fromLatin1(format) << o;
  }
  void orientationOfEachFormat() {
    QFETCH(QString, format);
    QFETCH(int, orientation);
    const QImage upright = UprightCorners();
    const QImage stored = StoredFor(upright, orientation);
    const QString path = file(QStringLiteral("turned.") + format.section(u' ', 0, 0));
    int tolerance = 0;
    if (format == u"tiff") {
      TiffOptions options;
      options.orientation = orientation;
      WriteTiff(path, stored, options);
    } else if (format.startsWith(u"webp")) {
      WriteWebp(path, stored, {true, 100, false, orientation, format.contains(u"mark")});
    } else {
      WriteHeif(path, stored, {false, 95, false, orientation});
      tolerance = 40;
    }
    const QImage seen = ReadWithCore(path);
    QCOMPARE(seen.size(), upright.size());
    QVERIFY(MaxChannelDifference(seen, upright) <= tolerance);
  }

  void bmpForms_data() {
    using C = BmpOptions::Compression;
    QTest::addColumn<BmpOptions>("options");
    QTest::addColumn<bool>("alpha");
    const std::vector<QRgb> two = {qRgb(200, 30, 40), qRgb(20, 180, 60)};
    const std::vector<QRgb> five = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230),
                                    qRgb(250, 250, 0), qRgb(0, 0, 0)};
    auto form = [](int bits, C compression, int header, std::vector<QRgb> palette = {},
                   std::array<uint32_t, 4> masks = {}, bool topDown = false) {
      BmpOptions o;
      o.bits = bits;
      o.compression = compression;
      o.headerSize = header;
      o.palette = std::move(palette);
      std::copy(masks.begin(), masks.end(), o.masks);
      o.topDown = topDown;
      return o;
    };
    QTest::addRow("1-bit") << form(1, C::kRgb, 40, two) << false;
    QTest::addRow("4-bit") << form(4, C::kRgb, 40, five) << false;
    QTest::addRow("8-bit, core header") << form(8, C::kRgb, 12, five) << false;
    QTest::addRow("8-bit, top-down") << form(8, C::kRgb, 40, five, {}, true) << false;
    QTest::addRow("RLE8") << form(8, C::kRle8, 40, five) << false;
    QTest::addRow("RLE4") << form(4, C::kRle4, 40, five) << false;
    QTest::addRow("16-bit 5-5-5") << form(16, C::kRgb, 40) << false;
    QTest::addRow("16-bit 5-6-5 fields")
        << form(16, C::kBitFields, 40, {}, {0xF800, 0x07E0, 0x001F, 0}) << false;
    QTest::addRow("24-bit") << form(24, C::kRgb, 40) << false;
    QTest::addRow("24-bit, V5 header, top-down") << form(24, C::kRgb, 124, {}, {}, true) << false;
    QTest::addRow("32-bit, fourth byte ignored") << form(32, C::kRgb, 40) << false;
    QTest::addRow("32-bit with alpha, V4 header")
        << form(32, C::kBitFields, 108, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}) << true;
  }
  void bmpForms() {
    QFETCH(BmpOptions, options);
    QFETCH(bool, alpha);
    QImage source = FewColours(29, 17, alpha);
    if (!options.palette.empty()) {
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
          source.setPixel(x, y, options.palette[static_cast<size_t>(x / 3 + y / 2) % options.palette.size()]);
    }
    if (options.bits == 16) {
      // Colours the masks' few bits hold exactly.
      const bool plain = options.compression == BmpOptions::Compression::kRgb;
      const int greenBits = plain ? 5 : std::popcount(options.masks[1]);
      auto exact = [](int v, int bits) {
        const int max = (1 << bits) - 1;
        return ((v * max + 127) / 255 * 255 + max / 2) / max;
      };
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
          const QRgb c = source.pixel(x, y);
          source.setPixel(x, y, qRgb(exact(qRed(c), 5), exact(qGreen(c), greenBits), exact(qBlue(c), 5)));
        }
    }
    const QString path = file(QStringLiteral("form.bmp"));
    WriteFile(path, BmpBytes(source, options));
    QImage expected = alpha ? OnWhiteImage(source) : source.convertToFormat(QImage::Format_RGB32);
    if (options.compression == BmpOptions::Compression::kRle8 ||
        options.compression == BmpOptions::Compression::kRle4)
      for (int x = 0; x < expected.width(); ++x)  // the row the data jumps over keeps colour 0
        expected.setPixel(x, 0, options.palette[0]);
    QCOMPARE(MaxChannelDifference(ReadWithCore(path), expected), 0);
  }

  // A bitmap shorter than its header promises is refused when it is opened,
  // so no tile is ever cut from missing rows.
  void truncatedBmpIsRefused() {
    const QString path = file(QStringLiteral("cut.bmp"));
    const QByteArray whole = BmpBytes(Pattern(20, 10), {});
    WriteFile(path, whole.left(whole.size() - 1));
    QVERIFY(LoadFailureOf(path).contains(QStringLiteral("shorter than its pixels")));
    BmpOptions rle;
    rle.bits = 8;
    rle.compression = BmpOptions::Compression::kRle8;
    rle.palette = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230), qRgb(250, 250, 0), qRgb(0, 0, 0)};
    const QByteArray compressed = BmpBytes(FewColours(29, 17, false), rle);
    WriteFile(path, compressed.left(compressed.size() - 10));
    try {
      ReadWithCore(path);
      QFAIL("a cut RLE bitmap was read");
    } catch (const Failure& failure) {
      QVERIFY(failure.description().contains(path));
    }
  }

  // Headers that claim far more than their files hold are refused when the
  // file is opened, before memory is taken for what they claim.
  void claimsBeyondTheFileAreRefusedAtOnce_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray runs = QByteArray("\xff\x01").repeated(500);
    QTest::addRow("PNG of 2^31-1 square")
        << PngClaiming(0x7FFFFFFF, 0x7FFFFFFF) << "too short to hold a picture";
    QTest::addRow("PNG of 50 000 000 x 2") << PngClaiming(50'000'000, 2) << "too short to hold a picture";
    QTest::addRow("32-bit BMP of 2^31-1 square")
        << BmpClaiming(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, QByteArray(16, '\0')) << "shorter than its pixels";
    QTest::addRow("RLE8 BMP of 50 000 000 x 2, cut short")
        << BmpClaiming(50'000'000, 2, 8, 1, runs) << "cut short";
    QTest::addRow("RLE8 BMP running past its rows")
        << BmpClaiming(5000, 2, 8, 1, QByteArray("\0\0", 2).repeated(3)) << "run past the picture";
    QTest::addRow("RLE8 BMP skipping past the end of a row")
        << BmpClaiming(16, 2, 8, 1, QByteArray("\x08\x01\0\x02\x7f\0\0\x01", 8)) << "end of a row";
    QTest::addRow("RLE8 BMP with a run past the end of a row")
        << BmpClaiming(16, 2, 8, 1, QByteArray("\x11\x01\0\x01", 4)) << "end of a row";
    QTest::addRow("LZW TIFF of 2^31-1 square")
        << TiffClaiming(0x7FFFFFFF, 0x7FFFFFFF, 5, 64) << "too short to hold";
    QTest::addRow("TIFF whose strip lies past its end") << TiffClaiming(100, 100, 1, 10000) << "short";
    QTest::addRow("small TIFF whose strip runs past its end") << TiffClaiming(20, 20, 1, 400) << "cut short";
    // A lossless WebP claiming 16384 square in 44 bytes: only its first rows
    // show that it holds nothing.
    QTest::addRow("lossless WebP of 16384 square in 44 bytes")
        << QByteArray("RIFF\x24\0\0\0WEBPVP8L\x18\0\0\0\x2f\xff\xff\xff\x0f", 25) + QByteArray(19, '\0')
        << "";
    // Found by fuzzing: tiles 17 one-bit pixels wide, which end inside a byte.
    QTest::addRow("TIFF whose tiles end inside a byte")
        << QByteArray::fromHex(
               "49492a0054000000800001d02001c20a0340420380085b80030e8240e0c7084422028000205038101c01061c00212"
               "c00"
               "043209048341a020800700102004160d078442615010800e00102004160d0784426150100c0000010300010000001"
               "800"
               "00000101030001000000ee20ffff010000000200000011010400040000005e0200001201030007090706060000000"
               "000"
               "00001201030001000000010000001501030001000000010000001c010300010000000100000042010300010000001"
               "100"
               "00004301030001000000100000004401040004000000f20000004501030004000000ea000000000000001a0016000"
               "e00"
               "0e0008000000220000003800000046000000")
        << "inside a byte";
    QTest::addRow("WebP of 16383 square, cut short") << WebpClaiming(100000, 8) << "cut short";
    QTest::addRow("WebP whose first partition passes its chunk")
        << WebpClaiming(0, 100000) << "cut short inside its picture data";
    {
      // A real HEIC whose size boxes (of the picture and of its coded tile)
      // claim 30000 square.
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("small.heic"));
      WriteHeif(path, Pattern(64, 48));
      QByteArray heic = ReadFile(path);
      for (qsizetype ispe = heic.indexOf("ispe"); ispe >= 0; ispe = heic.indexOf("ispe", ispe + 1))
        heic.replace(ispe + 8, 8, Big32(30000) + Big32(30000));
      QTest::addRow("HEIC claiming 30000 square") << heic << "too short to hold";
    }
    QTest::addRow("GIF of 65535 square") << QByteArray(
                                                "GIF89a\xff\xff\xff\xff\x80\0\0\0\0\0\xff\xff\xff,"
                                                "\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;",
                                                34)
                                         << "";
  }
  void claimsBeyondTheFileAreRefusedAtOnce() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = file(QStringLiteral("claims"));
    WriteFile(path, bytes);
    try {
      OpenPicture(QFile::encodeName(path));
      QFAIL("the file was opened");
    } catch (const Failure& failure) {
      QVERIFY2(failure.description().startsWith(QStringLiteral("Cannot load the picture ") + path +
                                                QStringLiteral(": ")),
               qPrintable(failure.description()));
      QVERIFY2(failure.description().contains(reason), qPrintable(failure.description()));
    }
  }

  // Run-length data may leave most of a picture to colour 0: a tiny file can
  // hold a huge picture, read a strip at a time. A longer stream is decoded
  // strip by strip from checkpoints noted when the file was opened.
  void runLengthBitmapsInStrips() {
    WriteFile(file(QStringLiteral("huge.bmp")), BmpClaiming(65535, 65535, 8, 1, QByteArray("\0\x01", 2)));
    auto reader = OpenPicture(QFile::encodeName(file(QStringLiteral("huge.bmp"))));
    QCOMPARE(reader->width(), 65535);
    QCOMPARE(reader->height(), 65535);
    std::vector<uint8_t> rows(65535 * 3 * 2, 7);
    reader->readRows(rows.data(), 65535 * 3, 2);
    QVERIFY(std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0; }));

    BmpOptions rle;
    rle.bits = 8;
    rle.compression = BmpOptions::Compression::kRle8;
    rle.palette = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230), qRgb(250, 250, 0), qRgb(0, 0, 0)};
    const QImage source = FewColours(600, 700, false);
    const QByteArray bytes = BmpBytes(source, rle);
    QVERIFY(bytes.size() > 3 * 65536);  // several checkpoints
    const QString path = file(QStringLiteral("long.bmp"));
    WriteFile(path, bytes);
    QImage expected = source.convertToFormat(QImage::Format_RGB32);
    for (int x = 0; x < expected.width(); ++x)  // the row the data jumps over keeps colour 0
      expected.setPixel(x, 0, rle.palette[0]);
    QCOMPARE(MaxChannelDifference(ReadWithCore(path), expected), 0);
  }

  // A JPEG that stops right after its last coded pixel, without its end
  // marker, is whole; a progressive one that stops before its last scan is
  // not, and is refused when opened (its first rows wait for every scan).
  void jpegWithoutItsEnd_data() {
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("lastScanToo");
    QTest::addRow("baseline, no end marker") << false << false;
    QTest::addRow("progressive, no end marker") << true << false;
    QTest::addRow("progressive, no last scan") << true << true;
  }
  void jpegWithoutItsEnd() {
    QFETCH(bool, progressive);
    QFETCH(bool, lastScanToo);
    JpegOptions options;
    options.progressive = progressive;
    const QString path = file(QStringLiteral("end.jpg"));
    WriteJpeg(path, Pattern(200, 130), options);
    const QImage whole = ReadWithCore(path);
    QByteArray bytes = ReadFile(path);
    QVERIFY(bytes.endsWith("\xff\xd9"));
    bytes.chop(2);
    if (lastScanToo)
      bytes.truncate(bytes.lastIndexOf("\xff\xda"));
    WriteFile(path, bytes);
    if (!lastScanToo) {
      QCOMPARE(MaxChannelDifference(ReadWithCore(path), whole), 0);
      return;
    }
    QVERIFY(LoadFailureOf(path).startsWith(QStringLiteral("Cannot load the picture ")));
  }

  // The first frame only, on its logical screen; the transparent colour and
  // everything outside the frame are white.
  void gifFirstFrame_data() {
    QTest::addColumn<bool>("interlaced");
    QTest::addRow("plain") << false;
    QTest::addRow("interlaced") << true;
  }
  void gifFirstFrame() {
    QFETCH(bool, interlaced);
    const std::vector<QColor> palette = {Qt::red, Qt::green, Qt::blue, Qt::black};
    GifFrame frame{2, 1, 5, 11, {}};
    for (int i = 0; i < frame.width * frame.height; ++i)
      frame.indexes.push_back(static_cast<uint8_t>(i % 4));
    const QString path = file(QStringLiteral("frame.gif"));
    WriteGif(path, 9, 14, palette, frame, 3, interlaced, true);
    const QImage image = ReadWithCore(path);
    QCOMPARE(image.size(), QSize(9, 14));
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 9; ++x) {
        QRgb expected = qRgb(255, 255, 255);
        if (x >= 2 && x < 7 && y >= 1 && y < 12) {
          const int index = ((y - 1) * 5 + (x - 2)) % 4;
          if (index != 3)
            expected = palette[index].rgb();
        }
        QCOMPARE(image.pixel(x, y), expected);
      }
  }

  void jpegForms_data() {
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<bool>("cmyk");
    QTest::addRow("baseline") << false << false << false;
    QTest::addRow("progressive") << true << false << false;
    QTest::addRow("grayscale") << false << true << false;
    QTest::addRow("cmyk") << false << false << true;
  }
  void jpegForms() {
    QFETCH(bool, progressive);
    QFETCH(bool, grayscale);
    QFETCH(bool, cmyk);
    // Smooth content, so JPEG's losses stay small and a wrong channel order
    // or colour conversion shows as a large difference.
    QImage source(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x)
        source.setPixel(x, y, qRgb(x * 5, y * 7, 200 - x * 2));
    if (grayscale)
      source = source.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    const QString path = file(QStringLiteral("form.jpg"));
    JpegOptions options;
    options.quality = 100;
    options.fullChroma = true;
    options.progressive = progressive;
    options.grayscale = grayscale;
    options.cmyk = cmyk;
    WriteJpeg(path, source, options);
    QVERIFY(MaxChannelDifference(ReadWithCore(path), source) <= 6);
  }

  // Each EXIF orientation shows the picture upright: the corner that was
  // marked red ends up top-left.
  void exifOrientation_data() {
    QTest::addColumn<int>("orientation");
    for (int o = 1; o <= 8; ++o)
      QTest::addRow("orientation %d", o) << o;
  }
  void exifOrientation() {
    QFETCH(int, orientation);
    const QImage upright = UprightCorners();
    const QString path = file(QStringLiteral("turned.jpg"));
    JpegOptions options;
    options.quality = 100;
    options.fullChroma = true;
    options.exifOrientation = orientation;
    WriteJpeg(path, StoredFor(upright, orientation), options);
    const QImage seen = ReadWithCore(path);
    QCOMPARE(seen.size(), upright.size());
    QVERIFY(MaxChannelDifference(seen, upright) <= 40);
  }

  // A damaged header chunk is refused, named.
  void pngHeaderChunkCrc_data() {
    QTest::addColumn<QByteArray>("chunk");
    for (const char* chunk : {"IHDR", "PLTE", "tRNS"})
      QTest::addRow("%s", chunk) << QByteArray(chunk);
  }
  void pngHeaderChunkCrc() {
    QFETCH(QByteArray, chunk);
    const QString path = file(QStringLiteral("crc.png"));
    WritePng(path, FewColours(12, 8, true), {.alpha = true, .palette = true});
    QByteArray bytes = ReadFile(path);
    const qsizetype at = bytes.indexOf(chunk) - 4;
    QVERIFY(at > 0);
    const qsizetype crc = at + 8 + qFromBigEndian<uint32_t>(bytes.constData() + at);
    bytes[crc] = char(bytes[crc] ^ 0x10);
    WriteFile(path, bytes);
    QVERIFY(
        LoadFailureOf(path).contains(QStringLiteral("CRC error in the chunk ") + QString::fromLatin1(chunk)));
  }

  // In an RGB picture with a transparent colour, only pixels of that colour
  // in all three channels are transparent.
  void pngTransparentRgbColour() {
    const QByteArray pixels("\0\x0a\x14\x1e\x0a\x14\x1f\x0a\x63\x1e\x63\x14\x1e", 13);  // filter 0, 4 pixels
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                           PngChunk("IHDR", Big32(4) + Big32(1) + QByteArray("\x08\x02\0\0\0", 5)) +
                           PngChunk("tRNS", QByteArray("\0\x0a\0\x14\0\x1e", 6)) +
                           PngChunk("IDAT", qCompress(pixels).mid(4)) + PngChunk("IEND", {});
    const QString path = file(QStringLiteral("colour.png"));
    WriteFile(path, png);
    const QImage kept = ReadWithCoreKeepingOpacity(path);
    QCOMPARE(kept.size(), QSize(4, 1));
    const int alphas[] = {0, 255, 255, 255};
    for (int x = 0; x < 4; ++x)
      QCOMPARE(qAlpha(kept.pixel(x, 0)), alphas[x]);
  }

  // Blocks are copied, turned upright, only when the edges a mirror moves
  // are whole MCUs (16 pixels at 4:2:0); otherwise there is no block
  // picture, and the reason says why.
  void jpegBlocksOnlyWhenExact_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("blocks");
    QTest::addRow("as stored, partial MCUs") << 1 << QSize(301, 203) << true;
    QTest::addRow("mirrored, whole columns") << 2 << QSize(320, 203) << true;
    QTest::addRow("mirrored, partial columns") << 2 << QSize(301, 208) << false;
    QTest::addRow("upside down, whole rows") << 4 << QSize(301, 208) << true;
    QTest::addRow("upside down, partial rows") << 4 << QSize(320, 203) << false;
    QTest::addRow("turned, whole") << 6 << QSize(320, 208) << true;
    QTest::addRow("turned, partial rows") << 6 << QSize(320, 203) << false;
  }
  void jpegBlocksOnlyWhenExact() {
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(bool, blocks);
    const QString path = file(QStringLiteral("blocks.jpg"));
    WriteJpeg(path, Pattern(size.width(), size.height()), {.exifOrientation = orientation});
    ThreadBudget none(0);
    const BlockOpening opening = OpenBlockPicture(PictureFile(QFile::encodeName(path)), none);
    QCOMPARE(opening.picture != nullptr, blocks);
    QCOMPARE(opening.whyNot.contains(QStringLiteral("orientation")), !blocks);
  }

  void loadFailuresNameTheFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::addRow("missing") << "missing.jpg" << QByteArray() << "the file does not exist";
    QTest::addRow("text") << "notes.png" << QByteArray("hello, not a picture")
                          << "is not a BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF";
    QTest::addRow("empty") << "empty.gif" << QByteArray("")
                           << "is not a BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF";
    QTest::addRow("jpeg header broken")
        << "broken.jpg" << QByteArray("\xFF\xD8\xFF\xE0\x00\x02garbage", 14) << "";
    QTest::addRow("jpeg ends inside a segment")
        << "short.jpg" << QByteArray("\xFF\xD8\xFF\xE1\x00\x10JFIF\x00\x01\xFE\x01", 14) << "";
    QTest::addRow("png header broken")
        << "broken.png" << QByteArray("\x89PNG\r\n\x1a\nxxxxxxxxxxxxxxxxxxx", 27) << "";
    QTest::addRow("gif header broken") << "broken.gif" << QByteArray("GIF89a\x01") << "";
    QTest::addRow("bmp header broken") << "broken.bmp" << QByteArray("BM\x10\x00") << "";
  }
  void loadFailuresNameTheFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = file(name);
    if (name != u"missing.jpg")
      WriteFile(path, content);
    const QString failure = LoadFailureOf(path);
    QVERIFY2(failure.startsWith(QStringLiteral("Cannot load the picture ") + path + QStringLiteral(": ")),
             qPrintable(failure));
    QVERIFY2(failure.contains(reason), qPrintable(failure));
  }

  // Damaged files of every kind either load or fail with a description;
  // none may crash the program or hang it.
  void damagedFilesNeverCrash() {
    QImage small = FewColours(24, 18, true);
    const QString base = file(QStringLiteral("base"));
    WriteJpeg(base + QStringLiteral(".jpg"), Pattern(24, 18));
    JpegOptions progressive;
    progressive.progressive = true;
    WriteJpeg(base + QStringLiteral("p.jpg"), Pattern(24, 18), progressive);
    WritePng(base + QStringLiteral(".png"), small, {false, false, true, false, false});
    WritePng(base + QStringLiteral("i.png"), small, {true, false, true, false, false});
    WriteGif(base + QStringLiteral(".gif"), 24, 18, {Qt::red, Qt::blue},
             GifFrame{0, 0, 24, 18, std::vector<uint8_t>(24 * 18, 1)});
    WriteFile(base + QStringLiteral(".bmp"), BmpBytes(small.convertToFormat(QImage::Format_RGB32), {}));
    uint32_t seed = 12345;
    auto random = [&] { return seed = seed * 1664525u + 1013904223u; };
    int loaded = 0, refused = 0;
    for (const char* kind : {".jpg", "p.jpg", ".png", "i.png", ".gif", ".bmp"}) {
      const QByteArray original = ReadFile(base + QString::fromLatin1(kind));
      for (int round = 0; round < 150; ++round) {
        QByteArray damaged = original;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i)
          damaged[static_cast<qsizetype>(random() % static_cast<uint32_t>(damaged.size()))] =
              static_cast<char>(random() >> 24);
        if (round % 5 == 0)
          damaged.truncate(static_cast<qsizetype>(random() % static_cast<uint32_t>(damaged.size())));
        // A new name each round: replacing one file over and over makes the
        // file system flush it every time.
        const QString path = file(QStringLiteral("damaged%1").arg(round) + QString::fromLatin1(kind));
        WriteFile(path, damaged);
        try {
          const QImage image = ReadWithCore(path);
          QVERIFY(!image.isNull());
          ++loaded;
        } catch (const Failure& failure) {
          QVERIFY(failure.description().contains(path));
          ++refused;
        }
      }
    }
    QVERIFY(loaded > 0 && refused > 0);
  }

  void folderIsNoPicture() { QVERIFY(LoadFailureOf(dir_.path()).contains(QStringLiteral("folder"))); }

  // A JPEG cut short loads (its header is whole) but fails on the rows it
  // no longer has, naming the file.
  void truncatedJpegFailsWhileReading() {
    const QString path = file(QStringLiteral("cut.jpg"));
    WriteJpeg(path, Pattern(64, 64));
    QByteArray bytes = ReadFile(path);
    WriteFile(path, bytes.left(bytes.size() / 2));
    auto reader = OpenPicture(QFile::encodeName(path));
    QCOMPARE(reader->width(), 64);
    std::vector<uint8_t> rows(64 * 3 * 64);
    try {
      reader->readRows(rows.data(), 64 * 3, 64);
      QFAIL("the cut file was read whole");
    } catch (const Failure& failure) {
      QVERIFY(failure.description().startsWith(QStringLiteral("The picture ") + path +
                                               QStringLiteral(" is damaged")));
    }
  }
};

QTEST_GUILESS_MAIN(PictureReadersTest)
#include "test_picture_readers.moc"
