#include "ui/window_fixture.h"

#include "cursor_file.h"
#include "kantorel/config.h"
#include "support/pictures.h"
#include "ui/shell_utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QtEndian>

using namespace kantorel;
using kantorel::test::MakeTree;
using kantorel::test::WindowFixture;

namespace {

const QString kAbsent = QStringLiteral("(absent)");

// A picture of one colour beside the program.
void PutPicture(WindowFixture& window, const QString& relative, QSize size) {
  const QString path = window.surroundings.path(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  test::WritePng(path, image);
}

// A 32 x 32 cursor file whose hotspot is written as given, even off the
// picture.
QByteArray CursorFile(QPoint hotspot) {
  QImage hand(32, 32, QImage::Format_ARGB32);
  hand.fill(qRgba(0, 0, 0, 255));
  QByteArray bytes = assets::EncodeCursor(hand, QPoint(0, 0));
  qToLittleEndian<quint16>(hotspot.x(), bytes.data() + 10);
  qToLittleEndian<quint16>(hotspot.y(), bytes.data() + 12);
  return bytes;
}

QWidget* FindSplash() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == u"Splash")
      return widget;
  return nullptr;
}

}  // namespace

class TestStartup : public QObject {
  Q_OBJECT

private slots:
  // Start-up reads "ShowAgain" and "Text3" and writes only "Text3" back.
  // The splash picture is the first ordinary file of "Splash" by name; no
  // splash when there is none or it does not load.
  void startUpReadsAndWrites_data() {
    QTest::addColumn<QString>("showAgain");
    QTest::addColumn<QString>("text3");
    QTest::addColumn<QStringList>("splashFolder");  // "name:width" a picture 30 high; "name/" a folder
    QTest::addColumn<int>("shownWidth");            // 0: no splash
    const QStringList one{"s.png:64"};
    QTest::addRow("first start, the first by name")
        << kAbsent << kAbsent << QStringList{"b.png:40", "A.png:64"} << 64;
    QTest::addRow("ShowAgain 0, hidden passed over")
        << "0" << kAbsent << QStringList{".a.png:64", "0/", "b.png:40"} << 40;
    QTest::addRow("ShowAgain 1") << "1" << kAbsent << one << 0;
    QTest::addRow("ShowAgain 2, after a blank") << " 2" << kAbsent << one << 0;
    QTest::addRow("ShowAgain not a number") << "abc" << kAbsent << one << 64;
    QTest::addRow("no Splash folder") << kAbsent << kAbsent << QStringList{} << 0;
    QTest::addRow("the first file is no picture")
        << kAbsent << kAbsent << QStringList{"a.txt", "b.png:40"} << 0;
    QTest::addRow("a drawing at twice the size passed over")
        << kAbsent << kAbsent << QStringList{"a@2x.png:80", "b.png:40", "b@2x.png:80"} << 40;
    QTest::addRow("Text3 empty") << "1"
                                 << "" << one << 0;
    QTest::addRow("Text3 a folder") << "1"
                                    << "/srv/tiles" << one << 0;
  }
  void startUpReadsAndWrites() {
    QFETCH(QString, showAgain);
    QFETCH(QString, text3);
    QFETCH(QStringList, splashFolder);
    QFETCH(int, shownWidth);
    WindowFixture window;
    for (const QString& file : splashFolder) {
      if (file.contains(u':'))
        PutPicture(window, "Splash/" + file.section(u':', 0, 0), QSize(file.section(u':', 1).toInt(), 30));
      else
        MakeTree(window.surroundings.folder.path(), {"Splash/" + file});
    }
    for (const auto& [key, value] :
         {std::pair(settings_key::kShowAgain, showAgain), {settings_key::kText3, text3}})
      if (value != kAbsent)
        window.store.write(key, value);
    QSize shown;
    window.surroundings.onWait = [&] {
      if (FindSplash()->isVisible() && !window.form.isVisible())
        shown = FindSplash()->size();
    };
    window.form.Form_Load();

    QCOMPARE(shown, shownWidth ? QSize(shownWidth, 58) : QSize());
    QCOMPARE(window.surroundings.waits, shownWidth ? 16 : 0);  // 4 seconds, a quarter at a time
    QVERIFY(!FindSplash()->isVisible());
    QCOMPARE(window.store.read(settings_key::kShowAgain, kAbsent), showAgain);
    const QString folder = text3 == kAbsent ? DesktopFolder() : text3;
    QCOMPARE(window.control<QLineEdit>("Text3")->text(), folder);
    QCOMPARE(window.store.read(settings_key::kText3, kAbsent), folder);
    const QAbstractItemModel* list = window.control<QTreeView>("ListView1")->model();
    QCOMPARE(list->columnCount(), 1);
    QCOMPARE(list->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Image Files"));
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(window.form.windowTitle(), QStringLiteral("Kantorel"));
    QList<QSize> sizes = window.form.windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, QList<QSize>({{32, 32}, {48, 48}, {128, 128}, {256, 256}}));
    QVERIFY(window.prompts.calls.empty());
  }

