/*
 * Runs the built kantorel-split with --pyramid in throwaway folders and checks its exit status,
 * its output on both streams, and the files or zip it leaves behind. Every command test goes
 * through Split, which launches the program in the given folder and returns a Ran. ZipListing
 * hands a zip to python3's zipfile module so that archives are judged by an outside reader. The
 * zip tests skip when python3 is missing. The ZIP64 test builds its archive directly from
 * ZipRecords without running the command.
 */
#include "split/pyramid/zip_records.h"
#include "support/pictures.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// Split returns this default when the program does not finish in time, so status -1 fails any
// comparison against 0, 1 or 2.
struct Ran {
  int status = -1;
  QString out;
  QString err;
};

// The working folder is where relative inputs and the -o folder are resolved, so each test keeps
// everything inside its temporary folder.
Ran Split(const QString& folder, const QStringList& arguments) {
  QProcess split;
  split.setWorkingDirectory(folder);
  split.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments);
  if (!split.waitForFinished(120000))
    return {};
  return {split.exitCode(), QString::fromUtf8(split.readAllStandardOutput()),
          QString::fromUtf8(split.readAllStandardError())};
}

// Python's zipfile, the reader the zips are held to: prints each entry's
// name, size and offset, or fails.
QString ZipListing(const QString& zip) {
  QProcess python;
  // Each output line is "name size offset compress_type" with single spaces, and the callers split
  // it on those spaces.
  python.start(QStringLiteral("python3"),
               {"-c",
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "for i in z.infolist(): print(i.filename, i.file_size, i.header_offset, i.compress_type)\n",
                zip});
  python.waitForFinished(60000);
  // A non-zero exit gives "failed", which never equals an expected listing.
  return python.exitCode() == 0 ? QString::fromUtf8(python.readAllStandardOutput())
                                : QStringLiteral("failed");
}

}  // namespace

