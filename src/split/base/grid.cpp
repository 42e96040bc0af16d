/*
 * Cuts a picture's width and height into cells, either a given number of parts or cells of a given
 * size, with boundaries on whole blocks, and widens each cell by the overlap into its tile.
 * AxisCut handles one axis; PictureGrid pairs an across and a down cut and numbers cells row by
 * row; Grid holds the rule asked for and builds a PictureGrid for one picture's size and block
 * size. ParseGrid turns asked values into a Grid or a problem, and CutProblem checks the built
 * PictureGrid against the picture before it is cut.
 */
#include "split/base/grid.h"

#include <algorithm>

namespace kantorel {

// The cell size is left unset, so start() divides the length among the parts; parts, block and
// overlap are clamped to at least 1, 1 and 0.
AxisCut AxisCut::ByCount(int length, int parts, int block, int overlap) {
  AxisCut cut;
  cut.length_ = length;
  cut.parts_ = std::max(parts, 1);
  cut.block_ = std::max(block, 1);
  cut.overlap_ = std::max(overlap, 0);
  return cut;
}

AxisCut AxisCut::BySize(int length, int size, int block, int overlap) {
  AxisCut cut;
  cut.length_ = length;
  cut.block_ = std::max(block, 1);
  cut.overlap_ = std::max(overlap, 0);
  const int64_t b = cut.block_;
  // On whole blocks the cell size is the nearest number of blocks, at least one.
  cut.size_ = static_cast<int>(b == 1 ? std::max(size, 1) : std::max<int64_t>(b, (size + b / 2) / b * b));
  // The parts are the length divided by the cell size, rounded up: length 1000 with size 104 gives
  // 10 parts, the last only 64 wide.
  cut.parts_ = static_cast<int>(std::max<int64_t>(1, (int64_t{length} + cut.size_ - 1) / cut.size_));
  return cut;
}

int AxisCut::start(int i) const {
  if (i <= 0)
    return 0;
  if (i >= parts_)
    return length_;
  if (size_ > 0)
    return static_cast<int>(std::min<int64_t>(int64_t{i} * size_, length_));
  const int64_t scaled = int64_t{i} * length_;
  if (block_ == 1)
    return static_cast<int>(scaled / parts_);
  // The block boundary nearest to i * length / parts, halves up.
  const int64_t b = block_;
  // For example, length 100, 3 parts, block 8: i = 1 gives (200 + 24) / 48 * 8 = 32, the block
  // edge nearest 33.3; i = 2 gives 424 / 48 = 8, so 64.
  const int64_t nearest = (2 * scaled + parts_ * b) / (2 * parts_ * b) * b;
  return static_cast<int>(std::min<int64_t>(nearest, length_));
}

int AxisCut::tileStart(int i) const {
  if (i <= 0)
    return 0;
  // The tile reaches back by the overlap, then down to a block edge: start 32, overlap 5 gives 27,
  // then 24.
  const int reach = std::max(0, start(i) - overlap_);
  return reach / block_ * block_;
}

int AxisCut::tileEnd(int i) const {
  if (i >= parts_ - 1)
    return length_;
  // The end is not rounded to a block; the last tile always ends at the length.
  return static_cast<int>(std::min<int64_t>(int64_t{start(i + 1)} + overlap_, length_));
}

// By size any positive length fits; by count each cell needs at least one pixel, or with blocks
// each boundary must lie after the one before. Length 10, 3 parts, block 8: start(1) rounds to 0,
// equal to start(0), so it does not fit.
bool AxisCut::fits() const {
  if (length_ < 1)
    return false;
  if (size_ > 0)
    return true;
  if (block_ == 1)
    return length_ >= parts_;
  for (int i = 0; i < parts_; ++i)
    if (start(i + 1) <= start(i))
      return false;
  return true;
}

// For each cell, `reaching` moves on to the first tile that starts at or past this tile's end;
// reaching - i tiles are then open together. It never moves back, so the scan is linear in the
// parts.
int AxisCut::mostTilesAtOnce() const {
  if (!overlaps())
    return 1;
  // Tiles start and end in the order of their cells.
  int most = 1;
  int reaching = 0;
  for (int i = 0; i < parts_; ++i) {
    reaching = std::max(reaching, i + 1);
    while (reaching < parts_ && tileStart(reaching) < tileEnd(i))
      ++reaching;
    most = std::max(most, reaching - i);
  }
  return most;
}

CellRect PictureGrid::cell(int n) const {
  // Cells are numbered row by row: with 3 columns, n = 7 is row 2, column 1.
  const int column = n % columns();
  const int row = n / columns();
  const int x = across_.start(column);
  const int y = down_.start(row);
  // Width and height come from the next cell's start, so cells cover the picture without gaps.
  return {x, y, across_.start(column + 1) - x, down_.start(row + 1) - y};
}

CellRect PictureGrid::tile(int n) const {
  const int column = n % columns();
  const int row = n / columns();
  const int x = across_.tileStart(column);
  const int y = down_.tileStart(row);
  return {x, y, across_.tileEnd(column) - x, down_.tileEnd(row) - y};
}

Grid Grid::OfCellSize(int width, int height) {
  Grid grid;
  grid.rows_ = 0;
  grid.columns_ = 0;
  grid.cellWidth_ = width;
  grid.cellHeight_ = height;
  return grid;
}

Grid Grid::withOverlap(int pixels) const {
  Grid grid = *this;
  grid.overlap_ = pixels;
  return grid;
}

PictureGrid Grid::of(int width, int height, BlockSize block) const {
  if (bySize())
    return {AxisCut::BySize(width, cellWidth_, block.width, overlap_),
            AxisCut::BySize(height, cellHeight_, block.height, overlap_)};
  return {AxisCut::ByCount(width, columns_, block.width, overlap_),
          AxisCut::ByCount(height, rows_, block.height, overlap_)};
}

ParsedGrid ParseGrid(const GridAsked& asked) {
  ParsedGrid parsed;
  // Any positive cell size selects cutting by size; both sizes must then be positive and each
  // larger than the overlap.
  if (asked.cellWidth > 0 || asked.cellHeight > 0) {
    if (asked.cellWidth < 1 || asked.cellHeight < 1)
      parsed.problem = GridProblem::kRowsOrColumnsBelowOne;
    else if (asked.overlap >= asked.cellWidth || asked.overlap >= asked.cellHeight)
      parsed.problem = GridProblem::kOverlapNotSmaller;
    else
      parsed.grid = Grid::OfCellSize(asked.cellWidth, asked.cellHeight).withOverlap(asked.overlap);
    return parsed;
  }
  try {
    parsed.rows = NumericValue(asked.rows);
    parsed.columns = NumericValue(asked.columns);
    // Rows or columns that round to less than 1 cannot cut a picture.
    if (parsed.rows <= 0.5 || parsed.columns <= 0.5) {
      parsed.problem = GridProblem::kRowsOrColumnsBelowOne;
      return parsed;
    }
    const int rows = WholeNumber(parsed.rows);
    const int columns = WholeNumber(parsed.columns);
    // The product is taken in 64 bits so that large counts cannot overflow before the comparison.
    if (int64_t{rows} * columns > kMostCells) {
      parsed.problem = GridProblem::kTooManyCells;
      return parsed;
    }
    parsed.grid = Grid(rows, columns).withOverlap(asked.overlap);
  } catch (...) {
    // Any exception from converting the asked rows or columns is reported as this problem.
    parsed.problem = GridProblem::kTooManyRowsOrColumns;
  }
  return parsed;
}

GridProblem CutProblem(const Grid& rule, const PictureGrid& grid, QString* why) {
  const int width = grid.across().length();
  const int height = grid.down().length();
  if (!grid.fits()) {
    *why = QStringLiteral("it is %1 × %2 pixels, too small to cut into %3 rows and %4 columns")
               .arg(width)
               .arg(height)
               .arg(grid.rows())
               .arg(grid.columns());
    return GridProblem::kPictureTooSmall;
  }
  // Only cutting by size is counted here: by count, ParseGrid has already limited rows times
  // columns.
  if (rule.bySize() && grid.cellCount() > kMostCells) {
    *why = QStringLiteral("tiles of %1 × %2 pixels would be %3 of them, more than the %4 a picture may have")
               .arg(rule.cellWidth())
               .arg(rule.cellHeight())
               .arg(grid.cellCount())
               .arg(kMostCells);
    return GridProblem::kTooManyCells;
  }
  // By count the cells' size follows from the picture's: the smallest cell
  // must still be larger than the overlap.
  const int overlap = rule.overlap();
  if (overlap > 0 && !rule.bySize()) {
    int narrowest = width;
    int lowest = height;
    for (int i = 0; i < grid.columns(); ++i)
      narrowest = std::min(narrowest, grid.across().start(i + 1) - grid.across().start(i));
    for (int j = 0; j < grid.rows(); ++j)
      lowest = std::min(lowest, grid.down().start(j + 1) - grid.down().start(j));
    // A single column or row has no neighbour to overlap, so its size is not compared.
    if ((grid.columns() > 1 && overlap >= narrowest) || (grid.rows() > 1 && overlap >= lowest)) {
      *why =
          QStringLiteral("its cells would be as small as %1 × %2 pixels, not larger than the overlap of %3")
              .arg(narrowest)
              .arg(lowest)
              .arg(overlap);
      return GridProblem::kOverlapNotSmaller;
    }
  }
  return GridProblem::kNone;
}

}  // namespace kantorel
