/*
 * Tests the BMP and JPEG tile encoders and WriteTextFile by writing into temporary folders and
 * checking the bytes, the decoded pixels and the folder's listing afterwards. The Encode helper
 * drives each encoder the way the splitter does: rows in batches, then finish. FailureOf turns a
 * thrown Failure into its description so error texts can be compared. Several tests also check
 * that a refused or abandoned write leaves the old file untouched and adds no other file.
 */
#include "common/failure.h"
#include "platform/safe_file.h"
#include "split/tiles/encoders.h"
#include "support/pictures.h"

#include <sys/stat.h>
#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Feeds a picture to an encoder in batches of `batch` rows, as the splitter
// does with its strips.
void Encode(TileEncoder& encoder, const QImage& image, int batch) {
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  // The last batch is cut short to the rows that remain: 9 rows in batches of 3 give 3, 3, 3,
  // while a batch of 64 gives one call of 9 rows.
  for (int y = 0; y < bgr.height(); y += batch)
    encoder.writeRows(bgr.constScanLine(y), static_cast<size_t>(bgr.bytesPerLine()),
                      std::min(batch, bgr.height() - y));
  // Without this call the tile is not completed; failuresLeaveNothingBehind drops an encoder
  // before it and expects the old file kept.
  encoder.finish();
}

QString FailureOf(const std::function<void()>& action) {
  // Only Failure is caught, so any other exception still ends the test; an empty result means
  // nothing was thrown, and any comparison with a message then fails.
  try {
    action();
  } catch (const Failure& failure) {
    return failure.description();
  }
  return {};
}

