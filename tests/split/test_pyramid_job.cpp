#include "split/pyramid/viewer_page.h"
#include "split/pyramid_job.h"
#include "support/pictures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <vector>

Q_DECLARE_METATYPE(kantorel::PyramidLayout)

using namespace kantorel;
using namespace kantorel::test;

namespace {

class RecordingHost final : public PyramidHost {
public:
  void pictureStarted(int, const QByteArray&) override {}
  void reportFailure(const PyramidFailure& failure) override { failures.push_back(failure); }
  std::vector<PyramidFailure> failures;
};

// The level below, made as the pyramid's levels are meant to be: each pixel
// the mean of the two by two it covers (of what exists at an odd edge),
// rounded halves up.
QImage Halved(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  QImage out((w + 1) / 2, (h + 1) / 2, QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int sum[4] = {};
      int n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          if (2 * x + dx < w && 2 * y + dy < h) {
            const QRgb p = image.pixel(2 * x + dx, 2 * y + dy);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
            sum[3] += qAlpha(p);
            ++n;
          }
      out.setPixel(
          x, y,
          qRgba((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n, (sum[3] + n / 2) / n));
    }
  return out;
}

}  // namespace

// Whole pyramids made from pictures: every tile's pixels against a pyramid
// of 2 x 2 means made here, blank tiles left out, and what a failure leaves.
class PyramidJobTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir work_;

  PyramidJob Job(PyramidLayout layout, int tileSize, int overlap, const QString& out, int threads) {
    PyramidJob job;
    job.settings = {layout, tileSize, overlap};
    job.tiles = {TileFormat::kPng, 80, false};
    job.folder = QFile::encodeName(out);
    job.viewer = QFile::encodeName(work_.filePath(QStringLiteral("viewer")));
    job.threads = threads;
    return job;
  }

private slots:
  void initTestCase() {
    QVERIFY(QDir(work_.path()).mkpath(QStringLiteral("viewer")));
    WriteFile(work_.filePath(QStringLiteral("viewer/") + kViewerScript), "// the viewer");
    WriteFile(work_.filePath(QStringLiteral("viewer/") + kViewerLicence), "its licence");
  }

