// JPEG pictures through libjpeg-turbo's scanline interface: rows come out of
// the decoder straight into the caller's strip, already in B, G, R order.
// Pictures whose EXIF orientation asks for a turn or a mirror are decoded
// whole and served turned (Upright).
//
// The end of the file is judged by what is missing, not by the missing end
// marker alone: a file that stops right after its last coded pixel (a common
// slip of cameras and tools) is read whole, while one that stops inside its
// coded data fails on the rows it no longer has.

#include "split/base/jpeg_errors.h"
#include "split/read/exif.h"
#include "split/read/jpeg_input.h"
#include "split/read/picture_reader.h"

#include <jerror.h>
#include <csetjmp>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

using jpeg::Exif;

using Decoder = jpeg::Decompressor;
using jpeg::ReadHeader;

// Starting reads a progressive file whole; if it ended on the way, every
// refinement must have come.
bool StartDecompress(Decoder* d) {
  if (setjmp(d->err.jump))
    return false;
  jpeg_start_decompress(&d->cinfo);
  if (d->source.atEnd && d->cinfo.progressive_mode && !jpeg::AllScansArrived(d->cinfo))
    ERREXIT(&d->cinfo, JWRN_JPEG_EOF);
  return true;
}

// libjpeg's own reduced decoding: at 1/8 only the coarsest frequency of each
// block is turned back into pixels.
bool ReduceOutput(Decoder* d, int denominator) {
  if (setjmp(d->err.jump))
    return false;
  d->cinfo.scale_num = 1;
  d->cinfo.scale_denom = static_cast<unsigned>(denominator);
  jpeg_calc_output_dimensions(&d->cinfo);
  return true;
}

bool ReadScanlines(Decoder* d, JSAMPARRAY rows, int count) {
  if (setjmp(d->err.jump))
    return false;
  int done = 0;
  while (done < count)
    done +=
        static_cast<int>(jpeg_read_scanlines(&d->cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
  return true;
}

// The orientation tag of an APP1 Exif segment; 1 when absent.
int ExifOrientation(const Exif& exif) {
  return exif.data.empty() ? 1 : TiffOrientation(exif.data.data() + 6, exif.data.size() - 6);
}

class JpegReader final : public PictureReader {
public:
  JpegReader(fs::InputFile file, const QByteArray& path) : path_(path), d_(std::move(file)) {
    if (!ReadHeader(&d_))
      ThrowLoadFailure(path, QString::fromLocal8Bit(d_.err.message));
    cmyk_ = d_.cinfo.jpeg_color_space == JCS_CMYK || d_.cinfo.jpeg_color_space == JCS_YCCK;
    d_.cinfo.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
    d_.cinfo.dct_method = JDCT_ISLOW;
    width_ = static_cast<int>(d_.cinfo.image_width);
    height_ = static_cast<int>(d_.cinfo.image_height);
    orientation_ = ExifOrientation(d_.exif);
  }

  int orientation() const { return orientation_; }

  bool reduce(int denominator) override {
    if (started_ || (denominator != 2 && denominator != 4 && denominator != 8))
      return false;
    if (!ReduceOutput(&d_, denominator))
      ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.err.message));
    width_ = static_cast<int>(d_.cinfo.output_width);
    height_ = static_cast<int>(d_.cinfo.output_height);
    return true;
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (!started_) {
      started_ = true;
      if (!StartDecompress(&d_))
        ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.err.message));
    }
    rowPointers_.resize(static_cast<size_t>(count));
    if (cmyk_) {
      const size_t cmykStride = static_cast<size_t>(width_) * 4;
      cmykRows_.resize(cmykStride * static_cast<size_t>(count));
      for (int i = 0; i < count; ++i)
        rowPointers_[i] = cmykRows_.data() + cmykStride * i;
    } else {
      for (int i = 0; i < count; ++i)
        rowPointers_[i] = first + stride * i;
    }
    if (!ReadScanlines(&d_, rowPointers_.data(), count))
      ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_.err.message));
    if (cmyk_)
      ConvertCmykRows(first, stride, count);
  }

private:
  // Photoshop and most tools write CMYK inverted, and say so with an Adobe
  // marker; the rest store ink amounts directly.
  void ConvertCmykRows(uint8_t* first, size_t stride, int count) {
    const bool inverted = d_.cinfo.saw_Adobe_marker;
    for (int i = 0; i < count; ++i) {
      const uint8_t* in = rowPointers_[i];
      uint8_t* out = first + stride * i;
      for (int x = 0; x < width_; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        out[0] = static_cast<uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((c * k + 127) / 255);
      }
    }
  }

  QByteArray path_;
  Decoder d_;
  bool cmyk_ = false;
  bool started_ = false;
  int orientation_ = 1;
  std::vector<JSAMPROW> rowPointers_;
  std::vector<uint8_t> cmykRows_;
};

}  // namespace

std::unique_ptr<PictureReader> OpenJpegPicture(fs::InputFile file, const QByteArray& path,
                                               Transparency /*a JPEG has none*/) {
  auto reader = std::make_unique<JpegReader>(std::move(file), path);
  const int orientation = reader->orientation();
  return Upright(std::move(reader), orientation);
}

int ExifSegmentOrientation(const std::vector<uint8_t>& segment) {
  Exif exif;
  if (segment.size() >= 14 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
    exif.data = segment;
  return ExifOrientation(exif);
}

}  // namespace kantorel
