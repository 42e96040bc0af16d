#include "ui/window_fixture.h"

#include "support/pictures.h"
#include "ui/preview_window.h"

#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cmath>

using namespace kantorel;
using kantorel::test::WindowFixture;
using kantorel::ui::PreviewWindow;

namespace {

const QRgb kGrey = qRgb(100, 100, 100);
const QRgb kWhite = qRgb(255, 255, 255);

// A window with these pictures queued, the first selected, and Space
// pressed on the list.
struct PreviewingWindow : WindowFixture {
  explicit PreviewingWindow(const QStringList& paths) {
    for (const QString& path : paths)
      form.imageList().append(QFile::encodeName(path));
    form.imageList().select(1);
    form.show();
    spaceOnList();
  }
  void spaceOnList() { QTest::keyClick(control<QTreeView>("ListView1"), Qt::Key_Space); }
  PreviewWindow* preview() { return form.previewWindow(); }
};

QString GreyPicture(const QTemporaryDir& dir, const QString& name, QSize size) {
  QImage grey(size, QImage::Format_RGB32);
  grey.fill(kGrey);
  test::WritePng(dir.filePath(name), grey);
  return dir.filePath(name);
}

}  // namespace

class TestPreviewWindow : public QObject {
  Q_OBJECT

private slots:
  // The lines follow the rows and columns boxes and fall where the split
  // cuts, not at even fractions of the window: a picture 7 pixels wide is
  // cut at 2 and 4. Rows and columns the split refuses draw no line, and the
  // note says why in the split's words.
  void theCutsFollowTheBoxes_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("note");
    QTest::addRow("7 x 5, the first grid") << QSize(7, 5) << "2"
                                           << "3"
                                           << "cut into 2 rows and 3 columns: tiles of 2–3 × 2–3 pixels";
    QTest::addRow("90 x 60, both typed") << QSize(90, 60) << "4"
                                         << "7"
                                         << "cut into 4 rows and 7 columns: tiles of 12–13 × 15 pixels";
    QTest::addRow("no rows") << QSize(60, 40) << "0"
                             << "3"
                             << "You must input rows/cols.";
    QTest::addRow("too many columns") << QSize(60, 40) << "1"
                                      << "61"
                                      << "too small to cut into 1 rows and 61 columns";
  }
  void theCutsFollowTheBoxes() {
    QFETCH(QSize, picture);
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QString, note);
    PreviewingWindow window({GreyPicture(dir_, "grey.png", picture)});
    PreviewWindow* preview = window.preview();
    QVERIFY(preview && preview->isVisible());
    QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    window.control<QLineEdit>("txtRows")->setText(rows);
    window.control<QLineEdit>("txtCols")->setText(columns);
    QVERIFY2(preview->note().endsWith(note), qPrintable(preview->note()));

    // Along the picture's top and left edges, away from the tile numbers:
    // white on each cut, shaded beside it, the picture everywhere else.
    const QRectF area = preview->pictureArea();
    const QImage shot = preview->grab().toImage();
    const std::optional<Grid> grid = preview->grid();
    const bool cuts = grid && grid->fits(picture.width(), picture.height());
    QList<int> across, down;
    for (int i = 1; cuts && i < grid->columns(); ++i)
      across << int(
          std::floor(area.left() + area.width() * grid->columnStart(i, picture.width()) / picture.width()));
    for (int j = 1; cuts && j < grid->rows(); ++j)
      down << int(
          std::floor(area.top() + area.height() * grid->rowStart(j, picture.height()) / picture.height()));
    const int top = int(area.top()) + 2;
    const int left = int(area.left()) + 2;
    const auto check = [](QRgb pixel, const QList<int>& cuts, int at) {
      if (cuts.contains(at))
        return pixel == kWhite;
      return cuts.contains(at - 1) || cuts.contains(at + 1) || pixel == kGrey;
    };
    for (int x = left; x < area.right() - 1; ++x)
      QVERIFY2(check(shot.pixel(x, top), across, x), qPrintable(QString::number(x)));
    for (int y = top; y < area.bottom() - 1; ++y)
      QVERIFY2(check(shot.pixel(left, y), down, y), qPrintable(QString::number(y)));
  }

  // A picture that cannot be read says why in the preview; no box is shown.
  void anUnreadablePictureSaysWhy() {
    const QString path = dir_.filePath("notes.jpg");
    test::WriteFile(path, "just words");
    PreviewingWindow window({path});
    QTRY_COMPARE(window.preview()->state(), PreviewWindow::State::kFailed);
    QVERIFY(window.preview()->isVisible());
    QVERIFY2(window.preview()->note().contains(
                 path + ": it is not a BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF picture"),
             qPrintable(window.preview()->note()));
    QVERIFY(window.prompts.calls.empty());
  }

  // Esc or Space in the preview closes it; Space on the list closes the
  // preview of the same picture and moves it to another.
  void closingAndMoving_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("shown");  // the picture shown afterwards; empty: closed
    QTest::addRow("Esc") << "Esc"
                         << "";
    QTest::addRow("Space") << "Space"
                           << "";
    QTest::addRow("Space on the list, same picture") << "list"
                                                     << "";
    QTest::addRow("Space on the list, next picture") << "next"
                                                     << "b.png";
  }
  void closingAndMoving() {
    QFETCH(QString, gesture);
    QFETCH(QString, shown);
    PreviewingWindow window({GreyPicture(dir_, "a.png", {8, 8}), GreyPicture(dir_, "b.png", {8, 8})});
    PreviewWindow* preview = window.preview();
    QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    if (gesture == u"Esc" || gesture == u"Space") {
      QTest::keyClick(preview, gesture == u"Esc" ? Qt::Key_Escape : Qt::Key_Space);
    } else {
      if (gesture == u"next")
        window.form.imageList().select(2);
      window.spaceOnList();
    }
    QCOMPARE(preview->isVisible(), !shown.isEmpty());
    if (shown.isEmpty()) {
      QCOMPARE(preview->state(), PreviewWindow::State::kEmpty);
    } else {
      QCOMPARE(preview->path(), dir_.filePath(shown));
      QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    }
  }

  // Beside the owner, never over it: right of it where the whole window
  // fits, else left, below or above; else on the roomiest side that takes
  // the least size, made smaller; else where it covers the owner least.
  void placedBesideItsOwner_data() {
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QRect>("placed");
    const QRect centred(372, 261, 536, 502);  // on the 1280 x 1024 screen below
    QTest::addRow("right, level with the owner") << QRect(100, 261, 536, 502) << QRect(644, 211, 600, 600);
    QTest::addRow("left, kept on the screen") << QRect(650, 50, 536, 502) << QRect(42, 0, 600, 600);
    QTest::addRow("right, made narrower") << centred << QRect(916, 211, 364, 600);
    QTest::addRow("below, a wide owner") << QRect(0, 0, 1280, 300) << QRect(339, 308, 600, 600);
    QTest::addRow("no room: the corner covering least")
        << QRect(200, 100, 1000, 900) << QRect(0, 0, 600, 600);
    QTest::addRow("no room, the owner at the top left")
        << QRect(0, 0, 1150, 900) << QRect(680, 424, 600, 600);
  }
  void placedBesideItsOwner() {
    QFETCH(QRect, owner);
    QFETCH(QRect, placed);
    const QRect screen(0, 0, 1280, 1024);
    const QRect frame = ui::PlaceBeside(owner, {600, 600}, {240, 180}, screen);
    QCOMPARE(frame, placed);
    QVERIFY(screen.contains(frame));
  }

  // The preview opens beside the main window, so that the rows and columns
  // boxes it follows stay in sight; "Clear List" closes it with the list.
  void opensBesideTheWindowAndGoesWithTheList() {
    WindowFixture window;
    const QRect screen = window.form.screen()->availableGeometry();
    window.form.imageList().append(QFile::encodeName(GreyPicture(dir_, "a.png", {8, 8})));
    window.form.imageList().select(1);
    window.form.move(screen.topLeft());
    window.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.form));
    QTest::keyClick(window.control<QTreeView>("ListView1"), Qt::Key_Space);
    PreviewWindow* preview = window.form.previewWindow();
    QVERIFY(preview && preview->isVisible());
    QVERIFY(!preview->frameGeometry().intersects(window.form.frameGeometry()));
    QVERIFY(screen.contains(preview->frameGeometry()));

    QTest::mouseClick(window.control("PushButton5"), Qt::LeftButton);
    QVERIFY(!preview->isVisible());
    QCOMPARE(window.form.imageList().count(), 0);
  }

private:
  QTemporaryDir dir_;
};

QTEST_MAIN(TestPreviewWindow)
#include "test_preview_window.moc"
