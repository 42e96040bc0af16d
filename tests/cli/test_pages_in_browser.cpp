#include "support/browser.h"
#include "support/pictures.h"

#include <stdio.h>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kantorel::test;

// A written page opened in a real browser (headless Chromium) after its
// folder has been moved elsewhere, as when it is zipped or published; tiles
// that overlap their neighbours still show the picture exactly once.
class PagesInBrowserTest : public QObject {
  Q_OBJECT

private slots:
  // A page also finds tiles whose names are not UTF-8 where they were
  // written: its links carry their bytes.
  void aMovedFolderShowsThePicture_data() {
    QTest::addColumn<bool>("relativeLinks");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QStringList>("tiles");  // how they are cut and saved
    const QStringList bmp{"-r", "2", "-c", "3", "--bmp"};
    QTest::addRow("tiles named by file name: the picture shows")
        << true << QByteArray("picture") << true << bmp;
    QTest::addRow("a name with a colon shows too") << true << QByteArray("photo:1") << true << bmp;
    QTest::addRow("tiles named by full path: the links are broken")
        << false << QByteArray("picture") << true << bmp;
    QTest::addRow("a name in Latin-1, by full path, not moved")
        << false << QByteArray("caf\xe9 \xff") << false << bmp;
    QTest::addRow("overlapping tiles show it once")
        << true << QByteArray("picture") << true
        << QStringList{"--tile-size", "25x16", "--overlap", "7", "--png"};
  }
  void aMovedFolderShowsThePicture() {
    QFETCH(bool, relativeLinks);
    QFETCH(QByteArray, name);
    QFETCH(bool, moved);
    QFETCH(QStringList, tiles);
    if (ChromiumProgram().isEmpty())
      QSKIP("Chromium is not installed (scripts/ensure-packages --tests installs it)");
    QTemporaryDir work;
    const QByteArray folder = QFile::encodeName(work.path());
    const QImage picture = Pattern(90, 60);
    WritePng(work.filePath(QStringLiteral("written.png")), picture);
    QVERIFY(::rename(folder + "/written.png", folder + '/' + name + ".png") == 0);
    WriteFile(work.filePath(QStringLiteral("list")), name + ".png\n");
    QStringList arguments = tiles + QStringList{"-o", "made", "--files-from", "list"};
    if (relativeLinks)
      arguments.prepend(QStringLiteral("--relative-links"));
    QProcess split;
    split.setWorkingDirectory(work.path());
    split.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments);
    QVERIFY(split.waitForFinished(60000));
    QCOMPARE(split.exitCode(), 0);
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("elsewhere")));
    if (moved)
      QVERIFY(QDir(work.path()).rename(QStringLiteral("made"), QStringLiteral("elsewhere/moved")));
    const QByteArray page = folder + (moved ? "/elsewhere/moved/" : "/made/") + name + ".htm";

    const QString shot = work.filePath(QStringLiteral("shot.png"));
    QProcess browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work.path());
    browser.setProcessEnvironment(environment);
    browser.start(ChromiumProgram(),
                  HeadlessChromium(work.filePath(QStringLiteral("profile")), 400, 300) +
                      QStringList{"--screenshot=" + shot,
                                  QString::fromLatin1("file://" + page.toPercentEncoding("/"))});
    QVERIFY(browser.waitForFinished(180000));
    const QImage screen(shot);
    QVERIFY2(!screen.isNull(), browser.readAllStandardError().constData());

    // The page's body keeps the browser's 8-pixel margin; the table puts the
    // six tiles together without a seam. (The window is larger than the page
    // needs: the browser keeps part of it for its own bars.)
    const QImage shown =
        screen.copy(8, 8, picture.width(), picture.height()).convertToFormat(QImage::Format_RGB32);
    const int difference = MaxChannelDifference(shown, picture.convertToFormat(QImage::Format_RGB32));
    QDir(work.path()).removeRecursively();  // as far as Qt can: names that are not UTF-8 stay
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), work.path()});
    if (relativeLinks || !moved)
      QVERIFY2(difference <= 2, qPrintable(QStringLiteral("differs by %1").arg(difference)));
    else
      QVERIFY2(difference > 64, "the moved page still found its tiles");
  }
};

QTEST_GUILESS_MAIN(PagesInBrowserTest)
#include "test_pages_in_browser.moc"
