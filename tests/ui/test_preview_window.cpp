#include "ui/window_fixture.h"

#include "support/pictures.h"
#include "ui/preview_window.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cmath>

using namespace kantorel;
using kantorel::test::WindowFixture;
using kantorel::ui::PreviewWindow;

namespace {

const QRgb kGrey = qRgb(100, 100, 100);

// A window with the given entries, the first selected, shown.
struct ListedWindow : WindowFixture {
  explicit ListedWindow(const QStringList& paths) {
    for (const QString& path : paths)
      form.imageList().append(path);
    form.imageList().select(1);
    form.show();
  }
  QTreeView* list() { return control<QTreeView>("ListView1"); }
  void pressOnList(Qt::Key key) { QTest::keyClick(list(), key); }
  PreviewWindow* preview() { return form.previewWindow(); }
};

// Where the window draws the cut lines: column i at the grid's own cut in
// the picture's pixels, scaled to the picture's place in the window.
QList<int> CutsAcross(const QRectF& area, const Grid& grid, int width) {
  QList<int> cuts;
  for (int i = 1; i < grid.columns(); ++i)
    cuts << static_cast<int>(std::floor(area.left() + area.width() * grid.columnStart(i, width) / width));
  return cuts;
}
QList<int> CutsDown(const QRectF& area, const Grid& grid, int height) {
  QList<int> cuts;
  for (int j = 1; j < grid.rows(); ++j)
    cuts << static_cast<int>(std::floor(area.top() + area.height() * grid.rowStart(j, height) / height));
  return cuts;
}

}  // namespace

