#include "common/failure.h"
#include "split/preview_picture.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "support/pictures.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Four flat quarters: the average of any block inside a quarter is its colour.
const QRgb kQuarters[] = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230), qRgb(250, 250, 0)};

QImage Quarters(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, kQuarters[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
  return image;
}

void WriteForm(const QString& path, const QImage& image, const QString& form) {
  if (form == u"png")
    WritePng(path, image);
  else if (form == u"bmp")
    WriteFile(path, BmpBytes(image, {}));
  else
    WriteJpeg(path, image, {.exifOrientation = form == u"turned jpeg" ? 6 : 0});
}

}  // namespace

class TestPreviewPicture : public QObject {
  Q_OBJECT

private slots:
  // Shrunk by four: each pixel the average of the 4 x 4 it stands for. A
  // JPEG, decoded by libjpeg at a quarter of its size, comes close to that
  // away from the quarters' seams; a turned one comes turned.
  void picturesShrinkToAverages_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("tolerance");
    QTest::addRow("png") << "png" << 0;
    QTest::addRow("bmp") << "bmp" << 0;
    QTest::addRow("jpeg") << "jpeg" << 3;
    QTest::addRow("turned jpeg") << "turned jpeg" << 3;
  }
  void picturesShrinkToAverages() {
    QFETCH(QString, form);
    QFETCH(int, tolerance);
    const QString path = dir_.filePath("picture");
    WriteForm(path, Quarters(160, 120), form);
    const QImage full = ReadWithCore(path);
    const PreviewPicture preview = ReadPreviewPicture(QFile::encodeName(path), QSize(40, 40));
    QCOMPARE(preview.fullSize, full.size());
    QCOMPARE(preview.image.size(), full.size() / 4);
    const QImage expected = full.scaled(full.size() / 4);  // flat quarters: any sample is their average
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x)
        if (std::abs(2 * x + 1 - expected.width()) > 2 && std::abs(2 * y + 1 - expected.height()) > 2)
          QVERIFY(MaxChannelDifference(preview.image.copy(x, y, 1, 1), expected.copy(x, y, 1, 1)) <=
                  tolerance);

    // Pixels that differ are averaged, not sampled: 2 x 1 out of 4 x 2.
    QImage mixed(4, 2, QImage::Format_RGB32);
    const QRgb values[] = {qRgb(0, 0, 0), qRgb(10, 20, 255), qRgb(20, 40, 255), qRgb(31, 60, 0)};
    for (int i = 0; i < 8; ++i)
      mixed.setPixel(i % 4, i / 4, values[(i % 2) + 2 * (i / 4)]);
    WritePng(dir_.filePath("mixed.png"), mixed);
    QCOMPARE(ReadPreviewPicture(QFile::encodeName(dir_.filePath("mixed.png")), QSize(2, 1)).image.pixel(1, 0),
             qRgb(15, 30, 128));
  }

  void fittedSizes_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<QSize>("fitted");
    QTest::addRow("wider than high") << QSize(12000, 9000) << QSize(1920, 1080) << QSize(1440, 1080);
    QTest::addRow("higher than wide") << QSize(3000, 6000) << QSize(1000, 1000) << QSize(500, 1000);
    QTest::addRow("fits: never enlarged") << QSize(30, 20) << QSize(100, 100) << QSize(30, 20);
    QTest::addRow("a thin line keeps a pixel") << QSize(100000, 2) << QSize(100, 100) << QSize(100, 1);
  }
  void fittedSizes() {
    QFETCH(QSize, picture);
    QFETCH(QSize, bounds);
    QFETCH(QSize, fitted);
    QCOMPARE(FittedSize(picture, bounds), fitted);
  }

  // libjpeg's reduced decoding, sizes rounded up; other denominators and
  // other readers keep the full picture. Every row announced comes.
  void jpegReducedDecoding_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<QSize>("delivered");
    QTest::addRow("eighth, rounded up") << "jpeg" << 8 << QSize(81, 60);
    QTest::addRow("turned, half") << "turned jpeg" << 2 << QSize(240, 321);
    QTest::addRow("a third is not offered") << "jpeg" << 3 << QSize(641, 479);
    QTest::addRow("png is read whole") << "png" << 8 << QSize(641, 479);
  }
  void jpegReducedDecoding() {
    QFETCH(QString, form);
    QFETCH(int, denominator);
    QFETCH(QSize, delivered);
    const QString path = dir_.filePath("reduced");
    WriteForm(path, Quarters(641, 479), form);
    const std::unique_ptr<PictureReader> reader = OpenPicture(QFile::encodeName(path));
    QCOMPARE(reader->reduce(denominator), delivered != QSize(641, 479));
    QCOMPARE(QSize(reader->width(), reader->height()), delivered);
    QImage rows(delivered, QImage::Format_BGR888);
    reader->readRows(rows.bits(), static_cast<size_t>(rows.bytesPerLine()), rows.height());
    QVERIFY(!reader->reduce(2));  // once reading began
  }

  // The split's own failures, naming the file, also from the middle of the
  // picture; a stop asked for ends the reading.
  void failuresAndStops() {
    const QString cut = dir_.filePath("cut.jpg");
    WriteJpeg(cut, Quarters(400, 300));
    WriteFile(cut, ReadFile(cut).left(2000));
    try {
      ReadPreviewPicture(QFile::encodeName(cut), QSize(50, 50));
      QFAIL("a damaged picture was read");
    } catch (const Failure& failure) {
      QVERIFY2(failure.description().contains(cut + QStringLiteral(" is damaged")),
               qPrintable(failure.description()));
    }
    std::stop_source stop;
    stop.request_stop();
    WritePng(dir_.filePath("small.png"), Pattern(30, 20));
    QVERIFY(ReadPreviewPicture(QFile::encodeName(dir_.filePath("small.png")), QSize(10, 10), stop.get_token())
                .image.isNull());
  }

  // Rows and columns as "Start Splitting" reads them.
  void gridOfTheOptionTexts_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QSize>("grid");  // columns x rows; invalid: none
    QTest::addRow("words after, blanks before") << "3 rows"
                                                << " 4" << QSize(4, 3);
    QTest::addRow("halves to the even number") << "2.5"
                                               << "1.5" << QSize(2, 2);
    QTest::addRow("a half is refused") << "0.5"
                                       << "3" << QSize();
    QTest::addRow("more cells than can be named") << "181"
                                                  << "182" << QSize();
  }
  void gridOfTheOptionTexts() {
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QSize, grid);
    const std::optional<Grid> made = GridOfOptionTexts(rows, columns);
    QCOMPARE(made ? QSize(made->columns(), made->rows()) : QSize(), grid);
  }

private:
  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestPreviewPicture)
#include "test_preview_picture.moc"
