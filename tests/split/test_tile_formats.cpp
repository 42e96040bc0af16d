#include "split/base/grid.h"
#include "split/split_job.h"
#include "support/fake_host.h"
#include "support/pictures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

Q_DECLARE_METATYPE(kantorel::TileFormat)
Q_DECLARE_METATYPE(kantorel::test::JpegOptions)

using namespace kantorel;
using namespace kantorel::test;

// Tiles beyond the window's two kinds, as kantorel-split asks for them: PNG
// and WebP tiles that keep a picture's transparency, JPEG tiles copied from a
// JPEG picture's blocks, tiles by size and tiles that overlap.

namespace {

SplitOptions Threads(int threads) {
  SplitOptions options;
  options.threads = threads;
  return options;
}

QString TileName(const QString& base, int n, const QString& extension) {
  return base + QStringLiteral("_%1").arg(n + 1, 4, 10, QLatin1Char('0')) + extension;
}

// A picture whose opacity changes from pixel to pixel, some of it fully
// transparent and some fully opaque.
QImage SeeThrough(int width, int height) {
  QImage image = Pattern(width, height).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const QRgb c = image.pixel(x, y);
      const int alpha = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 255 : (x * 29 + y * 7) & 0xFF;
      image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
    }
  return image;
}

// Where the tiles of a picture lie, written out: the cells' cut lines across
// and down (each list ends with the picture's width or height), and how far
// a tile reaches past its cell on every side with a neighbour; on whole
// blocks a tile's left and top edges move out to the block boundary before.
struct Cut {
  QList<int> xs;
  QList<int> ys;
  int overlap = 0;
  int block = 1;

  int columns() const { return static_cast<int>(xs.size()) - 1; }
  int rows() const { return static_cast<int>(ys.size()) - 1; }
  int count() const { return columns() * rows(); }
  QRect cell(int n) const {
    const int c = n % columns();
    const int r = n / columns();
    return QRect(xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r]);
  }
  QRect tile(int n) const {
    const auto reach = [&](const QList<int>& lines, int i) {
      const int start = i == 0 ? 0 : std::max(0, lines[i] - overlap) / block * block;
      const int end = i + 2 == lines.size() ? lines.last() : std::min(lines[i + 1] + overlap, lines.last());
      return std::pair{start, end};
    };
    const auto [left, right] = reach(xs, n % columns());
    const auto [top, bottom] = reach(ys, n / columns());
    return QRect(left, top, right - left, bottom - top);
  }
};

// The picture put back together from its tiles, each read by `read` and put
// where the cut says its tile lies.
QImage Reassembled(const Cut& cut, QSize size, const std::function<QImage(int)>& read) {
  QImage whole(size, QImage::Format_ARGB32);
  whole.fill(Qt::transparent);
  for (int n = 0; n < cut.count(); ++n) {
    const QRect rect = cut.tile(n);
    const QImage tile = read(n);
    if (tile.size() != rect.size())
      return {};
    for (int y = 0; y < rect.height(); ++y)
      for (int x = 0; x < rect.width(); ++x)
        whole.setPixel(rect.x() + x, rect.y() + y, tile.pixel(x, y));
  }
  return whole;
}

int MaxAlphaDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      worst = std::max(worst, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
  return worst;
}

// The colour differences of the pixels that can be seen at all.
int MaxVisibleDifference(const QImage& a, const QImage& b) {
  QImage left = a.convertToFormat(QImage::Format_ARGB32);
  QImage right = b.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (qAlpha(right.pixel(x, y)) == 0) {
        left.setPixel(x, y, 0);
        right.setPixel(x, y, 0);
      }
  return MaxChannelDifference(left, right);
}

}  // namespace

Q_DECLARE_METATYPE(Cut)

class TileFormatsTest : public QObject {
  Q_OBJECT

private slots:
  void init() { dir_.emplace(); }

  // --- transparency ----------------------------------------------------------

