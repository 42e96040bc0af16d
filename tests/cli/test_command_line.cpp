#include "cli/command_line.h"
#include "kantorel/config.h"
#include "support/pictures.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

struct Result {
  int status = -1;
  QString out;
  QString err;
};

Result RunCommand(const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments);
  process.waitForFinished(60000);
  return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

private slots:
  void parsing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // empty: parses
    QTest::addRow("defaults") << QStringList{"a.jpg"} << "";
    QTest::addRow("short options") << QStringList{"-r", "4", "-c", "-1", "-q", "x", "-o", "/t", "--jpg", "a"} << "";
    QTest::addRow("long with =") << QStringList{"--rows=4", "--cols=5", "--quality=9", "--out=/t", "a"} << "";
    QTest::addRow("both formats") << QStringList{"--bmp", "--jpg", "a"} << "cannot be given together";
    QTest::addRow("unknown") << QStringList{"--colour", "a"} << "unknown option";
    QTest::addRow("missing value") << QStringList{"a", "-r"} << "needs a value";
    QTest::addRow("after --") << QStringList{"--", "-r"} << "";
  }
  void parsing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const cli::Parsed parsed = cli::ParseArguments(arguments);
    QCOMPARE(!parsed.options.has_value(), !error.isEmpty());
    QVERIFY(parsed.error.contains(error));
  }

  void optionValues() {
    const cli::Options defaults = *cli::ParseArguments({QStringLiteral("a.jpg")}).options;
    QCOMPARE(defaults.rows, QStringLiteral("2"));
    QCOMPARE(defaults.columns, QStringLiteral("3"));
    QVERIFY(defaults.bmp);
    QCOMPARE(defaults.quality, QStringLiteral("80"));
    QCOMPARE(defaults.folder, QDir::currentPath());
    QCOMPARE(defaults.pictures, QStringList{QDir::currentPath() + QStringLiteral("/a.jpg")});
    const cli::Options given = *cli::ParseArguments({QStringLiteral("-c"), QStringLiteral("-1"), QStringLiteral("--jpg"),
                                                     QStringLiteral("-o"), QStringLiteral("tiles/"), QStringLiteral("--"),
                                                     QStringLiteral("-x.png")})
                                    .options;
    QCOMPARE(given.columns, QStringLiteral("-1"));
    QVERIFY(!given.bmp);
    QCOMPARE(given.folder, QDir::currentPath() + QStringLiteral("/tiles/"));
    QCOMPARE(given.pictures, QStringList{QDir::currentPath() + QStringLiteral("/-x.png")});
  }

  void splitsAndSaysDone() {
    QTemporaryDir dir;
    WriteJpeg(dir.filePath(QStringLiteral("a.jpg")), Pattern(90, 60));
    WritePng(dir.filePath(QStringLiteral("b.png")), Pattern(30, 30));
    const Result r = RunCommand({"-r", "2", "-c", "3", "--jpg", "-q", "80", "-o", "tiles", "a.jpg", "b.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitDone);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QCOMPARE(r.err, QString());
    const QString tiles = dir.filePath(QStringLiteral("tiles"));
    QCOMPARE(QDir(tiles).entryList(QDir::Files).size(), 14);
    QCOMPARE(QImage(tiles + QStringLiteral("/a_0006.jpg")).size(), QSize(30, 30));
    // The page names its tiles by full path, so it works wherever it is opened from.
    QVERIFY(ReadFile(tiles + QStringLiteral("/a.htm")).contains(("src='" + tiles + "/a_0001.jpg'").toUtf8()));
  }

  void reportsFailuresOnStandardError() {
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral("b.png")), Pattern(30, 30));
    const Result r = RunCommand({"missing.png", "b.png"}, dir.path());
    QCOMPARE(r.status, cli::kExitFailures);
    QCOMPARE(r.out, QStringLiteral("Done.\n"));
    QCOMPARE(r.err, QStringLiteral("Application Error\nCannot load the picture ") + dir.filePath(QStringLiteral("missing.png")) +
                        QStringLiteral(": the file does not exist\nin Kantorel11/7/2013.Form1.PushButton2_Click at line 132\n\n"
                                       "Please email screenshot of this message to ") +
                        QString::fromUtf8(config::kSupportEmail) + QStringLiteral("\n\n"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("b_0006.bmp"))));
  }

  // Standard output and error begin with the given texts; an empty text
  // means nothing at all is written there.
  void checksAndWrongCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addRow("no pictures") << QStringList{} << 2 << QString() << QStringLiteral("No Files Added: No files added.\n");
    QTest::addRow("negative rows") << QStringList{"-r", "-1", "a.png"} << 2 << QString()
                                   << QStringLiteral("Input Rows/Cols: You must input rows/cols.\n");
    QTest::addRow("wrong option") << QStringList{"--nope"} << 2 << QString()
                                  << QStringLiteral("kantorel-split: unknown option '--nope'");
    QTest::addRow("help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: kantorel-split") << QString();
    QTest::addRow("version") << QStringList{"--version"} << 0 << QStringLiteral("kantorel-split 1.0.0.0\n") << QString();
  }
  void checksAndWrongCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const Result r = RunCommand(arguments, dir.path());
    QCOMPARE(r.status, status);
    for (const auto& [got, expected] : {std::pair{r.out, out}, std::pair{r.err, err}}) {
      if (expected.isEmpty())
        QCOMPARE(got, QString());
      else
        QVERIFY2(got.startsWith(expected), qPrintable(got));
    }
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