// kantorel-split --pyramid as a user runs it: what it refuses, what it
// writes, and its zips as Python reads them.
class PyramidCommandTest : public QObject {
  Q_OBJECT

private slots:
  // Bad use stops before anything is written: one message, status 2.
  void badUseIsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addRow("rows") << QStringList{"-r", "3"} << "it takes no -r";
    QTest::addRow("columns") << QStringList{"--cols", "3"} << "it takes no --cols";
    QTest::addRow("tiles that are not square") << QStringList{"--tile-size", "256x128"} << "square tiles";
    QTest::addRow("overlap with google")
        << QStringList{"--layout", "google", "--overlap", "2"} << "--layout dz only";
    QTest::addRow("overlap with iiif3")
        << QStringList{"--layout", "iiif3", "--overlap", "1"} << "--layout dz only";
    QTest::addRow("an unknown layout") << QStringList{"--layout", "tms"} << "--layout is one of";
    QTest::addRow("BMP tiles") << QStringList{"--bmp"} << "it takes no --bmp";
    QTest::addRow("two formats") << QStringList{"--png", "--webp"} << "one tile format";
    QTest::addRow("an id outside IIIF")
        << QStringList{"--id", "https://example.org"} << "--layout iiif3 only";
    QTest::addRow("a quality out of range") << QStringList{"-q", "300"} << "the quality '300'";
  }
  void badUseIsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir work;
    // The input exists and is readable, so the refusal can only come from the options.
    WritePng(work.filePath(QStringLiteral("p.png")), Pattern(40, 30));
    const Ran ran =
        Split(work.path(), QStringList{"--pyramid"} + arguments + QStringList{"-o", "out", "p.png"});
    QCOMPARE(ran.status, 2);
    QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
    // Exactly two lines of error output, so nothing else was printed on the way out.
    QCOMPARE(ran.err.count(u'\n'), 2);  // the message and the hint
    // The output folder is not even created, so the refusal happens before any writing.
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("out"))));
  }

  // --pyramid --help shows the usage, which tells the pyramid's options.
  void helpTellsThePyramidOptions() {
    QTemporaryDir work;
    const Ran ran = Split(work.path(), {"--pyramid", "--help"});
    QCOMPARE(ran.status, 0);
    for (const char* option : {"--pyramid", "--layout", "--zip", "--skip-blank", "--id", "iiif3", "zoomify"})
      QVERIFY2(ran.out.contains(QLatin1String(option)), option);
    QVERIFY(ran.err.isEmpty());
  }

  // One report naming a picture that cannot be read, status 1; the others
  // are made.
  void aPictureThatFailsIsReported() {
    QTemporaryDir work;
    WritePng(work.filePath(QStringLiteral("good.png")), Pattern(300, 200));
    WriteFile(work.filePath(QStringLiteral("bad.png")), "not a picture");
    // The unreadable file comes first, so the run has to carry on past a failure to make good.png.
    const Ran ran = Split(work.path(), {"--pyramid", "-o", "out", "bad.png", "good.png"});
    QCOMPARE(ran.status, 1);
    QCOMPARE(ran.err.count(u'\n'), 1);
    QVERIFY2(ran.err.startsWith(QStringLiteral("kantorel-split: ")) &&
                 ran.err.contains(work.filePath(QStringLiteral("bad.png"))),
             qPrintable(ran.err));
    QCOMPARE(ran.out, QStringLiteral("Done.\n"));
    QVERIFY(QFile::exists(work.filePath(QStringLiteral("out/good.dzi"))));
    // Level 9 is the full-size Deep Zoom level of a 300-pixel-wide picture, since ceil(log2 300) =
    // 9, and column 1 there shows that level was cut.
    QVERIFY(QFile::exists(work.filePath(QStringLiteral("out/good_files/9/1_0.jpg"))));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("out/bad_files"))));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("out/bad.htm"))));
  }

  // The zip holds BASE/ with what the folder run writes, byte for byte,
  // stored, and Python's zipfile reads it.
  void aZipHoldsWhatTheFolderHolds_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addRow("dz") << QStringList{};
    QTest::addRow("google, blank tiles left out") << QStringList{"--layout", "google", "--skip-blank"};
    QTest::addRow("iiif3, PNG") << QStringList{"--layout", "iiif3", "--png", "--tile-size", "100"};
  }
  void aZipHoldsWhatTheFolderHolds() {
    QFETCH(QStringList, options);
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
      QSKIP("python3 is not installed");
    QTemporaryDir work;
    QImage picture = Pattern(500, 300);
    // The bottom half is made white so that --skip-blank has tiles it can leave out.
    for (int y = 150; y < 300; ++y)
      for (int x = 0; x < 500; ++x)
        picture.setPixel(x, y, qRgb(255, 255, 255));
    WritePng(work.filePath(QStringLiteral("p.png")), picture);
    QCOMPARE(
        Split(work.path(), QStringList{"--pyramid"} + options + QStringList{"-o", "folder", "p.png"}).status,
        0);
    QCOMPARE(
        Split(work.path(), QStringList{"--pyramid", "--zip"} + options + QStringList{"-o", "zip", "p.png"})
            .status,
        0);
    // The zip run writes one archive named after the picture and nothing beside it.
    QCOMPARE(FilesUnder(work.filePath(QStringLiteral("zip"))), QStringList{"p.zip"});
    const QString listing = ZipListing(work.filePath(QStringLiteral("zip/p.zip")));
    QStringList names;
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
      const QStringList fields = line.split(u' ');
      // Compression type 0 is ZIP_STORED, meaning no entry is compressed.
      QCOMPARE(fields.last(), QStringLiteral("0"));  // stored
      names << fields.first();
    }
    // Sorting makes the comparison independent of the order of entries in the archive.
    names.sort();
    QStringList expected;
    for (const QString& file : FilesUnder(work.filePath(QStringLiteral("folder"))))
      expected << QStringLiteral("p/") + file;
    QCOMPARE(names, expected);
    QProcess unzip;
    unzip.setWorkingDirectory(work.path());
    // Python's zipfile command line extracts the archive, and each folder file is then compared
    // byte for byte with its extracted copy.
    unzip.start(QStringLiteral("python3"), {"-m", "zipfile", "-e", "zip/p.zip", "unzipped"});
    QVERIFY(unzip.waitForFinished(60000));
    for (const QString& file : FilesUnder(work.filePath(QStringLiteral("folder"))))
      QVERIFY2(ReadFile(work.filePath(QStringLiteral("unzipped/p/") + file)) ==
                   ReadFile(work.filePath(QStringLiteral("folder/") + file)),
               qPrintable(file));
  }

  // Past 4 GiB, sizes and offsets go into ZIP64 fields and the directory
  // gets ZIP64 end records. The entries' bytes are left out: the file is
  // sparse, its headers where they would be.
  void zip64PastFourGigabytes() {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
      QSKIP("python3 is not installed");
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("large.zip"));
    // A raw descriptor lets pwrite place headers at offsets past 4 GiB, and the gaps it skips stay
    // holes in a sparse file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // A DOS date packs day + month·32 + (year−1980)·512, which gives 1 + 32 + 0 = 33 here, with
    // time 0.
    ZipRecords records(0, 33);  // 1980-01-01
    // The first size is past 4 GiB. 4294967295 is 0xFFFFFFFF, the 32-bit marker value, so even
    // that exact size must go into a ZIP64 field.
    const uint64_t sizes[] = {5000000000ull, 1234, 4294967295ull, 10};
    uint64_t offset = 0;
    int n = 0;
    for (const uint64_t size : sizes) {
      const QByteArray header = records.local("e" + QByteArray::number(n++), 0, size, offset);
      QCOMPARE(
          ::pwrite(fd, header.constData(), static_cast<size_t>(header.size()), static_cast<off_t>(offset)),
          static_cast<ssize_t>(header.size()));
      // The offset skips each entry's data without writing it, so the next header lands where real
      // data would have ended.
      offset += static_cast<uint64_t>(header.size()) + size;
    }
    // The directory starts at 9294968707, past 4 GiB, which is what calls for the ZIP64 end
    // records.
    const QByteArray directory = records.directory(offset);
    QCOMPARE(::pwrite(fd, directory.constData(), static_cast<size_t>(directory.size()),
                      static_cast<off_t>(offset)),
             static_cast<ssize_t>(directory.size()));
    ::close(fd);
    // Working back from the offsets, e0's header is 5000000052 − 0 − 5000000000 = 52 bytes (30
    // fixed, 2 for the name, 20 for the ZIP64 extra). e1's is 5000001318 − 5000000052 − 1234 = 32
    // bytes, with no extra. e2's is 52 bytes again, since its size is the marker value.
    QCOMPARE(ZipListing(path), QStringLiteral("e0 5000000000 0 0\n"
                                              "e1 1234 5000000052 0\n"
                                              "e2 4294967295 5000001318 0\n"
                                              "e3 10 9294968665 0\n"));
  }
};

QTEST_GUILESS_MAIN(PyramidCommandTest)
#include "test_pyramid_command.moc"
