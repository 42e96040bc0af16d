#pragma once

#include <cstddef>
#include <cstdint>

// PNG's row filters, undone. The decoding of a PNG picture spends most of
// its time here and in inflating, so the filters that predict from the pixel
// to the left (Sub, Average, Paeth), whose pixels must be worked out one
// after another, work on a whole pixel at a time in one vector register.
namespace kantorel::png {

// Bytes a row may be read and written past its end: a pixel's worth of
// whole-word loads and stores, which leave those bytes as they were.
constexpr size_t kRowSlack = 8;

// Undoes a row's filter in place, given the row above (zeros for the first
// row); `size` is the row's bytes after its filter byte, and both rows have
// kRowSlack bytes after them. False for a filter PNG does not have.
bool Unfilter(int filter, uint8_t* row, const uint8_t* prior, size_t size, int bytesPerPixel);

}  // namespace kantorel::png
