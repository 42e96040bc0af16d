// The files the build draws beside the program, checked where the program
// will find them.

#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "support/pictures.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QTest>
#include <QtEndian>
#include <cstdlib>

using namespace kantorel;

namespace {

const QDir kProgramFolder(QStringLiteral(KANTOREL_BIN_DIR));

QString SampleFolder() {
  return kProgramFolder.filePath(QStringLiteral("Samples"));
}

QStringList SampleNames() {
  return QDir(SampleFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QImage ReadWithQt(const QString& path, const QByteArray& format = {}) {
  QImageReader reader(path, format);
  QImage image = reader.read();
  if (image.isNull())
    qWarning("%s: %s", qPrintable(path), qPrintable(reader.errorString()));
  return image;
}

// A picture as the splitter sees it: every pixel laid on white.
QImage LaidOnWhite(const QImage& image) {
  QImage out(image.size(), QImage::Format_RGB32);
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb c = argb.pixel(x, y);
      const auto a = static_cast<uint8_t>(qAlpha(c));
      out.setPixel(
          x, y,
          qRgb(OnWhite(static_cast<uint8_t>(qRed(c)), a), OnWhite(static_cast<uint8_t>(qGreen(c)), a),
               OnWhite(static_cast<uint8_t>(qBlue(c)), a)));
    }
  return out;
}

double MeanChannelDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

QSet<QRgb> DistinctColours(const QImage& image) {
  QSet<QRgb> colours;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      colours.insert(rgb.pixel(x, y));
  return colours;
}

quint16 Read16(const QByteArray& bytes, int offset) {
  return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint32 Read32(const QByteArray& bytes, int offset) {
  return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

QString SampleOfFormat(const QByteArray& format) {
  for (const QString& name : SampleNames()) {
    const QString path = QDir(SampleFolder()).filePath(name);
    if (QImageReader(path).format() == format)
      return path;
  }
  return {};
}

}  // namespace

class ShippedFilesTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // The core reader lifts Qt's size limit for its own use; these checks
    // read with Qt directly and must see the same pictures.
    QImageReader::setAllocationLimit(0);
    QVERIFY2(kProgramFolder.exists(), qPrintable(kProgramFolder.path()));
  }

  void sampleFolderHoldsEachKind() {
    QSet<QByteArray> formats;
    for (const QString& name : SampleNames()) {
      const QString path = QDir(SampleFolder()).filePath(name);
      const QByteArray format = QImageReader(path).format();
      // The file's name must tell the truth about its content.
      QByteArray suffix = QFileInfo(name).suffix().toLower().toLatin1();
      if (suffix == "jpg")
        suffix = "jpeg";
      QCOMPARE(format, suffix);
      formats.insert(format);
    }
    QCOMPARE(formats, (QSet<QByteArray>{"jpeg", "png", "gif", "bmp"}));
    QVERIFY(SampleNames().size() >= 4);
  }

  void samplesLoad_data() {
    QTest::addColumn<QString>("path");
    const QStringList names = SampleNames();
    for (const QString& name : names)
      QTest::newRow(qPrintable(name)) << QDir(SampleFolder()).filePath(name);
  }
  void samplesLoad() {
    QFETCH(QString, path);
    const QImage qt = ReadWithQt(path);
    QVERIFY(!qt.isNull());
    const auto reader = OpenPicture(QFile::encodeName(path));
    QCOMPARE(reader->width(), qt.width());
    QCOMPARE(reader->height(), qt.height());
    // Every row decodes, and the splitter sees what Qt sees laid on white (JPEG
    // decoders may round a little differently).
    const QImage core = test::ReadWithCore(path);
    const QImage expected = LaidOnWhite(qt);
    const bool lossy = QImageReader(path).format() == "jpeg";
    QVERIFY2(test::MaxChannelDifference(core, expected) <= (lossy ? 24 : 0),
             qPrintable(QString::number(test::MaxChannelDifference(core, expected))));
    QVERIFY(MeanChannelDifference(core, expected) < (lossy ? 1.0 : 1e-9));
  }

  void samplesHaveModerateSizes_data() { samplesLoad_data(); }
  void samplesHaveModerateSizes() {
    QFETCH(QString, path);
    const QSize size = QImageReader(path).size();
    QVERIFY2(size.width() >= 200 && size.width() <= 1600, qPrintable(path));
    QVERIFY2(size.height() >= 200 && size.height() <= 1600, qPrintable(path));
    QVERIFY2(QFileInfo(path).size() <= 2 * 1024 * 1024, qPrintable(path));
  }

  void oneSampleDividesByNeitherTwoNorThree() {
    int odd = 0;
    for (const QString& name : SampleNames()) {
      const QSize size = QImageReader(QDir(SampleFolder()).filePath(name)).size();
      if (size.width() % 2 && size.width() % 3 && size.height() % 2 && size.height() % 3)
        ++odd;
    }
    QVERIFY(odd >= 1);
  }

  void jpegSampleLooksLikeAPhotograph() {
    const QString path = SampleOfFormat("jpeg");
    QVERIFY(!path.isEmpty());
    const QImage image = ReadWithQt(path);
    // Soft gradients and grain give a photograph tens of thousands of
    // colours; a flat drawing has a few hundred.
    QVERIFY2(DistinctColours(image).size() > 20000,
             qPrintable(QString::number(DistinctColours(image).size())));
  }

  void pngSampleHasRealTransparency() {
    const QString path = SampleOfFormat("png");
    QVERIFY(!path.isEmpty());
    const QImage image = ReadWithQt(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(image.hasAlphaChannel());
    int clear = 0;
    int partial = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int a = qAlpha(image.pixel(x, y));
        (a == 0 ? clear : a == 255 ? opaque : partial)++;
      }
    QVERIFY(clear > 0);
    QVERIFY(partial > 0);
    QVERIFY(opaque > 0);
  }

  void gifSampleHasATransparentColour() {
    const QString path = SampleOfFormat("gif");
    QVERIFY(!path.isEmpty());
    const QImage image = ReadWithQt(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    // Where the GIF is transparent, the splitter sees white.
    QCOMPARE(test::ReadWithCore(path).pixel(0, 0), qRgb(255, 255, 255));
  }

  void bmpSampleIsTwentyFourBit() {
    const QString path = SampleOfFormat("bmp");
    QVERIFY(!path.isEmpty());
    const QByteArray bytes = test::ReadFile(path);
    QVERIFY(bytes.size() > 54);
    QVERIFY(bytes.startsWith("BM"));
    QCOMPARE(Read32(bytes, 2), static_cast<quint32>(bytes.size()));
    QCOMPARE(Read32(bytes, 14), 40u);  // BITMAPINFOHEADER
    QCOMPARE(Read16(bytes, 28), 24);   // bits per pixel
    QCOMPARE(Read32(bytes, 30), 0u);   // uncompressed
  }

  // One picture, the first file by name, and its drawing at twice the size.
  void splashFolderHoldsOnePicture() {
    const QDir splash(kProgramFolder.filePath(QStringLiteral("Splash")));
    const QStringList names = splash.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QCOMPARE(names, QStringList({"splash.png", "splash@2x.png"}));
    const QString path = splash.filePath(names.first());
    const QImage image = ReadWithQt(path);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 400 && image.width() <= 640);
    QVERIFY(image.height() >= 240 && image.height() <= 400);
    QCOMPARE(OpenPicture(QFile::encodeName(path))->width(), image.width());
    QVERIFY(DistinctColours(image).size() > 1000);

    // The check box covers the bottom strip: nothing but the smooth ground
    // may be drawn there, so no two neighbours differ sharply.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int sharpest = 0;
    for (int y = rgb.height() - 20; y < rgb.height(); ++y)
      for (int x = 1; x < rgb.width(); ++x) {
        const QRgb a = rgb.pixel(x - 1, y);
        const QRgb b = rgb.pixel(x, y);
        sharpest = std::max({sharpest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))});
      }
    QVERIFY2(sharpest <= 8, qPrintable(QString::number(sharpest)));