  // While the splash shows, everything before it is done (centred, skin,
  // hand, caption, icon, home page) and nothing after it (column, folder).
  // The splash itself at 96 dpi: the picture, a white strip of 28 pixels
  // below it holding the whole check box, the border lines behind the
  // picture, centred.
  void startUpRunsInOrder() {
    WindowFixture window;
    if (window.form.logicalDpiX() != 96 || window.form.logicalDpiY() != 96)
      QSKIP("the splash layout is checked at 96 dpi");
    PutPicture(window, "Splash/splash.png", QSize(480, 300));
    test::WriteFile(window.surroundings.path("HAND-M.CUR"), CursorFile(QPoint(2, 3)));
    MakeTree(window.surroundings.folder.path(), {"x/o.cjs"});
    window.surroundings.fraction = 0.065;
    int checked = 0;
    window.surroundings.onWait = [&] {
      if (window.surroundings.waits != 1)
        return;
      ++checked;
      const QRect screen = QGuiApplication::primaryScreen()->geometry();
      QCOMPARE(window.form.pos(), CenteredTopLeft(screen, window.form.frameGeometry().size()));
      QVERIFY(window.control("Frame1")->palette().color(QPalette::Window) != QColor(Qt::white));
      window.form.setPointer(Pointer::kCustom);
      QCOMPARE(window.control("PushButton1")->cursor().shape(), Qt::BitmapCursor);
      QCOMPARE(window.form.windowTitle(), QStringLiteral("Kantorel"));
      QVERIFY(!window.form.windowIcon().isNull());
      QCOMPARE(window.prompts.kinds(), QStringList{"open"});
      QCOMPARE(window.control<QTreeView>("ListView1")->model()->columnCount(), 0);
      QCOMPARE(window.store.read(settings_key::kText3, kAbsent), kAbsent);
      QVERIFY(!window.form.isVisible());

      QWidget* splash = FindSplash();
      QCOMPARE(splash->windowTitle(), QStringLiteral("Kantorel"));
      QCOMPARE(splash->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);  // not in the taskbar
      QCOMPARE(splash->geometry(), QRect(CenteredTopLeft(screen, {480, 328}), QSize(480, 328)));
      auto* check1 = splash->findChild<QCheckBox*>("Check1");
      QCOMPARE(check1->geometry(), QRect(8, 301, 281, 25));
      QCOMPARE(check1->text(), QStringLiteral("Hide this at next startup"));
      QCOMPARE(check1->font().family(), QStringLiteral("Arial"));
      QCOMPARE(check1->font().pointSizeF(), 9.0);
      QVERIFY(check1->font().bold() && !check1->isChecked());
      QCOMPARE(splash->focusWidget(), check1);
      QStringList stacking;  // back to front
      for (QObject* child : splash->children())
        stacking << child->objectName();
      QCOMPARE(stacking, QStringList({"Line1", "Line2", "Line3", "Line4", "Image1", "Check1"}));
      const QList<QRect> lines{{0, 0, 1, 328}, {0, 0, 480, 1}, {479, 0, 1, 328}, {0, 327, 480, 1}};
      for (int i = 0; i < 4; ++i)
        QCOMPARE(splash->findChild<QWidget*>(QStringLiteral("Line%1").arg(i + 1))->geometry(), lines[i]);
      // The opaque picture covers the lines; they show along the strip. The
      // check box leaves the picture's last row whole.
      const QImage shot = splash->grab().toImage();
      const QList<std::pair<QPoint, QColor>> pixels{
          {{240, 150}, Qt::red},   {{0, 150}, Qt::red},     {{479, 150}, Qt::red},  {{240, 0}, Qt::red},
          {{20, 299}, Qt::red},    {{280, 299}, Qt::red},   {{0, 310}, Qt::black},  {{479, 310}, Qt::black},
          {{380, 327}, Qt::black}, {{380, 308}, Qt::white}, {{280, 306}, Qt::white}};
      for (const auto& [at, colour] : pixels)
        QVERIFY2(QColor(shot.pixel(at)) == colour,
                 qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    };
    window.form.Form_Load();
    QCOMPARE(checked, 1);
    QCOMPARE(window.prompts.calls.at(0).text, QString::fromUtf8(config::kHomePage));
    QCOMPARE(window.control<QTreeView>("ListView1")->model()->columnCount(), 1);
    QCOMPARE(window.control<QLineEdit>("Text3")->text(), DesktopFolder());
  }

  // The splash picture is drawn pixel for pixel on the screen's own pixels:
  // at a scale of 2 each of its pixels is a sharp 2 x 2 square, with no
  // blend where two colours meet; where the picture has a drawing at twice
  // the size beside it, that drawing gives each of the screen's pixels its
  // own. Run at scale 1 and, as its own test, at 2.
  void theSplashIsSharpAtTheScreensScale_data() {
    QTest::addColumn<bool>("doubled");
    QTest::addRow("the picture alone") << false;
    QTest::addRow("with its drawing at twice the size") << true;
  }
  void theSplashIsSharpAtTheScreensScale() {
    QFETCH(bool, doubled);
    WindowFixture window;
    QImage halves(480, 300, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 300; ++y)
      for (int x = 240; x < 480; ++x)
        halves.setPixel(x, y, qRgb(0, 0, 255));
    QDir().mkpath(window.surroundings.path("Splash"));
    test::WritePng(window.surroundings.path("Splash/splash.png"), halves);
    // The same halves, with a line one of its pixels wide down the middle
    // of each, which only the drawing at twice the size can show at scale 2.
    QImage twice = halves.scaled(960, 600);
    for (int y = 0; y < 600; ++y) {
      twice.setPixel(239, y, qRgb(255, 255, 0));
      twice.setPixel(719, y, qRgb(255, 255, 0));
    }
    if (doubled)
      test::WritePng(window.surroundings.path("Splash/splash@2x.png"), twice);
    QImage shot;
    window.surroundings.onWait = [&] {
      if (shot.isNull())
        shot = FindSplash()->grab().toImage();
    };
    window.form.Form_Load();
    const qreal scale = FindSplash()->devicePixelRatioF();
    QCOMPARE(shot.devicePixelRatio(), scale);
    const auto at = [&](double x, double y) { return shot.pixel(int(x * scale), int(y * scale)); };
    for (const double y : {0.0, 150.0, 299.5}) {
      QCOMPARE(at(239.5, y), qRgb(255, 0, 0));
      QCOMPARE(at(240, y), qRgb(0, 0, 255));
      QCOMPARE(at(0, y), qRgb(255, 0, 0));
      QCOMPARE(at(119.5, y), doubled && scale == 2 ? qRgb(255, 255, 0) : qRgb(255, 0, 0));
      QCOMPARE(at(119, y), qRgb(255, 0, 0));
    }
    QCOMPARE(shot.size(), QSize(480, 300 + 28) * scale);  // laid out by the picture, whatever the drawing
  }

  // The skin recolours the window's surfaces, never its boxes, and is its
  // style sheet; the hand points with the hotspot of its file. Without a
  // usable file, nothing changes and nothing is said.
  void filesBesideTheProgram_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QPoint>("hotspot");  // (-1, -1): the ordinary pointer
    const QPoint arrow(-1, -1);
    QTest::addRow("none") << "" << QByteArray() << arrow;
    QTest::addRow("a skin") << "x/o.cjs" << QByteArray("QPushButton { font-style: italic; }") << arrow;
    QTest::addRow("a folder named like the skin") << "x/o.cjs/" << QByteArray() << arrow;
    QTest::addRow("a hand") << "HAND-M.CUR" << CursorFile(QPoint(12, 2)) << QPoint(12, 2);
    QTest::addRow("a hotspot off the picture")
        << "HAND-M.CUR" << CursorFile(QPoint(40, 50)) << QPoint(31, 31);
    QTest::addRow("a hand that is no picture") << "HAND-M.CUR" << QByteArray("not a cursor") << arrow;
  }
  void filesBesideTheProgram() {
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QPoint, hotspot);
    WindowFixture window;
    MakeTree(window.surroundings.folder.path(), {file.isEmpty() ? QStringLiteral("other") : file});
    if (!bytes.isEmpty())
      test::WriteFile(window.surroundings.path(file), bytes);
    const QColor face = QApplication::palette().color(QPalette::Button);
    QVERIFY(face != QColor(Qt::white));
    const QColor box = window.control("Text3")->palette().color(QPalette::Base);
    window.form.Form_Load();

