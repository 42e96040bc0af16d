/*
 * Checks the pyramid geometry for the Deep Zoom, Google, Zoomify and IIIF 3 layouts: level counts
 * and sizes, each tile's pixel rectangle and file size, tile paths, descriptor files and IIIF
 * info.json. It also checks the default tile size and overlap for each layout, and the HalveRows 2
 * x 2 mean. Each `_data` slot adds rows of typed columns, and the slot of the same name fetches
 * one row per run. Each fetched row is checked against a PyramidShape built from the settings and
 * picture size, and against the PyramidNames built on that shape.
 */
#include "split/pyramid/halving.h"
#include "split/pyramid/pyramid_shape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <vector>

// Lets QTest::addColumn and QFETCH carry the layout enum in their QVariant-based test table.
Q_DECLARE_METATYPE(kantorel::PyramidLayout)

using namespace kantorel;

// The levels, the cut and the names of a pyramid, as deep-zoom viewers
// expect them: the expected values are those libvips' dzsave gives the same
// picture, layout, tile size and overlap.
class PyramidShapeTest : public QObject {
  Q_OBJECT

private slots:
  void levelsAndTiles_data() {
    QTest::addColumn<PyramidLayout>("layout");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<int>("overlap");
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("level");  // the level, counted from the picture, of the tile below
    QTest::addColumn<QPoint>("tile");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QRect>("pixels");     // what the tile holds of its level
    QTest::addColumn<QSize>("levelSize");  // of that level
    const auto dz = PyramidLayout::kDeepZoom;
    const auto google = PyramidLayout::kGoogle;
    const auto zoomify = PyramidLayout::kZoomify;
    const auto iiif = PyramidLayout::kIiif3;
    // Tile column 3 starts at 3 * 254 - 1 = 761 and runs to the edge, giving 1000 - 761 = 239
    // pixels; row 2 starts at 507 and gives 700 - 507 = 193. There are 11 levels because 1000
    // halves to 1 in ten steps, and the path numbers levels from the smallest, so picture level 0
    // is folder 10.
    QTest::addRow("dz: an edge tile overlaps only inwards")
        << dz << QSize(1000, 700) << 254 << 1 << 11 << 0 << QPoint(3, 2) << QByteArray("p_files/10/3_2.jpg")
        << QRect(761, 507, 239, 193) << QSize(1000, 700);
    // Tile 1 starts one pixel before 254, at 253, and takes 254 plus one overlap pixel on each
    // side, 256.
    QTest::addRow("dz: an inner tile overlaps both ways")
        << dz << QSize(1000, 700) << 254 << 1 << 11 << 0 << QPoint(1, 1) << QByteArray("p_files/10/1_1.jpg")
        << QRect(253, 253, 256, 256) << QSize(1000, 700);
    // 1001 x 701 halves to 501 x 351. Tile (1,1) then starts at 253 and keeps 501 - 253 = 248 by
    // 351 - 253 = 98.
    QTest::addRow("dz: odd sizes halve upwards")
        << dz << QSize(1001, 701) << 254 << 1 << 11 << 1 << QPoint(1, 1) << QByteArray("p_files/9/1_1.jpg")
        << QRect(253, 253, 248, 98) << QSize(501, 351);
    QTest::addRow("dz: down to one pixel")
        << dz << QSize(1001, 701) << 254 << 1 << 11 << 10 << QPoint(0, 0) << QByteArray("p_files/0/0_0.jpg")
        << QRect(0, 0, 1, 1) << QSize(1, 1);
    QTest::addRow("dz: a picture of one pixel has one level")
        << dz << QSize(1, 1) << 254 << 1 << 1 << 0 << QPoint(0, 0) << QByteArray("p_files/0/0_0.jpg")
        << QRect(0, 0, 1, 1) << QSize(1, 1);
    // 1024 is 2^10, so there are still 11 levels. Level 2 is 256 wide; its height goes 3 to 2 to
    // 1. With no overlap, tile 1 starts at 254 and keeps 2 pixels.
    QTest::addRow("dz: a power of two")
        << dz << QSize(1024, 3) << 254 << 0 << 11 << 2 << QPoint(1, 0) << QByteArray("p_files/8/1_0.jpg")
        << QRect(254, 0, 2, 1) << QSize(256, 1);
    // 1000 halves to 500 and then 250, which fits one 256 tile, so there are 3 levels. The path is
    // level/row/column, and tile (3,2) starts at 768,512.
    QTest::addRow("google: rows before columns, down to one tile")
        << google << QSize(1000, 700) << 256 << 0 << 3 << 0 << QPoint(3, 2) << QByteArray("p/2/2/3.jpg")
        << QRect(768, 512, 232, 188) << QSize(1000, 700);
    // 513 x 257 halves up to 257 x 129 and then 129 x 65, the single-tile level that the path
    // numbers 0.
    QTest::addRow("google: the one-tile level is 0")
        << google << QSize(513, 257) << 256 << 0 << 3 << 2 << QPoint(0, 0) << QByteArray("p/0/0/0.jpg")
        << QRect(0, 0, 129, 65) << QSize(129, 65);
    QTest::addRow("google: a picture of one tile")
        << google << QSize(256, 256) << 256 << 0 << 1 << 0 << QPoint(0, 0) << QByteArray("p/0/0/0.jpg")
        << QRect(0, 0, 256, 256) << QSize(256, 256);
    // From the smallest level (157 x 94) up, the levels hold 1 + 2 + 6 + 15 + 60 = 84 tiles. The
    // full level has 20 columns, so tile (12,8) is number 84 + 8 * 20 + 12 = 256: group 256 / 256
    // = 1.
    QTest::addRow("zoomify: the 256th tile from the smallest level opens group 1")
        << zoomify << QSize(5000, 3000) << 256 << 0 << 6 << 0 << QPoint(12, 8)
        << QByteArray("p/TileGroup1/5-12-8.jpg") << QRect(3072, 2048, 256, 256) << QSize(5000, 3000);
    // Tile (11,8) is number 255, the last in group 0.
    QTest::addRow("zoomify: the 255th is still in group 0")
        << zoomify << QSize(5000, 3000) << 256 << 0 << 6 << 0 << QPoint(11, 8)
        << QByteArray("p/TileGroup0/5-11-8.jpg") << QRect(2816, 2048, 256, 256) << QSize(5000, 3000);
    // Level 2 is scale factor 4, giving 750 x 500. Tile 1 covers 512..750 there, and
    // 2048,0,952,2000 in the picture's own pixels.
    QTest::addRow("iiif3: the region in the picture's pixels, then the size")
        << iiif << QSize(3000, 2000) << 512 << 0 << 4 << 2 << QPoint(1, 0)
        << QByteArray("p/2048,0,952,2000/238,500/0/default.jpg") << QRect(512, 0, 238, 500)
        << QSize(750, 500);
    QTest::addRow("iiif3: the smallest level is the whole picture")
        << iiif << QSize(3000, 2000) << 512 << 0 << 4 << 3 << QPoint(0, 0)
        << QByteArray("p/0,0,3000,2000/375,250/0/default.jpg") << QRect(0, 0, 375, 250) << QSize(375, 250);
    // 513 is wider than one 512 tile, so there is a second level, 257 x 129, whose single tile is
    // the whole picture.
    QTest::addRow("iiif3: odd sizes")
        << iiif << QSize(513, 257) << 512 << 0 << 2 << 1 << QPoint(0, 0)
        << QByteArray("p/0,0,513,257/257,129/0/default.jpg") << QRect(0, 0, 257, 129) << QSize(257, 129);
  }
  void levelsAndTiles() {
    QFETCH(PyramidLayout, layout);
    QFETCH(QSize, picture);
    QFETCH(int, tileSize);
    QFETCH(int, overlap);
    QFETCH(int, levels);
    QFETCH(int, level);
    QFETCH(QPoint, tile);
    QFETCH(QByteArray, path);
    QFETCH(QRect, pixels);
    QFETCH(QSize, levelSize);
    const PyramidShape shape({layout, tileSize, overlap}, picture.width(), picture.height());
    const PyramidNames names(shape, "p", ".jpg");
    QCOMPARE(shape.levelCount(), levels);
    // Levels are indexed here from the picture, level 0 being full size, while tilePath's folder
    // numbers run from the smallest.
    QCOMPARE(QSize(shape.level(level).width, shape.level(level).height), levelSize);
    QCOMPARE(names.tilePath(level, tile.x(), tile.y()), path);
    const CellRect rect = shape.tile(level, tile.x(), tile.y());
    QCOMPARE(QRect(rect.x, rect.y, rect.width, rect.height), pixels);
    const LevelSize file = shape.tileFileSize(level, tile.x(), tile.y());
    // Google tiles are written at the full tile size even at the edges; the other layouts write
    // exactly the pixels held.
    const QSize expectedFile = layout == PyramidLayout::kGoogle ? QSize(tileSize, tileSize) : pixels.size();
    QCOMPARE(QSize(file.width, file.height), expectedFile);
  }

