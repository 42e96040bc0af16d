// JPEG pictures through libjpeg-turbo's scanline interface: rows come out of
// the decoder straight into the caller's strip, already in B, G, R order.
// Pictures whose EXIF orientation asks for a turn or a mirror are decoded
// whole and served turned.

#include "split/jpeg_errors.h"
#include "split/picture_reader.h"

#include <QFile>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <vector>

namespace kantorel {
namespace {

using jpeg::ErrorManager;
using jpeg::OnError;

// Warnings that mean pixels are missing or wrong are failures: a tile must
// never be written from a picture whose data ran out or broke off.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0)
    return;
  switch (cinfo->err->msg_code) {
  case JWRN_JPEG_EOF:
  case JWRN_HIT_MARKER:
  case JWRN_MUST_RESYNC:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_NOT_SEQUENTIAL:
  case JWRN_BOGUS_PROGRESSION:
    OnError(cinfo);
    break;
  default:
    break;
  }
}

// The state libjpeg works on. Every call into libjpeg goes through one of the
// functions below, which catch its long jumps; none of them holds an object
// with a destructor across a jump.
struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  std::FILE* file = nullptr;
  bool created = false;

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (created)
      jpeg_destroy_decompress(&cinfo);
    if (file)
      std::fclose(file);
  }
};

bool ReadHeader(Decoder* d) {
  if (setjmp(d->err.jump))
    return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  jpeg_stdio_src(&d->cinfo, d->file);
  jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

bool StartDecompress(Decoder* d) {
  if (setjmp(d->err.jump))
    return false;
  jpeg_start_decompress(&d->cinfo);
  return true;
}

bool ReadScanlines(Decoder* d, JSAMPARRAY rows, int count) {
  if (setjmp(d->err.jump))
    return false;
  int done = 0;
  while (done < count)
    done += static_cast<int>(jpeg_read_scanlines(&d->cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
  return true;
}

uint16_t Read16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Read32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// The orientation tag (0x0112) of IFD0 in an APP1 Exif segment; 1 when absent.
int ExifOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    const uint8_t* tiff = m->data + 6;
    const size_t size = m->data_length - 6;
    const bool big = tiff[0] == 'M';
    if (!(tiff[0] == 'M' && tiff[1] == 'M') && !(tiff[0] == 'I' && tiff[1] == 'I'))
      continue;
    const uint32_t ifd = Read32(tiff + 4, big);
    if (ifd > size - 2 || ifd + 2 > size)
      continue;
    const unsigned entries = Read16(tiff + ifd, big);
    for (unsigned i = 0; i < entries; ++i) {
      const size_t at = ifd + 2 + size_t{i} * 12;
      if (at + 12 > size)
        break;
      if (Read16(tiff + at, big) == 0x0112 && Read16(tiff + at + 2, big) == 3) {
        const int value = Read16(tiff + at + 8, big);
        return value >= 1 && value <= 8 ? value : 1;
      }
    }
  }
  return 1;
}

class JpegReader final : public PictureReader {
public:
  explicit JpegReader(const QString& path) : path_(path) {
    jpeg::Install(&d_.err, reinterpret_cast<j_common_ptr>(&d_.cinfo));
    d_.err.pub.emit_message = OnMessage;
    d_.file = std::fopen(QFile::encodeName(path).constData(), "rbe");
    if (!d_.file)
      ThrowLoadFailure(path, QString::fromLocal8Bit(std::strerror(errno)));
    std::setvbuf(d_.file, nullptr, _IOFBF, 1 << 16);
    if (!ReadHeader(&d_))
      ThrowLoadFailure(path, QString::fromLocal8Bit(d_.err.message));
    cmyk_ = d_.cinfo.jpeg_color_space == JCS_CMYK || d_.cinfo.jpeg_color_space == JCS_YCCK;
    d_.cinfo.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
    d_.cinfo.dct_method = JDCT_ISLOW;
    width_ = static_cast<int>(d_.cinfo.image_width);
    height_ = static_cast<int>(d_.cinfo.image_height);
    orientation_ = ExifOrientation(d_.cinfo);
  }

  int orientation() const { return orientation_; }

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

  QString path_;
  Decoder d_;
  bool cmyk_ = false;
  bool started_ = false;
  int orientation_ = 1;
  std::vector<JSAMPROW> rowPointers_;
  std::vector<uint8_t> cmykRows_;
};

// A picture decoded whole, on the first rows asked for, and served as its EXIF
// orientation says it should be seen.
class OrientedReader final : public PictureReader {
public:
  explicit OrientedReader(std::unique_ptr<JpegReader> source)
      : source_(std::move(source)), orientation_(source_->orientation()) {
    const bool turned = orientation_ >= 5;
    width_ = turned ? source_->height() : source_->width();
    height_ = turned ? source_->width() : source_->height();
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (!stored_) {
      stored_ = std::make_unique<WholePictureReader>(source_->width(), source_->height());
      source_->readRows(stored_->row(0), stored_->rowBytes(), source_->height());
      source_.reset();
    }
    const int w = stored_->width();
    const int h = stored_->height();
    for (int i = 0; i < count; ++i, ++next_) {
      uint8_t* out = first + stride * i;
      const int yo = next_;
      for (int xo = 0; xo < width_; ++xo, out += 3) {
        int x = xo, y = yo;
        switch (orientation_) {
        case 2: x = w - 1 - xo; break;
        case 3: x = w - 1 - xo; y = h - 1 - yo; break;
        case 4: y = h - 1 - yo; break;
        case 5: x = yo; y = xo; break;
        case 6: x = yo; y = h - 1 - xo; break;
        case 7: x = w - 1 - yo; y = h - 1 - xo; break;
        case 8: x = w - 1 - yo; y = xo; break;
        default: break;
        }
        std::memcpy(out, stored_->row(y) + static_cast<size_t>(x) * 3, 3);
      }
    }
  }

private:
  std::unique_ptr<JpegReader> source_;
  int orientation_;
  std::unique_ptr<WholePictureReader> stored_;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<PictureReader> OpenJpegPicture(const QString& path) {
  auto reader = std::make_unique<JpegReader>(path);
  if (reader->orientation() == 1)
    return reader;
  return std::make_unique<OrientedReader>(std::move(reader));
}

}  // namespace kantorel
