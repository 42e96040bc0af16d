#include "ui/window_fixture.h"

#include "common/error_report.h"
#include "split/tiles/encoders.h"
#include "support/pictures.h"
#include "ui/form1_split_host.h"
#include "ui/shell_utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <thread>

using namespace kantorel;
using kantorel::test::MakeTree;
using kantorel::test::WindowFixture;

Q_DECLARE_METATYPE(kantorel::Pointer)

namespace {

// A point of the control's own area, not covered by any child.
QPoint BarePoint(QWidget* widget) {
  for (int y = widget->height() / 2; y < widget->height(); y += 2)
    for (int x = widget->width() / 2; x < widget->width(); x += 2)
      if (!widget->childAt(x, y))
        return QPoint(x, y);
  return QPoint(1, 1);
}

// The mouse moving over a control, as the window system delivers it.
void MoveOver(QWidget* widget) {
  const QPoint inside = BarePoint(widget);
  QMouseEvent move(QEvent::MouseMove, inside, widget->mapToGlobal(inside), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

QWidget* Hovered(WindowFixture& window, const QString& name) {
  if (name == u"ListView1 rows")
    return window.control<QTreeView>("ListView1")->viewport();
  return window.control(qPrintable(name));
}

void Click(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton);
}

// A double-click as the window system delivers it: press, release, then a
// double-click in place of the second press, and its release.
void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// A main window whose settings cannot be stored: its store is made after
// the store's folder was broken.
struct BrokenStoreWindow {
  test::TemporarySettings location;
  bool broken = (location.breakStore(), true);
  test::ScriptedPrompts prompts;
  SettingsStore store;
  test::FakeSurroundings surroundings;
  ui::Form1 form{prompts, store, surroundings};
};

// Pictures of a pattern, `count` of them, named p0.jpg and on, queued in the
// window, which splits them into `out`.
void QueuePictures(WindowFixture& window, const QString& folder, int count, QSize size, const QString& out) {
  for (int i = 0; i < count; ++i) {
    const QString path = folder + QStringLiteral("/p%1.jpg").arg(i);
    test::WriteJpeg(path, test::Pattern(size.width(), size.height()));
    window.form.imageList().append(QFile::encodeName(path));
  }
  window.control<QLineEdit>("Text3")->setText(out);
}

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

class TestForm1Commands : public QObject {
  Q_OBJECT

private slots:
  void pointerFollowsTheMouse_data() {
    QTest::addColumn<Pointer>("from");
    QTest::addColumn<QString>("over");
    QTest::addColumn<Pointer>("to");
    for (const char* button :
         {"PushButton1", "PushButton2", "PushButton3", "PushButton4", "PushButton5", "PushButton6"}) {
      QTest::addRow("%s shows the hand", button) << Pointer::kStandard << button << Pointer::kCustom;
      QTest::addRow("%s keeps the hourglass", button) << Pointer::kBusy << button << Pointer::kBusy;
    }
    for (const char* surface : {"Form1", "Frame1", "Frame2", "Frame3", "Label1(0)", "Label1(1)",
                                "ListView1 rows", "Text3", "txtRows", "txtCols"}) {
      QTest::addRow("%s shows the arrow", surface) << Pointer::kCustom << surface << Pointer::kStandard;
      QTest::addRow("%s keeps the hourglass", surface) << Pointer::kBusy << surface << Pointer::kBusy;
    }
    for (const char* other : {"Text4", "Label2", "optSaveBmp", "optSaveJPG", "ProgressBar1"})
      QTest::addRow("%s changes nothing", other) << Pointer::kCustom << other << Pointer::kCustom;
  }
  void pointerFollowsTheMouse() {
    QFETCH(Pointer, from);
    QFETCH(QString, over);
    QFETCH(Pointer, to);
    WindowFixture window;
    window.form.setPointer(from);
    QWidget* target = Hovered(window, over);
    QVERIFY(target);
    MoveOver(target);
    QCOMPARE(window.form.pointer(), to);
  }

  void theSettingDecidesThePointerShown() {
    WindowFixture window;
    QWidget* button = window.control("PushButton2");
    QWidget* text = window.control("Text3");
    QWidget* rows = window.control<QTreeView>("ListView1")->viewport();
    window.form.setPointer(Pointer::kBusy);
    for (QWidget* widget : {button, text, rows, static_cast<QWidget*>(&window.form)})
      QCOMPARE(widget->cursor().shape(), Qt::WaitCursor);
    // Without a cursor of its own the window shows the ordinary pointer.
    window.form.setPointer(Pointer::kCustom);
    QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(text->cursor().shape(), Qt::IBeamCursor);
    window.form.setCustomCursor(QCursor(Qt::PointingHandCursor));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(text->cursor().shape(), Qt::PointingHandCursor);
    window.form.setPointer(Pointer::kStandard);
    QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(text->cursor().shape(), Qt::IBeamCursor);
  }

  // Delete with any modifier and a double-click remove the selected entry
  // and select the one that takes its place (the new last one when the last
  // went), "Clear List" every entry; silently, and on an empty list nothing
  // at all.
  void gesturesOnTheList_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("chosen");  // the entry selected by a key gesture
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<int>("selected");  // afterwards
    for (const char* gesture : {"Delete", "Shift+Delete", "Ctrl+Delete", "double-click"})
      QTest::addRow("%s", gesture) << gesture << 3 << 2 << QList<int>{1, 3} << 2;
    QTest::addRow("Delete on the last entry") << "Delete" << 3 << 3 << QList<int>{1, 2} << 2;
    QTest::addRow("Delete on the only entry") << "Delete" << 1 << 1 << QList<int>{} << 0;
    QTest::addRow("Backspace") << "Backspace" << 3 << 2 << QList<int>{1, 2, 3} << 2;
    QTest::addRow("a letter") << "D" << 3 << 2 << QList<int>{1, 2, 3} << 2;
    QTest::addRow("Clear List") << "Clear List" << 50 << 25 << QList<int>{} << 0;
    for (const char* gesture : {"Delete", "double-click", "Clear List"})
      QTest::addRow("%s on an empty list", gesture) << gesture << 0 << 0 << QList<int>{} << 0;
  }
  void gesturesOnTheList() {
    QFETCH(QString, gesture);
    QFETCH(int, entries);
    QFETCH(int, chosen);
    QFETCH(QList<int>, left);
    QFETCH(int, selected);
    WindowFixture window;
    window.form.Form_Load();
    window.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.form));
    ImageList& list = window.form.imageList();
    for (int i = 1; i <= entries; ++i)
      list.append(QStringLiteral("/p/%1.jpg").arg(i).toUtf8());
    auto* view = window.control<QTreeView>("ListView1");
    if (gesture == u"double-click") {
      // The press of the first click selects the entry under the mouse.
      DoubleClick(view->viewport(),
                  entries ? view->visualRect(view->model()->index(1, 0)).center() : QPoint(9, 9));
    } else if (gesture == u"Clear List") {
      list.select(chosen);
      Click(window.control("PushButton5"));
    } else {
      list.select(chosen);
      const QKeySequence keys(gesture);
      QTest::keyClick(view, Qt::Key(keys[0].key()), keys[0].keyboardModifiers());
    }
    QStringList expected;
    for (int entry : left)
      expected << QStringLiteral("/p/%1.jpg").arg(entry);
    QCOMPARE(list.texts(), expected);
    QCOMPARE(list.selectedEntry(), selected);
    QVERIFY(window.prompts.calls.empty());
  }

  // Return and Enter press the button that has the focus, as Space does.
  void returnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("asks");  // the first question the command asks; none for "Clear List"
    QTest::addRow("Add Image File(s)") << "PushButton1" << int(Qt::Key_Return) << "files";
    QTest::addRow("Start Splitting") << "PushButton2" << int(Qt::Key_Return) << "message";
    QTest::addRow("...") << "PushButton3" << int(Qt::Key_Return) << "folder";
    QTest::addRow("Add All Image File(s) In Folder") << "PushButton4" << int(Qt::Key_Enter) << "input";
    QTest::addRow("Clear List") << "PushButton5" << int(Qt::Key_Return) << "";
    QTest::addRow("Load Sample/Example Files") << "PushButton6" << int(Qt::Key_Enter) << "message";
  }
  void returnPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, asks);
    WindowFixture window;
    window.form.imageList().append("/p/1.jpg");
    QTest::keyClick(window.control(qPrintable(button)), Qt::Key(key));
    QCOMPARE(window.prompts.kinds().value(0), asks);
    QCOMPARE(window.form.imageList().count(), asks.isEmpty() ? 0 : 1);
  }

  // Leaving the quality box for another control checks the quality as the
  // split reads it: a plain box with OK, and the focus back in the box with
  // the text as it was. Going to "Save as BMP", which needs no quality, and
  // a good quality pass silently.
  void theQualityIsCheckedOnLeavingItsBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leave");  // "Tab", "Backtab" or a control clicked
    QTest::addColumn<QString>("message");
    const QString numeric = QStringLiteral("You must input numeric value.");
    const QString range = QStringLiteral("Quality must be between 0 to 255");
    QTest::addRow("letters") << "abc"
                             << "Tab" << numeric;
    QTest::addRow("empty") << ""
                           << "Backtab" << numeric;
    QTest::addRow("above 255") << "300"
                               << "Tab" << range;
    QTest::addRow("below 0") << "-1"
                             << "Text3" << range;
    QTest::addRow("clicking Start Splitting") << "256"
                                              << "PushButton2" << range;
    QTest::addRow("255.4 rounds to 255") << "255.4"
                                         << "Tab"
                                         << "";
    QTest::addRow("letters, then BMP chosen") << "abc"
                                              << "optSaveBmp"
                                              << "";
  }
  void theQualityIsCheckedOnLeavingItsBox() {
    QFETCH(QString, text);
    QFETCH(QString, leave);
    QFETCH(QString, message);
    WindowFixture window;
    window.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&window.form));
    Click(window.control("optSaveJPG"));
    auto* quality = window.control<QLineEdit>("Text4");
    quality->setFocus();
    quality->setText(text);
    if (leave == u"Tab" || leave == u"Backtab")
      QTest::keyClick(quality, Qt::Key_Tab, leave == u"Tab" ? Qt::NoModifier : Qt::ShiftModifier);
    else
      Click(window.control(qPrintable(leave)));
    QVERIFY(QApplication::focusWidget() != quality);
    QCoreApplication::processEvents();  // the box shows once the focus has moved

    // A click on "Start Splitting" that took the focus is spent on the check:
    // there is no "No files added.".
    QStringList shown;
    for (const auto& call : window.prompts.messages())
      shown << call.text;
    QCOMPARE(shown, message.isEmpty() ? QStringList{} : QStringList{message});
    if (!message.isEmpty()) {
      QCOMPARE(window.prompts.messages().back().style, box_style::kOkOnly);
      QCOMPARE(window.prompts.messages().back().title, QString());  // the product title
      QCOMPARE(QApplication::focusWidget(), quality);
    }
    QCOMPARE(quality->text(), text);
  }

  void theQualityBoxFollowsTheFormat() {
    WindowFixture window;
    auto* bmp = window.control<QRadioButton>("optSaveBmp");
    auto* jpg = window.control<QRadioButton>("optSaveJPG");
    auto* quality = window.control<QLineEdit>("Text4");
    Click(jpg);
    QVERIFY(jpg->isChecked() && !bmp->isChecked());
    QVERIFY(quality->isEnabled());
    quality->selectAll();
    QTest::keyClicks(quality, "95");
    Click(bmp);
    QVERIFY(bmp->isChecked() && !jpg->isChecked());
    QVERIFY(!quality->isEnabled());
    QCOMPARE(quality->text(), QStringLiteral("95"));
    Click(bmp);  // the option already selected: nothing changes
    QVERIFY(!quality->isEnabled());
    Click(jpg);
    QVERIFY(quality->isEnabled());
    QCOMPARE(quality->text(), QStringLiteral("95"));
    QVERIFY(window.prompts.calls.empty());
  }

  // Every change of the folder box is stored at once, an empty text too.
  void everyChangeOfTheFolderIsStored() {
    WindowFixture window;
    window.form.Form_Load();
    auto* folder = window.control<QLineEdit>("Text3");
    folder->selectAll();
    QTest::keyClick(folder, Qt::Key_Backspace);
    QCOMPARE(window.store.read(settings_key::kText3, "(absent)"), QString());
    for (const QChar c : QStringLiteral("/tmp/ab")) {
      QTest::keyClick(folder, c.toLatin1());
      QCOMPARE(window.store.read(settings_key::kText3, "(absent)"), folder->text());
    }
    QCOMPARE(folder->text(), QStringLiteral("/tmp/ab"));
    // The next start shows it.
    SettingsStore store;
    ui::Form1 next(window.prompts, store, window.surroundings);
    next.Form_Load();
    QCOMPARE(next.findChild<QLineEdit*>("Text3")->text(), QStringLiteral("/tmp/ab"));
  }

  void theBrowseButtonSetsTheFolder_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QList<int>>("reports");
    QTest::addRow("a folder, final separator off") << "/srv/tiles/"
                                                   << ""
                                                   << "/srv/tiles" << QList<int>{};
    QTest::addRow("the root keeps its separator") << "/"
                                                  << ""
                                                  << "/" << QList<int>{};
    QTest::addRow("cancelled") << ""
                               << ""
                               << "/before" << QList<int>{};
    QTest::addRow("browser fails") << "/never"
                                   << "folder"
                                   << "/before" << QList<int>{100};
    // A name Qt could not decode is no longer the folder's: nothing is ever
    // written to a path the user did not choose.
    QTest::addRow("a name that lost its bytes") << QStringLiteral("/srv/t\uFFFDst") << ""
                                                << "/before" << QList<int>{104};
  }
  void theBrowseButtonSetsTheFolder() {
    QFETCH(QString, answer);
    QFETCH(QString, failOn);
    QFETCH(QString, folder);
    QFETCH(QList<int>, reports);
    WindowFixture window;
    window.control<QLineEdit>("Text3")->setText("/before");
    window.prompts.folderAnswers = {answer};
    window.prompts.failOn = failOn;
    Click(window.control("PushButton3"));
    QCOMPARE(window.prompts.calls[0].title, QStringLiteral("Please select folder:"));
    QCOMPARE(window.prompts.reportedSteps(), reports);
    QCOMPARE(window.control<QLineEdit>("Text3")->text(), folder);
    QCOMPARE(window.store.read(settings_key::kText3, {}), folder);
  }

  void bothRoadsFillTheListOnScreen() {
    QTemporaryDir dir;
    MakeTree(dir.path(), {"a.JPG", "B/b.jpg", "~skip.jpg"});
    WindowFixture window;
    window.form.Form_Load();
    window.prompts.fileAnswers = {{"/p/one.png", "/p/two.gif"}};
    Click(window.control("PushButton1"));
    window.prompts.inputAnswers = {"jpg"};
    window.prompts.folderAnswers = {dir.path()};
    // The walk lets events through; one of them looks at the pointer.
    std::vector<Pointer> seen;
    QTimer::singleShot(0, &window.form, [&] { seen.push_back(window.form.pointer()); });
    Click(window.control("PushButton4"));
    auto* view = window.control<QTreeView>("ListView1");
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(); ++row)
      shown << view->model()->index(row, 0).data().toString();
    QCOMPARE(shown,
             QStringList({"/p/one.png", "/p/two.gif", dir.path() + "/a.JPG", dir.path() + "/B/b.jpg"}));
    QCOMPARE(seen, std::vector<Pointer>{Pointer::kBusy});
    QCOMPARE(window.form.pointer(), Pointer::kStandard);
    QCOMPARE(window.store.read(settings_key::kExtension, {}), QStringLiteral("jpg"));
  }

  // "Start Splitting" through the window, one kind of failure per row: each
  // is reported with its step, the hourglass showing from step 114 and the
  // bar standing at the picture being cut; the job goes on and ends with the
  // bar at 0, the arrow and "Done.".
  void aSplitWithAFailingStep_data() {
    QTest::addColumn<QStringList>("pictures");  // "-": a file that is not there
    QTest::addColumn<QString>("quality");       // empty: BMP
    QTest::addColumn<QString>("folder");        // below the temporary folder
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<QList<int>>("progress");  // the picture the bar counts at each box
    QTest::addColumn<QStringList>("written");
    QTest::addRow("pictures that are not there") << QStringList{"-gone.png", "one.png", "-lost.png"} << ""
                                                 << "out" << QList<int>{132, 132} << QList<int>{1, 3, 0}
                                                 << QStringList{"one.htm", "one_0001.bmp", "one_0002.bmp"};
    QTest::addRow("a quality that is no number")
        << QStringList{"one.png"} << "abc"
        << "out" << QList<int>{152, 152} << QList<int>{1, 1, 0} << QStringList{"one.htm"};
    QTest::addRow("an output folder that cannot be made")
        << QStringList{"one.png"} << ""
        << "file/out" << QList<int>{112, 148, 148, 198} << QList<int>{0, 1, 1, 1, 0} << QStringList{};
  }
  void aSplitWithAFailingStep() {
    QFETCH(QStringList, pictures);
    QFETCH(QString, quality);
    QFETCH(QString, folder);
    QFETCH(QList<int>, reports);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    WindowFixture window;
    window.form.Form_Load();
    for (QString picture : pictures) {
      const bool missing = picture.startsWith(u'-');
      const QString path = dir.path() + u'/' + picture.remove(0, missing ? 1 : 0);
      if (!missing)
        test::WritePng(path, test::Pattern(40, 30));
      window.form.imageList().append(QFile::encodeName(path));
    }
    window.control<QLineEdit>("txtRows")->setText("1");
    window.control<QLineEdit>("txtCols")->setText("2");
    if (!quality.isEmpty())
      Click(window.control("optSaveJPG"));
    window.control<QLineEdit>("Text4")->setText(quality);
    const QString out = dir.path() + u'/' + folder;
    QDir().mkpath(folder == u"out" ? out : dir.path());
    if (folder.startsWith(u"file/"))
      test::WriteFile(dir.path() + QStringLiteral("/file"), "a file where a folder should be");
    window.control<QLineEdit>("Text3")->setText(out);
    auto* bar = window.control<QProgressBar>("ProgressBar1");
    QList<int> bars;
    std::vector<Pointer> pointers;
    window.prompts.onMessage = [&] {
      // The bar's stretch for picture p ends at p pictures' steps.
      bars << (bar->value() + ui::kProgressStepsPerPicture - 1) / ui::kProgressStepsPerPicture;
      pointers.push_back(window.form.pointer());
    };
    Click(window.control("PushButton2"));

    QCOMPARE(window.prompts.reportedSteps(), reports);
    QCOMPARE(bars, progress);
    for (qsizetype i = 0; i < reports.size(); ++i)
      QCOMPARE(pointers[i], reports[i] >= 114 ? Pointer::kBusy : Pointer::kStandard);
    const auto messages = window.prompts.messages();
    if (!reports.isEmpty()) {
      const auto& first = messages.front();
      const QString description = first.text.left(first.text.indexOf(QStringLiteral("\r\n")));
      QVERIFY(!description.isEmpty());
      QCOMPARE(first.text,
               ApplicationErrorText(CommandLocation("PushButton2_Click"), description, reports.first()));
      QCOMPARE(first.style, box_style::kExclamation);
      if (reports.first() == 132)
        QVERIFY2(description.contains(QStringLiteral("gone.png")), qPrintable(description));
    }
    QCOMPARE(messages.back().text, QStringLiteral("Done."));
    QCOMPARE(messages.back().title, QStringLiteral("Kantorel"));
    QCOMPARE(pointers.back(), Pointer::kStandard);
    QCOMPARE(window.form.pointer(), Pointer::kStandard);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->maximum(), int(pictures.size()) * ui::kProgressStepsPerPicture);
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), written);
  }

  void aSplitThatStopsAtACheckLeavesThePointerAlone() {
    WindowFixture window;
    window.form.setPointer(Pointer::kCustom);
    Click(window.control("PushButton2"));
    QCOMPARE(window.prompts.messages().at(0).text, QStringLiteral("No files added."));
    QCOMPARE(window.prompts.messages().size(), size_t(1));
    QCOMPARE(window.form.pointer(), Pointer::kCustom);
  }

  // A failure that no handler traps is shown with its description, and the
  // window carries on.
  void anUntrappedFailureIsShownAndTheProgramGoesOn() {
    BrokenStoreWindow window;
    test::ScriptedPrompts& prompts = window.prompts;
    ui::Form1& form = window.form;
    form.Form_Load();
    auto* folder = form.findChild<QLineEdit*>("Text3");
    QCOMPARE(folder->text(), DesktopFolder());
    QCOMPARE(prompts.kinds(), QStringList{"message"});
    const auto shown = prompts.calls.at(0);
    QCOMPARE(shown.title, QStringLiteral("Kantorel"));
    QCOMPARE(shown.style, box_style::kExclamation);
    QVERIFY2(shown.text.startsWith(QStringLiteral("Cannot store the setting \"Text3\"")),
             qPrintable(shown.text));
    folder->setText(QStringLiteral("/next"));
    QCOMPARE(prompts.messages().size(), size_t(2));
    QCOMPARE(folder->text(), QStringLiteral("/next"));
    form.imageList().append("/a.jpg");
    form.findChild<QPushButton*>("PushButton5")->click();
    QCOMPARE(form.imageList().count(), 0);
  }

  // The folder box's change handler has no trap of its own: when "..." sets
  // the box and the folder cannot be stored, the failure passes up to the
  // command, which reports it at step 104; a typed change reaches the top
  // level, which shows only the description.
  void aFolderThatCannotBeStored_data() {
    QTest::addColumn<bool>("browsed");
    QTest::addRow("chosen with ...") << true;
    QTest::addRow("typed") << false;
  }
  void aFolderThatCannotBeStored() {
    QFETCH(bool, browsed);
    BrokenStoreWindow window;
    test::ScriptedPrompts& prompts = window.prompts;
    ui::Form1& form = window.form;
    auto* folder = form.findChild<QLineEdit*>("Text3");
    if (browsed) {
      prompts.folderAnswers = {"/srv/tiles"};
      Click(form.findChild<QPushButton*>("PushButton3"));
    } else {
      QTest::keyClick(folder, 'x');
    }
    QCOMPARE(folder->text(), QString::fromLatin1(browsed ? "/srv/tiles" : "x"));
    const auto messages = prompts.messages();
    QCOMPARE(messages.size(), size_t(1));
    const QString description = messages[0].text.left(messages[0].text.indexOf(QStringLiteral("\r\n")));
    QVERIFY2(description.startsWith(QStringLiteral("Cannot store the setting \"Text3\"")),
             qPrintable(description));
    if (browsed) {
      QCOMPARE(messages[0].title, QStringLiteral("Application Error"));
      QCOMPARE(messages[0].text,
               ApplicationErrorText(CommandLocation("PushButton3_Click"), description, 104));
    } else {
      QCOMPARE(messages[0].title, QStringLiteral("Kantorel"));
      QCOMPARE(messages[0].text, description);
    }
    // Later changes are handled as before: a typed one goes to the top level.
    QTest::keyClick(folder, 'y');
    QCOMPARE(prompts.messages().size(), size_t(2));
    QCOMPARE(prompts.messages().back().title, QStringLiteral("Kantorel"));
  }

  // The quality box serves JPEG tiles (lossless ones too, for pictures that
  // are not JPEGs) and lossy WebP tiles; "Lossless" serves JPEG and WebP
  // tiles; a tile size takes the place of the rows and columns.
  void theBoxesFollowTheOptions_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>(
        "enabled");  // Text4, chkLossless, txtRows, txtCols, txtTileWidth, txtTileHeight
    QTest::addRow("at start") << QStringList{} << "001100";
    QTest::addRow("JPG") << QStringList{"optSaveJPG"} << "111100";
    QTest::addRow("JPG, lossless") << QStringList{"optSaveJPG", "chkLossless"} << "111100";
    QTest::addRow("WebP") << QStringList{"optSaveWebp"} << "111100";
    QTest::addRow("WebP, lossless") << QStringList{"optSaveWebp", "chkLossless"} << "011100";
    QTest::addRow("WebP lossless, then JPG")
        << QStringList{"optSaveWebp", "chkLossless", "optSaveJPG"} << "111100";
    QTest::addRow("JPG lossless, then PNG")
        << QStringList{"optSaveJPG", "chkLossless", "optSavePng"} << "001100";
    QTest::addRow("WebP, then BMP") << QStringList{"optSaveWebp", "optSaveBmp"} << "001100";
    QTest::addRow("tile size") << QStringList{"chkTileSize"} << "000011";
    QTest::addRow("tile size, and back") << QStringList{"chkTileSize", "chkTileSize"} << "001100";
  }
  void theBoxesFollowTheOptions() {
    QFETCH(QStringList, clicks);
    QFETCH(QString, enabled);
    WindowFixture window;
    for (const QString& name : clicks)
      Click(window.control(qPrintable(name)));
    QString shown;
    for (const char* name : {"Text4", "chkLossless", "txtRows", "txtCols", "txtTileWidth", "txtTileHeight"})
      shown += window.control(name)->isEnabled() ? u'1' : u'0';
    QCOMPARE(shown, enabled);
    QVERIFY(window.prompts.calls.empty());
  }

  // A tile size or overlap that cannot cut a picture is said in one box, as
  // rows that cannot are, and nothing is made: not even the output folder.
  // Without the tick, the tile size boxes are not read.
  void tileOptionsThatCannotCut_data() {
    QTest::addColumn<bool>("bySize");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("overlap");
    QTest::addColumn<QString>("message");  // empty: the split runs
    QTest::addColumn<QString>("title");
    const QString size = QStringLiteral("You must input the tile size in pixels.");
    const QString overlap = QStringLiteral("You must input the overlap in pixels.");
    const QString smaller = QStringLiteral("The overlap must be smaller than the tile size.");
    const QString sizeTitle = QStringLiteral("Input Tile Size");
    const QString overlapTitle = QStringLiteral("Input Overlap");
    QTest::addRow("no tile size") << true << ""
                                  << ""
                                  << "0" << size << sizeTitle;
    QTest::addRow("a width of 0") << true << "0"
                                  << "40"
                                  << "0" << size << sizeTitle;
    QTest::addRow("a height with a letter") << true << "50"
                                            << "4O"
                                            << "0" << size << sizeTitle;
    QTest::addRow("a fraction") << true << "2.5"
                                << "40"
                                << "0" << size << sizeTitle;
    QTest::addRow("a size too large to hold") << true << "99999999999"
                                              << "40"
                                              << "0" << size << sizeTitle;
    QTest::addRow("a negative overlap") << false << ""
                                        << ""
                                        << "-1" << overlap << overlapTitle;
    QTest::addRow("no overlap") << false << ""
                                << ""
                                << "" << overlap << overlapTitle;
    QTest::addRow("an overlap as large as the tile") << true << "50"
                                                     << "40"
                                                     << "40" << smaller << overlapTitle;
    QTest::addRow("unticked, the size is not read") << false << "abc"
                                                    << ""
                                                    << "3"
                                                    << ""
                                                    << "";
    QTest::addRow("blanks around") << true << " 50 "
                                   << "40"
                                   << " 39"
                                   << ""
                                   << "";
  }
  void tileOptionsThatCannotCut() {
    QFETCH(bool, bySize);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, overlap);
    QFETCH(QString, message);
    QFETCH(QString, title);
    QTemporaryDir dir;
    WindowFixture window;
    const QString out = dir.filePath("out");
    QueuePictures(window, dir.path(), 1, {100, 80}, out);
    if (bySize)
      Click(window.control("chkTileSize"));
    window.control<QLineEdit>("txtTileWidth")->setText(width);
    window.control<QLineEdit>("txtTileHeight")->setText(height);
    window.control<QLineEdit>("txtOverlap")->setText(overlap);
    // The box takes the keys typed while it shows.
    auto* folder = window.control<QLineEdit>("Text3");
    window.prompts.onMessage = [&] { QTest::keyClick(folder, Qt::Key_X); };
    Click(window.control("PushButton2"));
    QCOMPARE(folder->text(), out + u'x');
    const auto messages = window.prompts.messages();
    QCOMPARE(messages.size(), size_t(1));
    if (message.isEmpty()) {
      QCOMPARE(messages[0].text, QStringLiteral("Done."));
      QVERIFY(!FilesIn(out).isEmpty());
      return;
    }
    QCOMPARE(messages[0].text, message);
    QCOMPARE(messages[0].style, box_style::kExclamation);
    QCOMPARE(messages[0].title, title);
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(window.form.pointer(), Pointer::kStandard);
  }

  // A missing output folder is made with the folders above it, and no box
  // is shown, as kantorel-split makes it.
  void aMissingFolderIsMadeWithTheFoldersAboveIt() {
    QTemporaryDir dir;
    WindowFixture window;
    const QString out = dir.filePath("a/b/out");
    QueuePictures(window, dir.path(), 1, {60, 40}, out);
    Click(window.control("PushButton2"));
    QCOMPARE(window.prompts.reportedSteps(), QList<int>{});
    QCOMPARE(FilesIn(out).size(), 7);
    QCOMPARE(window.prompts.messages().back().text, QStringLiteral("Done."));
  }

  // Esc during a split asks whether to stop after the pictures in work,
  // while other clicks and keys wait as during any split. Yes finishes
  // those pictures, each with its page and every tile whole, and says
  // "Stopped."; No goes on to "Done.".
  void escAsksWhetherToStop_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("end");
    QTest::addRow("Yes") << box_answer::kYes << "Stopped.";
    QTest::addRow("No") << box_answer::kNo << "Done.";
  }
  void escAsksWhetherToStop() {
    QFETCH(int, answer);
    QFETCH(QString, end);
    constexpr int kPictures = 8;
    QTemporaryDir dir;
    WindowFixture window;
    const QString out = dir.filePath("out");
    QueuePictures(window, dir.path(), kPictures, {320, 240}, out);
    SplitOptions options;
    options.threads = 2;
    window.form.setSplitOptions(options);
    window.prompts.messageAnswers = {answer};
    // The boxes take the keys typed while they show.
    auto* folder = window.control<QLineEdit>("Text3");
    window.prompts.onMessage = [&] { QTest::keyClick(folder, Qt::Key_X); };
    // As the first picture begins: a click on "Clear List", Delete on the
    // list, then Esc.
    auto* bar = window.control<QProgressBar>("ProgressBar1");
    bool pressed = false;
    connect(bar, &QProgressBar::valueChanged, &window.form, [&](int value) {
      if (value == 0 || std::exchange(pressed, true))
        return;
      Click(window.control("PushButton5"));
      QTest::keyClick(window.control("ListView1"), Qt::Key_Delete);
      QTest::keyClick(&window.form, Qt::Key_Escape);
    });
    Click(window.control("PushButton2"));

    const auto messages = window.prompts.messages();
    QCOMPARE(messages.size(), size_t(2));
    QCOMPARE(messages[0].text, QStringLiteral("Stop splitting after this picture?"));
    QCOMPARE(messages[0].style, box_style::kYesNo);
    QCOMPARE(messages[0].title, QStringLiteral("Kantorel"));
    QCOMPARE(messages[1].text, end);
    QCOMPARE(window.form.imageList().count(), kPictures);
    QCOMPARE(folder->text(), out + QStringLiteral("xx"));
    QCOMPARE(bar->value(), 0);
    const QStringList files = FilesIn(out);
    const QStringList pages = files.filter(QStringLiteral(".htm"));
    if (answer == box_answer::kYes)
      QVERIFY2(!pages.isEmpty() && pages.size() < kPictures, qPrintable(pages.join(u' ')));
    else
      QCOMPARE(pages.size(), kPictures);
    QCOMPARE(pages.first(), QStringLiteral("p0.htm"));
    // Each page with its six tiles, and nothing else: no file half made.
    QCOMPARE(files.size(), pages.size() * 7);
    for (const QString& page : pages)
      QVERIFY(files.contains(page.chopped(4) + QStringLiteral("_0006.bmp")));
  }

  // The bar moves while a picture is cut, in that picture's stretch of it:
  // the last tile of the only picture waits until the bar has moved past
  // the picture's first step. It is empty at "Done.".
  void theBarMovesWhileAPictureIsCut() {
    QTemporaryDir dir;
    WindowFixture window;
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    QueuePictures(window, dir.path(), 1, {600, 900}, out);
    auto* bar = window.control<QProgressBar>("ProgressBar1");
    QList<int> values;
    std::atomic<bool> moved = false;
    connect(bar, &QProgressBar::valueChanged, &window.form, [&](int value) {
      values << value;
      if (value > 1)
        moved = true;
    });
    SplitOptions options;
    options.threads = 2;
    options.openTile = [&](const QByteArray& path, int width, int height) -> std::unique_ptr<TileEncoder> {
      struct Held final : TileEncoder {
        std::unique_ptr<TileEncoder> tile;
        std::atomic<bool>* until = nullptr;
        void writeRows(const uint8_t* first, size_t stride, int count) override {
          tile->writeRows(first, stride, count);
        }
        void finish() override {
          while (until && !*until)
            std::this_thread::yield();
          tile->finish();
        }
      };
      auto held = std::make_unique<Held>();
      held->tile = OpenBmpTile(path, width, height);
      held->until = path.endsWith("_0006.bmp") ? &moved : nullptr;
      return held;
    };
    window.form.setSplitOptions(options);
    Click(window.control("PushButton2"));
    QCOMPARE(window.prompts.messages().back().text, QStringLiteral("Done."));
    QCOMPARE(bar->maximum(), ui::kProgressStepsPerPicture);
    QVERIFY(values.size() >= 3);
    QCOMPARE(values.front(), 1);
    QCOMPARE(values.back(), 0);
    values.removeLast();
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QVERIFY(values.back() > 1 && values.back() <= ui::kProgressStepsPerPicture);
  }

  void keepingResponsiveLetsPendingWorkThrough() {
    WindowFixture window;
    ui::Form1SplitHost host(window.form.splitWindow());
    bool ran = false;
    QTimer::singleShot(0, &window.form, [&] { ran = true; });
    host.keepResponsive();
    QVERIFY(ran);
  }
};

QTEST_MAIN(TestForm1Commands)
#include "test_form1_commands.moc"
