#pragma once

#include "split/base/block_coding.h"
#include "split/base/grid.h"
#include "split/base/helper_thread.h"
#include "split/tiles/tile_formats.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

// The rows a picture is cut from, for one reading of it: rows of pixels,
// with the opacity when the tiles keep it, or, for tiles copied from a JPEG
// picture's blocks, rows of units of blocks (see split/base/block_coding.h);
// a unit stands for unit().width x unit().height pixels (1 x 1 for pixels).
namespace kantorel {

class PictureFile;
class PictureReader;
class BlockPicture;

class RowSource {
public:
  // Opens the picture as the tiles want it; `note` (when given) tells why a
  // picture whose blocks were asked for is read as pixels. A reader's own
  // threads come from `budget`. Fails, naming the file, as loading does.
  RowSource(const PictureFile& file, const TileSettings& tiles, ThreadBudget& budget, QString* note);
  ~RowSource();

  int width() const;  // pixels
  int height() const;
  BlockSize unit() const;
  int unitBytes() const;
  int channels() const;                               // of pixel rows; 0 for blocks
  std::shared_ptr<const BlockCoding> blocks() const;  // set when the rows are blocks
  int unitColumns() const;
  int unitRows() const;

  void readRows(uint8_t* first, size_t stride, int count);

private:
  std::unique_ptr<PictureReader> pixels_;
  std::unique_ptr<BlockPicture> blocks_;
};

// The cut of a picture by the grid it is split with, or, when the grid cannot
// cut it, a failure that names the picture and says why.
PictureGrid CutOf(const QByteArray& path, const Grid& rule, const RowSource& source);

}  // namespace kantorel
