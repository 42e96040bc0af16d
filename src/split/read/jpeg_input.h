#pragma once

// A JPEG file as both JPEG readers hand it to libjpeg: through a buffer of
// our own, with the first EXIF segment kept for its orientation.
//
// At the end of the file the source hands libjpeg an end marker, as
// libjpeg's own does. Once the headers are read, a Huffman-coded file that
// holds its picture in one scan, or in progressive scans, reaches its end
// quietly (a common slip of cameras and tools is to stop right after the
// last coded block): whether anything is missing is then told by the decoder
// running out of coded data (OnMessage) or by refinements that never came
// (AllScansArrived). Anywhere else the end of the file is a failure.

#include "platform/file_system.h"
#include "split/base/jpeg_errors.h"

#include <csetjmp>
#include <cstdint>
#include <utility>
#include <vector>

namespace kantorel::jpeg {

constexpr size_t kInputBuffer = 1 << 16;

// The first APP1 segment that is EXIF; other APP1 segments are skipped, so a
// file of many costs no memory. Its room is taken before libjpeg runs: the
// reading may end in a long jump, which must find nothing of ours to clean up.
struct Exif {
  Exif() { data.reserve(0xFFFF); }
  std::vector<uint8_t> data;  // empty until an EXIF segment is found
  bool found = false;
};

struct FileSource {
  jpeg_source_mgr pub;
  fs::InputFile* file;
  Exif* exif;
  bool atEnd;
  bool quietEnd;
  JOCTET buffer[kInputBuffer];
};

// The state libjpeg works on while it reads a file: every call into libjpeg
// goes through a function that catches its long jumps and holds no object
// with a destructor across them.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  fs::InputFile file;
  FileSource source{};
  Exif exif;
  bool created = false;

  explicit Decompressor(fs::InputFile input) : file(std::move(input)) {}
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (created)
      jpeg_destroy_decompress(&cinfo);
  }
};

// Runs `work`, calls into libjpeg, where a failure of libjpeg jumps back to:
// false then, with err.message set. `work` must hold no object with a
// destructor across its calls into libjpeg.
template <class Work>
bool Guarded(Decompressor* d, Work&& work) {
  if (setjmp(d->err.jump))
    return false;
  work();
  return true;
}

// Reads the file's headers, keeping its first EXIF segment, with libjpeg's
// warnings that mean data is missing made failures (OnMessage). False, with
// err.message set, when libjpeg fails.
bool ReadHeader(Decompressor* d);

// libjpeg's warnings that mean coefficients are missing or wrong, made
// failures: nothing is ever made of data that ran out or broke off. Coded
// data that runs into the end of the file is reported as the file ending
// early. For emit_message, with a FileSource.
void OnMessage(j_common_ptr cinfo, int level);

// True when every coefficient of every component came in full: a
// progressive file that ends before its last scans lacks some.
bool AllScansArrived(const jpeg_decompress_struct& cinfo);

}  // namespace kantorel::jpeg
