// JPEG tiles through libjpeg-turbo, from rows of B, G, R.

#include "common/failure.h"
#include "split/base/jpeg_errors.h"
#include "split/tiles/commit_tile.h"
#include "split/tiles/encoders.h"

#include <jerror.h>
#include <QString>
#include <memory>
#include <vector>

namespace kantorel {
namespace {

// Small, since a wide grid has hundreds of encoders at once.
constexpr size_t kOutputBuffer = 1 << 14;

// libjpeg is handed &pub, and each callback casts cinfo->dest back to Destination; that cast works
// only because pub is the first member.
struct Destination {
  jpeg_destination_mgr pub;
  TileOutput* file;
  JOCTET buffer[kOutputBuffer];
  // Set by Flush when the file rejects a write, so that fail() can report the file's cause rather
  // than libjpeg's.
  bool writeFailed;
  QString writeFailure;  // why
};

// Called by libjpeg: these must not throw through it. A failed write is
// remembered and turned into a libjpeg error, which jumps back to us.
bool Flush(j_compress_ptr cinfo, size_t size) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  try {
    dest->file->write(dest->buffer, size);
    return true;
  } catch (...) {
    dest->writeFailed = true;
    dest->writeFailure = CaughtFailure().description();
    return false;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBuffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // A failed write raises libjpeg's error, which jumps back out of the guarded call; otherwise the
  // whole buffer is reused from its start.
  if (!Flush(cinfo, kOutputBuffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // Writes only the filled part: with 16384 bytes of buffer and 4000 still free, 12384 bytes go
  // out.
  if (!Flush(cinfo, kOutputBuffer - dest->pub.free_in_buffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Encoder {
  jpeg_compress_struct cinfo;
  jpeg::ErrorManager err;
  Destination dest;
  // Lets the deleter skip jpeg_destroy_compress if construction failed before jpeg_create_compress
  // ran; new Encoder() value-initialises it to false.
  bool created;
};

struct EncoderDeleter {
  void operator()(Encoder* e) const {
    if (e->created)
      jpeg_destroy_compress(&e->cinfo);
    delete e;
  }
};

void StartCompress(Encoder* e, int width, int height, int quality) {
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  e->cinfo.dest = &e->dest.pub;
  e->dest.pub.init_destination = InitDestination;
  e->dest.pub.empty_output_buffer = EmptyOutputBuffer;
  e->dest.pub.term_destination = TermDestination;
  e->cinfo.image_width = static_cast<JDIMENSION>(width);
  e->cinfo.image_height = static_cast<JDIMENSION>(height);
  e->cinfo.input_components = 3;
  e->cinfo.in_color_space = JCS_EXT_BGR;
  // jpeg_set_defaults reads in_color_space, so the colour space and component count are set before
  // it.
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
}

class JpegTile final : public TileEncoder {
public:
  JpegTile(const TileTarget& target, int width, int height, int quality)
      : name_(target.name), e_(new Encoder()), file_(OpenEncoderOutput(target)) {
    jpeg::Install(&e_->err, reinterpret_cast<j_common_ptr>(&e_->cinfo));
    e_->dest.file = file_.get();
    if (!jpeg::Guarded(e_->err, [&] { StartCompress(e_.get(), width, height, quality); }))
      fail();
  }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    try {
      rows_.resize(static_cast<size_t>(count));
    } catch (...) {
      RethrowAsEncoderFailure(name_);
    }
    for (int i = 0; i < count; ++i)
      rows_[i] = const_cast<JSAMPROW>(first + stride * i);
    JSAMPARRAY rows = rows_.data();
    if (!jpeg::Guarded(e_->err, [&] {
          // jpeg_write_scanlines may take fewer rows than offered, so the loop resumes after the
          // rows already taken until all count rows are in.
          for (int done = 0; done < count;)
            done += static_cast<int>(
                jpeg_write_scanlines(&e_->cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
        }))
      fail();
  }

  void finish() override {
    if (!jpeg::Guarded(e_->err, [&] { jpeg_finish_compress(&e_->cinfo); }))
      fail();
    // Committed only after jpeg_finish_compress has flushed the last bytes through
    // TermDestination.
    CommitTile(*file_, name_);
  }

private:
  // libjpeg's words for what went wrong, or the file's.
  [[noreturn]] void fail() const {
    // Checked first because a failed write also surfaces as a libjpeg error (JERR_FILE_WRITE),
    // whose message would hide the file's own cause.
    if (e_->dest.writeFailed)
      ThrowEncoderFailure(gdiplus_status::kWin32Error, e_->dest.writeFailure, name_);
    ThrowEncoderFailure(e_->err.pub.msg_code == JERR_OUT_OF_MEMORY ? gdiplus_status::kOutOfMemory
                                                                   : gdiplus_status::kInvalidParameter,
                        QString::fromLocal8Bit(e_->err.message));
  }

  QByteArray name_;
  std::unique_ptr<Encoder, EncoderDeleter> e_;
  // Declared after e_, so it is opened after the Encoder exists; if opening throws, the Encoder is
  // freed with created still false.
  std::unique_ptr<TileOutput> file_;
  std::vector<JSAMPROW> rows_;
};

}  // namespace

std::unique_ptr<TileEncoder> OpenJpegTile(const TileTarget& target, int width, int height, int quality) {
  return MakeTile<JpegTile>(target, width, height, quality);
}

}  // namespace kantorel
