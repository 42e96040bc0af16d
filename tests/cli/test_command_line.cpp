/*
 * Tests the kantorel-split command line in two ways. Some tests call the parser, cli::Run or
 * cli::SameNameWarnings in this process. Others start the built program through RunCommand, or
 * through RunScript when a shell is needed, inside a fresh QTemporaryDir. They then check the exit
 * status, the exact texts on standard output and standard error, and the files left behind. The
 * pictures come from the Pattern and Write* helpers and are sized so each tile's size follows from
 * the rows and columns asked for.
 */
#include "cli/command_line.h"
#include "kantorel/config.h"
#include "support/pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// What a finished child process gave back. Both runners fill all three fields, status from the
// exit code.
struct Result {
  int status = -1;
  QString out;
  QString err;
};

// ParseArguments, Run and SameNameWarnings take arguments as byte arrays, so each text is turned
// into its UTF-8 bytes in order.
QList<QByteArray> Bytes(const QStringList& texts) {
  QList<QByteArray> bytes;
  for (const QString& text : texts)
    bytes << text.toUtf8();
  return bytes;
}

// Runs a shell script in `folder`, with $SPLIT naming kantorel-split, for
// what a QProcess cannot give: names that are not UTF-8, closed streams,
// signals.
Result RunScript(const QString& script, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Scripts call the program as "$SPLIT", so its path is not pasted into the script text.
  environment.insert(QStringLiteral("SPLIT"), QStringLiteral(KANTOREL_SPLIT_PATH));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
  // Closing the write channel at once gives the script a standard input that is already at its
  // end.
  process.closeWriteChannel();
  // Waits at most 120000 ms, two minutes; a script still running then is read as it stands.
  process.waitForFinished(120000);
  // Decodes both streams as UTF-8, unlike RunCommand, which uses the local 8-bit encoding.
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// Starts the program with its arguments as a list, so no shell splits or expands them. `input` is
// written before the channel is closed and becomes standard input, which rows using "--files-from
// -" need.
Result RunCommand(const QStringList& arguments, const QString& folder, const QByteArray& input = {}) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments);
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(120000);
  // Uses the local 8-bit encoding, so names that are not UTF-8 come back as that encoding reads
  // them.
  return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows that QTest
