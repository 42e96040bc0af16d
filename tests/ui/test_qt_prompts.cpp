/*
 * Builds the real Qt dialogs through QtPrompts and inspects each one right after construction,
 * without ever showing it. Message boxes are checked per style number for text, icon, buttons and
 * title. AnswerOf is checked for how it maps Qt buttons onto box_answer values, and the input,
 * open-files and folder dialogs for their label, filter and starting folder. openLocation is
 * checked by routing file and https URLs through QDesktopServices to a FakeDesktop, and
 * QtNameFilter is checked from a table of filter strings.
 */
#include "imagelist/list_commands.h"
#include "split/read/picture_kinds.h"
#include "ui/qt_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace kantorel;
using kantorel::ui::QtPrompts;

// Stands in for the desktop's file manager and browser.
class FakeDesktop : public QObject {
  Q_OBJECT

public:
  // Every URL handed to open, in arrival order, so a test can compare the whole list, including
  // that it stayed empty.
  QList<QUrl> opened;
  // QDesktopServices::setUrlHandler finds this method by the name "open" through the meta-object
  // system, so it must stay invokable.
  Q_INVOKABLE void open(const QUrl& url) { opened << url; }
};

// The real dialogs, checked as they are set up, never shown.
class TestQtPrompts : public QObject {
  Q_OBJECT

private slots:
  // Each row gives a style number, the title passed in and the expected icon, buttons and shown
  // title; an empty title is expected to show as "Kantorel".
  void messageBoxesByStyle_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("shownTitle");
    QTest::addRow("plain, no title") << 0 << "" << int(QMessageBox::NoIcon) << int(QMessageBox::Ok)
                                     << "Kantorel";
    QTest::addRow("exclamation") << 48 << "Application Error" << int(QMessageBox::Warning)
                                 << int(QMessageBox::Ok) << "Application Error";
    QTest::addRow("yes and no") << 4 << "" << int(QMessageBox::NoIcon)
                                << int(QMessageBox::Yes | QMessageBox::No) << "Kantorel";
  }
  void messageBoxesByStyle() {
    QFETCH(int, style);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(QString, shownTitle);
    // The text mixes line endings: "\r\n" must become one "\n" and "\r\r" two, so the expected
    // text is "first\nsecond\n\nthird".
    const auto box = QtPrompts::makeMessageBox(nullptr, "first\r\nsecond\r\rthird", style, title);
    QCOMPARE(box->text(), QStringLiteral("first\nsecond\n\nthird"));
    // Plain text, so markup-like characters in a message are never rendered.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(int(box->icon()), icon);
    QCOMPARE(int(box->standardButtons()), buttons);
    QCOMPARE(box->windowTitle(), shownTitle);
    // Only the yes/no style is checked for a default button, and it must be Yes.
    if (style == box_style::kYesNo)
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
  }

  void answersAreTheBoxNumbers() {
    QCOMPARE(QtPrompts::AnswerOf(QMessageBox::Ok), box_answer::kOk);
    QCOMPARE(QtPrompts::AnswerOf(QMessageBox::Yes), box_answer::kYes);
    QCOMPARE(QtPrompts::AnswerOf(QMessageBox::No), box_answer::kNo);
  }

  // Two lines with one empty line between them.
  void theExtensionQuestionShowsTwoLines() {
    // The default answer "jpg" must arrive as the box's starting text.
    const auto box = QtPrompts::makeInputBox(nullptr, kExtensionPrompt, "Kantorel", "jpg");
    QCOMPARE(box->labelText(),
             QStringLiteral("Enter file extension to load:\n\n(* for all files, txt for all txt "
                            "files, doc for all doc files, etc.)"));
    QCOMPARE(box->textValue(), QStringLiteral("jpg"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Kantorel"));
  }

  void theFileDialogPicksSeveralPictures() {
    // Every kind the program reads, as the window asks for them.
    const auto dialog =
        QtPrompts::makeOpenFilesDialog(nullptr, kAddFilesTitle, ImageFilesFilter(PictureFilePatterns()));
    QCOMPARE(dialog->windowTitle(), kAddFilesTitle);
    // ExistingFiles lets the user pick several files, but only ones that already exist.
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(
        dialog->nameFilters(),
        QStringList{"Image Files (*.bmp *.jpg *.jpeg *.gif *.png *.tif *.tiff *.webp *.heic *.heif *.avif)"});
    QVERIFY(!dialog->filter().testFlag(QDir::CaseSensitive));  // IMG_0001.JPG is offered
  }

  // Both folder browsers ("..." and the folder scan) open at the desktop,
  // not at the program's working folder; without a desktop folder, at home.
  void theFolderBrowserStartsAtTheDesktop_data() {
    QTest::addColumn<bool>("desktop");
    QTest::addRow("a desktop folder") << true;
    QTest::addRow("no desktop folder") << false;
  }
  void theFolderBrowserStartsAtTheDesktop() {
    QFETCH(bool, desktop);
    QTemporaryDir home;
    if (desktop)
      QDir(home.path()).mkdir("Desktop");
    // The desktop of a home of its own, named by no user-dirs.dirs.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    const auto dialog = QtPrompts::makeFolderDialog(nullptr, kSelectFolderTitle);
    // Restored right after the dialog is built and before any QCOMPARE can return early, so a
    // failing row does not leave the environment changed.
    qputenv("HOME", oldHome);
    // A variable that was unset before stays unset.
    if (!oldConfig.isNull())
      qputenv("XDG_CONFIG_HOME", oldConfig);
    // With a Desktop folder the dialog starts at home/Desktop; without one it starts at home
    // itself.
    QCOMPARE(dialog->directory().absolutePath(), desktop ? home.filePath("Desktop") : home.path());
    QCOMPARE(dialog->windowTitle(), kSelectFolderTitle);
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
  }

  // Folders and web addresses go to the desktop; a folder that is not
  // there opens nothing.
  void openingLocations_data() {
    // "<here>" is replaced by the temporary folder's path in both the location and the expected
    // URL.
    QTest::addColumn<QString>("location");  // "<here>" stands for an existing folder
    QTest::addColumn<QString>("opened");    // empty: nothing opened
    // The trailing slash survives into the file URL.
    QTest::addRow("a folder") << "<here>/Samples/"
                              << "file://<here>/Samples/";
    QTest::addRow("a folder that is not there") << "<here>/none/Samples/"
                                                << "";
    QTest::addRow("a web page") << "https://www.example.org/kantorel"
                                << "https://www.example.org/kantorel";
  }
  void openingLocations() {
    QFETCH(QString, location);
    QFETCH(QString, opened);
    QTemporaryDir here;
    QDir(here.path()).mkdir("Samples");
    FakeDesktop desktop;
    // Both schemes are routed to FakeDesktop::open, so nothing reaches the real desktop.
    for (const char* scheme : {"file", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "open");
    QtPrompts prompts;
    prompts.openLocation(location.replace("<here>", here.path()));
    // The handlers are removed before the comparison can return early, so they never outlive the
    // FakeDesktop on the stack.
    for (const char* scheme : {"file", "https"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    QCOMPARE(desktop.opened,
             opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened.replace("<here>", here.path()))});
  }

  void filtersInQtsForm_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");
    // The description already lists the patterns, so they are not appended a second time;
    // semicolons become spaces.
    QTest::addRow("patterns shown in the description") << "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg"
                                                       << "Image Files (*.bmp *.jpg)";
    // A bare description gets its patterns appended in parentheses.
    QTest::addRow("plain description") << "Pictures|*.png"
                                       << "Pictures (*.png)";
    // Each description|patterns pair becomes one Qt filter, and the filters are joined with ";;".
    QTest::addRow("two filters") << "Pictures|*.png;*.gif|All|*.*"
                                 << "Pictures (*.png *.gif);;All (*.*)";
  }
  void filtersInQtsForm() {
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(ui::QtNameFilter(filter), qt);
  }
};

QTEST_MAIN(TestQtPrompts)
#include "test_qt_prompts.moc"
