/*
 * Checks how image files are found. MatchesPattern compares a name with a wildcard pattern in the
 * manner of file-dialog wildcards. GetFileList lists the matching plain files of one folder as
 * byte-array names. FilesOf converts between QString paths and those byte names with Qt's
 * file-name encoding, so rows and results can be written as text.
 */
#include "imagelist/file_list.h"
#include "support/scripted_prompts.h"

#include <unistd.h>
#include <QTest>

using namespace kantorel;

namespace {

// GetFileList takes and returns byte arrays; QFile::encodeName and decodeName map them to the
// local file-name encoding.
QStringList FilesOf(const QString& folder, const QString& pattern) {
  QStringList names;
  for (const QByteArray& name : GetFileList(QFile::encodeName(folder), pattern))
    names << QFile::decodeName(name);
  return names;
}

}  // namespace

class TestFileList : public QObject {
  Q_OBJECT

private slots:
  void matchesLikeFileWildcards_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    // Matching ignores case, accented letters included, and the pattern must cover the whole name:
    // "*.jpg" misses both "photo.jpeg" and "photo.jpg.bak".
    QTest::addRow("upper-case extension") << "IMG_0001.JPG"
                                          << "*.jpg" << true;
    QTest::addRow("accented letters ignore case") << "ÄRGER.JPG"
                                                  << "ärger.jpg" << true;
    QTest::addRow("longer extension") << "photo.jpeg"
                                      << "*.jpg" << false;
    QTest::addRow("more after the extension") << "photo.jpg.bak"
                                              << "*.jpg" << false;
    // "*.*" and "notes.*" also match names with no dot at all.
    QTest::addRow("star dot star, no dot") << "README"
                                           << "*.*" << true;
    QTest::addRow("name dot star, no extension") << "notes"
                                                 << "notes.*" << true;
    QTest::addRow("question mark is one character") << "ab.jpg"
                                                    << "?b.jpg" << true;
    QTest::addRow("question mark needs a character") << "b.jpg"
                                                     << "?b.jpg" << false;
    // A star must give back characters it took: in "abcabd.jpg" it has to stop after "abc" for
    // "abd.jpg" to match. "a*b*ab" fails on "aba" because the final "ab" needs characters already
    // used.
    QTest::addRow("star back-tracks") << "abcabd.jpg"
                                      << "*abd.jpg" << true;
    QTest::addRow("several stars, too short") << "aba"
                                              << "a*b*ab" << false;
    // Dots and semicolons in the pattern are plain characters, so "*..jpg" needs two dots and
    // "*.jpg;png" needs a semicolon, and neither matches.
    QTest::addRow("answer with a dot") << "photo.jpg"
                                       << "*..jpg" << false;
    QTest::addRow("answer with a semicolon") << "photo.jpg"
                                             << "*.jpg;png" << false;
    // Brackets match literally and never form a character class.
    QTest::addRow("brackets are plain characters") << "[1].jpg"
                                                   << "[1].jpg" << true;
    QTest::addRow("brackets are no class") << "1.jpg"
                                           << "[1].jpg" << false;
  }
  void matchesLikeFileWildcards() {
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(MatchesPattern(name, pattern), matches);
  }

  // Matching plain files, hidden ones too, by name ignoring case; folders,
  // dangling links and other names left out. A missing folder holds nothing.
  void listsTheMatchingFilesOfOneFolder() {
    QTemporaryDir dir;
    const QString root = dir.path();
    // Entries ending in "/" name folders; "folder.jpg/" is a folder named like a picture and must
    // not be listed.
    test::MakeTree(root, {"b.jpg", "A.JPG", "a.jpg", "_c.jpg", ".hidden.jpg", "~draft.jpg", "notes.txt",
                          "folder.jpg/", "deeper/d.jpg"});
    // A link to a file is listed under its own name; a link whose target is missing is left out.
    QVERIFY(QFile::link(root + "/deeper/d.jpg", root + "/link.jpg"));
    QVERIFY(QFile::link(root + "/gone.jpg", root + "/dangling.jpg"));
    // The expected order reads as if letters were compared in lower case, so "_c.jpg" comes before
    // "A.JPG". A.JPG and a.jpg are both listed.
    const QStringList expected{".hidden.jpg", "_c.jpg", "A.JPG", "a.jpg", "b.jpg", "link.jpg", "~draft.jpg"};
    QCOMPARE(FilesOf(root, "*.jpg"), expected);
    // A trailing separator on the folder gives the same list.
    QCOMPARE(FilesOf(root + "/", "*.jpg"), expected);
    QCOMPARE(FilesOf(root, "*.txt"), QStringList{"notes.txt"});
    // Neither a missing folder nor a path naming a file throws; both list nothing.
    QCOMPARE(FilesOf(root + "/missing", "*.*"), QStringList());
    QCOMPARE(FilesOf(root + "/a.jpg", "*.*"), QStringList());
  }

  void aFolderThatCannotBeReadFailsNamingIt() {
    // The superuser passes permission checks, so the locked folder would still be read and no
    // failure would come.
    if (::geteuid() == 0)
      QSKIP("the superuser reads every folder");
    QTemporaryDir dir;
    const QString locked = dir.path() + "/locked";
    test::MakeTree(dir.path(), {"locked/a.jpg"});
    // With only the write bit set, the folder can be neither listed nor entered.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    QString description;
    try {
      FilesOf(locked, "*.jpg");
    } catch (const Failure& failure) {
      description = failure.description();
    }
    // Permissions are given back before the check, so QTemporaryDir can remove the folder even
    // when QVERIFY2 returns early. If nothing was thrown, the description stays empty and the
    // check fails.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(description.contains(locked), qPrintable(description));
  }
};

QTEST_GUILESS_MAIN(TestFileList)
#include "test_file_list.moc"
