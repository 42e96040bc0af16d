/*
 * Tests free helpers in shell_utilities: file existence, centring a window on a screen, the random
 * home-page draw and a wait measured on a clock. FakeSurroundings stands in for the clock, the
 * random generator and event handling, and records seeds, draws and wait rounds. ScriptedPrompts
 * records what would be opened. No widget is shown, so the test uses a GUI-less main.
 */
#include "kantorel/config.h"
#include "support/fake_surroundings.h"
#include "support/scripted_prompts.h"
#include "ui/shell_utilities.h"

#include <QFile>
#include <QTest>

using namespace kantorel;
using kantorel::test::FakeSurroundings;
using kantorel::test::MakeTree;
using kantorel::test::ScriptedPrompts;

class TestShellUtilities : public QObject {
  Q_OBJECT

private slots:
  void fileExists_data() {
    // Each path is joined below a fresh temporary folder, except the empty one.
    QTest::addColumn<QString>("path");  // below a folder holding file.txt, folder/ and links
    QTest::addColumn<bool>("exists");
    QTest::addRow("a file") << "file.txt" << true;
    QTest::addRow("a folder") << "folder" << true;
    QTest::addRow("a link to a file") << "link-to-file" << true;
    QTest::addRow("nothing there") << "missing.txt" << false;
    // A link whose target is missing counts as not existing.
    QTest::addRow("a link to nothing") << "dangling" << false;
    // The empty path is passed as is; joining it to the folder would name the folder itself and be
    // true.
    QTest::addRow("no path at all") << "" << false;
  }
  void fileExists() {
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    MakeTree(dir.path(), {"file.txt", "folder/"});
    QVERIFY(QFile::link(dir.filePath("file.txt"), dir.filePath("link-to-file")));
    // gone.txt is never created, so this link dangles.
    QVERIFY(QFile::link(dir.filePath("gone.txt"), dir.filePath("dangling")));
    QCOMPARE(FileExists(path.isEmpty() ? path : dir.path() + u'/' + path), exists);
  }

  void centring_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("topLeft");
    // Worked example: (1280 − 536) / 2 = 372 and (1024 − 502) / 2 = 261.
    QTest::addRow("smaller") << QRect(0, 0, 1280, 1024) << QSize(536, 502) << QPoint(372, 261);
    // The result is not clamped: (800 − 1000) / 2 = −100 and (600 − 700) / 2 = −50.
    QTest::addRow("wider and taller than the screen")
        << QRect(0, 0, 800, 600) << QSize(1000, 700) << QPoint(-100, -50);
  }
  void centring() {
    QFETCH(QRect, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, topLeft);
    QCOMPARE(CenteredTopLeft(screen, window), topLeft);
  }

  // The page opens exactly when the drawn number is 7, that is for the
  // fractions from 0.06 up to, not including, 0.07; the generator is seeded
  // with the time of day and asked once.
  void theHomePageOpensOnSeven_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("opens");
    // The rows fit one plus the whole part of fraction × 100, for example 0.065 gives 6 + 1 = 7
    // and 0.9999999 gives 100.
    QTest::addRow("0") << 0.0 << 1 << false;
    QTest::addRow("just below 0.06") << 0.0599999 << 6 << false;
    QTest::addRow("0.06") << 0.06 << 7 << true;
    QTest::addRow("0.065") << 0.065 << 7 << true;
    QTest::addRow("just below 0.07") << 0.0699999 << 7 << true;
    QTest::addRow("0.07") << 0.07 << 8 << false;
    QTest::addRow("0.5") << 0.5 << 51 << false;
    QTest::addRow("just below 1") << 0.9999999 << 100 << false;
  }
  void theHomePageOpensOnSeven() {
    QFETCH(double, fraction);
    QFETCH(int, number);
    QFETCH(bool, opens);
    QCOMPARE(DrawnNumber(fraction), number);
    FakeSurroundings surroundings;
    surroundings.now = 4321.5;
    surroundings.fraction = fraction;
    ScriptedPrompts opener;
    OpenHomePageAtRandom(surroundings, opener);
    // The generator must be seeded exactly once, with the fake time of day set above.
    QCOMPARE(surroundings.seeds, std::vector<double>{4321.5});
    QCOMPARE(surroundings.fractionsDrawn, 1);
    // Only a drawn 7 produces an "open" request; any other number produces no prompt at all.
    QCOMPARE(opener.kinds(), opens ? QStringList{"open"} : QStringList{});
    if (opens)
      QCOMPARE(opener.calls[0].text, QString::fromUtf8(config::kHomePage));
  }

  // The wait is measured on the clock: with the fake one, each round of
  // event handling takes `tick` seconds.
  void waitingOnTheClock_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("tick");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("rounds");
    // Four seconds at 0.25 s per round of event handling is 16 rounds.
    QTest::addRow("at noon") << 43200.0 << 0.25 << 4.0 << 16;
    // The start is 1.5 s before the day's 86400 seconds end, and the wait must still take 4 / 0.5
    // = 8 rounds.
    QTest::addRow("across midnight") << 86398.5 << 0.5 << 4.0 << 8;
    QTest::addRow("starting just before midnight") << 86399.75 << 1.0 << 4.0 << 4;
    QTest::addRow("at midnight") << 0.0 << 2.0 << 4.0 << 2;
    QTest::addRow("a fraction of a second") << 100.0 << 0.125 << 0.5 << 4;
    // A clock that jumps back an hour must end the wait after one round rather than waiting
    // forever.
    QTest::addRow("the clock put back an hour") << 7200.0 << -3600.0 << 4.0 << 1;
    // A zero wait handles no events at all.
    QTest::addRow("no time at all") << 100.0 << 1.0 << 0.0 << 0;
  }
  void waitingOnTheClock() {
    QFETCH(double, start);
    QFETCH(double, tick);
    QFETCH(double, seconds);
    QFETCH(int, rounds);
    FakeSurroundings surroundings;
    surroundings.now = start;
    surroundings.tick = tick;
    WaitSeconds(surroundings, seconds);
    QCOMPARE(surroundings.waits, rounds);
  }
};

QTEST_GUILESS_MAIN(TestShellUtilities)
#include "test_shell_utilities.moc"
