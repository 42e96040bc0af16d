#include "split/base/helper_thread.h"
#include "split/read/block_picture.h"
#include "split/read/file_window.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "support/pictures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <vector>

using namespace kantorel;
using namespace kantorel::test;

namespace {

using Writer = std::function<void(const QString&)>;

// Noise, which no coder shrinks much: files of a few megabytes, so that the
// readers' threads have work (PNG's read-ahead, TIFF's bands, WebP's
// stretches).
QImage Noise(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  uint32_t state = 2024;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, state = state * 1664525u + 1013904223u)
      image.setPixel(x, y, qRgba(state >> 24, (state >> 16) & 0xFF, (state >> 8) & 0xFF, x % 256));
  return image;
}

int ThreadsOfThisProcess() {
  return static_cast<int>(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Every unit of a picture opened for its blocks.
QByteArray BlocksOf(const QString& path, ThreadBudget& threads) {
  const PictureFile file(QFile::encodeName(path));
  BlockOpening opening = OpenBlockPicture(file, threads);
  if (!opening.picture)
    return {};
  BlockPicture& picture = *opening.picture;
  const size_t rowBytes =
      static_cast<size_t>(picture.unitColumns()) * static_cast<size_t>(picture.unitBytes());
  QByteArray units(static_cast<qsizetype>(rowBytes) * picture.unitRows(), '\0');
  for (int y = 0; y < picture.unitRows(); y += 3)
    picture.readRows(reinterpret_cast<uint8_t*>(units.data()) + rowBytes * static_cast<size_t>(y), rowBytes,
                     std::min(3, picture.unitRows() - y));
  return units;
}

}  // namespace

class ReaderThreadsTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;

private slots:
  // Every kind reads to the same pixels whatever threads it is given: none,
  // two, or two that the system refuses; the threads go back to the budget.
  void sameRowsWithAnyThreads_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Writer>("write");
    const QImage noise = Noise(1000, 800);
    const QImage large = Noise(2400, 2400);
    const QList<std::pair<const char*, Writer>> kinds = {
        {"bmp", [=](const QString& p) { WriteFile(p, BmpBytes(noise, {})); }},
        {"jpg", [=](const QString& p) { WriteJpeg(p, noise); }},
        {"gif",
         [](const QString& p) {
           WriteGif(p, 40, 30, {Qt::red, Qt::blue}, {0, 0, 40, 30, std::vector<uint8_t>(1200, 1)});
         }},
        {"png", [=](const QString& p) { WritePng(p, noise, {.alpha = true}); }},
        {"interlaced.png", [=](const QString& p) { WritePng(p, noise, {.interlaced = true}); }},
        {"strips.tif", [=](const QString& p) { WriteTiff(p, large, {.compression = 8}); }},
        {"tiles.tif",
         [=](const QString& p) { WriteTiff(p, large, {.alpha = true, .tiled = true, .compression = 8}); }},
        {"turned.tif", [=](const QString& p) { WriteTiff(p, noise, {.compression = 8, .orientation = 6}); }},
        {"lossy.webp", [=](const QString& p) { WriteWebp(p, large, {.quality = 95}); }},
        {"lossless.webp", [=](const QString& p) { WriteWebp(p, noise, {.lossless = true, .alpha = true}); }},
        {"heic", [=](const QString& p) { WriteHeif(p, Noise(256, 128)); }},
        {"avif", [=](const QString& p) { WriteHeif(p, Noise(256, 128), {.avif = true, .alpha = true}); }},
    };
    for (const auto& [name, write] : kinds) {
      QTest::addRow("%s", name) << QString::fromLatin1(name) << write;
    }
  }
  void sameRowsWithAnyThreads() {
    QFETCH(QString, name);
    QFETCH(Writer, write);
    const QString path = dir_.filePath(QStringLiteral("picture.") + name);
    write(path);
    // With no thread to take, none is started.
    ThreadBudget none(0);
    const int before = ThreadsOfThisProcess();
    std::unique_ptr<PictureReader> reader =
        PictureFile(QFile::encodeName(path)).open(Transparency::kKept, none);
    std::vector<uint8_t> rows(static_cast<size_t>(reader->width()) * 4 * 16);
    reader->readRows(rows.data(), static_cast<size_t>(reader->width()) * 4, std::min(16, reader->height()));
    // A joined thread leaves /proc a moment after the join: the count is read
    // again until it is no more than before (which may still have counted an
    // earlier row's thread). A thread left running fails it.
    QTRY_VERIFY(ThreadsOfThisProcess() <= before);
    reader.reset();

    const QImage alone = ReadWithCoreUsing(path, none, Transparency::kKept);
    for (bool refused : {false, true}) {
      ThreadBudget two(2);
      if (refused)
        two.refuseThreads();
      QVERIFY2(ReadWithCoreUsing(path, two, Transparency::kKept) == alone,
               refused ? "refused" : "two threads");
      QCOMPARE(two.left(), 2);
    }
  }

  // Tiles copied from a JPEG's blocks: streamed on a thread, or read whole
  // when no thread is to be had, the same units.
  void sameBlocksWithAnyThreads() {
    const QString path = dir_.filePath(QStringLiteral("blocks.jpg"));
    WriteJpeg(path, Noise(640, 480));
    ThreadBudget none(0);
    const QByteArray alone = BlocksOf(path, none);
    QVERIFY(!alone.isEmpty());
    for (bool refused : {false, true}) {
      ThreadBudget one(1);
      if (refused)
        one.refuseThreads();
      QVERIFY(BlocksOf(path, one) == alone);
      QCOMPARE(one.left(), 1);
    }
  }

  // The window read ahead on another thread hands out the file's own bytes,
  // in any stretches, across window boundaries; run often, and under the
  // thread sanitizer, it would show a window used before its reading ended.
  void fileWindowReadAhead_data() {
    QTest::addColumn<bool>("refused");
    QTest::addRow("a thread") << false;
    QTest::addRow("refused") << true;
  }
  void fileWindowReadAhead() {
    QFETCH(bool, refused);
    const QString path = dir_.filePath(QStringLiteral("bytes"));
    QByteArray bytes(static_cast<qsizetype>(5 * FileWindow::kWindow + 12345), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 7919) >> 5);
    WriteFile(path, bytes);
    for (int round = 0; round < 20; ++round) {
      ThreadBudget one(1);
      if (refused)
        one.refuseThreads();
      FileWindow window(fs::InputFile(QFile::encodeName(path)), QFile::encodeName(path));
      QVERIFY(window.exactly(0, 8));
      window.readAhead(one);
      QCOMPARE(window.readsAhead(), !refused);
      int64_t at = 8;
      uint32_t state = static_cast<uint32_t>(round) + 1;
      while (at < bytes.size()) {
        state = state * 1664525u + 1013904223u;
        const size_t size = 1 + (state >> 8) % 70000;
        if (state & 1) {
          const uint8_t* got = window.exactly(at, size);
          if (at + static_cast<int64_t>(size) > bytes.size()) {
            QVERIFY(!got);
            break;
          }
          QVERIFY(got && std::memcmp(got, bytes.constData() + at, size) == 0);
          at += static_cast<int64_t>(size);
        } else {
          const std::span<const uint8_t> got = window.upTo(at, size);
          QVERIFY(!got.empty() && std::memcmp(got.data(), bytes.constData() + at, got.size()) == 0);
          at += static_cast<int64_t>(got.size());
        }
      }
    }
  }
};

QTEST_GUILESS_MAIN(ReaderThreadsTest)
#include "test_reader_threads.moc"