  void defaultsPerLayout_data() {
    QTest::addColumn<PyramidLayout>("layout");
    QTest::addColumn<int>("tileSize");
    QTest::addColumn<int>("overlap");
    QTest::addRow("dz") << PyramidLayout::kDeepZoom << 254 << 1;
    QTest::addRow("google") << PyramidLayout::kGoogle << 256 << 0;
    QTest::addRow("zoomify") << PyramidLayout::kZoomify << 256 << 0;
    QTest::addRow("iiif3") << PyramidLayout::kIiif3 << 512 << 0;
  }
  void defaultsPerLayout() {
    QFETCH(PyramidLayout, layout);
    QFETCH(int, tileSize);
    QFETCH(int, overlap);
    QCOMPARE(PyramidSettings::Default(layout).tileSize, tileSize);
    QCOMPARE(PyramidSettings::Default(layout).overlap, overlap);
  }

  // The Zoomify NUMTILES of 324 is the 84 tiles below the full level plus its 20 x 12 = 240.
  void descriptors() {
    const PyramidShape dz({PyramidLayout::kDeepZoom, 254, 1}, 1000, 700);
    QCOMPARE(PyramidNames(dz, "p", ".jpg").descriptorPath(), QByteArray("p.dzi"));
    QCOMPARE(
        PyramidNames(dz, "p", ".jpg").descriptor({}),
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"1\" "
                   "TileSize=\"254\">\n  <Size Width=\"1000\" Height=\"700\"/>\n</Image>\n"));
    const PyramidShape zoomify({PyramidLayout::kZoomify, 256, 0}, 5000, 3000);
    QCOMPARE(PyramidNames(zoomify, "p", ".png").descriptor({}),
             QByteArray("<IMAGE_PROPERTIES WIDTH=\"5000\" HEIGHT=\"3000\" NUMTILES=\"324\" NUMIMAGES=\"1\" "
                        "VERSION=\"1.8\" TILESIZE=\"256\" />\n"));
    const PyramidShape google({PyramidLayout::kGoogle, 256, 0}, 1000, 700);
    // Google has no descriptor, so its path is empty; it writes a blank tile under the base folder
    // instead.
    QCOMPARE(PyramidNames(google, "p", ".jpg").descriptorPath(), QByteArray());
    QCOMPARE(PyramidNames(google, "p", ".jpg").blankPath(), QByteArray("p/blank.png"));
  }

  // IIIF Image API 3: every scale factor of the pyramid, the sizes written
  // under full/, and an id: relative to the output folder unless given.
  void iiifInfo_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<QByteArray>("extension");
    // With no id given, the id is the base name alone, percent-encoded.
    QTest::addRow("no id: the base name")
        << QByteArray() << QStringLiteral("caf%C3%A9") << QByteArray(".jpg");
    QTest::addRow("an id: the base name below it")
        << QByteArray("https://example.org/iiif/") << QStringLiteral("https://example.org/iiif/caf%C3%A9")
        << QByteArray(".png");
  }
  void iiifInfo() {
    QFETCH(QByteArray, id);
    QFETCH(QString, expectedId);
    QFETCH(QByteArray, extension);
    const PyramidShape shape({PyramidLayout::kIiif3, 512, 0}, 3000, 2000);
    const PyramidNames names(shape, "caf\xc3\xa9", extension.constData());
    QCOMPARE(names.descriptorPath(), QByteArray("caf\xc3\xa9/info.json"));
    QJsonParseError error;
    const QJsonObject info = QJsonDocument::fromJson(names.descriptor(id), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(info["@context"].toString(), QStringLiteral("http://iiif.io/api/image/3/context.json"));
    QCOMPARE(info["type"].toString(), QStringLiteral("ImageService3"));
    QCOMPARE(info["protocol"].toString(), QStringLiteral("http://iiif.io/api/image"));
    QCOMPARE(info["profile"].toString(), QStringLiteral("level0"));
    QCOMPARE(info["id"].toString(), expectedId);
    QCOMPARE(info["width"].toInt(), 3000);
    QCOMPARE(info["height"].toInt(), 2000);
    const QJsonObject tiles = info["tiles"].toArray().at(0).toObject();
    QCOMPARE(tiles["width"].toInt(), 512);
    // Four levels give the scale factors 1, 2, 4 and 8, the powers of two from the picture down to
    // 375 x 250.
    QCOMPARE(tiles["scaleFactors"].toArray(), QJsonArray({1, 2, 4, 8}));
    // Only the two smallest levels, 375 x 250 and 750 x 500, are listed as full sizes.
    QCOMPARE(info["sizes"].toArray(), QJsonArray({QJsonObject{{"width", 375}, {"height", 250}},
                                                  QJsonObject{{"width", 750}, {"height", 500}}}));
    // fullPath(3) names the smallest level's whole picture, using the size syntax of the sizes
    // list.
    QCOMPARE(names.fullPath(3), QByteArray("caf\xc3\xa9/full/375,250/0/default") + extension);
    // A format other than JPEG is announced through extraFormats.
    QCOMPARE(info.contains("extraFormats"), extension != ".jpg");
  }

  // The 2 x 2 mean, rounded halves up; an odd last column or row averaged
  // with what exists.
  void halving_data() {
    QTest::addColumn<std::vector<uint8_t>>("upper");
    QTest::addColumn<std::vector<uint8_t>>("lower");  // empty: the last row of an odd height
    QTest::addColumn<int>("channels");
    QTest::addColumn<std::vector<uint8_t>>("expected");
    // Each mean adds 2 before dividing by 4. Red: (10 + 11 + 12 + 12 + 2) / 4 = 11; blue: (30 + 31
    // + 32 + 33 + 2) / 4 = 32.
    QTest::addRow("four pixels, halves up")
        << std::vector<uint8_t>{10, 20, 30, 11, 21, 31} << std::vector<uint8_t>{12, 22, 32, 12, 22, 33} << 3
        << std::vector<uint8_t>{11, 21, 32};
    // Three pixels wide: the pair gives (0 + 4 + 4 + 0 + 2) / 4 = 2. The lone third pixel is
    // averaged with the pixel below, adding 1 before dividing by 2: (255 + 0 + 1) / 2 = 128.
    QTest::addRow("an odd width: the last pixel with the one below")
        << std::vector<uint8_t>{0, 0, 0, 4, 4, 4, 100, 200, 255}
        << std::vector<uint8_t>{4, 4, 4, 0, 0, 0, 101, 0, 0} << 3
        << std::vector<uint8_t>{2, 2, 2, 101, 100, 128};
    // The test passes upper as lower, so each value counts twice: (3 + 5 + 3 + 5 + 2) / 4 = 4.
    QTest::addRow("an odd height: the last row with its neighbour only")
        << std::vector<uint8_t>{1, 2, 3, 2, 3, 5} << std::vector<uint8_t>{} << 3
        << std::vector<uint8_t>{2, 3, 4};
    QTest::addRow("the corner of both alone")
        << std::vector<uint8_t>{7, 8, 9} << std::vector<uint8_t>{} << 3 << std::vector<uint8_t>{7, 8, 9};
    // Alpha gets the same rounding as colour, for example (9 + 1 + 9 + 2 + 2) / 4 = 5 and (80 + 81
    // + 1) / 2 = 81.
    QTest::addRow("opacity averaged as a channel")
        << std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255, 9, 9, 9, 9, 1, 1, 1, 1, 50, 60, 70, 80}
        << std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255, 9, 9, 9, 9, 2, 2, 2, 2, 51, 60, 70, 81} << 4
        << std::vector<uint8_t>{128, 128, 128, 128, 5, 5, 5, 5, 51, 60, 70, 81};
  }
  void halving() {
    QFETCH(std::vector<uint8_t>, upper);
    QFETCH(std::vector<uint8_t>, lower);
    QFETCH(int, channels);
    QFETCH(std::vector<uint8_t>, expected);
    std::vector<uint8_t> out(expected.size());
    // The width comes from the upper row, and the output length from the expected row.
    const int width = static_cast<int>(upper.size()) / channels;
    // An empty lower row stands for an odd height's last row: passing the upper row twice makes
    // HalveRows average that row with itself.
    HalveRows(upper.data(), lower.empty() ? upper.data() : lower.data(), out.data(), width, channels);
    QCOMPARE(out, expected);
  }
};

// Builds main() with a core application only, since these tests draw nothing.
QTEST_GUILESS_MAIN(PyramidShapeTest)
#include "test_pyramid_shape.moc"
