/*
 * Builds BMP and JPEG tile encoders, picks the encoder a set of tile settings asks for, and turns
 * every failure of making, writing or committing a tile into a save failure carrying a status. A
 * BMP tile sizes its file and writes the header when it is made, then writes each batch of rows
 * straight at its place in the file. A JPEG tile runs a libjpeg compressor whose output goes, a
 * small buffer at a time, into a TileOutput, and each libjpeg call runs behind its own setjmp.
 * Either encoder is made first, then fed its rows top to bottom with writeRows, then given finish,
 * which commits the file.
 */
#include "split/tiles/tile_writer.h"

#include "common/failure.h"
#include "common/paths.h"
#include "platform/safe_file.h"
#include "split/base/jpeg_errors.h"
#include "split/base/names.h"

#include <jerror.h>
#include <QtEndian>
#include <cstring>
#include <optional>
#include <vector>

namespace kantorel {
namespace {

// ---------------------------------------------------------------- BMP ----

void Put16(uint8_t* p, uint32_t v) {
  qToLittleEndian(static_cast<uint16_t>(v), p);
}

void Put32(uint8_t* p, uint32_t v) {
  qToLittleEndian(v, p);
}

class BmpTile final : public TileEncoder {
public:
  static constexpr size_t kHeaderSize = 14 + 40;

  BmpTile(const QByteArray& path, int width, int height)
      : width_(width), height_(height), stride_((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) {
    const uint64_t fileSize = kHeaderSize + uint64_t{stride_} * static_cast<uint64_t>(height);
    // The header keeps the file size in 32 bits, so a larger tile is refused before any file is
    // made.
    if (fileSize > 0xFFFFFFFFu)
      throw Failure(failure_number::kPathFileAccess,
                    QStringLiteral("Cannot write the file ") + DisplayPath(path) +
                        QStringLiteral(": the tile is too large for a BMP file"),
                    path);
    file_.emplace(path);
    // The file gets its full size at once, so that each batch can be written at its own offset,
    // out of order with the file's start.
    file_->resize(static_cast<int64_t>(fileSize));

    // The bytes not set below stay zero, which leaves the compression field at uncompressed and
    // the palette fields empty.
    uint8_t header[kHeaderSize] = {'B', 'M'};
    Put32(header + 2, static_cast<uint32_t>(fileSize));
    Put32(header + 10, kHeaderSize);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(width));
    Put32(header + 22, static_cast<uint32_t>(height));  // positive: rows stored bottom-up
    Put16(header + 26, 1);                              // planes
    Put16(header + 28, 24);                             // bits per pixel
    Put32(header + 34, static_cast<uint32_t>(fileSize - kHeaderSize));
    Put32(header + 38, 3780);  // 96 dots per inch
    Put32(header + 42, 3780);
    file_->writeAt(header, sizeof header, 0);
  }

  // The rows of one batch lie next to each other in the file, in reverse
  // order, so they go out in one write.
  void writeRows(const uint8_t* first, size_t stride, int count) override {
    batch_.resize(stride_ * static_cast<size_t>(count));
    const size_t rowBytes = static_cast<size_t>(width_) * 3;
    for (int i = 0; i < count; ++i) {
      // Within the batch the first row given goes last, which matches the file's bottom-up order.
      uint8_t* out = batch_.data() + stride_ * static_cast<size_t>(count - 1 - i);
      std::memcpy(out, first + stride * i, rowBytes);
      // The padding is zeroed on each row, because the batch buffer is reused from call to call.
      std::memset(out + rowBytes, 0, stride_ - rowBytes);
    }
    // With a height of 10, no rows yet written and a batch of 3, bottomRow is 2 and the batch
    // starts at stored row 10 - 1 - 2 = 7, so stored rows 7, 8 and 9 hold tile rows 2, 1 and 0.
    const int bottomRow = rowsWritten_ + count - 1;
    const auto offset =
        static_cast<int64_t>(kHeaderSize + stride_ * static_cast<size_t>(height_ - 1 - bottomRow));
    file_->writeAt(batch_.data(), batch_.size(), offset);
    rowsWritten_ += count;
  }