// feeds one by one to the slot of the same name without the suffix.
class CommandLineTest : public QObject {
  Q_OBJECT

private slots:
  void parsing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // empty: parses
    // An empty error text means the row must parse; otherwise the parser's error must contain that
    // text.
    QTest::addRow("defaults") << QStringList{"a.jpg"} << "";
    QTest::addRow("short options") << QStringList{"-r", "4", "-c", "-1", "-q", "x", "-o", "/t", "--jpg", "a"}
                                   << "";
    QTest::addRow("long with =") << QStringList{"--rows=4", "--cols=5", "--quality=9", "--out=/t", "a"} << "";
    QTest::addRow("both formats") << QStringList{"--bmp", "--jpg", "a"} << "only one of";
    QTest::addRow("unknown") << QStringList{"--colour", "a"} << "unknown option";
    QTest::addRow("missing value") << QStringList{"a", "-r"} << "needs a value";
    // After "--", "-r" is a picture name rather than an option, so it needs no value.
    QTest::addRow("after --") << QStringList{"--", "-r"} << "";
    QTest::addRow("help, short") << QStringList{"-h"} << "";
    QTest::addRow("a list, NUL-separated")
        << QStringList{"--files-from", "-", "-0", "--relative-links"} << "";
    QTest::addRow("NUL without a list") << QStringList{"--null", "a"} << "--null needs --files-from";
    QTest::addRow("two lists") << QStringList{"--files-from=a", "--files-from", "b"} << "only once";
    QTest::addRow("a list without its name") << QStringList{"a", "--files-from"} << "needs a value";
    // --relative-links takes no value, so "=yes" turns it into an unknown option rather than a
    // value.
    QTest::addRow("links with a value") << QStringList{"--relative-links=yes", "a"} << "unknown option";
    QTest::addRow("lossless WebP") << QStringList{"--webp", "--lossless", "a"} << "";
    QTest::addRow("PNG and WebP") << QStringList{"--png", "--webp", "a"} << "only one of";
    QTest::addRow("lossless without a format")
        << QStringList{"--lossless", "a"} << "--lossless needs --jpg or --webp";
    QTest::addRow("lossless PNG") << QStringList{"--png", "--lossless", "a"} << "--lossless needs";
    // --tile-size and --rows exclude each other; the expected message names both.
    QTest::addRow("tile size with rows")
        << QStringList{"-r", "2", "--tile-size", "64x64", "a"} << "cannot be given together with --rows";
    QTest::addRow("tile size without a height")
        << QStringList{"--tile-size", "64", "a"} << "--tile-size '64' needs";
    QTest::addRow("tile size of nothing") << QStringList{"--tile-size=0x5", "a"} << "--tile-size '0x5' needs";
    // "-1" is read as the value of --overlap here, not as an option, and is refused for being
    // negative.
    QTest::addRow("negative overlap") << QStringList{"--overlap", "-1", "a"} << "--overlap '-1' needs";
  }
  void parsing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const cli::Parsed parsed = cli::ParseArguments(Bytes(arguments));
    // Parsing must fail exactly when an error text is expected. Since contains("") is true, rows
    // that parse only check that options were made.
    QCOMPARE(!parsed.options.has_value(), !error.isEmpty());
    QVERIFY(parsed.error.contains(error));
  }

  void optionValues() {
    // The parser makes paths absolute from the current folder as bytes, so the expected paths are
    // built from its encoded name.
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    // With nothing but a picture, the defaults are 2 rows, 3 columns, BMP, quality 80 and the
    // current folder as output.
    const cli::Options defaults = *cli::ParseArguments({"a.jpg"}).options;
    QCOMPARE(defaults.rows, QStringLiteral("2"));
    QCOMPARE(defaults.columns, QStringLiteral("3"));
    QVERIFY(defaults.bmp);
    QCOMPARE(defaults.quality, QStringLiteral("80"));
    QCOMPARE(defaults.folder, here);
    QCOMPARE(defaults.pictures, QList<QByteArray>{here + "/a.jpg"});
    // The parser keeps "-1" as text: the range check on rows and columns happens later, when the
    // command runs. After "--", "-x\xff.png" is a picture, and its bytes, which are not UTF-8, are
    // kept unchanged.
    const cli::Options given =
        *cli::ParseArguments({"-c", "-1", "--jpg", "-o", "t\xe9/", "--", "-x\xff.png"}).options;
    QCOMPARE(given.columns, QStringLiteral("-1"));
    QVERIFY(!given.bmp);
    QCOMPARE(given.folder, here + "/t\xe9/");
    QCOMPARE(given.pictures, QList<QByteArray>{here + "/-x\xff.png"});
    const cli::Options more =
        *cli::ParseArguments({"--png", "--tile-size", "256X128", "--overlap=8", "a"}).options;
    QCOMPARE(more.extras.format, std::optional<TileFormat>(TileFormat::kPng));
    QCOMPARE(more.extras.cellWidth, 256);
    QCOMPARE(more.extras.cellHeight, 128);
    QCOMPARE(more.extras.overlap, 8);
  }

  // A picture whose blocks cannot be copied is encoded anew, which standard
  // error says; it is no failure.
  void losslessNote() {
    // The JPEG can have its tiles copied; the PNG is not a JPEG, so it is encoded again and named
    // on standard error.
    QTemporaryDir dir;
    WriteJpeg(dir.filePath(QStringLiteral("a.jpg")), Pattern(64, 32));
    WritePng(dir.filePath(QStringLiteral("b.png")), Pattern(30, 30));
    const Result r = RunCommand({"--jpg", "--lossless", "-o", "tiles", "a.jpg", "b.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitDone);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QCOMPARE(r.err,
             QStringLiteral("kantorel-split: %1: it is not a JPEG picture; its tiles are encoded anew at "
                            "quality 80\n")
                 .arg(dir.filePath(QStringLiteral("b.png"))));
    // 14 files: each of the two pictures gives 2 × 3 = 6 tiles plus one page.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("tiles"))).entryList(QDir::Files).size(), 14);
  }

  void splitsAndSaysDone() {
    QTemporaryDir dir;
    // 90 × 60 split into 2 rows and 3 columns gives tiles of 90/3 = 30 by 60/2 = 30.
    WriteJpeg(dir.filePath(QStringLiteral("a.jpg")), Pattern(90, 60));
    WritePng(dir.filePath(QStringLiteral("b.png")), Pattern(30, 30));
    const Result r =
        RunCommand({"-r", "2", "-c", "3", "--jpg", "-q", "80", "-o", "tiles", "a.jpg", "b.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitDone);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QCOMPARE(r.err, QString());
    const QString tiles = dir.filePath(QStringLiteral("tiles"));
    QCOMPARE(QDir(tiles).entryList(QDir::Files).size(), 14);
    // a_0006 is the last of the six tiles, numbered from 0001 with four digits.
    QCOMPARE(QImage(tiles + QStringLiteral("/a_0006.jpg")).size(), QSize(30, 30));
    // The page names its tiles by full path, so it works wherever it is opened from.
    QVERIFY(ReadFile(tiles + QStringLiteral("/a.htm")).contains(("src='" + tiles + "/a_0001.jpg'").toUtf8()));
  }

  // Every kind is told by its content, whatever its name says: a WebP saved
  // as .png and an AVIF without an extension are split like the rest.
  void splitsEveryKindByItsContent() {
    // 60 × 40 split by the default 2 rows and 3 columns gives 20 × 20 tiles for each of the four
    // files.
    QTemporaryDir dir;
    const QImage picture = Pattern(60, 40);
    WriteTiff(dir.filePath(QStringLiteral("scan.tif")), picture);
    WriteWebp(dir.filePath(QStringLiteral("web.png")), picture);
    WriteHeif(dir.filePath(QStringLiteral("phone.heic")), picture);
    WriteHeif(dir.filePath(QStringLiteral("still")), picture, {true, 90, false, 1});
    const Result r = RunCommand({"-o", "tiles", "scan.tif", "web.png", "phone.heic", "still"}, dir.path());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, cli::kExitDone);
    // Tiles are BMP by default, named after the file name before its extension (the whole name for
    // "still"), with numbers padded to four digits.
    for (const char* base : {"scan", "web", "phone", "still"})
      for (int tile = 1; tile <= 6; ++tile)
        QCOMPARE(
            QImage(
                dir.filePath(
                    QStringLiteral("tiles/%1_%2.bmp").arg(QLatin1String(base)).arg(tile, 4, 10, QChar(u'0'))))
                .size(),
            QSize(20, 20));
  }

  void reportsFailuresOnStandardError() {
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("b.png")), Pattern(30, 30));
    // missing.png fails, but b.png is still split into the current folder, since no -o is given;
    // "Done." is still printed.
    const Result r = RunCommand({"missing.png", "b.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitFailures);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QCOMPARE(r.err, QStringLiteral("kantorel-split: Cannot load the picture ") +
                        dir.filePath(QStringLiteral("missing.png")) +
                        QStringLiteral(": the file does not exist (step 132)\n"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("b_0006.bmp"))));
  }

  // Standard output and error begin with the given texts; an empty text
  // means nothing at all is written there.
  void checksAndWrongCommandLines_data() {
    // Status 2 is expected for every refused command line, 0 for help and version.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addRow("no arguments") << QStringList{} << 2 << QString()
                                  << QStringLiteral("Usage: kantorel-split");
    QTest::addRow("no pictures") << QStringList{"-r", "2", "-o", "made/here"} << 2 << QString()
                                 << QStringLiteral("kantorel-split: no pictures given: No files added.\n");
    // /dev/null can be read but is empty, so the list names no pictures.
    QTest::addRow("an empty list")
        << QStringList{"--files-from", "/dev/null", "-o", "made/here"} << 2 << QString()
        << QStringLiteral("kantorel-split: the list '/dev/null' names no pictures: No files added.\n");
    QTest::addRow("a list that is not there")
        << QStringList{"--files-from", "no-list", "-o", "made/here", "a.png"} << 2 << QString()
        << QStringLiteral("kantorel-split: cannot read the list no-list: ");
    QTest::addRow("help, short") << QStringList{"-h"} << 0 << QStringLiteral("Usage: kantorel-split")
                                 << QString();
    QTest::addRow("negative rows")
        << QStringList{"-r", "-1", "-o", "made/here", "a.png"} << 2 << QString()
        << QStringLiteral(
               "kantorel-split: the rows '-1' and columns '3' must be 1 or more: You must input "
               "rows/cols.\n");
    QTest::addRow("wrong option") << QStringList{"--nope"} << 2 << QString()
                                  << QStringLiteral("kantorel-split: unknown option '--nope'");
    QTest::addRow("help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: kantorel-split")
                          << QString();
    QTest::addRow("a quality that is no number")
        << QStringList{"--jpg", "-q", "abc", "-o", "made/here", "a.png"} << 2 << QString()
        << QStringLiteral("kantorel-split: the quality 'abc': You must input numeric value.\n");
    QTest::addRow("a quality out of range")
        << QStringList{"-q", "300", "a.png"} << 2 << QString()
        << QStringLiteral("kantorel-split: the quality '300': Quality must be between 0 to 255\n");
    // 200 × 200 = 40000 tiles, more than the 32767 the message gives as the limit.
    QTest::addRow("more tiles than a picture may have")
        << QStringList{"-r", "200", "-c", "200", "-o", "made/here", "a.png"} << 2 << QString()
        << QStringLiteral(
               "kantorel-split: the rows '200' and columns '200' make 40000 tiles, more than the 32767");
    QTest::addRow("version") << QStringList{"--version"} << 0 << QStringLiteral("kantorel-split 1.0.0.0\n")
                             << QString();
    // %1 is replaced by the temporary folder's path before comparing.
    QTest::addRow("a folder without pictures")
        << QStringList{"-o", "made/here", "empty"} << 2 << QString()
        << QStringLiteral("kantorel-split: the folder '%1/empty' holds no pictures: No files added.\n");
    QTest::addRow("an overlap as large as the tiles")
        << QStringList{"--tile-size", "64x32", "--overlap", "32", "-o", "made/here", "a.png"} << 2
        << QString()
        << QStringLiteral(
               "kantorel-split: --overlap '32' must be smaller than the tiles of --tile-size '64x32'\n");
  }
  void checksAndWrongCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    // The "empty" folder serves the row for a folder without pictures. It is a folder, so the
    // files check at the end does not count it.
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    const Result r = RunCommand(arguments, dir.path());
    QCOMPARE(r.status, status);
    // Puts the temporary folder's path in place of %1 in an expected text.
    const auto inDir = [&](QString text) { return text.replace(QStringLiteral("%1"), dir.path()); };
    // Both streams are checked the same way: an empty expectation means nothing was written;
    // otherwise the text must start with it, and a failure shows what was written.
    for (const auto& [got, expected] : {std::pair{r.out, inDir(out)}, std::pair{r.err, inDir(err)}}) {
      if (expected.isEmpty())
        QCOMPARE(got, QString());
      else
        QVERIFY2(got.startsWith(expected), qPrintable(got));
    }
    // A refused command leaves the file system as it was.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    // Many rows pass "-o made/here", so a "made" folder would show the output folder was created
    // before the command was refused.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made"))));
  }

  // Pictures named in a list are split after those on the command line, in
  // the list's order, whatever characters their names hold, and however
  // many they are: a long list is split a batch at a time, and still says
  // "Done." once. The order shows in the reports of pictures that are not
  // there. "*" stands for the 1001 pictures p0000.png to p1000.png, the
  // last of them not there.
  void picturesFromAList_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");  // the list file, or standard input for "-"
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("reported");  // pictures not there, in the order reported
    // The named gone1.png and a.png come first, then the list's b.png, gone2.png and sub/c.png;
    // the empty line is skipped, so only gone1.png and gone2.png are reported, in that order.
    QTest::addRow("lines, after the named ones")
        << QStringList{"gone1.png", "a.png", "--files-from", "list"}
        << QByteArray("b.png\n\ngone2.png\nsub/c.png") << QStringList{"a.htm", "b.htm", "c.htm"}
        << QStringList{"gone1.png", "gone2.png"};
    // The length 29 is given because the literal holds NULs: 10 bytes for "sub/c.png", 13 for the
    // name with a newline, 6 for "a.png", each with its NUL.
    QTest::addRow("NUL-separated, from standard input")
        << QStringList{"--null", "--files-from", "-"} << QByteArray("sub/c.png\0new\nline.png\0a.png\0", 29)
        << QStringList{"a.htm", "c.htm", "new\nline.htm"} << QStringList{};
    // Each CR LF must end a name whole, so neither name keeps a trailing carriage return.
    QTest::addRow("lines ending in CR LF")
        << QStringList{"--files-from", "list"} << QByteArray("a.png\r\nsub/c.png\r\n")
        << QStringList{"a.htm", "c.htm"} << QStringList{};
    // "*" in both input and pages is replaced in picturesFromAList by kBatchSize + 1 generated
    // names.
    QTest::addRow("more than a batch") << QStringList{"-0", "--files-from", "-"} << QByteArray("*")
                                       << QStringList{"*"} << QStringList{"p1000.png"};
  }
  void picturesFromAList() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, reported);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    for (const char* name : {"a.png", "b.png", "sub/c.png", "new\nline.png"})
      WritePng(dir.filePath(QString::fromUtf8(name)), Pattern(6, 4));
    // Names p0000 to p(kBatchSize) are listed, but only the first kBatchSize are copied from
    // a.png, so the last one is missing and is the one reported.
    if (input == "*") {
      input.clear();
      pages.clear();
      for (int i = 0; i <= cli::kBatchSize; ++i) {
        const QString name = QStringLiteral("p%1").arg(i, 4, 10, QChar(u'0'));
        if (i < cli::kBatchSize) {
          QVERIFY(QFile::copy(dir.filePath(QStringLiteral("a.png")),
                              dir.filePath(name + QStringLiteral(".png"))));
          pages << name + QStringLiteral(".htm");
        }
        // Taking 5 bytes from ".png" includes the literal's closing NUL, which ends each name as
        // -0 expects.
        input += name.toUtf8() + QByteArray(".png", 5);  // with its NUL
      }
    }
    // Rows that name "list" read it from a file; rows that name "-" read the same bytes from
    // standard input.
    if (arguments.contains(QStringLiteral("list")))
      WriteFile(dir.filePath(QStringLiteral("list")), input);
    const bool fromInput = arguments.contains(QStringLiteral("-"));
    // One row and one column give each picture a single tile, so only the pages matter here.
    arguments << QStringLiteral("-r") << QStringLiteral("1") << QStringLiteral("-c") << QStringLiteral("1")
              << QStringLiteral("-o") << QStringLiteral("out");
    const Result r = RunCommand(arguments, dir.path(), fromInput ? input : QByteArray());

    // The status shows failures exactly when some picture is expected to be reported missing.
    QCOMPARE(r.status, reported.isEmpty() ? cli::kExitDone : cli::kExitFailures);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QStringList inReports;
    // Captures the file name after the last slash of each missing-picture report, up to the ": "
    // that follows it.
    static const QRegularExpression kMissing(QStringLiteral("Cannot load the picture .*/([^/\n]*): "));
    for (const QRegularExpressionMatch& match : kMissing.globalMatch(r.err))
      inReports << match.captured(1);
    QCOMPARE(inReports, reported);
    // Counting the program's prefix proves that standard error holds nothing but these reports,
    // not even a second "Done.".
    QCOMPARE(r.err.count(QStringLiteral("kantorel-split: ")), reported.size());
    QStringList written =
        QDir(dir.filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.htm")}, QDir::Files);
    // Pages are compared as sets: the row's order and the folder listing's order need not match.
    std::sort(pages.begin(), pages.end());
    std::sort(written.begin(), written.end());
    QCOMPARE(written, pages);
  }

  // On a terminal the progress line numbers the pictures across batches; it
  // knows their total only when no list is read.
  void theProgressLineCountsAcrossBatches_data() {
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<QString>("lastLine");
    QTest::addRow("named on the command line") << false << QStringLiteral("Picture 1001 of 1001: a.png");
    QTest::addRow("read from a list") << true << QStringLiteral("Picture 1001: a.png");
  }
  void theProgressLineCountsAcrossBatches() {
    QFETCH(bool, fromList);
    QFETCH(QString, lastLine);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("a.png"));
    WritePng(picture, Pattern(2, 2));
    QStringList arguments{"-r", "1", "-c", "1", "-o", dir.path()};
    QByteArray list;
    // kBatchSize + 1 copies of one picture make the progress cross a batch boundary; the expected
    // "Picture 1001" gives that number.
    for (int i = 0; i <= cli::kBatchSize; ++i) {
      if (fromList)
        list += picture.toUtf8() + '\n';
      else
        arguments << picture;
    }
    if (fromList)
      arguments << QStringLiteral("--files-from") << QStringLiteral("-");
    // Run writes into these temporary files as its streams, so what it drew can be read back after
    // it returns.
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(list.constData(), 1, static_cast<size_t>(list.size()), in);
    std::rewind(in);
    // Called in this process rather than as a child, with the final argument set to true; `in`
    // holds the list when one is read.
    const int status = cli::Run(Bytes(arguments), in, out, err, true);
    const QByteArray shown = [&] {
      // After Run, the position in `err` is the end of what was written, which gives the size to
      // read back.
      QByteArray bytes(static_cast<qsizetype>(std::ftell(err)), '\0');
      std::rewind(err);
      bytes.resize(
          static_cast<qsizetype>(std::fread(bytes.data(), 1, static_cast<size_t>(bytes.size()), err)));
      return bytes;
    }();
    for (std::FILE* file : {in, out, err})
      std::fclose(file);
    QCOMPARE(status, cli::kExitDone);
    // Each drawing begins with a carriage return, so splitting on '\r' gives one piece per
    // drawing: the second to last is the final progress line, and the last is the clearing code
    // alone.
    const QList<QByteArray> lines = shown.split('\r');
    QVERIFY(lines.size() > 2);
    // Each line is drawn after the previous one is cleared.
    QCOMPARE(QString::fromUtf8(lines[lines.size() - 2]).remove(QStringLiteral("\x1b[K")), lastLine);
    QCOMPARE(lines.last(), QByteArray("\x1b[K"));
  }

  // With --relative-links a page names its tiles by file name alone, escaped
  // as ever, and a name that a browser would take for an address of its own
  // ("a:b_0001.bmp") starts with "./"; by default by full path.
  void relativeLinks_data() {
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("tile");  // the first tile's src, after the folder
    // '#' is percent-escaped as %23 in the link while the space is kept as it is.
    QTest::addRow("full paths") << false << "a b#.png"
                                << "a b%23_0001.bmp";
    QTest::addRow("file names") << true << "a b#.png"
                                << "a b%23_0001.bmp";
    QTest::addRow("full paths, a colon") << false << "a:b.png"
                                         << "a:b_0001.bmp";
    QTest::addRow("file names, a colon") << true << "a:b.png"
                                         << "./a:b_0001.bmp";
  }
  void relativeLinks() {
    QFETCH(bool, relative);
    QFETCH(QString, picture);
    QFETCH(QString, tile);
    QTemporaryDir dir;
    WritePng(dir.filePath(picture), Pattern(30, 20));
    // One row and two columns give exactly two tiles, 0001 and 0002.
    QStringList arguments{"-r", "1", "-c", "2", "-o", "tiles", picture};
    if (relative)
      arguments.prepend(QStringLiteral("--relative-links"));
    QCOMPARE(RunCommand(arguments, dir.path()).status, cli::kExitDone);
    // Full-path links start with the output folder and a slash; relative links have no prefix, or
    // only the "./" a colon calls for.
    const QString folder = relative ? QString() : dir.filePath(QStringLiteral("tiles/"));
    QStringList sources;
    static const QRegularExpression kSource(QStringLiteral("src='([^']*)'"));
    // The page is named after the picture up to its first dot, so "a b#.png" gives "a b#.htm".
    const QString page =
        dir.filePath(QStringLiteral("tiles/") + picture.left(picture.indexOf(u'.')) + ".htm");
    for (const QRegularExpressionMatch& match : kSource.globalMatch(QString::fromUtf8(ReadFile(page))))
      sources << match.captured(1);
    // The second link is the first with its number 0001 changed to 0002.
    QCOMPARE(sources, QStringList({folder + tile, folder + QString(tile).replace("0001", "0002")}));
  }

  // Names are bytes: a picture named in Latin-1, on the command line or in a
  // NUL-separated list, goes into a folder whose name is not UTF-8 either,
  // exactly there, and the page links its tiles by their bytes. Reports
  // show such names escaped, and never send a terminal the control
  // characters of a name.
  void namesAreBytes() {
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("a.png")), Pattern(30, 20));
    // The script copies a.png to a Latin-1 name and makes a Latin-1 folder, then splits it
    // together with a missing name that holds control characters. Next it pipes a NUL-ended
    // Latin-1 name through a list. ls piped to od -c shows each non-ASCII byte as an octal escape,
    // and tr joins everything into one line.
    const Result r = RunScript(QStringLiteral(R"sh(
      cp a.png "$(printf 'caf\351.png')" && mkdir "$(printf 't\351st')" &&
      "$SPLIT" -r 1 -c 2 -o "$(printf 't\351st')" "$(printf 'caf\351.png')" "$(printf 'evil\033]0;x\007.png')"
      echo "status $?"
      printf 'caf\351.png\0' | "$SPLIT" -r 1 -c 2 -o listed --null --files-from - &&
      ls listed t*st | od -An -c | tr -d ' \n'
    )sh"),
                               dir.path());
    // "status 1" is the first run's status: one of its pictures is missing, yet the other was
    // split and "Done." printed.
    QVERIFY2(r.out.startsWith(QStringLiteral("Done.\nstatus 1\nDone.\n")), qPrintable(r.out + r.err));
    // Two of each: one in the "listed" folder and one in the Latin-1 folder, as od prints the byte
    // in octal.
    QCOMPARE(r.out.count(QStringLiteral("caf351_0001.bmp")), 2);
    QCOMPARE(r.out.count(QStringLiteral("caf351.htm")), 2);
    // The report shows the control characters of the name as \x escapes rather than sending them
    // as they are.
    QCOMPARE(r.err,
             QStringLiteral("kantorel-split: Cannot load the picture %1/evil\\x1B]0;x\\x07.png: the file "
                            "does not exist (step 132)\n")
                 .arg(dir.path()));
    // std::ifstream opens the page by the raw bytes of its name, which are not UTF-8.
    std::ifstream file(QFile::encodeName(dir.filePath(QStringLiteral("listed/"))) + "caf\xe9.htm");
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // In the page's links the name's Latin-1 byte is percent-escaped by its hexadecimal value.
    QVERIFY2(page.find("/listed/caf%E9_0002.bmp'") != std::string::npos, page.c_str());
    RunScript(QStringLiteral("rm -r listed t*st caf*"), dir.path());  // Qt cannot remove them
  }

  // Whatever the failure's own words, its report names the picture and the
  // tile it concerns.
  void reportsNameThePictureAndTheTile() {
    QTemporaryDir dir;
    // A 70000 × 1 picture split into one tile makes a JPEG tile wider than the 65500 pixels the
    // message gives as the limit.
    WritePng(dir.filePath(QStringLiteral("wide.png")), Pattern(70000, 1));
    const Result r = RunCommand({"-r", "1", "-c", "1", "--jpg", "-o", "out", "wide.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitFailures);
    // The report carries both the picture's path and the tile's path before the encoder's own
    // words.
    QCOMPARE(r.err,
             QStringLiteral("kantorel-split: %1/wide.png: %1/out/wide_0001.jpg: JPEG tiles can be at most "
                            "65500 pixels wide and high, and this one is 70000 × 1 (step 152)\n")
                 .arg(dir.path()));
  }

  // "Done." that cannot be written is no success.
  void standardOutputThatCannotBeWritten_data() {
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QString>("error");
    // Writing to /dev/full fails with "No space left on device"; ">&-" closes standard output, so
    // writing to it fails with "Bad file descriptor".
    QTest::addRow("full") << ">/dev/full"
                          << "No space left on device";
    QTest::addRow("closed") << ">&-"
                            << "Bad file descriptor";
  }
  void standardOutputThatCannotBeWritten() {
    QFETCH(QString, redirection);
    QFETCH(QString, error);
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("a.png")), Pattern(6, 4));
    // The redirection applies only to the program, so the echo of its status still reaches the
    // script's standard output.
    const Result r = RunScript(QStringLiteral("\"$SPLIT\" a.png %1; echo $?").arg(redirection), dir.path());
    QCOMPARE(r.out, QStringLiteral("1\n"));
    QCOMPARE(r.err, QStringLiteral("kantorel-split: cannot write to standard output: ") + error + u'\n');
    // 8 files: a.png itself, its 6 tiles and its page, written into the current folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 8);  // the split itself was done
  }

  // Ctrl-C or a termination request stops a split at once, with the status
  // a shell expects; the tiles finished so far are kept whole, nothing
  // half-written or temporary is left. The picture is large and blank (a
  // run-length bitmap of a few bytes), so the split is still busy when the
  // first tile appears.
  void aSignalStopsTheSplit_data() {
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("status");
    QTest::addRow("Ctrl-C") << "INT" << 130;
    QTest::addRow("SIGTERM") << "TERM" << 143;
    QTest::addRow("a closed terminal") << "HUP" << 129;
  }
  void aSignalStopsTheSplit() {
    QFETCH(QString, signal);
    QFETCH(int, status);
    QTemporaryDir dir;
    // Starts from the bytes of a 2 × 2 BMP and rewrites its header rather than encoding a large
    // picture.
    QByteArray bmp = BmpBytes(Pattern(2, 2), {});
    const int side = 20000;
    // Offsets 18 and 22 of a BMP header hold its width and height, so the file claims 20000 ×
    // 20000 pixels.
    qToLittleEndian<qint32>(side, bmp.data() + 18);
    qToLittleEndian<qint32>(side, bmp.data() + 22);
    qToLittleEndian<quint32>(1, bmp.data() + 30);  // run-length coded: 8 bits,
    qToLittleEndian<quint16>(8, bmp.data() + 28);  // and at once the end of the picture
    // Cuts the file back to its 54-byte header; the bytes appended below take the place of its
    // pixel data.
    bmp.truncate(54);
    qToLittleEndian<quint32>(54 + 8, bmp.data() + 10);
    bmp += QByteArray("\xff\xff\xff\0\0\0\0\0\0\x01", 10);
    qToLittleEndian<quint32>(2, bmp.data() + 46);
    WriteFile(dir.filePath(QStringLiteral("blank.bmp")), bmp);
    // The script starts the split in the background and waits until the first tile exists. It
    // checks for hidden ".kantorel-" names, sends the signal by name (for example kill -INT), and
    // prints the status that wait returns.
    const Result r = RunScript(QStringLiteral(R"sh(
      KANTOREL_HIDDEN_TEMPORARIES=1 "$SPLIT" -r 2 -c 3 --jpg -o out blank.bmp & pid=$!
      while [ ! -e out/blank_0001.jpg ]; do sleep 0.01; done
      ls -a out | grep -q '^\.kantorel-' && echo hidden
      kill -%1 $pid; wait $pid; echo $?
    )sh")
                                   .arg(signal),
                               dir.path());
    // Tiles were being written under hidden names when the signal came.
    QCOMPARE(r.out, QStringLiteral("hidden\n%1\n").arg(status));
    // Hidden and system entries are listed too, so a leftover dot-named temporary file would fail
    // the checks below.
    const QStringList left =
        QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Fewer than the 2 × 3 = 6 tiles shows that the split stopped before finishing.
    QVERIFY2(left.size() < 6, qPrintable(left.join(u' ')));
    for (const QString& name : left) {
      QVERIFY2(QRegularExpression(QStringLiteral("^blank_000[1-6].jpg$")).match(name).hasMatch(),
               qPrintable(name));
      // Each kept tile ends with the JPEG end-of-image marker FF D9, so no tile was cut short.
      QVERIFY(ReadFile(dir.filePath(QStringLiteral("out/") + name)).endsWith("\xff\xd9"));
    }
  }

  // Pictures that would write the same files are named before the split:
  // the same base name in two folders, or one picture named twice.
  void sameNameWarnings_data() {
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QStringList>("pairs");  // "earlier later" for each warning
    QTest::addRow("two folders") << QStringList{"/a/p.jpg", "/b/p.png", "/b/q.png"}
                                 << QStringList{"/a/p.jpg /b/p.png"};
    QTest::addRow("named twice") << QStringList{"/a/p.jpg", "/a/p.jpg"} << QStringList{"/a/p.jpg /a/p.jpg"};
    // Names are cut at their first dot, so "p.day.jpg" and "p.jpg" both give "p" and clash.
    QTest::addRow("first dot") << QStringList{"/a/p.day.jpg", "/a/p.jpg"}
                               << QStringList{"/a/p.day.jpg /a/p.jpg"};
    QTest::addRow("none") << QStringList{"/a/p.jpg", "/a/q.jpg"} << QStringList{};
  }
  void sameNameWarnings() {
    QFETCH(QStringList, pictures);
    QFETCH(QStringList, pairs);
    QStringList expected;
    // Every row's clash is on the base name p, so each expected warning names p.htm and the folder
    // /t.
    for (const QString& pair : pairs)
      expected << QStringLiteral(
                      "kantorel-split: warning: %1 and %2 both write p.htm and its tiles into /t; the "
                      "later one's replace the earlier one's")
                      .arg(pair.section(u' ', 0, 0), pair.section(u' ', 1, 1));
    // No file is read or written: the warnings come from the names alone.
    QCOMPARE(cli::SameNameWarnings(Bytes(pictures), "/t"), expected);
  }

  // A tile whose name is taken by a read-only file is reported and the old
  // file kept, whatever the format; the other tiles are written.
  void readOnlyTileKept_data() {
    QTest::addColumn<QString>("format");
    // Each format gets its own row, named by the format.
    for (const char* format : {"bmp", "jpg", "png", "webp"})
      QTest::addRow("%s", format) << QString::fromLatin1(format);
  }
  void readOnlyTileKept() {
    QFETCH(QString, format);
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("p.png")), Pattern(30, 20));
    // The tile sits in the output folder, which is the temporary folder itself, under the second
    // tile's name, and is made readable by its owner only.
    const QString kept = dir.filePath(QStringLiteral("p_0002.") + format);
    WriteFile(kept, "an earlier tile");
    QFile::setPermissions(kept, QFileDevice::ReadOwner);
    const Result r = RunCommand({"--" + format, "-o", dir.path(), "p.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitFailures);
    // Exactly one line: only the blocked tile is reported.
    QCOMPARE(r.err.count(u'\n'), 1);
    QVERIFY2(r.err.contains(kept) && !r.err.contains(QStringLiteral("GDI+")), qPrintable(r.err));
    // The old file's content is untouched, not replaced by a new tile.
    QCOMPARE(ReadFile(kept), QByteArray("an earlier tile"));
    // p_0006, the last of the six tiles, is still written after the failure.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("p_0006.") + format)));
  }

  // A quality above 100 acts as 100.
  void qualityAbove100() {
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("p.png")), Pattern(30, 20));
    // The same picture is split twice, into folders named after each quality.
    for (const char* quality : {"100", "200"})
      QCOMPARE(RunCommand({"--webp", "-q", quality, "-o", quality, "p.png"}, dir.path()).status,
               cli::kExitDone);
    for (int n = 1; n <= 6; ++n) {
      const QString tile = QStringLiteral("/p_000%1.webp").arg(n);
      // Byte-identical tiles show that quality 200 produced exactly what 100 did.
      QCOMPARE(ReadFile(dir.filePath(QStringLiteral("200") + tile)),
               ReadFile(dir.filePath(QStringLiteral("100") + tile)));
    }
  }

  // A folder brings the pictures of its tree, as a folder dropped on the
  // window does; a missing output folder is made with the folders above it;
  // pictures that would write the same files are named in a warning first.
  void foldersAndSharedNames() {
    QTemporaryDir dir;
    for (const char* name :
         {"tree/A.JPG", "tree/x/b.png", "tree/x/.h/c.png", "tree/y/~d.png", "tree/y/A.jpeg"})
      QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(QString::fromUtf8(name))).path()));
    for (const char* name : {"tree/x/b.png", "tree/x/.h/c.png", "tree/y/~d.png"})
      WritePng(dir.filePath(QString::fromUtf8(name)), Pattern(6, 4));
    WriteJpeg(dir.filePath(QStringLiteral("tree/A.JPG")), Pattern(6, 4));
    WriteJpeg(dir.filePath(QStringLiteral("tree/y/A.jpeg")), Pattern(12, 8));
    WriteFile(dir.filePath(QStringLiteral("tree/notes.txt")), "not a picture");
    // Only A.htm and b.htm result: c.png under the dot folder ".h", ~d.png and notes.txt give no
    // pages.
    const Result r = RunCommand({"-r", "1", "-c", "1", "-o", "new/deep/out", "tree"}, dir.path());
    QCOMPARE(r.status, cli::kExitDone);
    const QString out = dir.filePath(QStringLiteral("new/deep/out"));
    QCOMPARE(QDir(out).entryList({QStringLiteral("*.htm")}, QDir::Files, QDir::Name),
             QStringList({"A.htm", "b.htm"}));
    QCOMPARE(QImage(out + QStringLiteral("/A_0001.bmp")).size(), QSize(12, 8));  // the later picture's
    QCOMPARE(r.err,
             QStringLiteral("kantorel-split: warning: %1/tree/A.JPG and %1/tree/y/A.jpeg both write A.htm "
                            "and its tiles into %2; the later one's replace the earlier one's\n")
                 .arg(dir.path(), out));

    // A plain file named "file" makes it impossible to create the output folder file/out beneath
    // it.
    WriteFile(dir.filePath(QStringLiteral("file")), "x");
    const Result blocked = RunCommand({"-o", "file/out", "tree"}, dir.path());
    QCOMPARE(blocked.status, cli::kExitFailures);
    QVERIFY2(blocked.err.endsWith(
                 QStringLiteral("kantorel-split: cannot create the folder %1/file/out: Not a directory\n")
                     .arg(dir.path())),
             qPrintable(blocked.err));
    QCOMPARE(blocked.err.count(u'\n'), 2);  // the warning, then the folder alone
  }
};

// Runs every test slot of CommandLineTest without a GUI application. The moc output is included
// because Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
