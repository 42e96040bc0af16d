/*
 * Checks the list commands. ImageList keeps entries in the order they were added, and
 * AddImageFiles appends what a file dialog returns. AddFolderOfImages asks for an extension,
 * stores it, asks for a folder, then appends every matching file of the folder and its subfolders.
 * ScriptedPrompts, also used by FakeWindow, answer from scripted lists and record each call. They
 * can be set to fail on one kind of call, so a test can check which step numbers reported errors.
 * TemporarySettings gives each test its own settings location.
 */
#include "common/error_report.h"
#include "imagelist/list_commands.h"
#include "support/scripted_prompts.h"

#include <QTest>

using namespace kantorel;
using kantorel::test::FakeWindow;
using kantorel::test::MakeTree;
using kantorel::test::TemporarySettings;
using kantorel::test::Under;

namespace {

// The tree mixes what the folder command must list, skip or leave unentered. Names starting with
// "~" are skipped and hidden files are listed. The hidden folder ".secret" is not entered, and
// "pic.jpeg", "notes.txt" and "README" do not match "jpg".
const QStringList kTree{"a.jpg",         "Z.JPG",      "~draft.jpg", "draft~.jpg", ".hidden.jpg",
                        "notes.txt",     "README",     "B/b.jpg",    "C/c.jpg",    "B/D/d.jpg",
                        ".secret/s.jpg", "C/~old.jpg", "C/pic.jpeg"};
// Expected "jpg" results in walk order: the chosen folder's files, then those of B and C, then
// B/D. "draft~.jpg" is kept because only a leading "~" skips a name.
const QStringList kJpgInTree{".hidden.jpg", "a.jpg",   "draft~.jpg", "Z.JPG",
                             "B/b.jpg",     "C/c.jpg", "B/D/d.jpg"};

}  // namespace

