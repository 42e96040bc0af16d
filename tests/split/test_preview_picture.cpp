#include "common/failure.h"
#include "split/picture_reader.h"
#include "split/preview_picture.h"
#include "support/pictures.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Four flat quarters, so that every form holds the picture exactly (or, for
// JPEG, nearly) and the average of any block inside a quarter is its colour.
const QRgb kQuarters[] = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230), qRgb(250, 250, 0)};

QImage Quarters(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, kQuarters[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
  return image;
}

// The picture as the core reads it, each `block` x `block` square averaged.
QImage BlockAverages(const QImage& full, int block) {
  QImage out(full.width() / block, full.height() / block, QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int sum[3] = {};
      for (int dy = 0; dy < block; ++dy)
        for (int dx = 0; dx < block; ++dx) {
          const QRgb c = full.pixel(x * block + dx, y * block + dy);
          sum[0] += qRed(c);
          sum[1] += qGreen(c);
          sum[2] += qBlue(c);
        }
      const int n = block * block;
      out.setPixel(x, y, qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n));
    }
  return out;
}

// The picture with the pixel either side of the quarters' seams
// blacked out: there a reduced JPEG decoding blends the quarters' colours
// otherwise than an average of the full one.
QImage Seamless(QImage image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (std::abs(2 * x + 1 - image.width()) <= 2 || std::abs(2 * y + 1 - image.height()) <= 2)
        image.setPixel(x, y, qRgb(0, 0, 0));
  return image;
}

// Writes `image` at `path` in the named form.
void WriteForm(const QString& path, const QImage& image, const QString& form) {
  if (form == u"png") {
    WritePng(path, image);
  } else if (form == u"interlaced png") {
    WritePng(path, image, {.interlaced = true});
  } else if (form == u"bmp") {
    WriteFile(path, BmpBytes(image, {}));
  } else if (form == u"rle8 bmp") {
    WriteFile(path, BmpBytes(image, {.bits = 8,
                                     .compression = BmpOptions::Compression::kRle8,
                                     .palette = {std::begin(kQuarters), std::end(kQuarters)}}));
  } else if (form == u"gif") {
    GifFrame frame{0, 0, image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        frame.indexes.push_back(
            static_cast<uint8_t>(std::find(std::begin(kQuarters), std::end(kQuarters), image.pixel(x, y)) -
                                 std::begin(kQuarters)));
    WriteGif(path, image.width(), image.height(), {kQuarters[0], kQuarters[1], kQuarters[2], kQuarters[3]},
             frame);
  } else if (form == u"jpeg") {
    WriteJpeg(path, image);
  } else if (form == u"progressive jpeg") {
    WriteJpeg(path, image, {.progressive = true});
  } else if (form == u"turned jpeg") {
    WriteJpeg(path, image, {.exifOrientation = 6});
  } else {
    QFAIL("unknown form");
  }
}

}  // namespace

