#pragma once

#include "split/base/grid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// How a JPEG picture's quantized blocks are coded, as the block reader finds
// it in the picture and the block tile codes its tiles with it. A unit is
// the blocks of one MCU (one block for a picture of one component): for each
// component in turn, its v rows of h blocks, each block 64 coefficients of
// 16 bits in natural order.
namespace kantorel {

inline constexpr size_t kCoefficients = 64;

// Zigzag position -> natural (row-major) position in a block.
inline constexpr std::array<uint8_t, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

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

}  // namespace kantorel
