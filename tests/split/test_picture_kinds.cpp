/*
 * Checks the picture-kind table three ways: by the last suffix of a file name, by the first bytes
 * of a file's content, and by the pattern and name lists shown to users. Each `_data` function
 * fills rows that its slot of the same name fetches and compares against the function under test.
 */
#include "split/read/picture_kinds.h"

#include <QTest>

using namespace kantorel;

class PictureKindsTest : public QObject {
  Q_OBJECT

private slots:
  // The pictures a folder brings, by name alone.
  void extensions_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("picture");
    QTest::addRow("upper case") << QByteArray("IMG_0001.JPG") << true;
    QTest::addRow("rare suffix") << QByteArray("scan.jpe") << true;
    // Only the final suffix counts: "a.b.heif" is taken for its "heif", while "a.png.txt" is
    // refused for its "txt".
    QTest::addRow("HEIF") << QByteArray("a.b.heif") << true;
    QTest::addRow("a dot and nothing") << QByteArray("photo.") << false;
    QTest::addRow("no dot") << QByteArray("png") << false;
    QTest::addRow("another last suffix") << QByteArray("a.png.txt") << false;
  }
  void extensions() {
    QFETCH(QByteArray, name);
    QFETCH(bool, picture);
    QCOMPARE(HasPictureExtension(name), picture);
  }

  // Told by their first bytes, whatever their names.
  void contents_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("kind");  // empty: none
    QTest::addRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) << "JPEG";
    QTest::addRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "PNG";
    // The explicit length keeps the bytes after the zero byte, which a plain string constructor
    // would drop.
    QTest::addRow("BigTIFF, big-endian") << QByteArray("MM\0\x2b", 4) << "TIFF";
    QTest::addRow("WebP") << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << "WebP";
    QTest::addRow("AVIF") << QByteArray(
                                 "\0\0\0\x18"
                                 "ftypavif\0\0\0\0avifmif1",
                                 24)
                          << "AVIF";
    QTest::addRow("HEIC") << QByteArray(
                                 "\0\0\0\x18"
                                 "ftypheic\0\0\0\0mif1heic",
                                 24)
                          << "HEIC";
    // An ftyp box with the brand "isom" matches no picture kind.
    QTest::addRow("an MP4 film") << QByteArray(
                                        "\0\0\0\x18"
                                        "ftypisom\0\0\0\0isomiso2",
                                        24)
                                 << "";
    QTest::addRow("RIFF but a sound") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << "";
    // Built without a length, this holds only the four characters "GIF8".
    QTest::addRow("too short for GIF") << QByteArray("GIF8") << "";
  }
  void contents() {
    QFETCH(QByteArray, head);
    QFETCH(QString, kind);
    // KindOfContent gives a null pointer when no kind matches. That pointer becomes an empty
    // string here, so it compares equal to a row expecting none.
    const PictureKind* found =
        KindOfContent(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
    QCOMPARE(found ? QString::fromLatin1(found->name) : QString(), kind);
  }

  // What the file dialog offers and messages name, from the same table.
  void lists() {
    // Several kinds give two patterns each (jpg and jpeg, tif and tiff, heic and heif), so eleven
    // patterns stand against eight names.
    QCOMPARE(PictureFilePatterns(), (QStringList{"*.bmp", "*.jpg", "*.jpeg", "*.gif", "*.png", "*.tif",
                                                 "*.tiff", "*.webp", "*.heic", "*.heif", "*.avif"}));
    // The names are joined by commas, with "or" before the last one.
    QCOMPARE(PictureKindNames(), QStringLiteral("BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF"));
  }
};

QTEST_GUILESS_MAIN(PictureKindsTest)
#include "test_picture_kinds.moc"