class TestPreviewPicture : public QObject {
  Q_OBJECT

private slots:
  // Shrunk by four in every form: each preview pixel is the average of the
  // 4 x 4 pixels it stands for, exactly for lossless forms. A JPEG is
  // decoded at a quarter of its size by libjpeg, so it is only close to the
  // averages of its full decoding, away from the seams.
  void everyFormShrinksToAverages_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("tolerance");
    for (const char* form : {"png", "interlaced png", "bmp", "rle8 bmp", "gif"})
      QTest::addRow("%s", form) << form << 0;
    for (const char* form : {"jpeg", "progressive jpeg", "turned jpeg"})
      QTest::addRow("%s", form) << form << 3;
  }
  void everyFormShrinksToAverages() {
    QFETCH(QString, form);
    QFETCH(int, tolerance);
    const QString path = dir_.filePath("picture");
    WriteForm(path, Quarters(160, 120), form);
    const QImage full = ReadWithCore(path);
    const PreviewPicture preview = ReadPreviewPicture(path, QSize(40, 40));
    QCOMPARE(preview.fullSize, full.size());  // a turned picture is 120 x 160
    QCOMPARE(preview.image.size(), full.size() / 4);
    QVERIFY(MaxChannelDifference(Seamless(preview.image), Seamless(BlockAverages(full, 4))) <= tolerance);
  }

  // Mixed pixels average; a picture that fits is kept pixel for pixel.
  void averagesAndSmallPictures() {
    QImage mixed(4, 2, QImage::Format_RGB32);
    const QRgb values[] = {qRgb(0, 0, 0), qRgb(10, 20, 255), qRgb(20, 40, 255), qRgb(31, 60, 0)};
    for (int i = 0; i < 8; ++i)
      mixed.setPixel(i % 4, i / 4, values[(i % 2) + 2 * (i / 4)]);
    WritePng(dir_.filePath("mixed.png"), mixed);
    const QImage halved = ReadPreviewPicture(dir_.filePath("mixed.png"), QSize(2, 1)).image;
    QCOMPARE(halved.size(), QSize(2, 1));
    QCOMPARE(halved.pixel(0, 0), qRgb(15, 30, 128));  // (0+10+20+31)/4 rounded, ...
    QCOMPARE(halved.pixel(1, 0), qRgb(15, 30, 128));

    const QImage pattern = Pattern(30, 20);
    WritePng(dir_.filePath("small.png"), pattern);
    const PreviewPicture small = ReadPreviewPicture(dir_.filePath("small.png"), QSize(1000, 1000));
    QCOMPARE(small.fullSize, QSize(30, 20));
    QCOMPARE(MaxChannelDifference(small.image, pattern), 0);
  }

  void fittedSizes_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<QSize>("fitted");
    QTest::addRow("wider than high") << QSize(12000, 9000) << QSize(1920, 1080) << QSize(1440, 1080);
    QTest::addRow("higher than wide") << QSize(3000, 6000) << QSize(1000, 1000) << QSize(500, 1000);
    QTest::addRow("fits: kept") << QSize(30, 20) << QSize(100, 100) << QSize(30, 20);
    QTest::addRow("a thin line keeps a pixel") << QSize(100000, 2) << QSize(100, 100) << QSize(100, 1);
    QTest::addRow("a thin column keeps a pixel") << QSize(2, 100000) << QSize(100, 100) << QSize(1, 100);
  }
  void fittedSizes() {
    QFETCH(QSize, picture);
    QFETCH(QSize, bounds);
    QFETCH(QSize, fitted);
    QCOMPARE(FittedSize(picture, bounds), fitted);
  }

  // libjpeg's reduced decoding, rounded up; other sizes and other readers
  // keep the full picture.
  void jpegReducedDecoding_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<QSize>("delivered");
    QTest::addRow("eighth") << "jpeg" << QSize(640, 480) << 8 << QSize(80, 60);
    QTest::addRow("eighth, rounded up") << "jpeg" << QSize(641, 479) << 8 << QSize(81, 60);
    QTest::addRow("half") << "jpeg" << QSize(640, 480) << 2 << QSize(320, 240);
    QTest::addRow("turned, quarter") << "turned jpeg" << QSize(160, 120) << 4 << QSize(30, 40);
    QTest::addRow("a third is not offered") << "jpeg" << QSize(640, 480) << 3 << QSize();
    QTest::addRow("png is read whole") << "png" << QSize(640, 480) << 8 << QSize();
  }
  void jpegReducedDecoding() {
    QFETCH(QString, form);
    QFETCH(QSize, size);
    QFETCH(int, denominator);
    QFETCH(QSize, delivered);
    const QString path = dir_.filePath("reduced");
    WriteForm(path, Quarters(size.width(), size.height()), form);
    const std::unique_ptr<PictureReader> reader = OpenPicture(path);
    const QSize full(reader->width(), reader->height());
    QCOMPARE(reader->reduce(denominator), delivered.isValid());
    const QSize expected = delivered.isValid() ? delivered : full;
    QCOMPARE(QSize(reader->width(), reader->height()), expected);
    // Every row it announces comes; the top left is the upper left quarter,
    // which a turn to the right brings from the lower left.
    QImage rows(expected, QImage::Format_BGR888);
    reader->readRows(rows.bits(), static_cast<size_t>(rows.bytesPerLine()), rows.height());
    QImage corner(4, 4, QImage::Format_RGB32);
    corner.fill(kQuarters[form == u"turned jpeg" ? 2 : 0]);
    QVERIFY(MaxChannelDifference(rows.copy(0, 0, 4, 4).convertToFormat(QImage::Format_RGB32), corner) <= 12);
    QVERIFY(!reader->reduce(2));  // once reading began
  }

  // The split's own failures, naming the file, and a stop asked for.
  void failuresAndStops() {
    const QString missing = dir_.filePath("missing.jpg");
    const QString text = dir_.filePath("notes.jpg");
    WriteFile(text, "not a picture");
    const QString cut = dir_.filePath("cut.jpg");
    WriteJpeg(cut, Quarters(400, 300));
    WriteFile(cut, ReadFile(cut).left(2000));
    for (const auto& [path, reason] :
         {std::pair(missing, "does not exist"), {text, "not a BMP, JPEG, GIF or PNG"}, {cut, "damaged"}}) {
      try {
        ReadPreviewPicture(path, QSize(50, 50));
        QFAIL(qPrintable(path));
      } catch (const Failure& failure) {
        QVERIFY2(failure.description().contains(path) && failure.description().contains(reason),
                 qPrintable(failure.description()));
      }
    }
    std::stop_source stop;
    stop.request_stop();
    QVERIFY(ReadPreviewPicture(dir_.filePath("small.png"), QSize(10, 10), stop.get_token()).image.isNull());
  }

  // Rows and columns as "Start Splitting" reads them.
  void gridOfTheOptionTexts_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("grid");  // columns x rows; invalid: none
    QTest::addRow("the defaults") << "2"
                                  << "3" << QSize(3, 2);
    QTest::addRow("text after the number, blanks") << "3 rows"
                                                   << " 4" << QSize(4, 3);
    QTest::addRow("halves go to the even number") << "2.5"
                                                  << "1.5" << QSize(2, 2);
    QTest::addRow("just above a half") << "0.6"
                                       << "1" << QSize(1, 1);
    QTest::addRow("a half is refused") << "0.5"
                                       << "3" << QSize();
    QTest::addRow("zero") << "0"
                          << "3" << QSize();
    QTest::addRow("negative") << "2"
                              << "-1" << QSize();
    QTest::addRow("no number") << "abc"
                               << "3" << QSize();
    QTest::addRow("too large to hold") << "1e10"
                                       << "1" << QSize();
    QTest::addRow("the most cells") << "128"
                                    << "256" << QSize(256, 128);
    QTest::addRow("more cells than can be named") << "181"
                                                  << "182" << QSize();
  }
  void gridOfTheOptionTexts() {
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QSize, grid);
    const std::optional<Grid> made = GridOfOptionTexts(rows, columns);
    QCOMPARE(made.has_value(), grid.isValid());
    if (made)
      QCOMPARE(QSize(made->columns(), made->rows()), grid);
  }

  void initTestCase() {
    QVERIFY(dir_.isValid());
    WritePng(dir_.filePath("small.png"), Pattern(30, 20));
  }

private:
  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestPreviewPicture)
#include "test_preview_picture.moc"
