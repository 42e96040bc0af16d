// The splitter's own picture reader alone: opens a picture as the split job
// does and reads all its rows in strips of 16, throwing them away, so its
// decoding can be set beside the format library's (decode_only).
//
//   read_picture IN

#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  try {
    const auto reader = kantorel::OpenPicture(QByteArray(argv[1]));
    const size_t rowBytes = static_cast<size_t>(reader->width()) * 3;
    std::vector<uint8_t> strip(rowBytes * 16);
    for (int y = 0; y < reader->height(); y += 16)
      reader->readRows(strip.data(), rowBytes, std::min(16, reader->height() - y));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
