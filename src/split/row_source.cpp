/*
 * Reads a picture's rows, for cutting into tiles, in one of two forms: copied JPEG blocks when
 * lossless tiles can be made from them, or decoded pixels otherwise. The constructor chooses the
 * form. Every accessor and readRows then follows pixels_ when it is set and blocks_ otherwise.
 * CutOf checks that the grid fits the source's size and units.
 */
#include "split/row_source.h"

#include "common/failure.h"
#include "split/read/block_picture.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

namespace kantorel {

RowSource::RowSource(const PictureFile& file, const TileSettings& tiles, ThreadBudget& budget,
                     QString* note) {
  const TileFormatInfo& format = InfoOf(tiles.format);
  // Blocks are tried only for lossless tiles of a format that can encode from blocks; when
  // OpenBlockPicture gives no picture, the code falls through to pixels.
  if (tiles.lossless && format.losslessFromBlocks) {
    BlockOpening opening = OpenBlockPicture(file, budget);
    blocks_ = std::move(opening.picture);
    if (blocks_)
      return;
    // For example, quality 90 appends "; its tiles are encoded anew at quality 90" to the reason
    // the blocks could not be used.
    if (note)
      *note = QStringLiteral("%1; its tiles are encoded anew at quality %2")
                  .arg(opening.whyNot)
                  .arg(tiles.quality);
  }
  // Formats without transparency get pixels laid on white, so their rows carry no opacity.
  pixels_ = file.open(format.keepsTransparency ? Transparency::kKept : Transparency::kOnWhite, budget);
}

RowSource::~RowSource() = default;

int RowSource::width() const {
  return pixels_ ? pixels_->width() : blocks_->width();
}

int RowSource::height() const {
  return pixels_ ? pixels_->height() : blocks_->height();
}

BlockSize RowSource::unit() const {
  return pixels_ ? BlockSize{} : blocks_->unit();
}

int RowSource::unitBytes() const {
  // For pixels a unit is one pixel, so its bytes are the channel count.
  return pixels_ ? pixels_->channels() : blocks_->unitBytes();
}

int RowSource::channels() const {
  return pixels_ ? pixels_->channels() : 0;
}

std::shared_ptr<const BlockCoding> RowSource::blocks() const {
  return pixels_ ? nullptr : blocks_->coding();
}

int RowSource::unitColumns() const {
  // Pixel rows have one unit per pixel, so the counts are the picture's width and height.
  return pixels_ ? pixels_->width() : blocks_->unitColumns();
}

int RowSource::unitRows() const {
  return pixels_ ? pixels_->height() : blocks_->unitRows();
}

void RowSource::readRows(uint8_t* first, size_t stride, int count) {
  if (pixels_)
    pixels_->readRows(first, stride, count);
  else
    blocks_->readRows(first, stride, count);
}

PictureGrid CutOf(const QByteArray& path, const Grid& rule, const RowSource& source) {
  const BlockSize unit = source.unit();
  const PictureGrid grid = rule.of(source.width(), source.height(), unit);
  QString why;
  const GridProblem problem = CutProblem(rule, grid, &why);
  if (problem == GridProblem::kNone)
    return grid;
  // Only units larger than one pixel get named, for example " along its blocks of 8 × 8 pixels".
  if (unit.width > 1 || unit.height > 1)
    why += QStringLiteral(" along its blocks of %1 × %2 pixels").arg(unit.width).arg(unit.height);
  // A picture too small for its rows and columns cannot be loaded into them,
  // as the window has always said; the others load and cannot be cut.
  throw Failure::About(failure_number::kInvalidPicture,
                       problem == GridProblem::kPictureTooSmall ? QStringLiteral("Cannot load the picture %1")
                                                                : QStringLiteral("Cannot cut the picture %1"),
                       path, why);
}

}  // namespace kantorel
