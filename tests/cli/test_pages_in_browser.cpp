#include "support/pictures.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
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
  void aMovedFolderShowsThePicture_data() {
    QTest::addColumn<bool>("relativeLinks");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tiles");  // how they are cut and saved
    const QStringList bmp{"-r", "2", "-c", "3", "--bmp"};
    QTest::addRow("tiles named by file name: the picture shows") << true << "picture" << bmp;
    QTest::addRow("a name with a colon shows too") << true << "photo:1" << bmp;
    QTest::addRow("tiles named by full path: the links are broken") << false << "picture" << bmp;
    QTest::addRow("overlapping tiles show it once")
        << true << "picture" << QStringList{"--tile-size", "25x16", "--overlap", "7", "--png"};
  }
  void aMovedFolderShowsThePicture() {
    QFETCH(bool, relativeLinks);
    QFETCH(QString, name);
    QFETCH(QStringList, tiles);
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
      QSKIP("Chromium is not installed (scripts/ensure-packages --tests installs it)");
    QTemporaryDir work;
    const QImage picture = Pattern(90, 60);
    WritePng(work.filePath(name + QStringLiteral(".png")), picture);
    QStringList arguments = tiles + QStringList{"-o", "made", name + QStringLiteral(".png")};
    if (relativeLinks)
      arguments.prepend(QStringLiteral("--relative-links"));
    QProcess split;
    split.setWorkingDirectory(work.path());
    split.start(QStringLiteral(KANTOREL_SPLIT_PATH), arguments);
    QVERIFY(split.waitForFinished(60000));
    QCOMPARE(split.exitCode(), 0);
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("elsewhere")));
    QVERIFY(QDir(work.path()).rename(QStringLiteral("made"), QStringLiteral("elsewhere/moved")));

    const QString shot = work.filePath(QStringLiteral("shot.png"));
    QProcess browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work.path());
    browser.setProcessEnvironment(environment);
    browser.start(chromium,
                  {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + work.filePath(QStringLiteral("profile")), "--hide-scrollbars",
                   "--force-device-scale-factor=1", "--window-size=400,300", "--screenshot=" + shot,
                   QUrl::fromLocalFile(
                       work.filePath(QStringLiteral("elsewhere/moved/") + name + QStringLiteral(".htm")))
                       .toString()});
    QVERIFY(browser.waitForFinished(180000));
    const QImage screen(shot);
    QVERIFY2(!screen.isNull(), browser.readAllStandardError().constData());

    // The page's body keeps the browser's 8-pixel margin; the table puts the
    // six tiles together without a seam. (The window is larger than the page
    // needs: the browser keeps part of it for its own bars.)
    const QImage shown =
        screen.copy(8, 8, picture.width(), picture.height()).convertToFormat(QImage::Format_RGB32);
    const int difference = MaxChannelDifference(shown, picture.convertToFormat(QImage::Format_RGB32));
    if (relativeLinks)
      QVERIFY2(difference <= 2, qPrintable(QStringLiteral("differs by %1").arg(difference)));
    else
      QVERIFY2(difference > 64, "the moved page still found its tiles");
  }
};

QTEST_GUILESS_MAIN(PagesInBrowserTest)
#include "test_pages_in_browser.moc"
