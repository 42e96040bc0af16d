// JPEG pictures through libjpeg-turbo's scanline interface: rows come out of
// the decoder straight into the caller's strip, already in B, G, R order.
// The EXIF orientation is reported for the opener to turn the picture by.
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
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

using Decoder = jpeg::Decompressor;
using jpeg::Guarded;

// The orientation tag of an APP1 Exif segment; 1 when absent.
int ExifOrientation(const std::vector<uint8_t>& exif) {
  return exif.empty() ? 1 : TiffOrientation(exif.data() + 6, exif.size() - 6);
}

class JpegReader final : public PictureReader {
public:
  JpegReader(fs::InputFile file, const QByteArray& path, ThreadBudget& /*read on the caller's thread*/)
      : path_(path) {
    begin(std::move(file));
    orientation_ = ExifOrientation(d_->exif.data);
  }

protected:
  // libjpeg's own reduced decoding: at 1/8 only the coarsest frequency of
  // each block is turned back into pixels. Rows already decoded (the
  // opener's first) are given up: the file is read again from its start.
  bool decodeReduced(int denominator) override {
    if (denominator != 2 && denominator != 4 && denominator != 8)
      return false;
    if (started_) {
      try {
        begin(d_->file.reopen());
      } catch (const std::system_error& e) {
        ThrowDamagedPicture(path_, fs::ErrorText(e.code().value()));
      }
    }
    jpeg_decompress_struct& cinfo = d_->cinfo;
    if (!Guarded(d_.get(), [&] {
          cinfo.scale_num = 1;
          cinfo.scale_denom = static_cast<unsigned>(denominator);
          jpeg_calc_output_dimensions(&cinfo);
        }))
      damaged();
    width_ = static_cast<int>(cinfo.output_width);
    height_ = static_cast<int>(cinfo.output_height);
    return true;
  }

  void decodeRows(uint8_t* first, size_t stride, int count) override {
    jpeg_decompress_struct& cinfo = d_->cinfo;
    if (!started_) {
      started_ = true;
      // Starting reads a progressive file whole; if it ended on the way,
      // every refinement must have come.
      if (!Guarded(d_.get(), [&] {
            jpeg_start_decompress(&cinfo);
            if (d_->source.atEnd && cinfo.progressive_mode && !jpeg::AllScansArrived(cinfo))
              ERREXIT(&cinfo, JWRN_JPEG_EOF);
          }))
        damaged();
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
    JSAMPARRAY rows = rowPointers_.data();
    if (!Guarded(d_.get(), [&] {
          for (int done = 0; done < count;)
            done += static_cast<int>(
                jpeg_read_scanlines(&cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
        }))
      damaged();
    if (cmyk_)
      ConvertCmykRows(first, stride, count);
  }

private:
  // A decoder of the file from its start, its header read.
  void begin(fs::InputFile file) {
    d_ = std::make_unique<Decoder>(std::move(file));
    started_ = false;
    if (!jpeg::ReadHeader(d_.get()))
      ThrowLoadFailure(path_, QString::fromLocal8Bit(d_->err.message));
    jpeg_decompress_struct& cinfo = d_->cinfo;
    cmyk_ = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    width_ = static_cast<int>(cinfo.image_width);
    height_ = static_cast<int>(cinfo.image_height);
  }

  [[noreturn]] void damaged() const { ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_->err.message)); }

  // Photoshop and most tools write CMYK inverted, and say so with an Adobe
  // marker; the rest store ink amounts directly.
  void ConvertCmykRows(uint8_t* first, size_t stride, int count) {
    const bool inverted = d_->cinfo.saw_Adobe_marker;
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
  std::unique_ptr<Decoder> d_;
  bool cmyk_ = false;
  bool started_ = false;
  std::vector<JSAMPROW> rowPointers_;
  std::vector<uint8_t> cmykRows_;
};

}  // namespace

const OpenReader kOpenJpeg = OpenAs<JpegReader>;

int ExifSegmentOrientation(const std::vector<uint8_t>& segment) {
  if (segment.size() >= 14 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
    return ExifOrientation(segment);
  return 1;
}

}  // namespace kantorel
