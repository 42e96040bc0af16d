#include "imagelist/add_folder.h"
#include "support/scripted_prompts.h"

#include <QTest>
#include <stdexcept>

using namespace kantorel;

namespace {

// The walk of `root`, as folder names relative to it ("" for root itself).
QStringList Walk(
    const QString& root, const YieldToEvents& yield = [] {}) {
  QList<QByteArray> folders{QFile::encodeName(root) + "/"};
  CollectSubfolders(folders, yield);
  QStringList walk;
  for (const QByteArray& folder : std::as_const(folders)) {
    const QString text = QFile::decodeName(folder);
    walk << text.mid(root.size() + 1).chopped(text == root + "/" ? 0 : 1);
  }
  return walk;
}

}  // namespace

class TestFolderWalk : public QObject {
  Q_OBJECT

private slots:
  void walksLevelByLevel_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("walk");
    QTest::addRow("children before grandchildren")
        << QStringList{"B/D/", "C/", "a.jpg"} << QStringList{"", "B", "C", "B/D"};
    QTest::addRow("each level whole, grouped by parent")
        << QStringList{"b/D/G/", "C/E/", "b/F/", "A/"}
        << QStringList{"", "A", "b", "C", "b/D", "b/F", "C/E", "b/D/G"};
    QTest::addRow("hidden folders and all below them stay out")
        << QStringList{".cache/inner/", "B/.git/objects/", "B/c/"} << QStringList{"", "B", "B/c"};
    QTest::addRow("folders named like pictures, wildcard names")
        << QStringList{"x.jpg/", "what?/", "*/"} << QStringList{"", "*", "what?", "x.jpg"};
  }
  void walksLevelByLevel() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, walk);
    QTemporaryDir dir;
    test::MakeTree(dir.path(), tree);
    QCOMPARE(Walk(dir.path()), walk);
  }

  void theGivenFolderIsWalkedEvenWhenHidden() {
    QTemporaryDir dir;
    test::MakeTree(dir.path(), {".hidden/inner/"});
    QCOMPARE(Walk(dir.path() + "/.hidden"), QStringList({"", "inner"}));
  }

  // Links back into the tree would be followed for ever; a folder outside is
  // entered once however many links lead there; a dangling link is a file.
  void eachRealFolderIsEnteredOnce() {
    QTemporaryDir dir;
    const QString top = dir.path() + "/A";
    test::MakeTree(dir.path(), {"A/B/C/", "A/D/", "Outside/inner/"});
    QVERIFY(QFile::link(top, top + "/B/C/up"));
    QVERIFY(QFile::link(top + "/B", top + "/D/sideways"));
    QVERIFY(QFile::link(dir.path() + "/Outside", top + "/E1"));
    QVERIFY(QFile::link(dir.path() + "/Outside", top + "/E2"));
    QVERIFY(QFile::link(dir.path() + "/nowhere", top + "/F"));
    // A walk that went round in circles fails at once instead of running on.
    int yields = 0;
    const auto givesUp = [&] {
      if (++yields > 1000)
        throw std::runtime_error("the walk goes round in circles");
    };
    QCOMPARE(Walk(top, givesUp), QStringList({"", "B", "D", "E1", "B/C", "E1/inner"}));
  }

  // Once per folder opened, once per entry looked at, once per folder handed
  // back: A (4 entries), B (2), C (1), D (1); then D is handed back to the
  // children's level, and B, C and D to the top.
  void yieldsForEveryFolderAndEntry() {
    QTemporaryDir dir;
    test::MakeTree(dir.path(), {"a1.jpg", "a2.jpg", "B/b.jpg", "B/D/d.jpg", "C/c.jpg", ".hidden/h.jpg"});
    int yields = 0;
    Walk(dir.path(), [&] { ++yields; });
    QCOMPARE(yields, (1 + 4) + (1 + 2) + (1 + 1) + (1 + 1) + 1 + 3);
  }

  // What runs while the walk yields cannot disturb a listing under way.
  void aFolderRemovedDuringTheWalkDoesNotStopIt() {
    QTemporaryDir dir;
    test::MakeTree(dir.path(), {"B/x/", "C/y/"});
    bool removed = false;
    const QStringList walk = Walk(dir.path(), [&] {
      if (!removed)
        removed = QDir(dir.path() + "/B").removeRecursively();
    });
    QVERIFY(removed);
    QCOMPARE(walk, QStringList({"", "B", "C", "C/y"}));
  }

  void theRootRepairTakesOutDoubledSeparators_data() {
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QString>("repaired");
    // The root ends with its separator, so a name joined onto it doubles it.
    QTest::addRow("file in the root") << "//photo.jpg"
                                      << "/photo.jpg";
    QTest::addRow("folder below the root") << "//Holiday/beach.jpg"
                                           << "/Holiday/beach.jpg";
    QTest::addRow("ordinary path unchanged") << "/home/ann/a.jpg"
                                             << "/home/ann/a.jpg";
  }
  void theRootRepairTakesOutDoubledSeparators() {
    QFETCH(QString, joined);
    QFETCH(QString, repaired);
    QCOMPARE(RepairRootSeparators(joined.toUtf8()), repaired.toUtf8());
  }
};

QTEST_GUILESS_MAIN(TestFolderWalk)
#include "test_folder_walk.moc"