  void finish() override { file_->commit(); }

private:
  int width_;
  int height_;
  size_t stride_;
  int rowsWritten_ = 0;
  std::optional<AtomicFile> file_;
  std::vector<uint8_t> batch_;
};

// --------------------------------------------------------------- JPEG ----

// Small, since a wide grid has hundreds of encoders at once.
constexpr size_t kOutputBuffer = 1 << 14;

// pub must stay the first member: the callbacks turn libjpeg's dest pointer back into the whole
// Destination.
struct Destination {
  jpeg_destination_mgr pub;
  TileOutput* file;
  JOCTET buffer[kOutputBuffer];
  bool writeFailed;
};

// Called by libjpeg: these must not throw through it. A failed write is
// remembered and turned into a libjpeg error, which jumps back to us.
bool Flush(j_compress_ptr cinfo, size_t size) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  try {
    // Every exception is caught here, since none may unwind through libjpeg's C frames.
    dest->file->write(dest->buffer, size);
    return true;
  } catch (...) {
    dest->writeFailed = true;
    return false;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBuffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // libjpeg calls this only when the whole buffer is full, so all of it is written.
  if (!Flush(cinfo, kOutputBuffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // Only the part of the buffer already filled is written: its size minus what is still free.
  if (!Flush(cinfo, kOutputBuffer - dest->pub.free_in_buffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Encoder {
  jpeg_compress_struct cinfo;
  jpeg::ErrorManager err;
  Destination dest;
  // Lets the deleter skip jpeg_destroy_compress when creation never ran.
  bool created;
};

struct EncoderDeleter {
  void operator()(Encoder* e) const {
    if (e->created)
      jpeg_destroy_compress(&e->cinfo);
    delete e;
  }
};

bool StartCompress(Encoder* e, int width, int height, int quality) {
  // A libjpeg error jumps back to this point and the call returns false; the function keeps no
  // object with a destructor, which the jump would skip.
  if (setjmp(e->err.jump))
    return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  e->cinfo.dest = &e->dest.pub;
  e->dest.pub.init_destination = InitDestination;
  e->dest.pub.empty_output_buffer = EmptyOutputBuffer;
  e->dest.pub.term_destination = TermDestination;
  e->cinfo.image_width = static_cast<JDIMENSION>(width);
  e->cinfo.image_height = static_cast<JDIMENSION>(height);
  e->cinfo.input_components = 3;
  // libjpeg-turbo's BGR input matches the B, G, R rows the encoders are fed.
  e->cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&e->cinfo);
  // TRUE keeps the quantization tables within baseline JPEG's limits.
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  return true;
}

bool WriteScanlines(Encoder* e, JSAMPARRAY rows, int count) {
  if (setjmp(e->err.jump))
    return false;
  int done = 0;
  // jpeg_write_scanlines may take fewer rows than offered, so it is called until all of them are
  // in.
  while (done < count)
    done +=
        static_cast<int>(jpeg_write_scanlines(&e->cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
  return true;
}

bool FinishCompress(Encoder* e) {
  if (setjmp(e->err.jump))
    return false;
  jpeg_finish_compress(&e->cinfo);
  return true;
}

class JpegTile final : public TileEncoder {
public:
  JpegTile(std::unique_ptr<TileOutput> output, int width, int height, int quality)
      : e_(new Encoder()), file_(std::move(output)) {
    // The error manager goes in before StartCompress, so that errors during creation already jump
    // back.
    jpeg::Install(&e_->err, reinterpret_cast<j_common_ptr>(&e_->cinfo));
    e_->dest.file = file_.get();
    if (!StartCompress(e_.get(), width, height, quality))
      fail();
  }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    try {
      rows_.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      // A failed row array counts as the encoder running out of memory, status 3.
      ThrowSaveFailure(gdiplus_status::kOutOfMemory);
    }
    for (int i = 0; i < count; ++i)
      rows_[i] = const_cast<JSAMPROW>(first + stride * i);
    if (!WriteScanlines(e_.get(), rows_.data(), count))
      fail();
  }

  void finish() override {
    if (!FinishCompress(e_.get()))
      fail();
    // The commit follows jpeg_finish_compress, which flushes the last of the data through
    // TermDestination.
    CommitTile(*file_);
  }

private:
  [[noreturn]] void fail() const {
    // A failed write is checked first: libjpeg reports it only as its own write error, and it must
    // come out as status 7.
    if (e_->dest.writeFailed)
      ThrowSaveFailure(gdiplus_status::kWin32Error);
    if (e_->err.pub.msg_code == JERR_OUT_OF_MEMORY)
      ThrowSaveFailure(gdiplus_status::kOutOfMemory);
    ThrowSaveFailure(gdiplus_status::kInvalidParameter);
  }

  std::unique_ptr<Encoder, EncoderDeleter> e_;
  std::unique_ptr<TileOutput> file_;
  std::vector<JSAMPROW> rows_;
};

}  // namespace

void ThrowSaveFailure(int status) {
  throw Failure(failure_number::kInvalidCall,
                QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(status));
}

// A Failure of the commit becomes status 7 and running out of memory status 3; the same holds for
// opening and for AtomicFile below.
void CommitTile(TileOutput& output) {
  try {
    output.commit();
  } catch (const Failure&) {
    ThrowSaveFailure(gdiplus_status::kWin32Error);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

std::unique_ptr<TileOutput> OpenTileFile(const QByteArray& path) {
  try {
    return TileFile(path);
  } catch (const Failure&) {
    ThrowSaveFailure(gdiplus_status::kWin32Error);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

void CommitTile(AtomicFile& file) {
  try {
    file.commit();
  } catch (const Failure&) {
    ThrowSaveFailure(gdiplus_status::kWin32Error);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

std::unique_ptr<TileEncoder> OpenBmpTile(const QByteArray& path, int width, int height) {
  return std::make_unique<BmpTile>(path, width, height);
}

// Memory that runs out while the tile is made is the encoder's failure too.
std::unique_ptr<TileEncoder> OpenJpegTile(const QByteArray& path, int width, int height, int quality) {
  return OpenJpegTile(OpenTileFile(path), width, height, quality);
}

std::unique_ptr<TileEncoder> OpenJpegTile(std::unique_ptr<TileOutput> output, int width, int height,
                                          int quality) {
  try {
    // The encoder's own construction failures pass through as they are; only a failure to allocate
    // it is mapped here.
    return std::make_unique<JpegTile>(std::move(output), width, height, quality);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

bool KeepsTransparency(TileFormat format) {
  return format == TileFormat::kPng || format == TileFormat::kWebp;
}

const char* ExtensionOf(TileFormat format) {
  switch (format) {
  case TileFormat::kBmp:
    return kBmpExtension;
  case TileFormat::kJpg:
    return kJpgExtension;
  case TileFormat::kPng:
    return kPngExtension;
  case TileFormat::kWebp:
    return kWebpExtension;
  }
  // Reached only by a value outside the four formats, which gets the bitmap extension.
  return kBmpExtension;
}

std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, const QByteArray& path, int width,
                                      int height, int channels) {
  switch (settings.format) {
  case TileFormat::kJpg:
    return OpenJpegTile(path, width, height, settings.quality);
  case TileFormat::kPng:
    return OpenPngTile(path, width, height, channels);
  case TileFormat::kWebp:
    return OpenWebpTile(path, width, height, channels, settings.quality, settings.lossless);
  case TileFormat::kBmp:
    break;
  }
  // Bitmap tiles, and any value outside the enum, get a BMP encoder.
  return OpenBmpTile(path, width, height);
}

std::unique_ptr<TileEncoder> OpenTile(const TileSettings& settings, std::unique_ptr<TileOutput> output,
                                      int width, int height, int channels) {
  switch (settings.format) {
  case TileFormat::kPng:
    return OpenPngTile(std::move(output), width, height, channels);
  case TileFormat::kWebp:
    return OpenWebpTile(std::move(output), width, height, channels, settings.quality, settings.lossless);
  case TileFormat::kJpg:
  case TileFormat::kBmp:  // a bitmap is written in place: JPEG stands in
    break;
  }
  return OpenJpegTile(std::move(output), width, height, settings.quality);
}

}  // namespace kantorel