  // Each kind of transparency a reader knows reaches PNG and WebP tiles;
  // a picture without any gives tiles without an alpha channel.
  void transparencyKept_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<TileFormat>("format");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<int>("tolerance");  // of the colours that can be seen
    QTest::addRow("PNG with alpha, PNG tiles") << "png" << TileFormat::kPng << false << true << 0;
    QTest::addRow("PNG with tRNS, PNG tiles") << "png-trns" << TileFormat::kPng << false << true << 0;
    QTest::addRow("GIF's transparent colour, PNG tiles") << "gif" << TileFormat::kPng << false << true << 0;
    QTest::addRow("32-bit BMP with alpha, PNG tiles") << "bmp" << TileFormat::kPng << false << true << 0;
    QTest::addRow("opaque PNG, PNG tiles") << "png-opaque" << TileFormat::kPng << false << false << 0;
    QTest::addRow("PNG with alpha, lossless WebP") << "png" << TileFormat::kWebp << true << true << 0;
    // Lossy WebP changes colours (a smooth picture's little), never opacity.
    QTest::addRow("GIF, lossy WebP") << "gif" << TileFormat::kWebp << false << true << 255;
    QTest::addRow("smooth opaque PNG, lossy WebP")
        << "png-smooth" << TileFormat::kWebp << false << false << 12;
  }
  void transparencyKept() {
    QFETCH(QString, kind);
    QFETCH(TileFormat, format);
    QFETCH(bool, lossless);
    QFETCH(bool, transparent);
    QFETCH(int, tolerance);
    const QString path = dir_->filePath(QStringLiteral("p.") + kind.section(u'-', 0, 0));
    QImage source = SeeThrough(37, 26);
    if (kind == QStringLiteral("png")) {
      WritePng(path, source, {false, false, true});
    } else if (kind == QStringLiteral("png-opaque")) {
      source = source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
      WritePng(path, source);
    } else if (kind == QStringLiteral("png-smooth")) {
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
          source.setPixel(x, y, qRgb(60 + 4 * x, 200 - 3 * y, 90 + 2 * x + y));
      WritePng(path, source);
    } else if (kind == QStringLiteral("png-trns") || kind == QStringLiteral("gif")) {
      const std::vector<QColor> palette = {QColor(200, 30, 40), QColor(20, 180, 60), QColor(10, 20, 230)};
      GifFrame frame{0, 0, source.width(), source.height(), {}};
      for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
          const int index = (x / 2 + y) % 3;
          frame.indexes.push_back(static_cast<uint8_t>(index));
          source.setPixel(x, y, index == 1 ? qRgba(255, 255, 255, 0) : palette[index].rgb());
        }
      if (kind == QStringLiteral("gif"))
        WriteGif(path, source.width(), source.height(), palette, frame, 1);
      else
        WritePng(path, source, {false, false, true, true});
    } else {
      BmpOptions options;
      options.bits = 32;
      options.compression = BmpOptions::Compression::kBitFields;
      options.headerSize = 108;
      const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
      std::copy(masks, masks + 4, options.masks);
      WriteFile(path, BmpBytes(source, options));
    }
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << path;
    host.rows = QStringLiteral("2");
    host.columns = QStringLiteral("3");
    host.extraOptions.format = format;
    host.extraOptions.lossless = lossless;
    RunSplitJob(host, Threads(2));
    QCOMPARE(host.reports(), QStringList());
    const QString extension = format == TileFormat::kPng ? QStringLiteral(".png") : QStringLiteral(".webp");
    bool tilesHaveAlpha = true;
    const QImage whole = Reassembled(Cut{{0, 12, 24, 37}, {0, 13, 26}}, source.size(), [&](int n) {
      const QString tile = host.folder + u'/' + TileName(QStringLiteral("p"), n, extension);
      const QImage image = format == TileFormat::kPng ? QImage(tile) : ReadWebp(tile);
      tilesHaveAlpha = tilesHaveAlpha && image.hasAlphaChannel();
      return image.convertToFormat(QImage::Format_ARGB32);
    });
    QCOMPARE(whole.size(), source.size());
    QCOMPARE(tilesHaveAlpha, transparent);
    QCOMPARE(MaxAlphaDifference(whole, source), 0);
    QVERIFY(MaxVisibleDifference(whole, source) <= tolerance);
    // Lossless tiles keep even the colour under fully transparent pixels.
    if (kind == QStringLiteral("png") && tolerance == 0)
      QCOMPARE(MaxChannelDifference(whole, source, true), 0);
  }

  // --- lossless JPEG tiles -----------------------------------------------------

  // Tiles copied from the picture's blocks decode to exactly its samples,
  // whatever its coding; cut lines sit on its blocks (8 or 16 pixels). A
  // picture turned upright on whole blocks is turned exactly, but a turned
  // block's inverse transform may round a sample one level otherwise, which
  // turning Y, Cb, Cr into R, G, B can make three; one that cannot be turned
  // on its blocks, and a picture that is not a JPEG, are encoded anew and
  // said so.
  void losslessJpegTiles_data() {
    QTest::addColumn<JpegOptions>("options");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("cellSize");  // empty: 3 rows, 4 columns
    QTest::addColumn<int>("overlap");
    QTest::addColumn<Cut>("cut");        // where the tiles lie, on whole blocks
    QTest::addColumn<int>("tolerance");  // -1: encoded anew, with a note
    const auto jpeg = [](auto change) {
      JpegOptions o;
      o.quality = 75;
      change(o);
      return o;
    };
    const auto plain = jpeg([](JpegOptions&) {});
    const Cut onBlocks16{{0, 80, 144, 224, 301}, {0, 64, 128, 203}, 0, 16};  // 301 x 203, 3 rows of 4
    const Cut small8{{0, 40, 72, 112, 150}, {0, 32, 64, 99}, 0, 8};          // 150 x 99
    QTest::addRow("4:2:0") << plain << QSize(301, 203) << QSize() << 0 << onBlocks16 << 0;
    QTest::addRow("4:4:4, restart markers")
        << jpeg([](JpegOptions& o) { o.fullChroma = true, o.restartRows = 2; }) << QSize(301, 203) << QSize()
        << 0 << Cut{{0, 72, 152, 224, 301}, {0, 64, 136, 203}, 0, 8} << 0;
    QTest::addRow("grayscale") << jpeg([](JpegOptions& o) { o.grayscale = true; }) << QSize(150, 99)
                               << QSize() << 0 << small8 << 0;
    QTest::addRow("CMYK") << jpeg([](JpegOptions& o) { o.cmyk = true; }) << QSize(150, 99) << QSize() << 0
                          << small8 << 0;
    QTest::addRow("progressive") << jpeg([](JpegOptions& o) { o.progressive = true; }) << QSize(301, 203)
                                 << QSize() << 0 << onBlocks16 << 0;
    QTest::addRow("a scan for each component") << jpeg([](JpegOptions& o) { o.scanPerComponent = true; })
                                               << QSize(301, 203) << QSize() << 0 << onBlocks16 << 0;
    QTest::addRow("tables made for the picture") << jpeg([](JpegOptions& o) { o.optimized = true; })
                                                 << QSize(301, 203) << QSize() << 0 << onBlocks16 << 0;
    // 50 x 40 is 48 x 48 in whole blocks of 16.
    QTest::addRow("by size, overlapping")
        << plain << QSize(301, 203) << QSize(50, 40) << 5
        << Cut{{0, 48, 96, 144, 192, 240, 288, 301}, {0, 48, 96, 144, 192, 203}, 5, 16} << 0;
    for (int orientation : {3, 6, 7})
      QTest::addRow("turned upright (%d), whole blocks", orientation)
          << jpeg([&](JpegOptions& o) { o.exifOrientation = orientation; }) << QSize(320, 208) << QSize() << 0
          << (orientation == 3 ? Cut{{0, 80, 160, 240, 320}, {0, 64, 144, 208}, 0, 16}
                               : Cut{{0, 48, 112, 160, 208}, {0, 112, 208, 320}, 0, 16})
          << 3;
    QTest::addRow("mirrored, not on whole blocks") << jpeg([](JpegOptions& o) { o.exifOrientation = 2; })
                                                   << QSize(301, 208) << QSize() << 0 << Cut{} << -1;
    QTest::addRow("not a JPEG") << plain << QSize(64, 48) << QSize() << 0 << Cut{} << -1;
  }
  void losslessJpegTiles() {
    QFETCH(JpegOptions, options);
    QFETCH(QSize, size);
    QFETCH(QSize, cellSize);
    QFETCH(int, overlap);
    QFETCH(Cut, cut);
    QFETCH(int, tolerance);
    const bool png = QString::fromUtf8(QTest::currentDataTag()) == QStringLiteral("not a JPEG");
    const QString path = dir_->filePath(png ? QStringLiteral("p.png") : QStringLiteral("p.jpg"));
    if (png)
      WritePng(path, Pattern(size.width(), size.height()));
    else
      WriteJpeg(path, Pattern(size.width(), size.height()), options);
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << path;
    host.rows = QStringLiteral("3");
    host.columns = QStringLiteral("4");
    host.bmp = false;
    host.extraOptions.lossless = true;
    host.extraOptions.cellWidth = cellSize.width();
    host.extraOptions.cellHeight = cellSize.height();
    host.extraOptions.overlap = overlap;
    RunSplitJob(host, Threads(3));
    QCOMPARE(host.reports(), QStringList());
    QCOMPARE(host.notes.size(), size_t{tolerance < 0 ? 1u : 0u});
    if (tolerance < 0) {
      QVERIFY(host.notes[0].text.endsWith(QStringLiteral("its tiles are encoded anew at quality 80")));
      // Cut as any picture is, not on blocks.
      QCOMPARE(QImage(host.folder + QStringLiteral("/p_0001.jpg")).size(),
               QSize(size.width() / 4, size.height() / 3));
      return;
    }
    const QImage samples = UprightFrom(ReadJpegSamples(path), std::max(options.exifOrientation, 1));
    const QImage whole = Reassembled(cut, samples.size(), [&](int n) {
      return ReadJpegSamples(host.folder + u'/' + TileName(QStringLiteral("p"), n, QStringLiteral(".jpg")));
    });
    QCOMPARE(whole.size(), samples.size());
    QVERIFY2(
        MaxChannelDifference(whole, samples) <= tolerance && MaxAlphaDifference(whole, samples) <= tolerance,
        qPrintable(QString::number(MaxChannelDifference(whole, samples))));
  }

  // --- sizes and overlap ------------------------------------------------------

  // Every tile holds exactly the part of the picture the grid gives it, with
  // any number of threads and columns read at a time, and tiles reaching
  // past their neighbours; the page clips each cell to its own part.
  void sizesAndOverlaps_data() {
    QTest::addColumn<QSize>("cellSize");  // empty: 3 rows, 4 columns
    QTest::addColumn<int>("overlap");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("maxOpenTiles");
    QTest::addColumn<QList<int>>("xs");  // the cells' cut lines in the 61 x 38 picture
    QTest::addColumn<QList<int>>("ys");
    QTest::addRow("by count, overlapping")
        << QSize() << 3 << 3 << 0 << QList<int>{0, 15, 30, 45, 61} << QList<int>{0, 12, 25, 38};
    QTest::addRow("by size") << QSize(20, 15) << 0 << 1 << 0 << QList<int>{0, 20, 40, 60, 61}
                             << QList<int>{0, 15, 30, 38};
    QTest::addRow("by size, overlapping, two columns a reading")
        << QSize(20, 15) << 4 << 2 << 2 << QList<int>{0, 20, 40, 60, 61} << QList<int>{0, 15, 30, 38};
    QTest::addRow("overlap past the next cell")
        << QSize(7, 5) << 9 << 3 << 0 << QList<int>{0, 7, 14, 21, 28, 35, 42, 49, 56, 61}
        << QList<int>{0, 5, 10, 15, 20, 25, 30, 35, 38};
  }
  void sizesAndOverlaps() {
    QFETCH(QSize, cellSize);
    QFETCH(int, overlap);
    QFETCH(int, threads);
    QFETCH(int, maxOpenTiles);
    QFETCH(QList<int>, xs);
    QFETCH(QList<int>, ys);
    const Cut cut{xs, ys, overlap};
    const int tiles = cut.count();
    const QImage picture = Pattern(61, 38);
    WritePng(dir_->filePath(QStringLiteral("p.png")), picture);
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("p.png"));
    host.rows = QStringLiteral("3");
    host.columns = QStringLiteral("4");
    host.extraOptions.cellWidth = cellSize.width();
    host.extraOptions.cellHeight = cellSize.height();
    host.extraOptions.overlap = overlap;
    SplitOptions split;
    split.threads = threads;
    split.maxOpenTiles = maxOpenTiles;
    RunSplitJob(host, split);
    QCOMPARE(host.reports(), QStringList());
    QCOMPARE(QDir(host.folder).entryList(QDir::Files).size(), tiles + 1);
    const QByteArray page = ReadFile(host.folder + QStringLiteral("/p.htm"));
    QCOMPARE(page.count("<tr>"), cut.rows());
    for (int n = 0; n < tiles; ++n) {
      const QRect cell = cut.cell(n);
      const QRect tile = cut.tile(n);
      const QImage image(host.folder + u'/' + TileName(QStringLiteral("p"), n, QStringLiteral(".bmp")));
      QCOMPARE(MaxChannelDifference(image, picture.copy(tile)), 0);
      const QByteArray clip =
          QStringLiteral(
              "width:%1px;height:%2px;overflow:hidden'><img src='%3' "
              "style='display:block;margin:%4px 0 0 %5px'")
              .arg(cell.width())
              .arg(cell.height())
              .arg(host.folder + u'/' + TileName(QStringLiteral("p"), n, QStringLiteral(".bmp")))
              .arg(tile.y() - cell.y())
              .arg(tile.x() - cell.x())
              .toUtf8();
      QCOMPARE(page.contains(clip), overlap > 0);
    }
  }

  // Cut by size, a picture may not make more tiles than 16-bit numbers name.
  // Tiles of 1 x 1 pixels: a picture may make as many tiles as there are
  // tile numbers, not one more; more are refused as what they are, and
  // nothing is written.
  void tooManyTilesBySize_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("report");
    QTest::addRow("32767 tiles") << 32767 << 1 << QString();
    QTest::addRow("32768 tiles")
        << 32768 << 1
        << "tiles of 1 × 1 pixels would be 32768 of them, more than the 32767 a picture "
           "may have";
    QTest::addRow("40000 tiles")
        << 200 << 200
        << "tiles of 1 × 1 pixels would be 40000 of them, more than the 32767 a picture "
           "may have";
  }
  void tooManyTilesBySize() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, report);
    const QString picture = dir_->filePath(QStringLiteral("p.png"));
    WritePng(picture, Pattern(width, height));
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << picture;
    host.extraOptions.cellWidth = 1;
    host.extraOptions.cellHeight = 1;
    RunSplitJob(host, Threads(2));
    if (report.isEmpty()) {
      QCOMPARE(host.reports(), QStringList());
      QCOMPARE(QDir(host.folder).entryList(QDir::Files).size(), 32767 + 1);
    } else {
      QCOMPARE(host.reports(),
               QStringList{QStringLiteral("132: Cannot cut the picture ") + picture + ": " + report});
      QVERIFY(!QDir(host.folder).exists() || QDir(host.folder).isEmpty());
    }
  }

private:
  std::optional<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(TileFormatsTest)
#include "test_tile_formats.moc"