    // The same picture on twice the pixels, not an enlargement of it: it
    // holds detail the picture cannot, and reduced it is the picture again.
    const QImage twice = ReadWithQt(splash.filePath(names.at(1))).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(twice.size(), rgb.size() * 2);
    QVERIFY(test::MaxChannelDifference(twice, rgb.scaled(twice.size())) > 64);
    const QImage reduced = twice.scaled(rgb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int y = 0; y < rgb.height(); ++y)
      for (int x = 0; x < rgb.width(); ++x)
        for (const int shift : {0, 8, 16})
          difference +=
              std::abs(int((reduced.pixel(x, y) >> shift) & 0xff) - int((rgb.pixel(x, y) >> shift) & 0xff));
    const double mean = double(difference) / (rgb.width() * rgb.height() * 3);
    QVERIFY2(mean < 4, qPrintable(QString::number(mean)));
  }

  void cursorFileHeader() {
    const QByteArray bytes = test::ReadFile(kProgramFolder.filePath(QStringLiteral("HAND-M.CUR")));
    QVERIFY(bytes.size() > 22 + 40);
    QCOMPARE(Read16(bytes, 0), 0);  // reserved
    QCOMPARE(Read16(bytes, 2), 2);  // cursor
    QCOMPARE(Read16(bytes, 4), 1);  // one image
    QCOMPARE(static_cast<uchar>(bytes[6]), 32);
    QCOMPARE(static_cast<uchar>(bytes[7]), 32);
    const int hotX = Read16(bytes, 10);
    const int hotY = Read16(bytes, 12);
    QVERIFY(hotX < 32 && hotY < 32);
    // The image's bytes reach exactly to the end of the file.
    QCOMPARE(Read32(bytes, 18) + Read32(bytes, 14), static_cast<quint32>(bytes.size()));
  }

  void cursorLoadsWithItsHotspotOnTheFingertip() {
    const QString path = kProgramFolder.filePath(QStringLiteral("HAND-M.CUR"));
    QVERIFY(QImageReader::supportedImageFormats().contains("cur"));
    const QImage image = ReadWithQt(path, "cur").convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(32, 32));
    const QByteArray bytes = test::ReadFile(path);
    const QPoint hotspot(Read16(bytes, 10), Read16(bytes, 12));
    QVERIFY(qAlpha(image.pixel(hotspot)) >= 128);
    // The fingertip is the top of the drawing: nothing opaque above the
    // hotspot's row, and the hotspot lies on the topmost opaque row or next
    // to it.
    int top = -1;
    for (int y = 0; y < 32 && top < 0; ++y)
      for (int x = 0; x < 32; ++x)
        if (qAlpha(image.pixel(x, y)) >= 128)
          top = y;
    QVERIFY(top >= 0);
    QVERIFY2(hotspot.y() - top <= 1 && hotspot.y() >= top, qPrintable(QString::number(top)));
    // Corners are see-through: the cursor is a shape, not a square.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(31, 0)), 0);
  }

  void iconSizes_data() {
    QTest::addColumn<int>("size");
    for (int size : {32, 48, 128, 256})
      QTest::addRow("%d px", size) << size;
  }
  void iconSizes() {
    QFETCH(int, size);
    const QString path = kProgramFolder.filePath(QStringLiteral("icons/kantorel-%1.png").arg(size));
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage icon = reader.read().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(size, size));
    // A rounded card: clear corners, solid middle, and more than a few
    // colours in it.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    QVERIFY(DistinctColours(icon).size() > 20);
  }
};

QTEST_MAIN(ShippedFilesTest)
#include "test_shipped_files.moc"
