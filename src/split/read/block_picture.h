#pragma once

#include "split/base/block_coding.h"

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
// A picture of one scan is read a row of MCUs at a time, decoded on a
// thread of the split's budget when it has one; one of several scans
// (progressive) and one whose EXIF orientation asks for a turn or a mirror
// are read whole first, and a turn or mirror is made on the blocks
// themselves when it can be exact: when the edges it moves are whole MCUs.
namespace kantorel {

class PictureFile;
class ThreadBudget;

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
BlockOpening OpenBlockPicture(const PictureFile& file, ThreadBudget& threads);

}  // namespace kantorel
