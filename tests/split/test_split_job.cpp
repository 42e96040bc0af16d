#include "split/base/grid.h"
#include "split/base/names.h"
#include "split/split_job.h"
#include "split/tiles/encoders.h"
#include "support/fake_host.h"
#include "support/pictures.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Runs the job with the given number of threads (1: all on this thread).
SplitSummary Split(FakeHost& host, int threads, SplitOptions options = {}) {
  options.threads = threads;
  return RunSplitJob(host, options);
}

// Every file under the folder, with a digest of its content.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path),
                 QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Md5).toHex());
  }
  return files;
}

// Runs `work` in a child process and returns its exit status: for limits
// the test itself must not keep.
int InChild(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(work());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A tile encoder that lags behind the others: before each strip of rows it
// lets the other threads run a while, so that they run as far ahead as the
// strips in flight allow. (Whatever the timing, every tile must come out
// the same.)
class LaggingTile final : public TileEncoder {
public:
  explicit LaggingTile(std::unique_ptr<TileEncoder> tile) : tile_(std::move(tile)) {}
  void writeRows(const uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < 2000; ++i)
      std::this_thread::yield();
    tile_->writeRows(first, stride, count);
  }
  void finish() override { tile_->finish(); }

private:
  std::unique_ptr<TileEncoder> tile_;
};

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList Names(const QString& base, int count, const QString& extension) {
  QStringList names;
  for (int n = 1; n <= count; ++n)
    names << base + QStringLiteral("_%1").arg(n, 4, 10, QLatin1Char('0')) + extension;
  return names;
}

// The job's last three actions: progress back to 0, the arrow, "Done.".
void VerifyEndedNormally(const FakeHost& host) {
  QVERIFY(!host.progressValues.empty());
  QCOMPARE(host.progressValues.back(), 0);
  QCOMPARE(host.pointers, (std::vector<Pointer>{Pointer::kBusy, Pointer::kStandard}));
  QCOMPARE(host.messages.back().text, QStringLiteral("Done."));
  QCOMPARE(host.messages.back().title, QStringLiteral("Kantorel"));
  QCOMPARE(host.messages.back().style, 0);
}

}  // namespace

class SplitJobTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    dir_.emplace();
    QVERIFY(dir_->isValid());
  }

  // --- the two checks -----------------------------------------------------

  void gridCheck_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addRow("negative rows") << "-1"
                                   << "3";
    QTest::addRow("negative columns") << "2"
                                      << "-2";
    QTest::addRow("zero rows") << "0"
                               << "3";
    QTest::addRow("empty columns") << "2"
                                   << "";
    QTest::addRow("letters") << "two"
                             << "3";
    QTest::addRow("rounds to zero") << "0.5"
                                    << "3";
  }
  void gridCheck() {
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    FakeHost host;
    host.rows = rows;
    host.columns = columns;
    host.folder = dir_->filePath(QStringLiteral("out"));
    // The list is empty too: the rows check comes first.
    const SplitSummary summary = Split(host, 2);
    QVERIFY(summary.stoppedAtCheck);
    QCOMPARE(host.messages.size(), size_t{1});
    QCOMPARE(host.messages[0].text, QStringLiteral("You must input rows/cols."));
    QCOMPARE(host.messages[0].title, QStringLiteral("Input Rows/Cols"));
    QCOMPARE(host.messages[0].style, 48);
    QVERIFY(host.pointers.empty() && host.progressValues.empty());
    QVERIFY(!QFile::exists(host.folder));
  }

  void emptyList() {
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    QVERIFY(Split(host, 2).stoppedAtCheck);
    QCOMPARE(host.messages.size(), size_t{1});
    QCOMPARE(host.messages[0].text, QStringLiteral("No files added."));
    QCOMPARE(host.messages[0].title, QStringLiteral("No Files Added"));
    QVERIFY(host.pointers.empty());
    QVERIFY(!QFile::exists(host.folder));
  }

  // --- a normal run, with and without threads ------------------------------

  void threeJpegPictures_data() {
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("three threads") << 3;
  }
  void threeJpegPictures() {
    QFETCH(int, threads);
    FakeHost host;
    host.bmp = false;
    host.folder = dir_->filePath(QStringLiteral("made"));  // missing: created first
    for (const char* name : {"a.jpg", "b.png", "c.gif"}) {
      const QString path = dir_->filePath(QString::fromLatin1(name));
      if (QString::fromLatin1(name).endsWith(u"jpg"))
        WriteJpeg(path, Pattern(301, 200));
      else if (QString::fromLatin1(name).endsWith(u"png"))
        WritePng(path, Pattern(64, 99));
      else
        WriteGif(path, 40, 30, {Qt::red, Qt::blue}, GifFrame{0, 0, 40, 30, std::vector<uint8_t>(1200, 1)});
      host.entries << path;
    }
    const SplitSummary summary = Split(host, threads);
    QCOMPARE(host.reports(), QStringList());
    QCOMPARE(summary.failures, 0);
    QCOMPARE(host.progressMaximums, std::vector<int>{3});
    QCOMPARE(host.progressValues, (std::vector<int>{1, 2, 3, 0}));
    QCOMPARE(host.messages.size(), size_t{1});
    VerifyEndedNormally(host);
    QStringList expected;
    for (const char* base : {"a", "b", "c"})
      expected << QString::fromLatin1(base) + QStringLiteral(".htm")
               << Names(QString::fromLatin1(base), 6, QStringLiteral(".jpg"));
    expected.sort();
    QCOMPARE(FilesIn(host.folder), expected);
    QCOMPARE(QImage(host.folder + QStringLiteral("/a_0006.jpg")).size(), QSize(101, 100));
    QCOMPARE(QImage(host.folder + QStringLiteral("/b_0001.jpg")).size(), QSize(21, 49));
  }

  // Asked to stop while the first of four pictures is cut, the job finishes
  // the pictures already in work, each with its page, begins no other, and
  // says "Stopped."; nothing half-made is left.
  void stopAfterPicturesInWork_data() {
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("two threads") << 2;
  }
  void stopAfterPicturesInWork() {
    QFETCH(int, threads);
    FakeHost host;
    host.folder = dir_->path();
    for (int i = 0; i < 4; ++i) {
      const QString path = dir_->filePath(QStringLiteral("p%1.jpg").arg(i));
      WriteJpeg(path, Pattern(640, 480));
      host.entries << path;
    }
    host.stop = [&] { return !host.progressValues.empty(); };  // asked once the first picture began
    Split(host, threads);
    QCOMPARE(host.messages.back().text, QStringLiteral("Stopped."));
    QCOMPARE(host.progressValues.back(), 0);
    QCOMPARE(host.failures.size(), size_t{0});
    const QStringList files = FilesIn(host.folder);
    const auto pages = files.filter(QStringLiteral(".htm"));
    QVERIFY(!pages.isEmpty() && pages.size() < 4);
    QCOMPARE(pages.first(), QStringLiteral("p0.htm"));
    // Every picture with a page has all its tiles, and no other file is there.
    QCOMPARE(files.size(), pages.size() * 7 + 4);
  }

  // While the job waits for a picture, it tells how far the picture has come.
  // The first tile is held back until the host has been told twice.
  void progressWithinPicture() {
    struct Host : FakeHost {
      std::atomic<int> told = 0;
      void pictureProgress(int picture, double done) override {
        FakeHost::pictureProgress(picture, done);
        ++told;
      }
    } host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("big.png"));
    WritePng(host.entries[0], Pattern(600, 900));
    SplitOptions options;
    options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
      struct Held final : TileEncoder {
        std::unique_ptr<TileEncoder> tile;
        std::atomic<int>* told;
        void writeRows(const uint8_t* first, size_t stride, int count) override {
          tile->writeRows(first, stride, count);
        }
        void finish() override {
          while (told && *told < 2)
            std::this_thread::yield();
          tile->finish();
        }
      };
      auto held = std::make_unique<Held>();
      held->tile = OpenBmpTile(path, width, height);
      held->told = path.endsWith("_0001.bmp") ? &host.told : nullptr;
      return held;
    };
    Split(host, 2, options);
    QCOMPARE(host.reports(), QStringList());
    QVERIFY(host.progressWithin.size() >= 2);
    QVERIFY(std::is_sorted(host.progressWithin.begin(), host.progressWithin.end()));
    QVERIFY(host.progressWithin.back() > 0 && host.progressWithin.back() <= 1.0);
  }

  // Tiles of a picture whose size divides by neither rows nor columns: each
  // cell is where the grid puts it, neighbours meet without a gap, and every
  // pixel of the picture lands in exactly one tile, unchanged. Tall pictures
  // reuse every strip of rows many times while one column's encoder lags far
  // behind the others, and wide grids are read a group of columns at a time:
  // a strip handed back too early shows as wrong pixels.
  void bmpTilesHoldEveryPixel_data() {
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("slowColumn");    // -1: none
    QTest::addColumn<int>("maxOpenTiles");  // 0: no limit of our own
    QTest::addRow("2x3, one thread") << 1 << 2 << 3 << 45 << -1 << 0;
    QTest::addRow("2x3, threads") << 3 << 2 << 3 << 45 << -1 << 0;
    QTest::addRow("7x5, threads") << 2 << 7 << 5 << 45 << -1 << 0;
    QTest::addRow("one pixel per tile") << 2 << 9 << 13 << 45 << -1 << 0;
    QTest::addRow("tall, first column slow") << 4 << 7 << 5 << 3000 << 0 << 0;
    QTest::addRow("tall, last column slow, two columns a reading") << 3 << 5 << 5 << 3000 << 4 << 2;
    QTest::addRow("tall, one thread, three columns a reading") << 1 << 3 << 4 << 3000 << 1 << 3;
  }
  void bmpTilesHoldEveryPixel() {
    QFETCH(int, threads);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(int, height);
    QFETCH(int, slowColumn);
    QFETCH(int, maxOpenTiles);
    const QImage picture = Pattern(13, height);
    WritePng(dir_->filePath(QStringLiteral("p.png")), picture);
    FakeHost host;
    host.rows = QString::number(rows);
    host.columns = QString::number(columns);
    host.folder = dir_->path();
    host.entries << dir_->filePath(QStringLiteral("p.png"));
    SplitOptions options;
    options.maxOpenTiles = maxOpenTiles;
    options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
      auto tile = OpenBmpTile(path, width, height);
      const int number = QString::fromUtf8(path).section(u'_', -1).section(u'.', 0, 0).toInt();
      if ((number - 1) % columns != slowColumn)
        return tile;
      return std::make_unique<LaggingTile>(std::move(tile));
    };
    Split(host, threads, options);
    QCOMPARE(host.reports(), QStringList());
    const Grid grid(rows, columns);
    QImage reassembled(picture.size(), QImage::Format_RGB32);
    std::vector<bool> covered(static_cast<size_t>(picture.width() * picture.height()), false);
    for (int n = 0; n < rows * columns; ++n) {
      const CellRect cell = grid.cell(n, picture.width(), picture.height());
      const QImage tile(dir_->filePath(Names(QStringLiteral("p"), n + 1, QStringLiteral(".bmp")).last()),
                        "BMP");
      QCOMPARE(tile.size(), QSize(cell.width, cell.height));
      QVERIFY(cell.width >= picture.width() / columns && cell.width <= picture.width() / columns + 1);
      for (int y = 0; y < cell.height; ++y)
        for (int x = 0; x < cell.width; ++x) {
          const size_t at = static_cast<size_t>((cell.y + y) * picture.width() + cell.x + x);
          QVERIFY(!covered[at]);
          covered[at] = true;
          reassembled.setPixel(cell.x + x, cell.y + y, tile.pixel(x, y));
        }
    }
    QVERIFY(std::all_of(covered.begin(), covered.end(), [](bool b) { return b; }));
    QCOMPARE(MaxChannelDifference(reassembled, picture), 0);
  }

  // --- failures of the job's table -------------------------------------------

  // A folder that cannot be created (its parent is a file): each tile and the
  // page fail in turn, BMP tiles with the file named, JPEG tiles with the
  // encoder's status.
  void folderCannotBeCreated_data() {
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("bmp");
    QTest::addRow("BMP, one thread") << 1 << true;
    QTest::addRow("BMP, threads") << 2 << true;
    QTest::addRow("JPEG, threads") << 2 << false;
  }
  void folderCannotBeCreated() {
    QFETCH(int, threads);
    QFETCH(bool, bmp);
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("2");
    host.bmp = bmp;
    WriteFile(dir_->filePath(QStringLiteral("file")), "x");
    host.folder = dir_->filePath(QStringLiteral("file/out"));
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    const SplitSummary summary = Split(host, threads);
    const QStringList reports = host.reports();
    QCOMPARE(reports.size(), 4);
    QVERIFY(reports[0].startsWith(QStringLiteral("112: Cannot create the folder ") + host.folder));
    for (const int n : {1, 2}) {
      const QString tile = host.folder + QStringLiteral("/a_000%1.bmp").arg(n);
      if (bmp)
        QVERIFY(reports[n].startsWith(QStringLiteral("148: Cannot write the file ") + tile));
      else
        QCOMPARE(reports[n], QStringLiteral("152: Cannot save the image. GDI+ Error:7"));
    }
    QVERIFY(reports[3].startsWith(QStringLiteral("198: Cannot write the file ") + host.folder +
                                  QStringLiteral("/a.htm")));
    QCOMPARE(summary.failures, 4);
    VerifyEndedNormally(host);
  }

  // The folder cannot even be looked at (here: a name too long for the file
  // system): reported at 110, then the job tries to create it and goes on.
  void folderCannotBeLookedAt() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("1");
    host.folder = dir_->filePath(QString(300, u'x'));
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    const QStringList reports = host.reports();
    QCOMPARE(reports.size(), 4);
    QVERIFY(reports[0].startsWith(QStringLiteral("110: Cannot look at ") + host.folder));
    QVERIFY(reports[1].startsWith(QStringLiteral("112: ")));
    QVERIFY(reports[2].startsWith(QStringLiteral("148: ")));
    QVERIFY(reports[3].startsWith(QStringLiteral("198: ")));
    VerifyEndedNormally(host);
  }

  // A quality that is not a number, or out of range, fails every JPEG tile
  // at step 152; the pages are still written and name .jpg tiles.
  void badQuality_data() {
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("description");
    QTest::addRow("300") << "300"
                         << "Overflow";
    QTest::addRow("abc") << "abc"
                         << "Type mismatch";
  }
  void badQuality() {
    QFETCH(QString, quality);
    QFETCH(QString, description);
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    WritePng(dir_->filePath(QStringLiteral("b.png")), Pattern(6, 4));
    FakeHost host;
    host.bmp = false;
    host.quality = quality;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("2");
    host.folder = dir_->path();
    host.entries << dir_->filePath(QStringLiteral("a.png")) << dir_->filePath(QStringLiteral("b.png"));
    Split(host, 2);
    QCOMPARE(host.reports(), QStringList(4, QStringLiteral("152: ") + description));
    QCOMPARE(FilesIn(dir_->path()), (QStringList{QStringLiteral("a.htm"), QStringLiteral("a.png"),
                                                 QStringLiteral("b.htm"), QStringLiteral("b.png")}));
    QVERIFY(ReadFile(dir_->filePath(QStringLiteral("a.htm"))).contains("/a_0002.jpg'/>"));
    VerifyEndedNormally(host);
  }

  void bmpNeverReadsQuality() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.quality = QStringLiteral("abc");
    host.folder = dir_->path();
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    QCOMPARE(host.reports(), QStringList());
    QCOMPARE(host.qualityReads, 0);
  }

  // A picture that cannot be loaded is reported at step 132 naming the file;
  // nothing is written in its name, and the next picture is split.
  void unloadablePictures_data() {
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("threads") << 3;
  }
  void unloadablePictures() {
    QFETCH(int, threads);
    WriteFile(dir_->filePath(QStringLiteral("notes.png")), "plain words");
    WritePng(dir_->filePath(QStringLiteral("tiny.png")), Pattern(2, 1));
    WritePng(dir_->filePath(QStringLiteral("good.png")), Pattern(6, 4));
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("missing.jpg"))
                 << dir_->filePath(QStringLiteral("notes.png")) << dir_->filePath(QStringLiteral("tiny.png"))
                 << dir_->filePath(QStringLiteral("good.png"));
    Split(host, threads);
    const QStringList reports = host.reports();
    QCOMPARE(reports.size(), 3);
    QVERIFY(reports[0].startsWith(QStringLiteral("132: Cannot load the picture ") + host.entries[0]));
    QVERIFY(reports[1].startsWith(QStringLiteral("132: Cannot load the picture ") + host.entries[1]));
    QVERIFY(reports[2].startsWith(QStringLiteral("132: Cannot load the picture ") + host.entries[2]));
    QVERIFY(reports[2].contains(QStringLiteral("too small")));
    QStringList expected = Names(QStringLiteral("good"), 6, QStringLiteral(".bmp"));
    expected.prepend(QStringLiteral("good.htm"));
    QCOMPARE(FilesIn(host.folder), expected);
    QCOMPARE(host.progressValues, (std::vector<int>{1, 2, 3, 4, 0}));
    VerifyEndedNormally(host);
  }

  // A JPEG damaged after its header: the tiles finished before the damage
  // stay, each spoiled tile is reported at its step, nothing partial is
  // left, and the page is still written.
  void damagedJpeg_data() {
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("threads") << 3;
  }
  void damagedJpeg() {
    QFETCH(int, threads);
    const QString path = dir_->filePath(QStringLiteral("cut.jpg"));
    JpegOptions options;
    options.quality = 100;
    WriteJpeg(path, Pattern(96, 256), options);
    const QByteArray whole = ReadFile(path);
    WriteFile(path, whole.left(whole.size() * 7 / 10));  // the top half survives
    FakeHost host;
    host.bmp = false;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << path;
    Split(host, threads);
    const QStringList reports = host.reports();
    QCOMPARE(reports.size(), 3);
    for (const QString& report : reports)
      QVERIFY2(report.startsWith(QStringLiteral("152: The picture ") + path + QStringLiteral(" is damaged")),
               qPrintable(report));
    QStringList expected = Names(QStringLiteral("cut"), 3, QStringLiteral(".jpg"));
    expected.prepend(QStringLiteral("cut.htm"));
    QCOMPARE(FilesIn(host.folder), expected);
    VerifyEndedNormally(host);
  }

  // An existing page that is read-only is reported at 198 and kept; a
  // read-only tile at 148; the rest of the picture is written.
  void readOnlyOutputs() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    const QString page = dir_->filePath(QStringLiteral("a.htm"));
    const QString tile = dir_->filePath(QStringLiteral("a_0002.bmp"));
    for (const QString& path : {page, tile}) {
      WriteFile(path, "keep me");
      QFile::setPermissions(path, QFile::ReadOwner);
    }
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.folder = dir_->path();
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    const QStringList reports = host.reports();
    QCOMPARE(reports.size(), 2);
    QVERIFY(reports[0].startsWith(QStringLiteral("148: Cannot write the file ") + tile));
    QVERIFY(reports[1].startsWith(QStringLiteral("198: Cannot write the file ") + page));
    QCOMPARE(ReadFile(page), QByteArray("keep me"));
    QCOMPARE(ReadFile(tile), QByteArray("keep me"));
    QCOMPARE(QImage(dir_->filePath(QStringLiteral("a_0003.bmp"))).size(), QSize(2, 4));
  }

  // --- overflows -------------------------------------------------------------

  // More cells than the 16-bit counter holds: reported at 142 for each
  // picture, nothing written, and the job still ends normally.
  void tooManyCells() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(300, 300));
    FakeHost host;
    host.rows = QStringLiteral("200");
    host.columns = QStringLiteral("200");
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("a.png")) << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    QCOMPARE(host.reports(), (QStringList{QStringLiteral("142: Overflow"), QStringLiteral("142: Overflow")}));
    QVERIFY(FilesIn(host.folder).isEmpty());
    VerifyEndedNormally(host);
  }

  // Rows too large for a whole number fail at 116, and the cell count that
  // needs them at 142.
  void rowsOverflow() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.rows = QStringLiteral("40000");
    host.columns = QStringLiteral("0.6");
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    QCOMPARE(host.reports(), (QStringList{QStringLiteral("116: Overflow"), QStringLiteral("142: Overflow")}));
    QVERIFY(FilesIn(host.folder).isEmpty());
    VerifyEndedNormally(host);
  }

  // With 128 x 256 cells the last tile's number, 32768, does not fit in
  // 16 bits: that tile fails at 148 and its cell at 158; all others are
  // written and placed.
  // The split runs in a child given two minutes, so that a split that
  // never ends fails here rather than holding the suite.
  void tileNumberOverflow() {
    WritePng(dir_->filePath(QStringLiteral("t.png")), Pattern(256, 128));
    FakeHost host;
    host.rows = QStringLiteral("128");
    host.columns = QStringLiteral("256");
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("t.png"));
    const QString reported = dir_->filePath(QStringLiteral("reports"));
    const auto split = [&] {
      Split(host, 2);
      WriteFile(reported, host.reports().join(u'\n').toUtf8());
      return 0;
    };
