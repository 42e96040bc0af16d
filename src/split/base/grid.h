#pragma once

#include "common/conversions.h"

#include <QString>
#include <cstdint>
#include <optional>

// How pictures are cut, decided here and nowhere else. A Grid is the rule a
// split is given: rows x columns cells, or cells of a given size from the
// top-left corner, and tiles that may overlap their neighbours. Its cut of one
// picture (a PictureGrid) gives every cut line, what each tile holds, what
// each cell of the page shows and where the page's rows break.
//
// By count, column i of a picture W pixels wide starts at floor(i*W/cols), so
// cells differ by at most one pixel and together cover every pixel. By size,
// cells are the size asked for and the last column and row hold what is
// left. When tiles are copied from a compressed picture's blocks, cut lines
// fall on whole blocks: by count the nearest block boundary, by size a cell
// size of whole blocks (the nearest, at least one). With an overlap of N,
// a tile reaches N pixels past its cell on every side that has a neighbour
// (on whole blocks, its left and top edges move out to the block boundary
// before that), while the cell itself, the part the page shows, stays put.
namespace kantorel {

struct CellRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The blocks a picture's tiles must start on; 1 x 1 for pixels.
struct BlockSize {
  int width = 1;
  int height = 1;
};

// One direction of a picture's cut: `parts` cells along `length` pixels.
class AxisCut {
public:
  AxisCut() = default;
  static AxisCut ByCount(int length, int parts, int block, int overlap);
  static AxisCut BySize(int length, int size, int block, int overlap);

  int length() const { return length_; }
  int parts() const { return parts_; }
  // Where cell i starts (0 <= i <= parts; start(parts) is the length).
  int start(int i) const;
  // Where the tile of cell i starts and ends.
  int tileStart(int i) const;
  int tileEnd(int i) const;
  // True when every cell has at least one pixel.
  bool fits() const;
  // True when tiles reach past their cells.
  bool overlaps() const { return overlap_ > 0 && parts_ > 1; }
  // The most tiles that hold any one line of pixels across this direction.
  int mostTilesAtOnce() const;

private:
  int length_ = 0;
  int parts_ = 1;
  int size_ = 0;  // by size: every cell but the last; 0: by count
  int block_ = 1;
  int overlap_ = 0;
};

class PictureGrid {
public:
  PictureGrid() = default;
  PictureGrid(AxisCut across, AxisCut down) : across_(across), down_(down) {}

  int columns() const { return across_.parts(); }
  int rows() const { return down_.parts(); }
  int64_t cellCount() const { return int64_t{across_.parts()} * down_.parts(); }
  bool fits() const { return across_.fits() && down_.fits(); }
  bool overlaps() const { return across_.overlaps() || down_.overlaps(); }

  const AxisCut& across() const { return across_; }
  const AxisCut& down() const { return down_; }

  // Cell n (in reading order) as the page shows it, and what its tile holds.
  CellRect cell(int n) const;
  CellRect tile(int n) const;

  // True when cell n begins a new row of the page's table.
  bool opensRow(int n) const { return n > 0 && n % columns() == 0; }

private:
  AxisCut across_;
  AxisCut down_;
};

// The most cells a picture may be cut into: tile numbers are 16 bits wide.
inline constexpr int kMostCells = kCounterLimit;

class Grid {
public:
  // rows x columns cells.
  Grid(int rows, int columns) : rows_(rows), columns_(columns) {}
  // Cells of width x height pixels from the top-left corner.
  static Grid OfCellSize(int width, int height);
  // The same cells, with tiles reaching `pixels` into their neighbours.
  Grid withOverlap(int pixels) const;

  bool bySize() const { return cellWidth_ > 0; }
  int overlap() const { return overlap_; }
  // By count only: the rows and columns every picture is cut into.
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cellCount() const { return rows_ * columns_; }
  // By size only.
  int cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }

  // The cut of a width x height picture.
  PictureGrid of(int width, int height, BlockSize block = {}) const;

  // Shorthands for a grid by count, in pixels.
  int columnStart(int i, int width) const { return of(width, 1).across().start(i); }
  int rowStart(int j, int height) const { return of(1, height).down().start(j); }
  CellRect cell(int n, int width, int height) const { return of(width, height).cell(n); }
  bool fits(int width, int height) const { return of(width, height).fits(); }

private:
  Grid() = default;

  int rows_ = 1;
  int columns_ = 1;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  int overlap_ = 0;
};

// A grid as a user asks for it: rows and columns as texts, read as the
// window reads its boxes, or a tile size; and an overlap.
struct GridAsked {
  QString rows = QStringLiteral("2");
  QString columns = QStringLiteral("3");
  int cellWidth = 0;  // above 0: cells of this size instead of rows and columns
  int cellHeight = 0;
  int overlap = 0;
};

// Why a grid cannot be formed or cannot cut a picture.
enum class GridProblem {
  kNone,
  kRowsOrColumnsBelowOne,  // a text that reads as less than one (the window's "You must input rows/cols.")
  kTooManyRowsOrColumns,   // more than the counters hold
  kTooManyCells,           // more cells than tile numbers
  kOverlapNotSmaller,      // an overlap as large as the cells, or larger: every tile would be the picture
  kPictureTooSmall,        // fewer pixels than cells
};

struct ParsedGrid {
  std::optional<Grid> grid;  // set when there is no problem
  GridProblem problem = GridProblem::kNone;
  double rows = 0;  // the numbers the texts were read as
  double columns = 0;
};

// The one reading of what was asked: the grid, or why there is none. By
// count, the cells must be fewer than kMostCells and the overlap smaller than
// a cell can be told only picture by picture (CutProblem); by size, the
// overlap must be smaller than the cells.
ParsedGrid ParseGrid(const GridAsked& asked);

// Why `grid`, the cut of a width x height picture by `rule`, cannot cut it:
// the picture has fewer pixels than cells, by size it would make more than
// kMostCells tiles, or by count the overlap is not smaller than a cell. (By
// count, cells beyond the tile numbers are the job's to report, tile by
// tile.) kNone when it
// can; `why` then stays empty, else it says so in words.
GridProblem CutProblem(const Grid& rule, const PictureGrid& grid, QString* why);

}  // namespace kantorel