class TestPreviewWindow : public QObject {
  Q_OBJECT

private slots:
  // Space on a queued picture shows it with the grid of the rows and
  // columns boxes, and the lines move as the boxes change. The lines fall
  // where the split cuts, not at even fractions of the window: a picture 7
  // pixels wide is cut at 2 and 4.
  void theCutsFollowTheBoxes_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addRow("7 x 5, the first grid") << QSize(7, 5) << "2"
                                           << "3";
    QTest::addRow("7 x 5, rows typed") << QSize(7, 5) << "4"
                                       << "3";
    QTest::addRow("90 x 60, both typed") << QSize(90, 60) << "4"
                                         << "7";
  }
  void theCutsFollowTheBoxes() {
    QFETCH(QSize, picture);
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QImage grey(picture, QImage::Format_RGB32);
    grey.fill(kGrey);
    test::WritePng(dir_.filePath("grey.png"), grey);
    ListedWindow window({dir_.filePath("grey.png")});
    window.pressOnList(Qt::Key_Space);
    PreviewWindow* preview = window.preview();
    QVERIFY(preview && preview->isVisible());
    QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    QCOMPARE(preview->pictureSize(), picture);
    window.control<QLineEdit>("txtRows")->setText(rows);
    window.control<QLineEdit>("txtCols")->setText(columns);

    const Grid grid(rows.toInt(), columns.toInt());
    QCOMPARE(preview->grid()->rows(), grid.rows());
    QCOMPARE(preview->grid()->columns(), grid.columns());
    const QRectF area = preview->pictureArea();
    const QImage shot = preview->grab().toImage();
    // Along the picture's top and left edges, away from the tile numbers:
    // white on each cut, the picture three pixels before it.
    const int top = static_cast<int>(area.top()) + 2;
    const int left = static_cast<int>(area.left()) + 2;
    for (int x : CutsAcross(area, grid, picture.width())) {
      QCOMPARE(shot.pixel(x, top), qRgb(255, 255, 255));
      QCOMPARE(shot.pixel(x - 3, top), kGrey);
    }
    for (int y : CutsDown(area, grid, picture.height())) {
      QCOMPARE(shot.pixel(left, y), qRgb(255, 255, 255));
      QCOMPARE(shot.pixel(left, y - 3), kGrey);
    }
    QVERIFY2(preview->note().contains(QStringLiteral("%1 rows and %2 columns").arg(rows, columns)),
             qPrintable(preview->note()));
  }

  // Rows and columns the split would refuse draw no lines, and the window
  // says so in the split's words.
  void refusedRowsDrawNoCut() {
    QImage grey(60, 40, QImage::Format_RGB32);
    grey.fill(kGrey);
    test::WritePng(dir_.filePath("grey.png"), grey);
    ListedWindow window({dir_.filePath("grey.png")});
    window.pressOnList(Qt::Key_Space);
    QTRY_COMPARE(window.preview()->state(), PreviewWindow::State::kShown);
    window.control<QLineEdit>("txtRows")->setText("0");
    QVERIFY(!window.preview()->grid());
    QVERIFY(window.preview()->note().endsWith(QStringLiteral("You must input rows/cols.")));
    const QRectF area = window.preview()->pictureArea();
    const QImage shot = window.preview()->grab().toImage();
    for (int x = static_cast<int>(area.left()) + 1; x < area.right() - 1; ++x)
      QCOMPARE(shot.pixel(x, static_cast<int>(area.top()) + 2), kGrey);
    window.control<QLineEdit>("txtCols")->setText("61");
    window.control<QLineEdit>("txtRows")->setText("1");
    QVERIFY(window.preview()->note().contains(QStringLiteral("too small to cut into 1 rows and 61 columns")));
  }

  // A picture that cannot be read says why in the preview, and no box is
  // shown.
  void unreadablePicturesSayWhy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // empty: no file at all
    QTest::addColumn<QString>("reason");
    QTest::addRow("missing") << "gone.jpg" << QByteArray() << "the file does not exist";
    QTest::addRow("not a picture") << "notes.jpg" << QByteArray("just words")
                                   << "not a BMP, JPEG, GIF or PNG";
  }
  void unreadablePicturesSayWhy() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(name);
    if (!bytes.isEmpty())
      test::WriteFile(path, bytes);
    ListedWindow window({path});
    window.pressOnList(Qt::Key_Space);
    QTRY_COMPARE(window.preview()->state(), PreviewWindow::State::kFailed);
    QVERIFY(window.preview()->isVisible());
    QVERIFY2(window.preview()->note().contains(path) && window.preview()->note().contains(reason),
             qPrintable(window.preview()->note()));
    QVERIFY(window.prompts.calls.empty());
  }

  // Esc or Space in the preview closes it; Space on the list closes the
  // preview of the same picture and moves it to another.
  void closingAndMoving_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("shown");  // the picture's name, when open
    QTest::addRow("Esc") << "Esc" << false << "";
    QTest::addRow("Space") << "Space" << false << "";
    QTest::addRow("Space on the list, same picture") << "list Space" << false << "";
    QTest::addRow("Space on the list, next picture") << "list Down Space" << true << "b.png";
  }
  void closingAndMoving() {
    QFETCH(QString, gesture);
    QFETCH(bool, open);
    QFETCH(QString, shown);
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(kGrey);
    for (const char* name : {"a.png", "b.png"})
      test::WritePng(dir_.filePath(QString::fromLatin1(name)), grey);
    ListedWindow window({dir_.filePath("a.png"), dir_.filePath("b.png")});
    window.pressOnList(Qt::Key_Space);
    PreviewWindow* preview = window.preview();
    QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    if (gesture == u"Esc") {
      QTest::keyClick(preview, Qt::Key_Escape);
    } else if (gesture == u"Space") {
      QTest::keyClick(preview, Qt::Key_Space);
    } else {
      if (gesture.contains(u"Down"))
        window.form.imageList().select(2);
      window.pressOnList(Qt::Key_Space);
    }
    QCOMPARE(preview->isVisible(), open);
    if (open) {
      QCOMPARE(preview->path(), dir_.filePath(shown));
      QTRY_COMPARE(preview->state(), PreviewWindow::State::kShown);
    } else {
      QCOMPARE(preview->state(), PreviewWindow::State::kEmpty);
    }
  }

private:
  QTemporaryDir dir_;
};

QTEST_MAIN(TestPreviewWindow)
#include "test_preview_window.moc"
