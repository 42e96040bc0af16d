#pragma once

#include "split/tiles/tile_formats.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kantorel {

namespace fs {
class NewFolder;
}

// Where the files of one picture's pyramid go: the tiles, the descriptor,
// the page. Paths are relative to the output folder, "/"-separated (see
// PyramidNames). Nothing is seen under its name until commit(); dropped
// before that, an output leaves nothing.
class PyramidOutput {
public:
  explicit PyramidOutput(TileSettings tiles) : tiles_(tiles) {}
  virtual ~PyramidOutput() = default;

  // The encoder of a tile of the tree, `channels` bytes a pixel. Called from
  // the encoding threads, several at once.
  std::unique_ptr<TileEncoder> openTile(const QByteArray& path, int width, int height, int channels) {
    return open(path, tiles_, width, height, channels);
  }
  // The same in another format.
  virtual std::unique_ptr<TileEncoder> open(const QByteArray& path, const TileSettings& format, int width,
                                            int height, int channels) = 0;
  // A file given whole: a descriptor, the page.
  virtual void writeFile(const QByteArray& path, const QByteArray& bytes) = 0;
  // Puts everything in place.
  virtual void commit() = 0;

protected:
  TileSettings tiles_;
};

// A pyramid written into a folder: its tree is built under a hidden name
// beside its own and takes that name when whole, replacing an earlier tree
// in one step; the files beside the tree (a Deep Zoom descriptor, the page)
// are written after it, each replaced in one piece.
class FolderOutput final : public PyramidOutput {
public:
  FolderOutput(QByteArray folder, QByteArray treeRoot, TileSettings tiles);
  ~FolderOutput() override;

  std::unique_ptr<TileEncoder> open(const QByteArray& path, const TileSettings& format, int width, int height,
                                    int channels) override;
  void writeFile(const QByteArray& path, const QByteArray& bytes) override;
  void commit() override;

private:
  // Where a path of the tree is written now; empty for a path beside it.
  QByteArray inTree(const QByteArray& path);

  QByteArray folder_;
  QByteArray root_;
  std::unique_ptr<fs::NewFolder> tree_;
  std::mutex mutex_;
  QSet<QByteArray> made_;  // folders of the tree made so far
  QList<std::pair<QByteArray, QByteArray>> beside_;
};

}  // namespace kantorel
