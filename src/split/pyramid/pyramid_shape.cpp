/*
 * Computes a pyramid's levels, halving the picture with rounding up until one pixel (Deep Zoom) or
 * one tile remains, cuts each level with the same grid rule, and counts for each level the tiles
 * of all smaller ones. PyramidNames turns a level, column and row into the path its layout uses,
 * reading those counts as a friend, and writes the descriptor text of each layout.
 */
#include "split/pyramid/pyramid_shape.h"

#include <algorithm>

namespace kantorel {

PyramidSettings PyramidSettings::Default(PyramidLayout layout) {
  switch (layout) {
  case PyramidLayout::kDeepZoom:
    // With overlap 1 on both sides, a tile between neighbours is 254 + 2 = 256 pixels across.
    return {layout, 254, 1};
  case PyramidLayout::kGoogle:
  case PyramidLayout::kZoomify:
    return {layout, 256, 0};
  case PyramidLayout::kIiif3:
    return {layout, 512, 0};
  }
  // Reached only for a value outside the enum: the struct's own defaults.
  return {};
}

PyramidShape::PyramidShape(const PyramidSettings& settings, int width, int height) : settings_(settings) {
  LevelSize size{width, height};
  levels_.push_back(size);
  // Deep Zoom, 5 x 3: 3 x 2, 2 x 1, 1 x 1, so four levels. Tile size 256, 1000 x 600: 500 x 300,
  // then 250 x 150 fits, so three levels.
  const auto more = [&] {
    return settings_.toOnePixel() ? size.width > 1 || size.height > 1
                                  : size.width > settings_.tileSize || size.height > settings_.tileSize;
  };
  while (more()) {
    // Rounding up keeps an odd last row or column: 5 gives 3, 1 stays 1.
    size = {(size.width + 1) / 2, (size.height + 1) / 2};
    levels_.push_back(size);
  }
  const Grid rule = Grid::OfCellSize(settings_.tileSize, settings_.tileSize).withOverlap(settings_.overlap);
  for (const LevelSize& level : levels_)
    grids_.push_back(rule.of(level.width, level.height));
  tilesBefore_.assign(levels_.size(), 0);
  int64_t before = 0;
  // Walks from the smallest level up: if levels 0, 1, 2 have 12, 4 and 1 tiles, tilesBefore_ is
  // {5, 1, 0}.
  for (int k = levelCount() - 1; k >= 0; --k) {
    tilesBefore_[static_cast<size_t>(k)] = before;
    before += grid(k).cellCount();
  }
}

LevelSize PyramidShape::tileFileSize(int k, int column, int row) const {
  // Google's files are always the full tile size; the picture's pixels sit at their top left.
  if (settings_.padded())
    return {settings_.tileSize, settings_.tileSize};
  const CellRect rect = tile(k, column, row);
  return {rect.width, rect.height};
}

int64_t PyramidShape::tileCount() const {
  // Level 0's count already includes every smaller level: 5 + 12 = 17 in the example above.
  return tilesBefore_.front() + grid(0).cellCount();
}

QByteArray UrlBytes(const QByteArray& name) {
  return name.toPercentEncoding("", "", '%');
}

PyramidNames::PyramidNames(const PyramidShape& shape, QByteArray base, const char* extension)
    : shape_(shape), base_(std::move(base)), extension_(extension) {}

QByteArray PyramidNames::treeRoot() const {
  return shape_.settings().layout == PyramidLayout::kDeepZoom ? base_ + "_files" : base_;
}

QByteArray PyramidNames::tilePath(int k, int column, int row) const {
  const QByteArray root = treeRoot() + '/';
  // Counts from the smallest level, which is named 0.
  const QByteArray z = QByteArray::number(shape_.levelName(k));
  const QByteArray x = QByteArray::number(column);
  const QByteArray y = QByteArray::number(row);
  switch (shape_.settings().layout) {
  case PyramidLayout::kDeepZoom:
    return root + z + '/' + x + '_' + y + extension_;
  case PyramidLayout::kGoogle:
    return root + z + '/' + y + '/' + x + extension_;
  case PyramidLayout::kZoomify: {
    // Tiles are counted from the smallest level, row by row, 256 to a group.
    const int64_t index =
        shape_.tilesBefore_[static_cast<size_t>(k)] + int64_t{row} * shape_.columns(k) + column;
    // With 5 tiles before level 0 and 4 columns, column 1 of row 2 is tile 5 + 8 + 1 = 14, in
    // TileGroup0; tile 300 would be in TileGroup1.
    return root + "TileGroup" + QByteArray::number(index / 256) + '/' + z + '-' + x + '-' + y + extension_;
  }
  case PyramidLayout::kIiif3:
    break;
  }
  // The region of the picture the tile shows, in the picture's own pixels,
  // then the size it is shown at.
  const int64_t s = shape_.scaleFactor(k);
  const int64_t reach = int64_t{shape_.settings().tileSize} * s;
  const int64_t left = column * reach;
  const int64_t top = row * reach;
  // Clipped at the picture's right and bottom edges, so an edge tile names only the pixels that
  // exist.
  const int64_t w = std::min<int64_t>(reach, shape_.width() - left);
  const int64_t h = std::min<int64_t>(reach, shape_.height() - top);
  const CellRect rect = shape_.tile(k, column, row);
  return root + QByteArray::number(left) + ',' + QByteArray::number(top) + ',' + QByteArray::number(w) + ',' +
         QByteArray::number(h) + '/' + QByteArray::number(rect.width) + ',' +
         QByteArray::number(rect.height) + "/0/default" + extension_;
}

QByteArray PyramidNames::fullPath(int k) const {
  const LevelSize size = shape_.level(k);
  return treeRoot() + "/full/" + QByteArray::number(size.width) + ',' + QByteArray::number(size.height) +
         "/0/default" + extension_;
}

std::vector<int> PyramidNames::fullLevels() const {
  if (shape_.settings().layout != PyramidLayout::kIiif3)
    return {};
  const int last = shape_.levelCount() - 1;
  // A picture of a single level lists just that one.
  return last > 0 ? std::vector<int>{last, last - 1} : std::vector<int>{last};
}

QByteArray PyramidNames::descriptorPath() const {
  switch (shape_.settings().layout) {
  case PyramidLayout::kDeepZoom:
    return base_ + ".dzi";
  case PyramidLayout::kZoomify:
    return base_ + "/ImageProperties.xml";
  case PyramidLayout::kIiif3:
    return base_ + "/info.json";
  case PyramidLayout::kGoogle:
    break;
  }
  return {};
}

QByteArray PyramidNames::blankPath() const {
  return shape_.settings().layout == PyramidLayout::kGoogle ? base_ + "/blank.png" : QByteArray();
}

namespace {

QByteArray Number(int64_t n) {
  return QByteArray::number(static_cast<qlonglong>(n));
}

}  // namespace

QByteArray PyramidNames::descriptor(const QByteArray& id) const {
  const PyramidSettings& settings = shape_.settings();
  // Drops the dot: ".jpg" gives "jpg".
  const QByteArray format = QByteArray(extension_).mid(1);
  switch (settings.layout) {
  case PyramidLayout::kDeepZoom:
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"" +
           format + "\" Overlap=\"" + Number(settings.overlap) + "\" TileSize=\"" +
           Number(settings.tileSize) + "\">\n  <Size Width=\"" + Number(shape_.width()) + "\" Height=\"" +
           Number(shape_.height()) + "\"/>\n</Image>\n";
  case PyramidLayout::kZoomify:
    return "<IMAGE_PROPERTIES WIDTH=\"" + Number(shape_.width()) + "\" HEIGHT=\"" + Number(shape_.height()) +
           "\" NUMTILES=\"" + Number(shape_.tileCount()) + "\" NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"" +
           Number(settings.tileSize) + "\" />\n";
  case PyramidLayout::kGoogle:
    return {};
  case PyramidLayout::kIiif3:
    break;
  }
  // An id given is the address the output folder is published at; the
  // picture's service is its base name below it. Without one the id is the
  // base name alone: relative to the folder that holds the tree, where the
  // page is.
  QByteArray address = UrlBytes(base_);
  if (!id.isEmpty())
    address = (id.endsWith('/') ? id.chopped(1) : id) + '/' + address;
  QByteArray sizes;
  for (const int k : fullLevels()) {
    if (!sizes.isEmpty())
      sizes += ", ";
    sizes += "{\"width\": " + Number(shape_.level(k).width) +
             ", \"height\": " + Number(shape_.level(k).height) + "}";
  }
  QByteArray factors;
  // One factor per level, doubling: three levels give "1, 2, 4".
  for (int k = 0; k < shape_.levelCount(); ++k)
    factors += (k > 0 ? ", " : "") + Number(shape_.scaleFactor(k));
  QByteArray formats;
  // jpg is left unlisted; any other format is named as both extra and preferred.
  if (format != "jpg")
    formats = ",\n  \"extraFormats\": [\"" + format + "\"],\n  \"preferredFormats\": [\"" + format + "\"]";
  QByteArray quoted = address;
  // Backslashes are doubled before quotes are escaped, so the backslash added before each quote is
  // not doubled again.
  quoted.replace('\\', "\\\\").replace('"', "\\\"");
  return "{\n"
         "  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
         "  \"id\": \"" +
         quoted +
         "\",\n"
         "  \"type\": \"ImageService3\",\n"
         "  \"protocol\": \"http://iiif.io/api/image\",\n"
         "  \"profile\": \"level0\",\n"
         "  \"width\": " +
         Number(shape_.width()) + ",\n  \"height\": " + Number(shape_.height()) + ",\n  \"sizes\": [" +
         sizes + "],\n  \"tiles\": [{\"width\": " + Number(settings.tileSize) +
         ", \"height\": " + Number(settings.tileSize) + ", \"scaleFactors\": [" + factors + "]}]" + formats +
         "\n}\n";
}

}  // namespace kantorel