    const bool skin = file == u"x/o.cjs";
    for (const char* name : {"Form1", "Frame2", "Label1(0)", "Label2", "optSaveJPG"})
      QVERIFY2(window.control(name)->palette().color(QPalette::Window) == (skin ? face : QColor(Qt::white)),
               name);
    QCOMPARE(window.control("Text3")->palette().color(QPalette::Base), box);
    // As drawn: each frame is its colour inside, not a tint of it, within
    // an outline of another colour.
    for (const char* name : {"Frame1", "Frame2", "Frame3"}) {
      const QImage drawn = window.control(name)->grab().toImage();
      const int y = drawn.height() * 2 / 3;
      QCOMPARE(drawn.pixelColor(8, y), skin ? face : QColor(Qt::white));
      QVERIFY2(drawn.pixelColor(1, y) != drawn.pixelColor(8, y), name);
    }
    QCOMPARE(window.form.styleSheet(), skin ? QString::fromUtf8(bytes) : QString());
    window.form.setPointer(Pointer::kCustom);
    const QCursor shown = window.control("PushButton2")->cursor();
    QCOMPARE(shown.shape(), hotspot == QPoint(-1, -1) ? Qt::ArrowCursor : Qt::BitmapCursor);
    if (shown.shape() == Qt::BitmapCursor)
      QCOMPARE(shown.hotSpot(), hotspot);
    QCOMPARE(window.control<QTreeView>("ListView1")->model()->columnCount(), 1);  // start-up went on
    QVERIFY(window.prompts.calls.empty());
  }

  // Each click, by mouse or space bar, stores the box's state at once; the
  // wait goes on.
  void theCheckBoxIsRemembered() {
    WindowFixture window;
    PutPicture(window, "Splash/splash.png", QSize(480, 300));
    const QStringList gestures{"space", "click", "space"};
    QStringList stored;
    window.surroundings.onWait = [&] {
      if (window.surroundings.waits > gestures.size())
        return;
      QWidget* splash = FindSplash();
      if (gestures[window.surroundings.waits - 1] == u"click")
        QTest::mouseClick(splash->findChild<QCheckBox*>("Check1"), Qt::LeftButton);
      else
        QTest::keyClick(splash->focusWidget(), Qt::Key_Space);
      stored << window.store.read(settings_key::kShowAgain, kAbsent);
    };
    window.form.Form_Load();
    QCOMPARE(stored, QStringList({"1", "0", "1"}));
    QCOMPARE(window.surroundings.waits, 16);
  }

  // Without a display the window cannot open, and the program says so; its
  // version and help need none.
  void withoutADisplayTheProgramSaysSo() {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KANTOREL_PATH), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(said.contains("graphical session") && said.contains("kantorel-split"), qPrintable(said));
    program.start(QStringLiteral(KANTOREL_PATH), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.readAllStandardOutput(), QByteArray("kantorel 1.0.0.0\n"));
    for (const char* help : {"--help", "-h"}) {
      program.start(QStringLiteral(KANTOREL_PATH), {QString::fromLatin1(help), QStringLiteral("a.jpg")});
      QVERIFY(program.waitForFinished(30000));
      QCOMPARE(program.exitCode(), 0);
      QVERIFY(program.readAllStandardOutput().startsWith("Usage: kantorel [PICTURE]..."));
      QCOMPARE(program.readAllStandardError(), QByteArray());
    }
  }

  // Closing the main window ends the program at once: the event loop
  // returns, the splash window is gone, and a folder walk that is letting
  // events through stops where it is. Runs the real event loop, so it comes
  // last.
  void closingEndsTheProgramAtOnce_data() {
    QTest::addColumn<QString>("during");
    QTest::addColumn<QStringList>("listed");  // relative to the tree
    QTest::addRow("idle, after the splash") << "idle" << QStringList{};
    QTest::addRow("a folder walk") << "walk" << QStringList{};
    QTest::addRow("the walk of a dropped folder") << "drop" << QStringList{"loose.jpg"};
  }
  void closingEndsTheProgramAtOnce() {
    QFETCH(QString, during);
    QFETCH(QStringList, listed);
    QTemporaryDir tree;
    MakeTree(tree.path(), {"loose.jpg", "T/a.jpg", "T/A/b.jpg", "T/B/c.jpg"});
    WindowFixture window;
    PutPicture(window, "Splash/splash.png", QSize(64, 32));
    window.form.Form_Load();
    const QPointer<QWidget> splash = FindSplash();
    QVERIFY(splash && !splash->isVisible());
    window.form.show();

    QGuiApplication::setQuitOnLastWindowClosed(false);  // only the window's own unload may end it
    QMimeData dropped;
    dropped.setUrls(
        {QUrl::fromLocalFile(tree.filePath("loose.jpg")), QUrl::fromLocalFile(tree.filePath("T"))});
    bool commandReturned = false;
    QTimer::singleShot(0, &window.form, [&] {
      QTimer::singleShot(0, &window.form, &QWidget::close);  // arrives at the walk's first look at events
      if (during == u"walk") {
        window.prompts.inputAnswers = {"jpg"};
        window.prompts.folderAnswers = {tree.filePath("T")};
        QTest::mouseClick(window.control("PushButton4"), Qt::LeftButton);
      } else if (during == u"drop") {
        QWidget* rows = window.control<QTreeView>("ListView1")->viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows, &drop);
      }
      commandReturned = true;
    });
    QTimer watchdog;  // fires only when the program fails to end
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    const int exitCode = QCoreApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(true);

    QCOMPARE(exitCode, 0);
    QVERIFY(commandReturned && window.form.ending() && !window.form.isVisible());
    QVERIFY(!splash);
    QStringList expected;
    for (const QString& name : listed)
      expected << tree.filePath(name);
    QCOMPARE(window.form.imageList().texts(), expected);
    QVERIFY(window.prompts.messages().empty());
  }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