  // A 150 x 100 picture in 64-pixel tiles: 9 levels down to one pixel for
  // Deep Zoom (15 tiles), 3 down to one tile for the others (9 tiles).
  void tilesAreTheMeansOfTheLevelAbove_data() {
    QTest::addColumn<PyramidLayout>("layout");
    QTest::addColumn<int>("overlap");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<QStringList>("others");  // the files beside the tiles
    QTest::addRow("dz, overlap 2, one thread")
        << PyramidLayout::kDeepZoom << 2 << 1 << 15 << QStringList{"p.dzi", "p.htm"};
    QTest::addRow("dz, overlap 2, three threads")
        << PyramidLayout::kDeepZoom << 2 << 3 << 15 << QStringList{"p.dzi", "p.htm"};
    QTest::addRow("dz, no overlap, two threads")
        << PyramidLayout::kDeepZoom << 0 << 2 << 15 << QStringList{"p.dzi", "p.htm"};
    QTest::addRow("google: padded tiles")
        << PyramidLayout::kGoogle << 0 << 2 << 9 << QStringList{"p.htm", "p/blank.png"};
    QTest::addRow("google: padded with white, though the corners agree")
        << PyramidLayout::kGoogle << 0 << 2 << 9 << QStringList{"p.htm", "p/blank.png"};
    QTest::addRow("zoomify") << PyramidLayout::kZoomify << 0 << 2 << 9
                             << QStringList{"p.htm", "p/ImageProperties.xml"};
    QTest::addRow("iiif3, with the two smallest levels whole")
        << PyramidLayout::kIiif3 << 0 << 2 << 9
        << QStringList{"p.htm", "p/full/38,25/0/default.png", "p/full/75,50/0/default.png", "p/info.json"};
  }
  void tilesAreTheMeansOfTheLevelAbove() {
    QFETCH(PyramidLayout, layout);
    QFETCH(int, overlap);
    QFETCH(int, threads);
    QFETCH(int, tiles);
    QFETCH(QStringList, others);
    const QString out = work_.filePath(QStringLiteral("means-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(out));
    QImage picture = Pattern(150, 100);
    if (QByteArray(QTest::currentDataTag()).contains("corners agree"))
      for (const QPoint corner : {QPoint(0, 0), QPoint(149, 0), QPoint(0, 99), QPoint(149, 99)})
        picture.setPixel(corner, qRgb(20, 30, 40));
    const QString path = work_.filePath(QStringLiteral("p.png"));
    WritePng(path, picture);
    RecordingHost host;
    const PyramidJob job = Job(layout, 64, overlap, out, threads);
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, host), 0);
    QVERIFY(host.failures.empty());

    const PyramidShape shape(job.settings, 150, 100);
    const PyramidNames names(shape, "p", ".png");
    QStringList expected = others;
    expected << QStringLiteral("viewer/") + kViewerScript << QStringLiteral("viewer/") + kViewerLicence;
    QImage level = picture.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int k = 0; k < shape.levelCount(); ++k, level = Halved(level)) {
      for (int r = 0; r < shape.rows(k); ++r)
        for (int c = 0; c < shape.columns(k); ++c) {
          const QString file = QString::fromUtf8(names.tilePath(k, c, r));
          expected << file;
          const QImage tile(out + '/' + file);
          QVERIFY2(!tile.isNull(), qPrintable(file));
          const CellRect rect = shape.tile(k, c, r);
          QImage wanted(tile.size(), QImage::Format_ARGB32);
          wanted.fill(Qt::white);  // a padded tile's background
          for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x)
              wanted.setPixel(x, y, level.pixel(rect.x + x, rect.y + y));
          worst = std::max(worst, MaxChannelDifference(tile.convertToFormat(QImage::Format_ARGB32), wanted));
        }
    }
    QCOMPARE(expected.size(), tiles + others.size() + 2);
    expected.sort();
    QCOMPARE(FilesUnder(out), expected);
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("differs by %1").arg(worst)));
  }

  // A tile of the background alone is not written. The background is the
  // corners' colour when all four agree, else white; when the top corners
  // agree on a colour the bottom ones do not, tiles of that colour wait for
  // the last row and are written after all.
  void blankTilesAreLeftOut_data() {
    QTest::addColumn<bool>("whiteCorner");
    QTest::addColumn<QStringList>("tiles");
    QTest::addRow("black corners: black tiles left out, the white one written")
        << false << QStringList{"p/0/0/0.png", "p/1/0/0.png", "p/2/0/0.png", "p/2/1/1.png"};
    QTest::addRow("a white corner: the white tile left out, black ones written")
        << true << QStringList{"p/0/0/0.png", "p/1/0/0.png", "p/1/0/1.png", "p/2/0/0.png",
                               "p/2/0/1.png", "p/2/0/2.png", "p/2/1/0.png", "p/2/1/2.png"};
  }
  void blankTilesAreLeftOut() {
    QFETCH(bool, whiteCorner);
    QFETCH(QStringList, tiles);
    // 192 x 128 in 64-pixel tiles: black, with something in the top left
    // tile and the middle tile of the bottom row white; perhaps the bottom
    // right corner pixel white too.
    QImage picture(192, 128, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 64; y < 128; ++y)
      for (int x = 64; x < 128; ++x)
        picture.setPixel(x, y, qRgb(255, 255, 255));
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x)
        picture.setPixel(x, y, qRgb(200, 40, 40));
    if (whiteCorner)
      picture.setPixel(191, 127, qRgb(255, 255, 255));
    const QString out = work_.filePath(QStringLiteral("blank-%1").arg(QTest::currentDataTag()));
    const QString path = work_.filePath(QStringLiteral("p.png"));
    WritePng(path, picture);
    for (const int threads : {1, 2}) {
      QDir(out).removeRecursively();
      QVERIFY(QDir().mkpath(out));
      RecordingHost host;
      PyramidJob job = Job(PyramidLayout::kGoogle, 64, 0, out, threads);
      job.skipBlank = true;
      QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, host), 0);
      QStringList expected = tiles;
      expected << "p.htm"
               << "p/blank.png" << QStringLiteral("viewer/") + kViewerScript
               << QStringLiteral("viewer/") + kViewerLicence;
      expected.sort();
      QCOMPARE(FilesUnder(out).join(' '), expected.join(' '));
      // Tiles of one colour that waited for the background are whole.
      if (whiteCorner)
        QCOMPARE(QImage(out + "/p/2/0/1.png").pixel(30, 30), qRgb(0, 0, 0));
      else
        QCOMPARE(QImage(out + "/p/2/1/1.png").pixel(30, 30), qRgb(255, 255, 255));
      const QImage blank(out + "/p/blank.png");
      QCOMPARE(blank.size(), QSize(64, 64));
      QCOMPARE(blank.pixel(5, 5), whiteCorner ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
  }

  // With opacity kept (PNG tiles), a fully transparent tile is blank.
  void transparentTilesAreLeftOut() {
    QImage picture(128, 64, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        picture.setPixel(x, y, qRgba(x * 4, y * 4, 100, 128 + x));
    const QString path = work_.filePath(QStringLiteral("p.png"));
    WritePng(path, picture, {.alpha = true});
    const QString out = work_.filePath(QStringLiteral("transparent"));
    QVERIFY(QDir().mkpath(out));
    RecordingHost host;
    PyramidJob job = Job(PyramidLayout::kZoomify, 64, 0, out, 2);
    job.skipBlank = true;
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, host), 0);
    QVERIFY(QFile::exists(out + "/p/TileGroup0/1-0-0.png"));
    QVERIFY(!QFile::exists(out + "/p/TileGroup0/1-1-0.png"));
    const QImage tile(out + "/p/TileGroup0/1-0-0.png");
    QCOMPARE(qAlpha(tile.pixel(10, 0)), 138);
  }

  // A picture that fails part way leaves nothing of its pyramid, and an
  // earlier complete pyramid of the same name stays as it was.
  void aFailedPictureLeavesNothing() {
    const QString out = work_.filePath(QStringLiteral("failed"));
    QVERIFY(QDir().mkpath(out));
    const QString path = work_.filePath(QStringLiteral("p.jpg"));
    WriteJpeg(path, Pattern(600, 400));
    const PyramidJob job = Job(PyramidLayout::kDeepZoom, 64, 1, out, 2);
    RecordingHost first;
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, first), 0);
    const QStringList before = FilesUnder(out);
    const QByteArray tile = ReadFile(out + "/p_files/9/3_2.png");
    QVERIFY(!tile.isEmpty());

    const QByteArray whole = ReadFile(path);
    WriteFile(path, whole.left(whole.size() / 2));
    RecordingHost second;
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, second), 1);
    QCOMPARE(second.failures.size(), size_t{1});
    QCOMPARE(second.failures.front().picture, QFile::encodeName(path));
    QCOMPARE(FilesUnder(out), before);  // no hidden folder either
    QCOMPARE(ReadFile(out + "/p_files/9/3_2.png"), tile);

    const QString fresh = work_.filePath(QStringLiteral("failed-fresh"));
    QVERIFY(QDir().mkpath(fresh));
    RecordingHost third;
    QCOMPARE(RunPyramidJob(Job(PyramidLayout::kGoogle, 64, 0, fresh, 2), {QFile::encodeName(path)}, third),
             1);
    QCOMPARE(FilesUnder(fresh), QStringList({"viewer/LICENSE.txt", "viewer/openseadragon.min.js"}));
  }

  // A later run replaces the tree whole: no tile of the earlier picture stays.
  void aLaterPyramidReplacesTheEarlierWhole() {
    const QString out = work_.filePath(QStringLiteral("replaced"));
    QVERIFY(QDir().mkpath(out));
    const QString path = work_.filePath(QStringLiteral("p.png"));
    WritePng(path, Pattern(300, 200));
    const PyramidJob job = Job(PyramidLayout::kZoomify, 64, 0, out, 2);
    RecordingHost host;
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, host), 0);
    QVERIFY(QFile::exists(out + "/p/TileGroup0/3-4-3.png"));
    WritePng(path, Pattern(100, 60));
    QCOMPARE(RunPyramidJob(job, {QFile::encodeName(path)}, host), 0);
    QVERIFY(!QFile::exists(out + "/p/TileGroup0/3-4-3.png"));
    QCOMPARE(FilesUnder(out + "/p"), QStringList({"ImageProperties.xml", "TileGroup0/0-0-0.png",
                                                  "TileGroup0/1-0-0.png", "TileGroup0/1-1-0.png"}));
  }
};

QTEST_GUILESS_MAIN(PyramidJobTest)
#include "test_pyramid_job.moc"