#ifdef __SANITIZE_THREAD__
    split();  // ThreadSanitizer cannot start threads in a forked child
#else
    QCOMPARE(InChild([&] {
               ::alarm(120);
               return split();
             }),
             0);
#endif
    QCOMPARE(ReadFile(reported), QByteArray("148: Overflow\n158: Overflow"));
    const QStringList files = FilesIn(host.folder);
    QCOMPARE(files.size(), 32767 + 1);
    QVERIFY(files.contains(QStringLiteral("t_32767.bmp")));
    const QByteArray page = ReadFile(host.folder + QStringLiteral("/t.htm"));
    QCOMPARE(page.count("<img"), 32767);
    QCOMPARE(page.count("</tr><tr>"), 127);
  }

  void tooManyPictures() {
    FakeHost host;
    host.folder = dir_->path();
    for (int i = 0; i < 32768; ++i)
      host.entries << QStringLiteral("/nowhere/p.png");
    Split(host, 2);
    QCOMPARE(host.reports(), QStringList{QStringLiteral("122: Overflow")});
    QCOMPARE(host.progressMaximums, std::vector<int>{32768});
    VerifyEndedNormally(host);
  }

  // A grid far wider than the files a process may hold open (here 64, and
  // the system may not raise it) still writes every tile.
  void gridWiderThanOpenFileLimit_data() {
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("bmp");
    QTest::addRow("BMP, one thread") << 1 << true;
    QTest::addRow("JPEG, threads, two pictures") << 3 << false;
  }
  void gridWiderThanOpenFileLimit() {
    QFETCH(int, threads);
    QFETCH(bool, bmp);
    WritePng(dir_->filePath(QStringLiteral("wide.png")), Pattern(3000, 4));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("1500");
    host.bmp = bmp;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("wide.png"));
    if (threads > 1)
      host.entries << dir_->filePath(QStringLiteral("wide.png"));
