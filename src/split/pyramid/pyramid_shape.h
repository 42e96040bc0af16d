#pragma once

#include "split/base/grid.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

// The shape of a deep-zoom pyramid, decided here and nowhere else: which
// levels a picture has, how each is cut into tiles, and what every file of
// the pyramid is called in each layout.
//
// Level 0 is the picture itself; each next level is half the one above,
// rounded up (a level 5 pixels wide gives 3), down to 1 x 1 pixel (Deep
// Zoom) or to the first level that fits in one tile (the other layouts).
// Every level is cut from its top-left corner into tiles of the tile size;
// a tile reaches `overlap` pixels past its cell on each side that has a
// neighbour. Google's tiles are all of the tile size: those at the right
// and bottom edges are padded with the picture's background.
//
// The layouts name their levels from the smallest up (Deep Zoom: by the
// power of two of its size, so its 1 x 1 level is 0; Google and Zoomify:
// 0 for the one-tile level), except IIIF, which names a tile by the part of
// the whole picture it shows and its size.
namespace kantorel {

enum class PyramidLayout { kDeepZoom, kGoogle, kZoomify, kIiif3 };

struct PyramidSettings {
  PyramidLayout layout = PyramidLayout::kDeepZoom;
  int tileSize = 254;
  int overlap = 1;

  // The layout with the tile size and overlap it has when none are given.
  static PyramidSettings Default(PyramidLayout layout);
  // True when the layout's levels go down to one pixel, not one tile.
  bool toOnePixel() const { return layout == PyramidLayout::kDeepZoom; }
  bool padded() const { return layout == PyramidLayout::kGoogle; }
};

struct LevelSize {
  int width = 0;
  int height = 0;
};

class PyramidShape {
public:
  PyramidShape(const PyramidSettings& settings, int width, int height);

  const PyramidSettings& settings() const { return settings_; }
  int width() const { return levels_.front().width; }
  int height() const { return levels_.front().height; }
  int levelCount() const { return static_cast<int>(levels_.size()); }
  // Level k: 0 is the picture, levelCount() - 1 the smallest.
  LevelSize level(int k) const { return levels_[static_cast<size_t>(k)]; }
  // How level k is cut: its columns and rows, what each tile holds.
  const PictureGrid& grid(int k) const { return grids_[static_cast<size_t>(k)]; }
  int columns(int k) const { return grid(k).columns(); }
  int rows(int k) const { return grid(k).rows(); }
  // The pixels of level k that tile (column, row) holds; a padded tile's
  // file is tileSize x tileSize, with these pixels at its top left.
  CellRect tile(int k, int column, int row) const { return grid(k).tile(row * columns(k) + column); }
  // The size of the tile's file.
  LevelSize tileFileSize(int k, int column, int row) const;
  // Tiles of all levels.
  int64_t tileCount() const;

  // The name the layout gives level k (Deep Zoom, Google, Zoomify).
  int levelName(int k) const { return levelCount() - 1 - k; }
  // Level k's tiles in IIIF: each pixel stands for scaleFactor(k) of the
  // picture's in each direction.
  int64_t scaleFactor(int k) const { return int64_t{1} << k; }

private:
  PyramidSettings settings_;
  std::vector<LevelSize> levels_;
  std::vector<PictureGrid> grids_;
  std::vector<int64_t> tilesBefore_;  // Zoomify: tiles of the smaller levels
  friend class PyramidNames;
};

// The files of one picture's pyramid, as paths relative to the output folder,
// "/"-separated, from the picture's base name (bytes, as the picture's
// name gave them).
class PyramidNames {
public:
  PyramidNames(const PyramidShape& shape, QByteArray base, const char* extension);

  // The folder that holds the tiles: BASE_files for Deep Zoom, BASE for the
  // others.
  QByteArray treeRoot() const;
  // A tile's path; for Deep Zoom "BASE_files/12/3_4.jpg".
  QByteArray tilePath(int k, int column, int row) const;
  // IIIF: the whole of level k, as "BASE/full/W,H/0/default.jpg".
  QByteArray fullPath(int k) const;
  // IIIF: the levels whose whole picture is listed in info.json's sizes and
  // written under full/: the two smallest.
  std::vector<int> fullLevels() const;

  // The descriptor, beside the tree (Deep Zoom) or inside it; empty for
  // Google, which has none.
  QByteArray descriptorPath() const;
  // `id`: IIIF's base address for the picture; empty: the base name, an
  // address relative to the output folder.
  QByteArray descriptor(const QByteArray& id) const;
  // Google: the tile-sized picture of the background that viewers show for
  // missing tiles.
  QByteArray blankPath() const;
  QByteArray pagePath() const { return base_ + ".htm"; }
  const QByteArray& base() const { return base_; }
  // ".jpg", ".png" or ".webp".
  const char* extension() const { return extension_; }

private:
  const PyramidShape& shape_;
  QByteArray base_;
  const char* extension_;
};

// Bytes for a URL: letters, digits and "-._~" as they are, every other byte
// as %HH, so that a name that is not UTF-8 still names its file.
QByteArray UrlBytes(const QByteArray& name);

}  // namespace kantorel
