#pragma once

#include <cstdint>
#include <vector>

namespace kantorel {

// The orientation (1 to 8) an APP1 segment that begins "Exif\0\0" gives for
// its picture; 1 when it gives none. The JPEG reader turns pictures by it.
int ExifSegmentOrientation(const std::vector<uint8_t>& segment);

}  // namespace kantorel