#ifdef __SANITIZE_THREAD__
    if (threads > 1)
      QSKIP("ThreadSanitizer cannot start threads in a forked child");
#endif
    const int status = InChild([&] {
      const struct rlimit low = {64, 64};
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
        return 100;
      Split(host, threads);
      return host.reports().isEmpty() ? 0 : 101;
    });
    QCOMPARE(status, 0);
    QCOMPARE(FilesIn(host.folder).size(), 1501);
  }

  // KANTOREL_THREADS: a whole number from 1 up, else one thread per core.
  void threadsSetting_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<int>("threads");
    QTest::addRow("four") << QByteArray("4") << 4;
    QTest::addRow("one") << QByteArray("1") << 1;
    QTest::addRow("zero") << QByteArray("0") << 0;
    QTest::addRow("negative") << QByteArray("-2") << 0;
    QTest::addRow("word after") << QByteArray("3x") << 0;
    QTest::addRow("empty") << QByteArray("") << 0;
  }
  void threadsSetting() {
    QFETCH(QByteArray, setting);
    QFETCH(int, threads);
    QCOMPARE(SplitThreads(setting.constData()), threads);
    QCOMPARE(SplitThreads(nullptr), 0);
  }

  // A split killed in the middle leaves no partial or temporary file: tiles
  // are written without a name until they are complete.
  void killedSplitLeavesNothing() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(40, 400));
    FakeHost host;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      SplitOptions options;
      options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
        auto tile = OpenBmpTile(path, width, height);
        if (!path.endsWith("_0005.bmp"))
          return tile;
        struct Stuck final : TileEncoder {
          std::unique_ptr<TileEncoder> tile;
          int signal;
          void writeRows(const uint8_t* first, size_t stride, int count) override {
            tile->writeRows(first, stride, count);
            [[maybe_unused]] const auto sent = ::write(signal, "x", 1);
            ::pause();  // until killed
          }
          void finish() override {}
        };
        auto stuck = std::make_unique<Stuck>();
        stuck->tile = std::move(tile);
        stuck->signal = ready[1];
        return stuck;
      };
      Split(host, 2, options);
      ::_exit(0);
    }
    ::close(ready[1]);  // a child that dies early ends the read below
    char byte = 0;
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    QCOMPARE(got, ssize_t{1});
    for (const QString& name : FilesIn(host.folder))
      QVERIFY2(QRegularExpression(QStringLiteral("^a_000[1-4]\\.bmp$")).match(name).hasMatch(),
               qPrintable(name));
  }

  // What runs killed before this program wrote files without a name left
  // behind, hidden temporary files, is cleared by the next run into the
  // folder; files of runs still going, or of other machines, are kept.
  void abandonedFilesOfKilledRunsAreCleared() {
    const QString out = dir_->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const pid_t gone = ::fork();
    if (gone == 0)
      ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QString machine = QString::fromLocal8Bit(host);
    for (QChar& c : machine)
      if (!c.isLetterOrNumber() && c != u'.')
        c = u'_';
    const QString dead = QString::number(gone);
    const QString alive = QString::number(::getppid());
    const QStringList cleared = {".kantorel-" + machine + "-" + dead + "-1x2y-0.tmp",
                                 ".kantorel-" + dead + "-1x2y-1.tmp"};
    const QStringList kept = {".kantorel-" + machine + "-" + alive + "-1x2y-2.tmp",
                              ".kantorel-elsewhere-" + dead + "-1x2y-3.tmp", ".kantorel-notes.txt"};
    for (const QString& name : cleared + kept)
      WriteFile(out + u'/' + name, "left");
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost hostBoxes;
    hostBoxes.rows = QStringLiteral("1");
    hostBoxes.columns = QStringLiteral("1");
    hostBoxes.folder = out;
    hostBoxes.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(hostBoxes, 2);
    QStringList expected = kept + QStringList{QStringLiteral("a.htm"), QStringLiteral("a_0001.bmp")};
    expected.sort();
    QCOMPARE(FilesIn(out), expected);
  }

  // Memory that runs out inside the job is a failure like any other: it is
  // reported at its step and the job goes on.
  void outOfMemoryIsReported_data() {
    QTest::addColumn<bool>("bmp");
    QTest::addColumn<QString>("report");
    QTest::addRow("BMP") << true << "148: Out of memory";
    QTest::addRow("JPEG") << false << "152: Out of memory";
  }
  void outOfMemoryIsReported() {
    QFETCH(bool, bmp);
    QFETCH(QString, report);
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.bmp = bmp;
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    SplitOptions options;
    options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
      if (path.endsWith(QByteArray("_0002") + (bmp ? ".bmp" : ".jpg")))
        throw std::bad_alloc();
      return bmp ? OpenBmpTile(path, width, height) : OpenJpegTile(path, width, height, 80);
    };
    Split(host, 2, options);
    QCOMPARE(host.reports(), QStringList{report});
    QCOMPARE(FilesIn(host.folder).size(), 6);
    VerifyEndedNormally(host);
  }

  // Each picture sees the output folder as the pictures before it left it and
  // as no picture after it has touched it, whatever the threads: pictures in
  // the output folder, tiles of other pictures (written yet or not), and
  // names that reach them through symbolic links or "..".
  void sameResultOnAnyThreads_data() {
    QTest::addColumn<QStringList>("entries");  // under the test folder; out/ is the output
    QTest::addColumn<QStringList>("links");    // name, target pairs made before the run
    QTest::addRow("an old tile, then the picture that replaces it")
        << QStringList{"in/big.png", "out/y_0001.bmp", "in/y.png"} << QStringList{};
    QTest::addRow("a tile not written yet")
        << QStringList{"in/big.png", "in/x.png", "out/x_0001.bmp"} << QStringList{};
    QTest::addRow("a tile through a link, not written yet")
        << QStringList{"in/big.png", "in/x.png", "in/link.bmp"}
        << QStringList{"in/link.bmp", "../out/x_0001.bmp"};
    QTest::addRow("a tile through ..")
        << QStringList{"in/x.png", "in/big.png", "out/sub/../x_0002.bmp"} << QStringList{};
    QTest::addRow("an old tile through a link, then the picture that replaces it")
        << QStringList{"in/big.png", "in/link.bmp", "in/y.png"}
        << QStringList{"in/link.bmp", "../out/y_0001.bmp"};
  }
  void sameResultOnAnyThreads() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, links);
    const QString root = dir_->path();
    const auto prepare = [&] {
      QDir(root).removeRecursively();
      QDir().mkpath(root + QStringLiteral("/in"));
      QDir().mkpath(root + QStringLiteral("/out/sub"));
      WritePng(root + QStringLiteral("/in/big.png"), Pattern(900, 700));
      WritePng(root + QStringLiteral("/in/x.png"), Pattern(40, 30));
      WritePng(root + QStringLiteral("/in/y.png"), Pattern(64, 48));
      QVERIFY(Pattern(10, 8).save(root + QStringLiteral("/out/y_0001.bmp"), "BMP"));  // from an earlier run
      for (qsizetype i = 0; i + 1 < links.size(); i += 2)
        QVERIFY(QFile::link(links[i + 1], root + u'/' + links[i]));
    };
    const auto run = [&](int threads) {
      FakeHost host;
      host.rows = QStringLiteral("1");
      host.columns = QStringLiteral("2");
      host.folder = root + QStringLiteral("/out");
      for (const QString& entry : entries)
        host.entries << root + u'/' + entry;
      Split(host, threads);
      return std::make_pair(host.reports(), Snapshot(root));
    };
    prepare();
    const auto alone = run(1);
    QCOMPARE(alone.first, QStringList());  // every picture was there to read
    for (int round = 0; round < 4; ++round) {
      prepare();
      const auto threaded = run(round % 2 ? 2 : 4);
      QCOMPARE(threaded.first, alone.first);
      QCOMPARE(threaded.second, alone.second);
    }
  }

  // Rounded grid values are used everywhere, so the page always matches the
  // tiles: 2.5 columns are 2.
  void fractionalGrid() {
    WritePng(dir_->filePath(QStringLiteral("a.png")), Pattern(6, 4));
    FakeHost host;
    host.rows = QStringLiteral("1.6");
    host.columns = QStringLiteral("2.5");
    host.folder = dir_->path();
    host.entries << dir_->filePath(QStringLiteral("a.png"));
    Split(host, 2);
    QCOMPARE(host.reports(), QStringList());
    const QByteArray page = ReadFile(dir_->filePath(QStringLiteral("a.htm")));
    QCOMPARE(page.count("<img"), 4);
    QCOMPARE(page.count("</tr><tr>"), 1);
    QVERIFY(QFile::exists(dir_->filePath(QStringLiteral("a_0004.bmp"))));
    QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("a_0005.bmp"))));
  }

  // --- names -----------------------------------------------------------------

  // Two pictures with one base name: the later one's files replace the
  // earlier's, even when the earlier one's tile is slow to finish and the
  // later one is split beside it on another thread. An entry without a
  // separator keeps the previous base name.
  void sharedBaseNames() {
    QDir(dir_->path()).mkdir(QStringLiteral("x"));
    WritePng(dir_->filePath(QStringLiteral("beach.png")), Pattern(6, 4));
    WriteJpeg(dir_->filePath(QStringLiteral("x/beach.jpg")), Pattern(12, 8));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("1");
    host.folder = dir_->filePath(QStringLiteral("out"));
    host.entries << dir_->filePath(QStringLiteral("beach.png"))
                 << dir_->filePath(QStringLiteral("x/beach.jpg")) << QStringLiteral("no-separator.png");
    // The earlier picture's tile is finished only once the later one waits
    // for it, or, were it not made to wait, has opened its own.
    std::mutex mutex;
    std::condition_variable changed;
    bool laterWaitsOrOpened = false;
    const auto release = [&] {
      {
        std::lock_guard lock(mutex);
        laterWaitsOrOpened = true;
      }
      changed.notify_all();
    };
    SplitOptions options;
    options.waitingToOpen = [&](int picture) {
      if (picture == 1)
        release();
    };
    options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
      struct LateTile final : TileEncoder {
        std::unique_ptr<TileEncoder> tile;
        std::function<void()> wait;
        void writeRows(const uint8_t* first, size_t stride, int count) override {
          tile->writeRows(first, stride, count);
        }
        void finish() override {
          wait();
          tile->finish();
        }
      };
      auto tile = OpenBmpTile(path, width, height);
      if (width != 6) {  // the later picture's
        release();
        return tile;
      }
      auto late = std::make_unique<LateTile>();
      late->tile = std::move(tile);
      late->wait = [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return laterWaitsOrOpened; });
      };
      return late;
    };
    Split(host, 3, options);
    QCOMPARE(host.reports().size(), 1);  // the third cannot be loaded
    QVERIFY(host.reports()[0].startsWith(QStringLiteral("132: ")));
    QCOMPARE(FilesIn(host.folder),
             (QStringList{QStringLiteral("beach.htm"), QStringLiteral("beach_0001.bmp")}));
    QCOMPARE(QImage(host.folder + QStringLiteral("/beach_0001.bmp")).size(), QSize(12, 8));
  }

  // A picture that is itself a tile an earlier picture of the run replaces is
  // read after that replacement, as if the pictures were split one by one.
  void laterPictureReadsEarlierTile_data() {
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("threads") << 3;
  }
  void laterPictureReadsEarlierTile() {
    QFETCH(int, threads);
    QDir(dir_->path()).mkdir(QStringLiteral("in"));
    const QString first = dir_->filePath(QStringLiteral("in/p.png"));
    const QImage big = Pattern(40, 40);
    WritePng(first, big);
    const QString oldTile = dir_->filePath(QStringLiteral("p_0001.bmp"));
    QVERIFY(Pattern(4, 4).save(oldTile, "BMP"));  // from an earlier run
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("2");
    host.folder = dir_->path();
    host.entries << first << oldTile;
    Split(host, threads);
    QCOMPARE(host.reports(), QStringList());
    // The second picture was the new 20x40 left half, so its tiles are 10x40
    // (the old 4x4 tile would have given 2x4).
    QCOMPARE(QImage(dir_->filePath(QStringLiteral("p_0001_0001.bmp"))).size(), QSize(10, 40));
  }

private:
  std::optional<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(SplitJobTest)
#include "test_split_job.moc"
