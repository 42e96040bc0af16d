/*
 * Checks how the split job names its tiles and its page, and how it writes that page. It covers
 * base names taken from picture paths, four-digit padded tile numbers, tile and page paths, and
 * escaping for the src attribute. The page tests run the whole job through a fake host that holds
 * rows, columns, format, output folder and one picture. They then read the page beside the picture
 * and compare it with one rebuilt here from kHead, Cell and kTail. Because the comparison is byte
 * for byte, any change to the job's markup, spacing or line breaks must be made in these helpers
 * too.
 */
#include "common/failure.h"
#include "split/base/names.h"
#include "split/base/page.h"
#include "split/split_job.h"
#include "support/fake_host.h"
#include "support/pictures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// kHead and kTail frame every expected page, so the job's output must begin and end with exactly
// these bytes.
const QString kHead =
    QStringLiteral("<html><title>Image Split</title><body><table cellpadding=0 cellspacing=0 border=0>");
const QString kTail = QStringLiteral("</table></body></html>");

// The path goes between single quotes unchanged, so callers pass paths that need no escaping.
QString Cell(const QString& path) {
  return QStringLiteral("<td><img src='") + path + QStringLiteral("'/></td>");
}

// The page a grid must give: `columns` cells to a row, the last row left
// open for the tail to close.
QString ExpectedPage(const QString& tilePrefix, int rows, int columns, const QString& extension) {
  // The first row is opened before any cell, so a grid of one cell still gets its row.
  QString page = kHead + QStringLiteral("<tr>");
  for (int n = 0; n < rows * columns; ++n) {
    // A row break comes each time n reaches a multiple of columns, except before the first cell;
    // with 3 rows of 2, breaks fall at n = 2 and n = 4, that is before tiles 3 and 5.
    if (n > 0 && n % columns == 0)
      page += QStringLiteral("</tr><tr>");
    // Tile numbers count from one and are padded to four digits, so n = 0 gives "0001".
    page += Cell(tilePrefix + PadNumber(n + 1, 4) + extension);
  }
  // The last row is left open here; kTail begins with "</tr>" and closes it.
  return page + kTail;
}

}  // namespace

