#include "support/pictures.h"
#include "ui/window_arguments.h"
#include "ui/window_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTreeView>
#include <QUrl>

using namespace kantorel;
using kantorel::test::MakeTree;
using kantorel::test::Under;
using kantorel::test::WindowFixture;
using kantorel::test::WriteFile;

Q_DECLARE_METATYPE(Qt::DropActions)

namespace {

QList<QByteArray> Bytes(const QStringList& texts) {
  QList<QByteArray> bytes;
  for (const QString& text : texts)
    bytes << text.toUtf8();
  return bytes;
}

void SetFiles(QMimeData& data, const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths)
    urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
}

// A drag entering the list's rows, moving and let go there, as the window
// system delivers it (a drop reaches only a list that took the drag in).
// Whether each event was taken, and the action the source learns.
QList<std::pair<bool, Qt::DropAction>> DragAndDrop(WindowFixture& window, const QMimeData& data,
                                                   Qt::DropActions possible,
                                                   Qt::KeyboardModifiers keys = {}) {
  QWidget* rows = window.control<QTreeView>("ListView1")->viewport();
  QDragEnterEvent enter(QPoint(9, 9), possible, &data, Qt::LeftButton, keys);
  QDragMoveEvent move(QPoint(9, 9), possible, &data, Qt::LeftButton, keys);
  QDropEvent drop(QPointF(9, 9), possible, &data, Qt::LeftButton, keys);
  QList<std::pair<bool, Qt::DropAction>> answers;
  for (QDropEvent* event : std::initializer_list<QDropEvent*>{&enter, &move, &drop}) {
    QApplication::sendEvent(rows, event);
    answers.append({event->isAccepted(), event->isAccepted() ? event->dropAction() : Qt::IgnoreAction});
  }
  return answers;
}

}  // namespace

