#pragma once

#include <cstddef>
#include <cstdint>

// The 2 x 2 mean that makes each level of a pyramid from the one above: a
// pixel of the smaller level is the mean of the two by two pixels it
// covers, rounded to the nearest (halves up). Where a level has an odd
// width or height, the last column or row is averaged with what exists:
// one pixel and its neighbour, or the corner pixel alone.
namespace kantorel {

// One row of the smaller level, (width + 1) / 2 pixels of `channels` bytes,
// from two rows of `width` pixels; `lower` is `upper` for the last row of
// an odd height.
void HalveRows(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int width, int channels);

}  // namespace kantorel
