#pragma once

#include <cstdint>

// How a picture is cut into rows x columns cells. Cell n sits in row
// n / columns and column n % columns. Column i spans x from floor(i*W/cols)
// up to floor((i+1)*W/cols), rows likewise, so cells differ by at most one
// pixel and together cover every pixel of the picture.
namespace kantorel {

struct CellRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Grid {
public:
  Grid(int rows, int columns) : rows_(rows), columns_(columns) {}

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cellCount() const { return rows_ * columns_; }

  // Start of column i (0..columns) for a picture `width` pixels wide.
  int columnStart(int i, int width) const { return Split(i, width, columns_); }
  // Start of row j (0..rows) for a picture `height` pixels high.
  int rowStart(int j, int height) const { return Split(j, height, rows_); }

  CellRect cell(int n, int width, int height) const {
    const int column = n % columns_;
    const int row = n / columns_;
    const int x = columnStart(column, width);
    const int y = rowStart(row, height);
    return {x, y, columnStart(column + 1, width) - x, rowStart(row + 1, height) - y};
  }

  // True when every cell of a width x height picture is at least one pixel.
  bool fits(int width, int height) const { return width >= columns_ && height >= rows_; }

private:
  static int Split(int i, int length, int parts) {
    return static_cast<int>(static_cast<int64_t>(i) * length / parts);
  }

  int rows_;
  int columns_;
};

}  // namespace kantorel