class TestDropsAndSamples : public QObject {
  Q_OBJECT

private slots:
  // Only a list of files may be dropped, and only as a copy: whatever the
  // source proposes, it never learns that its files were moved.
  void draggingOverTheList_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Qt::DropActions>("possible");
    QTest::addColumn<bool>("taken");
    const Qt::DropActions any = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QTest::addRow("files") << "files" << any << true;
    QTest::addRow("files that may only be moved") << "files" << Qt::DropActions(Qt::MoveAction) << false;
    for (const char* kind : {"text", "picture", "web address", "web address and a file", "nothing"})
      QTest::addRow("%s", kind) << kind << any << false;
  }
  void draggingOverTheList() {
    QFETCH(QString, kind);
    QFETCH(Qt::DropActions, possible);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    MakeTree(dir.path(), {"a.jpg"});
    const QUrl web(QStringLiteral("https://example.org/a.jpg"));
    QMimeData data;
    if (kind == u"files")
      SetFiles(data, {dir.filePath("a.jpg")});
    else if (kind == u"text")
      data.setText(dir.filePath("a.jpg"));
    else if (kind == u"picture")
      data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    else if (kind.startsWith(u"web"))
      data.setUrls(kind == u"web address" ? QList<QUrl>{web}
                                          : QList<QUrl>{QUrl::fromLocalFile(dir.filePath("a.jpg")), web});
    WindowFixture window;
    window.form.Form_Load();
    // The user holds Shift, asking the source for a move.
    const auto answers = DragAndDrop(window, data, possible, Qt::ShiftModifier);
    const std::pair<bool, Qt::DropAction> expected(taken, taken ? Qt::CopyAction : Qt::IgnoreAction);
    QCOMPARE(answers, QList({expected, expected, expected}));
    QCOMPARE(window.form.imageList().count(), taken ? 1 : 0);
    QVERIFY(window.prompts.calls.empty());
  }

  // Files are appended as they are; a folder brings every file of its tree
  // but "~" names and hidden subfolders; a hidden folder is one entry.
  void droppingFilesAndFolders_data() {
    QTest::addColumn<QStringList>(
        "dropped");                           // below the tree; "F/" is a folder's address with its separator
    QTest::addColumn<QStringList>("listed");  // after "one.jpg", listed before the drop
    QTest::addColumn<QString>("failure");     // what the box names, if anything
    const QStringList a{"A/.hidden.jpg", "A/a1.txt", "A/B/b1.jpg", "A/C/c1.gif", "A/B/D/d1.JPG"};
    QTest::addRow("files, one listed, one ~")
        << QStringList{"two.png", "one.jpg", "~t.jpg"} << QStringList{"two.png", "one.jpg", "~t.jpg"} << "";
    QTest::addRow("a folder tree") << QStringList{"A"} << a << "";
    QTest::addRow("a hidden folder") << QStringList{".H"} << QStringList{".H"} << "";
    QTest::addRow("two folders") << QStringList{"F/", "A"} << QStringList{"F/f1.bmp"} + a << "";
    QTest::addRow("a folder and a file elsewhere")
        << QStringList{"F", "A/B/b1.jpg"} << QStringList{"F/f1.bmp", "A/B/b1.jpg"} << "";
    QTest::addRow("an empty folder") << QStringList{"E"} << QStringList{} << "";
    QTest::addRow("a path that vanished")
        << QStringList{"two.png", "gone.jpg", "F"} << QStringList{"two.png"} << "gone.jpg";
  }
  void droppingFilesAndFolders() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, listed);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    MakeTree(dir.path(),
             {"one.jpg", "two.png", "~t.jpg", "A/a1.txt", "A/~skip.jpg", "A/.hidden.jpg", "A/B/b1.jpg",
              "A/C/c1.gif", "A/B/D/d1.JPG", "A/.secret/s.jpg", "E/", "F/f1.bmp", ".H/h.jpg"});
    WindowFixture window;
    window.form.Form_Load();
    window.form.imageList().append(QFile::encodeName(dir.filePath("one.jpg")));
    QMimeData data;
    SetFiles(data, Under(dir.path(), dropped));
    QCOMPARE(DragAndDrop(window, data, Qt::CopyAction | Qt::MoveAction).last(),
             std::pair(true, Qt::CopyAction));
    QCOMPARE(window.form.imageList().texts(), Under(dir.path(), QStringList{"one.jpg"} + listed));
    QCOMPARE(window.form.pointer(), Pointer::kStandard);
    QCOMPARE(window.prompts.calls.size(), size_t(failure.isEmpty() ? 0 : 1));
    if (!failure.isEmpty()) {  // shown by the top level; the window goes on
      QCOMPARE(window.prompts.calls[0].title, QStringLiteral("Kantorel"));
      QVERIFY2(window.prompts.calls[0].text.contains(dir.filePath(failure)),
               qPrintable(window.prompts.calls[0].text));
    }
  }

  // Pictures named on the program's command line are queued as the list's
  // first entries, each as a drop of it alone would queue it: relative paths
  // are taken from the current folder, and one that fails is shown by the
  // top level without stopping those after it.
  void picturesFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");  // from the tree as the current folder
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("failure");  // what the box names, or the command line's error
    QTest::addRow("files in order") << QStringList{"two.png", "one.jpg", "~t.jpg"}
                                    << QStringList{"two.png", "one.jpg", "~t.jpg"} << "";
    QTest::addRow("folders, one hidden") << QStringList{"F/", ".H", "A/B/D", "A/../one.jpg"}
                                         << QStringList{"F/f1.bmp", ".H", "A/B/D/d1.JPG", "one.jpg"} << "";
    QTest::addRow("a path that is not there")
        << QStringList{"two.png", "gone.jpg", "F"} << QStringList{"two.png", "F/f1.bmp"} << "gone.jpg";
    QTest::addRow("a picture after --") << QStringList{"--", "-x.jpg"} << QStringList{"-x.jpg"} << "";
    QTest::addRow("an unknown option")
        << QStringList{"one.jpg", "-x.jpg"} << QStringList{} << "unknown option '-x.jpg'";
  }
  void picturesFromTheCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, listed);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    MakeTree(dir.path(), {"one.jpg", "two.png", "~t.jpg", "-x.jpg", "A/B/D/d1.JPG", "F/f1.bmp", ".H/h.jpg"});
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const ui::WindowArguments parsed = ui::ParseWindowArguments(Bytes(arguments));
    QVERIFY(QDir::setCurrent(current));
    WindowFixture window;
    window.form.Form_Load();
    if (!parsed.error.isEmpty()) {
      QCOMPARE(parsed.error, failure);
      return;
    }
    window.form.OpenFiles(parsed.pictures);
    QCOMPARE(window.form.imageList().texts(), Under(dir.path(), listed));
    QCOMPARE(window.prompts.calls.size(), size_t(failure.isEmpty() ? 0 : 1));
    if (!failure.isEmpty()) {
      QCOMPARE(window.prompts.calls[0].title, QStringLiteral("Kantorel"));
      QVERIFY2(window.prompts.calls[0].text.contains(dir.filePath(failure)),
               qPrintable(window.prompts.calls[0].text));
    }
  }

  // A name that is not valid UTF-8 keeps its bytes by every road that hands
  // the window bytes: a drop (the address carries them percent-encoded), a
  // dropped folder's walk, the command line. The list shows it escaped.
  void namesThatAreNotUtf8KeepTheirBytes() {
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(::mkdir(root + "/F\xe9", 0700) == 0);
    const QByteArray file = root + "/F\xe9/caf\xe9.jpg";
    WriteFile(QFile::decodeName(root) + "/plain.jpg", "x");
    QVERIFY(::rename(root + "/plain.jpg", file) == 0);
    WindowFixture window;
    window.form.Form_Load();
    QMimeData data;
    data.setUrls({QUrl::fromEncoded("file://" + file.toPercentEncoding("/")),
                  QUrl::fromEncoded("file://" + (root + "/F\xe9").toPercentEncoding("/"))});
    DragAndDrop(window, data, Qt::CopyAction);
    window.form.OpenFiles(ui::ParseWindowArguments({file}).pictures);
    QCOMPARE(window.form.imageList().paths(), QList<QByteArray>({file, file, file}));
    QCOMPARE(window.form.imageList().text(1), dir.path() + QStringLiteral("/F\\xE9/caf\\xE9.jpg"));
    QVERIFY(window.prompts.calls.empty());
    ::unlink(file);
    ::rmdir(root + "/F\xe9");
  }

  // Only the help and the version are answered before the window exists
  // (they need no display), and "--" ends the options.
  void requestsAnsweredWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");
    QTest::addRow("pictures") << QStringList{"a.jpg", "-platform", "xcb"} << int(ui::WindowRequest::kOpen);
    QTest::addRow("help") << QStringList{"a.jpg", "-h"} << int(ui::WindowRequest::kHelp);
    QTest::addRow("version first") << QStringList{"--version", "--help"} << int(ui::WindowRequest::kVersion);
    QTest::addRow("a picture named --help") << QStringList{"--", "--help"} << int(ui::WindowRequest::kOpen);
  }
  void requestsAnsweredWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QCOMPARE(int(ui::RequestOf(Bytes(arguments))), request);
  }

  // "Load Sample/Example Files" appends every file of Samples in the
  // program's order, asks, and on Yes shows the folder.
  void loadingTheSamples_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("clicks");
    QTest::addRow("samples, yes") << true << box_answer::kYes << 1;
    QTest::addRow("samples, no, twice") << true << box_answer::kNo << 2;
    QTest::addRow("no sample folder, yes") << false << box_answer::kYes << 1;
    QTest::addRow("no sample folder, no") << false << box_answer::kNo << 1;
  }
  void loadingTheSamples() {
    QFETCH(bool, folder);
    QFETCH(int, answer);
    QFETCH(int, clicks);
    WindowFixture window;
    window.form.Form_Load();
    const QString samples = window.surroundings.path("Samples");
    if (folder)
      MakeTree(samples, {"b.png", "a.jpg", "notes.txt", "~t.gif", ".h.bmp", "sub/x.jpg"});
    window.form.imageList().append("/p/first.jpg");
    QStringList listed{"/p/first.jpg"};
    QStringList asked;
    for (int click = 0; click < clicks; ++click) {
      window.prompts.messageAnswers.push_back(answer);
      QTest::mouseClick(window.control("PushButton6"), Qt::LeftButton);
      if (folder)
        listed += Under(samples, {".h.bmp", "a.jpg", "b.png", "notes.txt", "~t.gif"});
      asked << "message";
      if (answer == box_answer::kYes)
        asked << "open";
    }
    QCOMPARE(window.form.imageList().texts(), listed);
    QCOMPARE(window.prompts.kinds(), asked);
    const auto& question = window.prompts.calls.front();
    QCOMPARE(question.text,
             QStringLiteral("Would you like this software to open the folder where these sample "
                            "files are stored (so that you can view them before working with them)?"));
    QCOMPARE(question.style, box_style::kYesNo);
    QCOMPARE(question.title, QStringLiteral("Kantorel"));
    if (answer == box_answer::kYes)
      QCOMPARE(window.prompts.calls.at(1).text, samples + u'/');
  }
};

QTEST_MAIN(TestDropsAndSamples)
#include "test_drops_and_samples.moc"
