#include "split/base/grid.h"

#include <QTest>
#include <QVector>

using namespace kantorel;

// Where the grid cuts a picture, worked out by hand across a picture's width
// (rows are cut the same way down its height).
class GridTest : public QObject {
  Q_OBJECT

private slots:
  void cuts_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");  // 0: by size
    QTest::addColumn<int>("cellWidth");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("overlap");
    QTest::addColumn<QVector<int>>("starts");  // of the cells, then the width
    QTest::addColumn<QVector<int>>("tiles");   // start and end of each tile
    QTest::addRow("by count") << 13 << 5 << 0 << 1 << 0 << QVector<int>{0, 2, 5, 7, 10, 13}
                              << QVector<int>{0, 2, 2, 5, 5, 7, 7, 10, 10, 13};
    QTest::addRow("by count, nearest 16-pixel blocks")
        << 1001 << 4 << 0 << 16 << 0 << QVector<int>{0, 256, 496, 752, 1001}
        << QVector<int>{0, 256, 256, 496, 496, 752, 752, 1001};
    QTest::addRow("by size, the last holds the rest")
        << 100 << 0 << 30 << 1 << 0 << QVector<int>{0, 30, 60, 90, 100}
        << QVector<int>{0, 30, 30, 60, 60, 90, 90, 100};
    QTest::addRow("by size in whole blocks") << 100 << 0 << 30 << 16 << 0 << QVector<int>{0, 32, 64, 96, 100}
                                             << QVector<int>{0, 32, 32, 64, 64, 96, 96, 100};
    QTest::addRow("by size, at least a block")
        << 40 << 0 << 5 << 16 << 0 << QVector<int>{0, 16, 32, 40} << QVector<int>{0, 16, 16, 32, 32, 40};
    QTest::addRow("overlapping") << 13 << 5 << 0 << 1 << 3 << QVector<int>{0, 2, 5, 7, 10, 13}
                                 << QVector<int>{0, 5, 0, 8, 2, 10, 4, 13, 7, 13};
    // A tile starts on a block: its left overlap grows to the block's edge.
    QTest::addRow("overlapping on blocks") << 100 << 0 << 32 << 16 << 5 << QVector<int>{0, 32, 64, 96, 100}
                                           << QVector<int>{0, 37, 16, 69, 48, 100, 80, 100};
  }
  void cuts() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, cellWidth);
    QFETCH(int, block);
    QFETCH(int, overlap);
    QFETCH(QVector<int>, starts);
    QFETCH(QVector<int>, tiles);
    const Grid rule = columns > 0 ? Grid(1, columns) : Grid::OfCellSize(cellWidth, 1);
    const PictureGrid grid = rule.withOverlap(overlap).of(width, 1, {block, 1});
    QVERIFY(grid.fits());
    QCOMPARE(grid.columns(), starts.size() - 1);
    QVector<int> cut;
    QVector<int> spans;
    for (int i = 0; i <= grid.columns(); ++i)
      cut << grid.across().start(i);
    for (int n = 0; n < grid.columns(); ++n)
      spans << grid.tile(n).x << grid.tile(n).x + grid.tile(n).width;
    QCOMPARE(cut, starts);
    QCOMPARE(spans, tiles);
    QCOMPARE(grid.overlaps(), overlap > 0);
  }

  // Every cell must hold a pixel; on blocks, cut lines that would meet are
  // too many for the picture.
  void fits_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("fits");
    QTest::addRow("a pixel a column") << 4 << 4 << 1 << true;
    QTest::addRow("too narrow") << 3 << 4 << 1 << false;
    QTest::addRow("a block a column, the last cut short") << 40 << 3 << 16 << true;
    QTest::addRow("two lines on one block") << 20 << 3 << 16 << false;
  }
  void fits() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, block);
    QFETCH(bool, fits);
    QCOMPARE(Grid(1, columns).of(width, 1, {block, 1}).fits(), fits);
  }

  // Tiles that reach past their neighbours are open together; the page
  // breaks its rows where the grid's rows end.
  void tilesAtOnceAndRows() {
    QCOMPARE(Grid(5, 1).of(1, 13).down().mostTilesAtOnce(), 1);
    QCOMPARE(Grid(5, 1).withOverlap(3).of(1, 13).down().mostTilesAtOnce(), 4);  // at row 4
    const PictureGrid grid = Grid(2, 3).of(30, 20);
    QCOMPARE(grid.opensRow(0), false);
    QCOMPARE(grid.opensRow(2), false);
    QCOMPARE(grid.opensRow(3), true);
    QCOMPARE(grid.cell(4).x, 10);
    QCOMPARE(grid.cell(4).y, 10);
  }
};

QTEST_GUILESS_MAIN(GridTest)
#include "test_grid.moc"