QStringList FilesIn(const QString& folder) {
  // Hidden files are listed too, so a leftover temporary file would show; sorting by name keeps
  // the list comparisons stable.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

uint32_t Le32(const QByteArray& b, int at) {
  uint32_t v = 0;
  // Little-endian: the byte at at+3 ends up highest, so the bytes 36 00 00 00 read as 54.
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

}  // namespace

class TileWritersTest : public QObject {
  Q_OBJECT

private slots:
  // A 24-bit bottom-up bitmap: header fields, padded rows, and pixels equal
  // to the source whatever the batch size.
  void bmpLayout_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("batch");
    QTest::addRow("width needs padding, one row at a time") << 5 << 1;
    QTest::addRow("no padding, batches") << 4 << 3;
    QTest::addRow("batch larger than the tile") << 7 << 64;
  }
  void bmpLayout() {
    QFETCH(int, width);
    QFETCH(int, batch);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.bmp"));
    const QImage source = Pattern(width, 9);
    Encode(*OpenBmpTile(QFile::encodeName(path), width, 9), source, batch);
    const QByteArray bytes = ReadFile(path);
    // Rows are padded to a multiple of four bytes: width 5 gives 15 bytes, stored as 16; width 4
    // gives 12 with no padding.
    const int stride = (width * 3 + 3) & ~3;
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    // The file size sits at offset 2, the pixel offset at 10 (a 14-byte file header plus a 40-byte
    // info header make 54), the width at 18, a positive height at 22 and the bits per pixel at 28.
    QCOMPARE(Le32(bytes, 2), uint32_t(bytes.size()));
    QCOMPARE(Le32(bytes, 10), 54u);
    QCOMPARE(Le32(bytes, 18), uint32_t(width));
    QCOMPARE(Le32(bytes, 22), 9u);
    QCOMPARE(int(static_cast<uint8_t>(bytes[28])), 24);
    QCOMPARE(bytes.size(), 54 + stride * 9);
    // The last row of the picture is stored first.
    const QRgb bottomLeft = source.pixel(0, 8);
    // Pixel data begins with the bottom row, blue first, so red is the third byte, at 56.
    QCOMPARE(static_cast<uint8_t>(bytes[54]), uint8_t(qBlue(bottomLeft)));
    QCOMPARE(static_cast<uint8_t>(bytes[56]), uint8_t(qRed(bottomLeft)));
    QImage decoded(path, "BMP");
    QCOMPARE(MaxChannelDifference(decoded.convertToFormat(QImage::Format_RGB32), source), 0);
    // Only the tile itself is in the folder, with no temporary file beside it.
    QCOMPARE(FilesIn(dir.path()), QStringList{QStringLiteral("t.bmp")});
  }

  // Any quality from 0 to 255 reaches the encoder and gives a JPEG of the
  // tile's size; higher quality keeps more of the picture.
  void jpegQualities_data() {
    QTest::addColumn<int>("quality");
    QTest::addRow("0") << 0;
    QTest::addRow("80") << 80;
    QTest::addRow("100") << 100;
    QTest::addRow("255") << 255;
  }
  void jpegQualities() {
    QFETCH(int, quality);
    QTemporaryDir dir;
    const QImage source = Pattern(33, 21);
    auto encode = [&](const QString& name, int q) {
      const QString path = dir.filePath(name);
      Encode(*OpenJpegTile(QFile::encodeName(path), 33, 21, q), source, 16);
      return path;
    };
    const QString path = encode(QStringLiteral("t.jpg"), quality);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.read().size(), QSize(33, 21));
    const QByteArray best = ReadFile(encode(QStringLiteral("best.jpg"), 100));
    // At exactly 100 only the decoding is checked; above it the bytes must match the quality 100
    // file, and below it the file must be smaller.
    if (quality > 100)
      QCOMPARE(ReadFile(path), best);  // above 100 acts as 100
    else if (quality < 100)
      QVERIFY(ReadFile(path).size() < best.size());
  }

  void encodersReplaceAnExistingFile() {
    QTemporaryDir dir;
    for (const bool bmp : {true, false}) {
      const QString path = dir.filePath(bmp ? QStringLiteral("old.bmp") : QStringLiteral("old.jpg"));
      // The old contents are not an image, so the size check passes only if the encoder replaced
      // the file with the new tile.
      WriteFile(path, QByteArray(100000, 'x'));
      auto encoder =
          bmp ? OpenBmpTile(QFile::encodeName(path), 3, 2) : OpenJpegTile(QFile::encodeName(path), 3, 2, 80);
      Encode(*encoder, Pattern(3, 2), 2);
      QVERIFY(QImage(path).size() == QSize(3, 2));
    }
  }

  // A tile that cannot be written leaves neither a partial file nor a
  // temporary one, and the old file stays as it was.
  void failuresLeaveNothingBehind() {
    QTemporaryDir dir;
    // The folder is missing, so opening fails at once, before any row is written.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/t.jpg"));
    QCOMPARE(FailureOf([&] { OpenJpegTile(QFile::encodeName(missing), 3, 3, 80); }),
             QStringLiteral("Cannot save the image. GDI+ Error:7"));
    const QString bmpMissing = dir.filePath(QStringLiteral("no/t.bmp"));
    const QString bmpFailure = FailureOf([&] { OpenBmpTile(QFile::encodeName(bmpMissing), 3, 3); });
    QVERIFY2(
        bmpFailure.startsWith(QStringLiteral("Cannot write the file ") + bmpMissing + QStringLiteral(": ")),
        qPrintable(bmpFailure));

    const QString kept = dir.filePath(QStringLiteral("kept.jpg"));
    WriteFile(kept, "old content");
    {
      // Four of eight rows are written and the encoder is destroyed without finish.
      auto encoder = OpenJpegTile(QFile::encodeName(kept), 8, 8, 80);
      const QImage bgr = Pattern(8, 8).convertToFormat(QImage::Format_BGR888);
      encoder->writeRows(bgr.constScanLine(0), static_cast<size_t>(bgr.bytesPerLine()), 4);
      // Dropped half way, as when the picture breaks off.
    }
    QCOMPARE(ReadFile(kept), QByteArray("old content"));
    QCOMPARE(FilesIn(dir.path()), QStringList{QStringLiteral("kept.jpg")});
  }

  void readOnlyFilesAreNotReplaced() {
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("ro.bmp"));
    const QString jpg = dir.filePath(QStringLiteral("ro.jpg"));
    const QString page = dir.filePath(QStringLiteral("ro.htm"));
    for (const QString& path : {bmp, jpg, page}) {
      WriteFile(path, "read-only");
      // Only read permissions are left, so each writer below must refuse and keep the contents.
      QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    QVERIFY(FailureOf([&] {
              OpenBmpTile(QFile::encodeName(bmp), 2, 2);
            }).startsWith(QStringLiteral("Cannot write the file ") + bmp));
    QCOMPARE(FailureOf([&] { OpenJpegTile(QFile::encodeName(jpg), 2, 2, 80); }),
             QStringLiteral("Cannot save the image. GDI+ Error:7"));
    QVERIFY(FailureOf([&] {
              WriteTextFile(QFile::encodeName(page), "new");
            }).startsWith(QStringLiteral("Cannot write the file ") + page));
    for (const QString& path : {bmp, jpg, page})
      QCOMPARE(ReadFile(path), QByteArray("read-only"));
    QCOMPARE(FilesIn(dir.path()).size(), 3);
  }

  // A tile wider than JPEG can hold is refused as an invalid parameter.
  void jpegTooWide() {
    QTemporaryDir dir;
    QCOMPARE(FailureOf([&] {
               // JPEG dimensions stop at 65535, so a width of 70000 cannot be encoded.
               OpenJpegTile(QFile::encodeName(dir.filePath(QStringLiteral("w.jpg"))), 70000, 1, 80);
             }),
             QStringLiteral("Cannot save the image. GDI+ Error:2"));
    // A refused tile creates no file at all.
    QVERIFY(FilesIn(dir.path()).isEmpty());
  }

  // The page replaces the old one whole, and gets the permissions of any
  // newly made file, not those of a private temporary one.
  void writeTextFileReplacesWhole() {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("p.htm"));
    // With umask 022 a newly made file gets mode 0644, which the check below expects.
    const mode_t saved = ::umask(022);
    WriteTextFile(QFile::encodeName(page), QByteArray(500, 'a'));
    // The shorter second write must replace the 500-byte file whole, with no old bytes left after
    // it.
    WriteTextFile(QFile::encodeName(page), "short");
    ::umask(saved);
    QCOMPARE(ReadFile(page), QByteArray("short"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(page).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t{0644});
  }
};

QTEST_GUILESS_MAIN(TileWritersTest)
#include "test_tile_writers.moc"