class TestListCommands : public QObject {
  Q_OBJECT

private slots:
  void theListKeepsTheOrderOfAdding() {
    ImageList list;
    for (const char* path : {"/p/b.jpg", "/p/a.jpg", "/p/b.jpg"})
      list.append(path);
    // Duplicates are kept, and removing with nothing selected changes nothing.
    list.removeSelected();  // nothing selected: nothing happens
    QCOMPARE(list.texts(), QStringList({"/p/b.jpg", "/p/a.jpg", "/p/b.jpg"}));
    // Entries are numbered from 1 here. select(1) marks the first "/p/b.jpg", so after removal
    // text(1) is "/p/a.jpg"; only that numbering fits the assertions.
    list.select(1);
    list.removeSelected();
    QCOMPARE(list.text(1), QStringLiteral("/p/a.jpg"));
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.selectedEntry(), 0);
  }

  void addFilesAppendsWhatTheDialogReturns_data() {
    QTest::addColumn<QStringList>("answer");
    // failOn names the kind of prompt that must throw ("files", "input" or "folder"). reports
    // lists the step numbers whose errors were shown.
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("reports");
    QTest::addRow("cancelled") << QStringList{} << "" << QStringList{} << QList<int>{};
    // When the dialog throws, nothing is appended and step 108 reports it.
    QTest::addRow("dialog fails") << QStringList{"/p/a.jpg"} << "files" << QStringList{} << QList<int>{108};
    // One file is appended exactly as picked; several get the root repair.
    QTest::addRow("one file, not repaired")
        << QStringList{"//photo.jpg"} << "" << QStringList{"//photo.jpg"} << QList<int>{};
    QTest::addRow("three files in the dialog's order")
        << QStringList{"/p/c.jpg", "/p/a.jpg", "/p/b.png"} << ""
        << QStringList{"/p/c.jpg", "/p/a.jpg", "/p/b.png"} << QList<int>{};
    // Several files picked in the root come back with a doubled separator and are repaired:
    // "//a.jpg" → "/a.jpg".
    QTest::addRow("several files in the root")
        << QStringList{"//a.jpg", "//b.jpg"} << "" << QStringList{"/a.jpg", "/b.jpg"} << QList<int>{};
    // A path already in the list is appended again, so "/earlier.jpg" ends up twice.
    QTest::addRow("already listed") << QStringList{"/earlier.jpg"} << "" << QStringList{"/earlier.jpg"}
                                    << QList<int>{};
    // A name holding the replacement character U+FFFD is reported at step 132 and skipped, while
    // the other file is still appended.
    QTest::addRow("a name that lost its bytes") << QStringList{QStringLiteral("/p/caf\uFFFD.jpg"), "/p/a.jpg"}
                                                << "" << QStringList{"/p/a.jpg"} << QList<int>{132};
  }
  void addFilesAppendsWhatTheDialogReturns() {
    QFETCH(QStringList, answer);
    QFETCH(QString, failOn);
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, reports);
    test::ScriptedPrompts prompts;
    prompts.fileAnswers = {answer};
    prompts.failOn = failOn;
    ImageList list;
    // The list starts with one entry, which shows that new files go after it and the list is not
    // replaced.
    list.append("/earlier.jpg");
    AddImageFiles(prompts, list, {"*.bmp", "*.jpg", "*.jpeg"});
    QCOMPARE(list.texts(), QStringList{"/earlier.jpg"} + entries);
    QCOMPARE(prompts.reportedSteps(), reports);
    QCOMPARE(prompts.calls[0].title,
             QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files"));
    // The filter lists the given patterns joined by ";" twice: once in brackets after the
    // description and once after the "|".
    QCOMPARE(prompts.calls[0].text, QStringLiteral("Image Files (*.bmp;*.jpg;*.jpeg)|*.bmp;*.jpg;*.jpeg"));
    // Only the dialog failure is compared in full, as the first button's error text for step 108;
    // the bad-name report is checked by its opening words.
    if (reports == QList<int>{108})
      QCOMPARE(prompts.calls.back().text,
               ApplicationErrorText(CommandLocation("PushButton1_Click"), "The dialog broke", 108));
    else if (!reports.isEmpty())
      QVERIFY(prompts.calls.back().text.startsWith(
          QStringLiteral("The name /p/caf\uFFFD.jpg is not valid text")));
  }

  // The folder, then its children, then the grandchild; hidden files listed,
  // hidden folders not entered, "~" names skipped.
  void addFolderAsksForAnExtensionThenAFolder() {
    TemporarySettings settings;
    QTemporaryDir dir;
    MakeTree(dir.path(), kTree);
    FakeWindow window;
    window.scripted.inputAnswers = {"jpg"};
    window.scripted.folderAnswers = {dir.path()};
    AddFolderOfImages(window);
    QCOMPARE(window.scripted.kinds(), QStringList({"input", "folder"}));
    const auto& ask = window.scripted.calls[0];
    QCOMPARE(ask.text,
             QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt files, "
                            "doc for all doc files, etc.)"));
    QCOMPARE(ask.title, QStringLiteral("Kantorel"));
    // With fresh settings, the extension box offers "jpg" as its answer.
    QCOMPARE(ask.defaultAnswer, QStringLiteral("jpg"));
    QCOMPARE(window.scripted.calls[1].title, QStringLiteral("Please select folder:"));
    QCOMPARE(window.list.texts(), Under(dir.path(), kJpgInTree));
    // The pointer turns busy for the walk and back to standard after it, once each.
    QCOMPARE(window.pointers, (std::vector<Pointer>{Pointer::kBusy, Pointer::kStandard}));
    QVERIFY(window.yields > 0);
  }

  void addFolderMatchesTheAnswerAsAPattern_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("entries");
    QTest::addRow("upper-case answer") << "JPG" << kJpgInTree;
    // The answer is matched as the extension of a "*." pattern. "*" takes every name except those
    // starting with "~", and hidden folders are still not entered. ".jpg" and "jpg;txt" give
    // patterns that match no file.
    QTest::addRow("star takes every file")
        << "*" << QStringList{".hidden.jpg", "a.jpg",   "draft~.jpg", "notes.txt",  "README",
                              "Z.JPG",       "B/b.jpg", "C/c.jpg",    "C/pic.jpeg", "B/D/d.jpg"};
    QTest::addRow("leading dot matches nothing") << ".jpg" << QStringList{};
    QTest::addRow("two extensions match nothing") << "jpg;txt" << QStringList{};
  }
  void addFolderMatchesTheAnswerAsAPattern() {
    QFETCH(QString, answer);
    QFETCH(QStringList, entries);
    TemporarySettings settings;
    QTemporaryDir dir;
    MakeTree(dir.path(), kTree);
    FakeWindow window;
    window.scripted.inputAnswers = {answer};
    window.scripted.folderAnswers = {dir.path()};
    AddFolderOfImages(window);
    QCOMPARE(window.list.texts(), Under(dir.path(), entries));
    // The answer is stored as typed, even when it matches nothing.
    QCOMPARE(window.store.read(settings_key::kExtension, {}), answer);
    // No message box is shown, even when the folder held no match.
    QVERIFY(window.scripted.messages().empty());
  }

  // The extension is stored only once answered; the pointer never changes.
  void eachQuestionCanEndTheCommand_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("failOn");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("reports");
    // An empty extension is a cancel: no folder question follows and nothing is stored. Step 100
    // reports a failing extension box, and step 106 a failing folder browser after "png" was
    // stored.
    QTest::addRow("cancel at the extension") << ""
                                             << ""
                                             << "(none)" << QList<int>{};
    QTest::addRow("extension box fails") << ""
                                         << "input"
                                         << "(none)" << QList<int>{100};
    QTest::addRow("cancel at the folder") << "png"
                                          << ""
                                          << "png" << QList<int>{};
    QTest::addRow("folder browser fails") << "png"
                                          << "folder"
                                          << "png" << QList<int>{106};
  }
  void eachQuestionCanEndTheCommand() {
    QFETCH(QString, extension);
    QFETCH(QString, failOn);
    QFETCH(QString, stored);
    QFETCH(QList<int>, reports);
    TemporarySettings settings;
    FakeWindow window;
    window.scripted.inputAnswers = {extension};
    window.scripted.failOn = failOn;
    AddFolderOfImages(window);
    QCOMPARE(window.scripted.reportedSteps(), reports);
    QCOMPARE(window.store.read(settings_key::kExtension, "(none)"), stored);
    // A folder is asked for only when an extension was given.
    QCOMPARE(window.scripted.kinds().contains("folder"), !extension.isEmpty());
    QCOMPARE(window.list.count(), 0);
    // The pointer is never touched, since no walk started.
    QVERIFY(window.pointers.empty());
  }

  void aStoreThatCannotBeWrittenIsReportedAndTheFolderStillAdded() {
    TemporarySettings settings;
    // Storing the extension fails and is reported at step 104, yet the folder is still walked and
    // added, and the pointer ends as standard.
    settings.breakStore();
    QTemporaryDir dir;
    MakeTree(dir.path(), {"a.jpg", "B/b.jpg"});
    FakeWindow window;
    window.scripted.inputAnswers = {"jpg"};
    window.scripted.folderAnswers = {dir.path()};
    AddFolderOfImages(window);
    QCOMPARE(window.scripted.reportedSteps(), QList<int>{104});
    QCOMPARE(window.list.texts(), Under(dir.path(), {"a.jpg", "B/b.jpg"}));
    QCOMPARE(window.pointers.back(), Pointer::kStandard);
  }

  // The user may clear the list while the walk lets events through; the
  // folder's files are appended after that, as often as it is added.
  void theListCanChangeWhileTheFolderIsWalked() {
    TemporarySettings settings;
    QTemporaryDir dir;
    MakeTree(dir.path(), {"a.jpg", "B/b.jpg"});
    FakeWindow window;
    window.list.append("/before.jpg");
    // Clearing the list at every yield still leaves both files, so the matches are appended only
    // after the walk ends; "/before.jpg" is gone.
    window.onYield = [&] { window.list.clear(); };
    window.scripted.inputAnswers = {"jpg", "jpg"};
    window.scripted.folderAnswers = {dir.path(), dir.path()};
    AddFolderOfImages(window);
    QCOMPARE(window.list.texts(), Under(dir.path(), {"a.jpg", "B/b.jpg"}));
    window.onYield = nullptr;
    // A second run without clearing appends the same files again after the first ones.
    AddFolderOfImages(window);
    QCOMPARE(window.list.texts(), Under(dir.path(), {"a.jpg", "B/b.jpg", "a.jpg", "B/b.jpg"}));
  }
};

QTEST_GUILESS_MAIN(TestListCommands)
#include "test_list_commands.moc"