class NamesAndPageTest : public QObject {
  Q_OBJECT

private slots:
  void baseName_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("base");
    // The base is the file name up to its first dot: "beach.day.2.jpg" gives "beach", a leading
    // dot gives an empty base, dots in folder names do not count, and bytes that are not UTF-8
    // pass through.
    const std::pair<const char*, const char*> rows[] = {{"/p/beach.jpg", "beach"},
                                                        {"/p/beach.day.2.jpg", "beach"},
                                                        {"/p/beach", "beach"},
                                                        {"/p/.beach.png", ""},
                                                        {"/p.q/beach", "beach"},
                                                        {"/p/my beach.jpg", "my beach"},
                                                        {"/p\xff/caf\xe9.day.jpg", "caf\xe9"}};
    for (const auto& [path, base] : rows)
      QTest::addRow("%s", path) << QByteArray(path) << QByteArray(base);
  }
  void baseName() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, base);
    // Every row's path has a file name, so BaseNameOf is only asked about paths that have one.
    QVERIFY(HasFileNamePart(path));
    QCOMPARE(BaseNameOf(path), base);
  }

  void padNumber_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::addRow("one") << 1 << "0001";
    QTest::addRow("two digits") << 42 << "0042";
    QTest::addRow("four digits") << 9999 << "9999";
    // A number wider than the padding is kept whole, never cut to four digits.
    QTest::addRow("five digits unshortened") << 10000 << "10000";
  }
  void padNumber() {
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(PadNumber(number, 4), text);
  }

  void paths() {
    // TilePath adds one to the index: index 0 gives "_0001" and index 5 gives "_0006".
    QCOMPARE(TilePath("/t", "beach", 0, ".jpg"), QByteArray("/t/beach_0001.jpg"));
    // A folder ending in a separator gets another one; the folder text is not tidied.
    QCOMPARE(TilePath("/t/", "beach", 5, ".bmp"), QByteArray("/t//beach_0006.bmp"));
    // An empty folder puts the name right after a leading separator, and index 9999 gives the
    // five-digit number 10000.
    QCOMPARE(TilePath(QByteArray(), "b", 9999, ".bmp"), QByteArray("/b_10000.bmp"));
    QCOMPARE(TilePath("/t", "b", 32766, ".bmp"), QByteArray("/t/b_32767.bmp"));
    // Index 32766 gives 32767 and is accepted, while index 32767 would give 32768 and throws
    // Failure instead.
    QVERIFY_THROWS_EXCEPTION(Failure, TilePath("/t", "b", 32767, ".bmp"));
    // With an empty base the page is named ".htm", and the folder's non-UTF-8 byte is kept.
    QCOMPARE(PagePath("/t\xe9", ""), QByteArray("/t\xe9/.htm"));
  }

  void srcAttribute_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("src");
    QTest::addRow("ordinary path unchanged")
        << QByteArray("/home/ann/Tiles/beach_0001.jpg") << QByteArray("/home/ann/Tiles/beach_0001.jpg");
    QTest::addRow("blank and doubled separator kept")
        << QByteArray("/a b//c_0001.jpg") << QByteArray("/a b//c_0001.jpg");
    // The single quote is encoded because it would end the attribute; the hash is encoded because
    // a browser would take the rest as a fragment.
    QTest::addRow("quote and hash") << QByteArray("/t/it's #1_0001.jpg")
                                    << QByteArray("/t/it%27s %231_0001.jpg");
    QTest::addRow("markup") << QByteArray("/t/<b>&\"x\"_0001.bmp")
                            << QByteArray("/t/%3Cb%3E%26%22x%22_0001.bmp");
    // The percent sign is encoded too, so decoding gives back the path itself, and "?" is encoded
    // so it does not start a query.
    QTest::addRow("percent and question mark")
        << QByteArray("/t/50%?_0001.bmp") << QByteArray("/t/50%25%3F_0001.bmp");
    QTest::addRow("backslash") << QByteArray("/t/a\\b_0001.bmp") << QByteArray("/t/a%5Cb_0001.bmp");
    QTest::addRow("non-ASCII as UTF-8")
        << QStringLiteral("/t/\u00dcberblick_0001.jpg").toUtf8() << QByteArray("/t/%C3%9Cberblick_0001.jpg");
    // Bytes that are not UTF-8 are encoded one by one, so 0xE9 becomes "%E9".
    QTest::addRow("bytes that are not UTF-8")
        << QByteArray("/t\xe9/caf\xe9_0001.jpg") << QByteArray("/t%E9/caf%E9_0001.jpg");
    QTest::addRow("control and delete")
        << QByteArray("/t/a\tb\x7f_0001.jpg") << QByteArray("/t/a%09b%7F_0001.jpg");
  }
  void srcAttribute() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, src);
    QCOMPARE(SrcAttributeValue(path), src);
  }

  // Whole pages written by the job, byte for byte.
  void pageBytes_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("bmp");
    QTest::addRow("1x1") << 1 << 1 << true;
    QTest::addRow("2x3") << 2 << 3 << false;
    QTest::addRow("3x2") << 3 << 2 << true;
    QTest::addRow("one row") << 1 << 4 << true;
    QTest::addRow("one column") << 4 << 1 << false;
  }
  void pageBytes() {
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(bool, bmp);
    QTemporaryDir dir;
    // The picture's name has several dots, so its page is "beach.htm" and its tiles start with
    // "beach_".
    WritePng(dir.filePath(QStringLiteral("beach.day.2.png")), Pattern(12, 12));
    FakeHost host;
    // The fake host takes rows and columns as text, as they would be typed.
    host.rows = QString::number(rows);
    host.columns = QString::number(columns);
    host.bmp = bmp;
    host.folder = dir.path();
    host.entries << dir.filePath(QStringLiteral("beach.day.2.png"));
    RunSplitJob(host);
    // No reports means the job finished without complaint.
    QCOMPARE(host.reports(), QStringList());
    const QByteArray page = ReadFile(dir.filePath(QStringLiteral("beach.htm")));
    // Tile paths are the folder, "/beach_", the padded number and the extension, which is ".jpg"
    // when bmp is false.
    QCOMPARE(QString::fromLatin1(page), ExpectedPage(dir.path() + QStringLiteral("/beach_"), rows, columns,
                                                     QString::fromLatin1(bmp ? ".bmp" : ".jpg")));
    // The whole page sits on one line, with no line breaks of either kind.
    QVERIFY(!page.contains('\n') && !page.contains('\r'));
  }

  // The 3x2 page breaks rows before tiles 3 and 5, and nowhere else.
  void rowBreaksOfThreeByTwo() {
    // This checks the helper's row breaks on its own, without running the job.
    const QString page = ExpectedPage(QStringLiteral("x_"), 3, 2, QStringLiteral(".bmp"));
    QCOMPARE(page.count(QStringLiteral("</tr><tr>")), 2);
    QVERIFY(page.contains(QStringLiteral("</tr><tr>") + Cell(QStringLiteral("x_0003.bmp"))));
    QVERIFY(page.contains(QStringLiteral("</tr><tr>") + Cell(QStringLiteral("x_0005.bmp"))));
  }

  // A folder text ending in the separator doubles it in every path, and the
  // page of a picture named with a leading dot is ".htm".
  void folderEndingInSeparatorAndLeadingDot() {
    QTemporaryDir dir;
    WritePng(dir.filePath(QStringLiteral(".hidden.png")), Pattern(4, 4));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("2");
    // The folder text ends in the separator, so every tile path below holds "//".
    host.folder = dir.path() + QStringLiteral("/");
    host.entries << dir.filePath(QStringLiteral(".hidden.png"));
    RunSplitJob(host);
    QCOMPARE(host.reports(), QStringList());
    const QString page = QString::fromLatin1(ReadFile(dir.filePath(QStringLiteral(".htm"))));
    QCOMPARE(page, kHead + QStringLiteral("<tr>") + Cell(dir.path() + QStringLiteral("//_0001.bmp")) +
                       Cell(dir.path() + QStringLiteral("//_0002.bmp")) + kTail);
    // The tile still exists under the single-separator path, since the doubled separator names the
    // same file.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("_0001.bmp"))));
  }

  // A picture whose name needs escaping gives an ASCII page whose src still
  // finds the tile once the browser decodes it.
  void pageWithEscapedNames() {
    QTemporaryDir dir;
    // The name holds a quote, a blank, a hash and a non-ASCII letter, so each kind of escaping is
    // needed at once.
    const QString name = QStringLiteral("it's \u00dcber #1.png");
    WritePng(dir.filePath(name), Pattern(6, 4));
    FakeHost host;
    host.rows = QStringLiteral("1");
    host.columns = QStringLiteral("1");
    host.folder = dir.path();
    host.entries << dir.filePath(name);
    RunSplitJob(host);
    QCOMPARE(host.reports(), QStringList());
    const QByteArray page = ReadFile(dir.filePath(QStringLiteral("it's \u00dcber #1.htm")));
    // The expected src is worked out from the tile's encoded path with the same function the job
    // is expected to use.
    const QByteArray src =
        SrcAttributeValue(QFile::encodeName(dir.filePath(QStringLiteral("it's \u00dcber #1_0001.bmp"))));
    QVERIFY(page.contains("src='" + src + "'/>"));
    // Every byte of the page is below 0x80, so the page is plain ASCII.
    for (const char c : page)
      QVERIFY(static_cast<unsigned char>(c) < 0x80);
    // Decoding the src as UTF-8 percent-encoding gives back the tile's path as the file system
    // holds it.
    QCOMPARE(QUrl::fromPercentEncoding(src), dir.filePath(QStringLiteral("it's \u00dcber #1_0001.bmp")));
  }
};

QTEST_GUILESS_MAIN(NamesAndPageTest)
#include "test_names_and_page.moc"
