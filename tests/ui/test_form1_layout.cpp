/*
 * Qt Test case that checks the main window, Form1, against a layout table given in twips, along
 * with its fonts, captions, colours, tab order, list view, starting options and restored output
 * folder. Each test builds its own WindowFixture, so no state carries between tests. Tests that
 * depend on start-up behaviour call Form_Load first, and the others check the window as
 * constructed. Every pixel comparison goes through Pixels, which assumes 96 dpi, so initTestCase
 * skips the whole case on any other display.
 */
#include "ui/window_fixture.h"

#include "ui/shell_utilities.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

using namespace kantorel;
using kantorel::test::WindowFixture;

namespace {

// Twips at 96 dpi: 15 to a pixel, to the nearest pixel.
int Pixels(int twips) {
  // Adding 15 before the integer division by 30 rounds twips/15 to the nearest pixel: 955 twips
  // gives 1925/30 = 64, where 955/15 is about 63.7. An integer twips value never lands exactly on
  // a half pixel, so ties cannot occur. This assumes non-negative input, which every row of the
  // table supplies.
  return (twips * 2 + 15) / 30;
}

}  // namespace

class TestForm1Layout : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    WindowFixture window;
    // A QSKIP in initTestCase skips every test in the class, because the table's twip-to-pixel
    // arithmetic only holds at 15 twips per pixel.
    if (window.form.logicalDpiX() != 96 || window.form.logicalDpiY() != 96)
      QSKIP("the layout table is checked at 96 dpi");
  }

  void theWindowHasAFixedSizeAndNoMaximize() {
    WindowFixture window;
    // Equal minimum and maximum sizes make the window fixed at 536 × 502 pixels.
    QCOMPARE(window.form.minimumSize(), QSize(536, 502));
    QCOMPARE(window.form.maximumSize(), QSize(536, 502));
    const Qt::WindowFlags flags = window.form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint) && flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The title reads "Form1" as constructed, and Form_Load changes it, so the two checks must
    // stay in this order.
    QCOMPARE(window.form.windowTitle(), QStringLiteral("Form1"));
    window.form.Form_Load();
    QCOMPARE(window.form.windowTitle(), QStringLiteral("Kantorel"));
  }

  void everyControlAsTheTableSays_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<double>("points");
    // An empty besideBox means the row's geometry must match exactly; a box name switches to the
    // looser label checks below.
    QTest::addColumn<QString>("besideBox");  // labels: the box to their right
    // beside defaults to empty, so only label rows pass a sixth argument.
    const auto row = [](const char* name, const char* in, QRect twips, const char* caption, double points,
                        const char* beside = "") {
      // The control name doubles as the data tag, so a failure reports which control broke.
      QTest::addRow("%s", name) << name << in << twips << QString::fromUtf8(caption) << points << beside;
    };
    row("ListView1", "Form1", {120, 120, 7800, 1995}, "", 9);
    row("PushButton1", "Form1", {120, 2220, 3840, 405}, "Add Image File(s)", 11.25);
    row("PushButton4", "Form1", {4080, 2220, 3840, 405}, "Add All Image File(s) In Folder", 11.25);
    row("PushButton5", "Form1", {120, 2730, 3840, 405}, "Clear List", 11.25);
    row("PushButton6", "Form1", {4080, 2730, 3840, 405}, "Load Sample/Example Files", 11.25);
    row("Frame1", "Form1", {120, 3195, 7800, 795}, "Row and Column Options", 9);
    row("Label1(0)", "Frame1", {240, 330, 525, 225}, "Rows:", 9, "txtRows");
    row("txtRows", "Frame1", {840, 300, 525, 345}, "2", 9);
    row("Label1(1)", "Frame1", {1800, 330, 795, 225}, "Columns:", 9, "txtCols");
    row("txtCols", "Frame1", {2640, 300, 540, 345}, "3", 9);
    row("Frame3", "Form1", {120, 4050, 7800, 1440}, "Image Quality Options", 9);
    row("optSaveBmp", "Frame3", {240, 300, 1530, 255}, "Save as BMP", 9);
    row("optSaveJPG", "Frame3", {240, 650, 1455, 255}, "Save as JPG", 9);
    row("Label2", "Frame3", {600, 1005, 1020, 225}, "JPG Quality:", 9, "Text4");
    row("Text4", "Frame3", {1800, 955, 600, 330}, "80", 9);
    row("Frame2", "Form1", {120, 5550, 7800, 800}, "Save To This Folder", 9);
    row("Text3", "Frame2", {240, 300, 6615, 345}, "", 9);
    row("PushButton3", "Frame2", {6960, 300, 570, 345}, "...", 11.25);
    row("PushButton2", "Form1", {120, 6480, 7800, 405}, "Start Splitting", 11.25);
    row("ProgressBar1", "Form1", {120, 7005, 7800, 405}, "", 9);
    // Beyond the table, in the free space of the frames.
    row("chkTileSize", "Frame1", {3480, 345, 1200, 255}, "Tile size:", 9);
    row("txtTileWidth", "Frame1", {4740, 300, 540, 345}, "", 9);
    row("lblTileBy", "Frame1", {5340, 330, 165, 225}, "\u00d7", 9, "txtTileHeight");
    row("txtTileHeight", "Frame1", {5550, 300, 540, 345}, "", 9);
    row("lblOverlap", "Frame1", {6270, 330, 735, 225}, "Overlap:", 9, "txtOverlap");
    row("txtOverlap", "Frame1", {7020, 300, 540, 345}, "0", 9);
    row("optSavePng", "Frame3", {2040, 300, 1530, 255}, "Save as PNG", 9);
    row("optSaveWebp", "Frame3", {2040, 650, 1665, 255}, "Save as WebP", 9);
    row("chkLossless", "Frame3", {3840, 650, 1200, 255}, "Lossless", 9);
    row("chkRelativeLinks", "Frame2", {5880, 0, 1650, 240}, "Relative links", 9);
  }
  void everyControlAsTheTableSays() {
    QFETCH(QString, name);
    QFETCH(QString, in);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(double, points);
    QFETCH(QString, besideBox);
    WindowFixture window;
    QWidget* control = window.control(qPrintable(name));
    QVERIFY(control);
    // The "in" column names the direct parent widget, so a control placed in the wrong frame fails
    // here even if its coordinates match.
    QCOMPARE(control->parentWidget()->objectName(), in);
    if (!caption.isEmpty())
      QCOMPARE(control->property(control->property("title").isValid() ? "title" : "text").toString(),
               caption);

    const QRect expected(Pixels(twips.left()), Pixels(twips.top()), Pixels(twips.width()),
                         Pixels(twips.height()));
    if (besideBox.isEmpty()) {
      QCOMPARE(control->geometry(), expected);
    } else {
      // A label is as wide as its caption: the table's width, or what the
      // caption needs in this font, short of the box beside it.
      QCOMPARE(control->pos(), expected.topLeft());
      QCOMPARE(control->height(), expected.height());
      QVERIFY(control->width() >= expected.width());
      QVERIFY(control->fontMetrics().horizontalAdvance(caption) <= control->width());
      // geometry().right() is the last pixel column (x + width − 1), so the strict comparison
      // demands at least one pixel of gap before the box.
      QVERIFY(control->geometry().right() < window.control(qPrintable(besideBox))->x());
    }

    const QFont font = control->font();
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    // An exact double comparison is sound here because 9 and 11.25 are both exactly representable.
    QCOMPARE(font.pointSizeF(), points);
    QCOMPARE(font.weight(), QFont::Bold);
    QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
    // Where Arial is missing, its metric-compatible stand-in draws it.
    const QFontInfo shown(font);
    QVERIFY2(shown.family() == u"Arial" || shown.family() == u"Liberation Sans", qPrintable(shown.family()));
    QVERIFY(shown.bold());
  }

  // Nothing covers anything: the window's controls and each frame's lie
  // apart, every one inside its frame, and no caption is cut off.
  void nothingOverlaps() {
    WindowFixture window;
    window.form.Form_Load();
    // The window and each of the three frames are checked separately, because geometry is relative
    // to the parent.
    for (QWidget* parent : {static_cast<QWidget*>(&window.form), window.control("Frame1"),
                            window.control("Frame2"), window.control("Frame3")}) {
      const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      for (qsizetype i = 0; i < children.size(); ++i) {
        const QWidget* child = children[i];
        // Top-level children such as dialogs live in screen coordinates, so they are left out of
        // the containment and overlap checks.
        if (child->isWindow())
          continue;
        QVERIFY2(parent->rect().contains(child->geometry()), qPrintable(child->objectName()));
        // The other option buttons and check boxes show their whole caption
        // (the table's own are as wide as it says).
        const auto* button = qobject_cast<const QAbstractButton*>(child);
        // Push buttons and the two option buttons from the table are excluded, since the table
        // fixes their widths.
        if (button && !qobject_cast<const QPushButton*>(button) && child->objectName() != u"optSaveBmp" &&
            child->objectName() != u"optSaveJPG")
          QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(child->objectName()));
        // Starting j at i + 1 checks each pair of siblings once.
        for (qsizetype j = i + 1; j < children.size(); ++j)
          QVERIFY2(children[j]->isWindow() || !child->geometry().intersects(children[j]->geometry()),
                   qPrintable(child->objectName() + u' ' + children[j]->objectName()));
      }
    }
  }

  // The options beyond the table start at what a split without them does,
  // at every start: only the output folder is remembered.
  void theOtherOptionsStartAtTheirDefaults() {
    WindowFixture window;
    window.form.Form_Load();
    // The same checks run on the first window and on a second one, to show that the options come
    // back to their defaults.
    const auto check = [](ui::Form1& form) {
      for (const char* name : {"chkTileSize", "optSavePng", "optSaveWebp", "chkLossless", "chkRelativeLinks"})
        QVERIFY2(!form.findChild<QAbstractButton*>(name)->isChecked(), name);
      // The structured binding walks (name, expected text) pairs; the overlap box starts at "0"
      // while the tile size boxes start empty.
      for (const auto& [name, text] :
           {std::pair("txtTileWidth", ""), {"txtTileHeight", ""}, {"txtOverlap", "0"}})
        QCOMPARE(form.findChild<QLineEdit*>(name)->text(), QString::fromLatin1(text));
      for (const char* name : {"chkLossless", "txtTileWidth", "txtTileHeight"})
        QVERIFY2(!form.findChild<QWidget*>(name)->isEnabled(), name);
    };
    check(window.form);
    // Every option is changed here, so a remembered value would show up in the second window.
    for (const char* name : {"chkTileSize", "optSaveWebp", "chkLossless", "chkRelativeLinks"})
      QTest::mouseClick(window.control(name), Qt::LeftButton);
    for (const char* name : {"txtTileWidth", "txtTileHeight", "txtOverlap"})
      window.control<QLineEdit>(name)->setText("64");
    window.control<QLineEdit>("Text3")->setText("/srv/tiles");
    // The second form shares the first one's prompts, store and surroundings, so anything the
    // first had saved would be visible to it.
    ui::Form1 next(window.prompts, window.store, window.surroundings);
    next.Form_Load();
    check(next);
    QCOMPARE(next.findChild<QLineEdit*>("Text3")->text(), QStringLiteral("/srv/tiles"));
    // After both windows have loaded, the store holds the typed folder, the only value that
    // survives.
    QCOMPARE(window.store.read(settings_key::kText3, {}), QStringLiteral("/srv/tiles"));
  }

  void optionsStartWithBmpAndAnIdleBar() {
    WindowFixture window;
    QVERIFY(window.control<QRadioButton>("optSaveBmp")->isChecked());
    QVERIFY(!window.control<QRadioButton>("optSaveJPG")->isChecked());
    // The JPG quality box starts disabled while BMP is the selected format.
    QVERIFY(!window.control("Text4")->isEnabled());
    QCOMPARE(window.control<QLineEdit>("txtRows")->alignment(), Qt::AlignCenter);
    QCOMPARE(window.control<QLineEdit>("txtCols")->alignment(), Qt::AlignCenter);
    QCOMPARE(window.control<QProgressBar>("ProgressBar1")->value(), 0);
    QCOMPARE(window.control("ListView1")->toolTip(),
             QStringLiteral("Drag and drop files here. Double-click item to remove it. Move bar to right and "
                            "out of window to reveal full names."));
  }

  // The window, its frames, option buttons and "Label1" labels are white;
  // "Label2" shows its frame through.
  void surfacesArePaintedWhite() {
    WindowFixture window;
    const QImage shot = window.form.grab().toImage();
    const QColor white(Qt::white);
    // The list spans pixels 8 to 527 (120 and 7800 twips), so x = 530 falls on the bare window to
    // its right.
    QCOMPARE(QColor(shot.pixel(530, 2)), white);  // bare window beside the list
    for (const char* name : {"optSaveBmp", "optSaveJPG", "Label1(0)", "Label1(1)"}) {
      QWidget* control = window.control(name);
      // The point two pixels in from the control's right edge is mapped into window coordinates,
      // clear of the caption text, so it samples the control's own background.
      QCOMPARE(QColor(shot.pixel(control->mapTo(&window.form, QPoint(control->width() - 2, 1)))), white);
    }
    for (const char* name : {"Frame1", "Frame2", "Frame3"}) {
      QWidget* frame = window.control(name);
      QVERIFY(frame->autoFillBackground());
      QCOMPARE(frame->palette().color(frame->backgroundRole()), white);
    }
    // Without auto-fill the label paints no background, so the frame's colour shows through it.
    QVERIFY(!window.control("Label2")->autoFillBackground());
  }

  void tabOrderFollowsTheTable() {
    WindowFixture window;
    const QStringList expected{"ListView1",   "PushButton1", "PushButton4", "txtRows", "txtCols",
                               "optSaveBmp",  "optSaveJPG",  "Text4",       "Text3",   "PushButton3",
                               "PushButton2", "PushButton5", "PushButton6"};
    QStringList order;
    QWidget* widget = window.control("ListView1");
    do {
      // Only controls named in expected are recorded, so other controls between them in the chain
      // do not break this comparison of relative order.
      if (expected.contains(widget->objectName()))
        order << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != window.control("ListView1"));
    QCOMPARE(order, expected);
    for (const char* name :
         {"Frame1", "Frame2", "Frame3", "Label1(0)", "Label1(1)", "Label2", "ProgressBar1"})
      QCOMPARE(window.control(name)->focusPolicy(), Qt::NoFocus);

    // The other controls follow those they go with.
    const QStringList all{"ListView1",   "PushButton1",  "PushButton4",      "txtRows",     "txtCols",
                          "chkTileSize", "txtTileWidth", "txtTileHeight",    "txtOverlap",  "optSaveBmp",
                          "optSaveJPG",  "optSavePng",   "optSaveWebp",      "chkLossless", "Text4",
                          "Text3",       "PushButton3",  "chkRelativeLinks", "PushButton2", "PushButton5",
                          "PushButton6"};
    QStringList chain;
    widget = window.control("ListView1");
    do {
      // Only tab-focusable widgets sitting on the window or one level down, such as in a frame,
      // are recorded. This leaves out inner children of composite controls deeper in the tree.
      if (widget->focusPolicy() & Qt::TabFocus && widget->parentWidget() &&
          (widget->parentWidget() == &window.form || widget->parentWidget()->parentWidget() == &window.form))
        chain << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != window.control("ListView1"));
    QCOMPARE(chain, all);
    // The two new labels, like the table's labels, must take no focus.
    for (const char* name : {"lblTileBy", "lblOverlap"})
      QCOMPARE(window.control(name)->focusPolicy(), Qt::NoFocus);
  }

  // One column, never sorted; widened past the window's edge by the user, it
  // scrolls sideways to the end of a long path.
  void theListHasOneColumnAndScrollsSideways() {
    WindowFixture window;
    window.form.Form_Load();
    window.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.form));
    auto* list = window.control<QTreeView>("ListView1");
    QCOMPARE(list->model()->columnCount(), 1);
    QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Image Files"));
    // Pixels(7000) gives a column of 467 pixels, narrower than the 520-pixel list.
    QCOMPARE(list->header()->sectionSize(0), Pixels(7000));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);  // a long path keeps its file name in sight
    QVERIFY(!list->isSortingEnabled() && !list->header()->sectionsClickable());
    QCOMPARE(list->model()->rowCount(), 0);

    // The 120-character folder name makes the path far wider than the list.
    const QString path = "/home/ann/" + QString(120, u'x') + "/end.jpg";
    window.form.imageList().append(path.toUtf8());
    // The column is widened to the path's full text width plus 20 pixels, which forces a
    // horizontal scroll bar.
    list->header()->resizeSection(0, list->fontMetrics().horizontalAdvance(path) + 20);
    // Processing events lets the view update its scroll range before the bar is read.
    QCoreApplication::processEvents();
    QScrollBar* bar = list->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    // Once scrolled to the end, the row's right edge sits within 20 pixels of the viewport's
    // width, so the end of the path can be reached.
    QVERIFY(list->visualRect(list->model()->index(0, 0)).right() <= list->viewport()->width() + 20);
  }

  void startUpRestoresTheOutputFolder_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("value");
    // With nothing stored, the desktop folder is expected.
    QTest::addRow("first start: the desktop") << false << DesktopFolder();
    QTest::addRow("a folder") << true << "/srv/tiles";
    // A stored empty string is kept as it is and not replaced by the desktop folder.
    QTest::addRow("an empty text stays empty") << true << "";
  }
  void startUpRestoresTheOutputFolder() {
    QFETCH(bool, stored);
    QFETCH(QString, value);
    WindowFixture window;
    if (stored)
      window.store.write(settings_key::kText3, value);
    window.form.Form_Load();
    QCOMPARE(window.control<QLineEdit>("Text3")->text(), value);
    // The "(absent)" default would show if Form_Load had not written the value back, and this
    // covers the empty string row as well.
    QCOMPARE(window.store.read(settings_key::kText3, "(absent)"), value);  // stored straight back
    if (!stored)
      QVERIFY(value.endsWith(u'/') && !value.endsWith(QStringLiteral("//")));
    // Start-up must not raise any prompt in any row.
    QVERIFY(window.prompts.calls.empty());
  }
};

QTEST_MAIN(TestForm1Layout)
#include "test_form1_layout.moc"
