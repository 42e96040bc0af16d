#pragma once

#include "split/grid.h"
#include "split/tile_writer.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Tiles copied from a JPEG picture's compressed blocks, never decoded to
// pixels and encoded again: each tile decodes to exactly the picture's own
// samples. A tile's top-left corner must then sit on a block of the picture
// (an MCU: 8 or 16 pixels each way), which the grid sees to; its right and
// bottom edges may cut through blocks, as the picture's own edges do.
//
// The picture is read as rows of units, a unit being the blocks of one MCU
// (one block for a picture of one component): for each component in turn,
// its v rows of h blocks, each block 64 coefficients of 16 bits in natural
// order, as the picture quantized them. A tile takes the units its cell
// covers and codes them anew with the picture's own tables.
//
// A picture of one scan is read a row of MCUs at a time; one of several
// scans (progressive) and one whose EXIF orientation asks for a turn or a
// mirror are read whole first, and a turn or mirror is made on the blocks
// themselves when it can be exact: when the edges it moves are whole MCUs.
namespace kantorel {

class PictureFile;

// How the tiles of a picture code its blocks.
struct BlockCoding {
  struct HuffmanTable {
    std::array<uint8_t, 17> bits{};  // bits[k]: how many codes are k bits long
    std::vector<uint8_t> values;
    // For coding: each symbol's length in bits times 65536 plus its code;
    // 0 when the table has none.
    std::array<uint32_t, 256> codes{};
  };
  struct Component {
    int id = 0;
    int h = 1;  // sampling factors
    int v = 1;
    int quant = 0;  // table slot, 0..3
    int dc = 0;     // index in dcTables
    int ac = 0;     // index in acTables
  };

  std::vector<Component> components;
  std::array<std::array<uint16_t, 64>, 4> quant{};  // natural order, by slot
  std::array<bool, 4> quantUsed{};
  std::vector<HuffmanTable> dcTables;
  std::vector<HuffmanTable> acTables;
  // The markers that tell a decoder the picture's colours.
  bool jfif = false;
  std::array<uint8_t, 7> jfifFields{};  // version (2), density unit, x and y density (2 each)
  bool adobe = false;
  uint8_t adobeTransform = 0;

  BlockSize unit;  // pixels a unit stands for
  int blocksPerUnit = 1;
  int unitBytes() const { return blocksPerUnit * 128; }
};

// A JPEG picture read as rows of units, upright.
class BlockPicture {
public:
  virtual ~BlockPicture() = default;

  int width() const { return width_; }  // pixels
  int height() const { return height_; }
  BlockSize unit() const { return coding_->unit; }
  int unitBytes() const { return coding_->unitBytes(); }
  int unitColumns() const { return unitColumns_; }
  int unitRows() const { return unitRows_; }
  const std::shared_ptr<const BlockCoding>& coding() const { return coding_; }

  // Reads the next `count` rows of units into `first`, `first + stride`, ...
  // Fails, naming the file, when the picture's data is damaged.
  virtual void readRows(uint8_t* first, size_t stride, int count) = 0;

protected:
  int width_ = 0;
  int height_ = 0;
  int unitColumns_ = 0;
  int unitRows_ = 0;
  std::shared_ptr<const BlockCoding> coding_;
};

// The picture opened for copying its blocks, or, when that cannot give the
// upright picture exactly, no picture and why not (not a JPEG picture; an
// orientation that would move pixels within their blocks). Fails, naming the
// file, when it is a JPEG picture whose header is damaged.
struct BlockOpening {
  std::unique_ptr<BlockPicture> picture;
  QString whyNot;
};
BlockOpening OpenBlockPicture(const PictureFile& file);

// A tile of width x height pixels made of the units it is fed, a row at a
// time, coded with `coding`. Failures are the JPEG encoder's (number 5,
// "Cannot save the image. GDI+ Error:" and a status).
std::unique_ptr<TileEncoder> OpenBlockTile(const QByteArray& path, int width, int height,
                                           const BlockCoding& coding);

}  // namespace kantorel
