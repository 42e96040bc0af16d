// WebP pictures through libwebp's incremental decoder: the file is handed to
// libwebp a stretch at a time, and the rows finished so far are handed out
// while the rest is still to be decoded. Given threads of the split's
// budget, libwebp filters on one of its own, and another feeds the decoder,
// so the tiles of the top rows are encoded while the bottom ones are decoded
// (libwebp gives nothing back in the middle of a stretch); without them the
// thread that asks for rows feeds the stretches it needs. libwebp writes into
// one buffer of the whole picture, taken when the first rows are asked for
// (three bytes a pixel, four with opacity); its pages become memory only as
// rows are decoded into them. The EXIF orientation is reported for the
// opener to turn the picture by.
//
// The RIFF structure is walked when the file is opened, so that a file cut
// short, or one whose chunks claim more than it holds, is refused then.

#include "split/read/picture_reader.h"

#include "split/base/helper_thread.h"

#include <sys/mman.h>
#include <webp/decode.h>
#include <QtEndian>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

constexpr size_t kFeed = size_t{1} << 18;         // bytes handed to libwebp at once
constexpr size_t kLargestExif = size_t{1} << 16;  // only its first IFD is looked at

uint32_t Little32(const uint8_t* p) {
  return qFromLittleEndian<uint32_t>(p);
}
uint32_t Little24(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

QString StatusText(VP8StatusCode status) {
  switch (status) {
  case VP8_STATUS_OUT_OF_MEMORY:
    return QStringLiteral("there is not enough memory to decode it");
  case VP8_STATUS_UNSUPPORTED_FEATURE:
    return QStringLiteral("it uses a WebP feature that is not supported");
  case VP8_STATUS_NOT_ENOUGH_DATA:
    return QStringLiteral("its data ends early");
  default:
    return QStringLiteral("its data is not valid WebP data");
  }
}

// Gives back a mapping of `bytes`.
struct Unmap {
  size_t bytes;
  void operator()(uint8_t* p) const { ::munmap(p, bytes); }
};

struct DecoderDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

class WebpReader final : public PictureReader {
public:
  WebpReader(fs::InputFile file, const QByteArray& path, ThreadBudget& threads)
      : path_(path), file_(std::move(file)), threads_(threads) {
    walkChunks();
    opacity_ = alpha_;
  }

  ~WebpReader() override {
    feeder_.stop();
    if (libwebpThread_)
      threads_.give();
  }

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    if (!decoder_)
      start();
    const int needed = next_ + count;
    if (!feeder_.started())
      while (!finished_ && decoded_ < needed)
        feedOne();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return decoded_ >= needed || finished_; });
      if (decoded_ < needed)
        ThrowDamagedPicture(path_, failure_.isEmpty() ? QStringLiteral("its data ends early") : failure_);
    }
    // Rows before decoded_ are finished: libwebp writes only those after them.
    const size_t decodedBytes = decodedChannels() * static_cast<size_t>(width_);
    for (int i = 0; i < count; ++i, ++next_) {
      const uint8_t* in = pixels_.get() + decodedBytes * static_cast<size_t>(next_);
      uint8_t* out = first + stride * static_cast<size_t>(i);
      if (decodedChannels() == static_cast<size_t>(channels_)) {
        std::memcpy(out, in, decodedBytes);
        continue;
      }
      for (int x = 0; x < width_; ++x, in += 4, out += 3) {
        out[0] = OnWhite(in[0], in[3]);
        out[1] = OnWhite(in[1], in[3]);
        out[2] = OnWhite(in[2], in[3]);
      }
    }
  }

private:
  size_t decodedChannels() const { return alpha_ ? 4 : 3; }

  const uint8_t* bytesAt(int64_t offset, size_t size) {
    header_.resize(size);
    try {
      if (file_.readAt(header_.data(), size, offset) != size)
        return nullptr;
    } catch (const std::system_error& e) {
      ThrowLoadFailure(path_, fs::ErrorText(e.code().value()));
    }
    return header_.data();
  }

  // The RIFF header and its chunks: the picture's size, its opacity, its
  // EXIF orientation (which comes after the picture's data); every chunk
  // must lie in the file.
  void walkChunks() {
    const int64_t fileSize = file_.size();
    const uint8_t* riff = bytesAt(0, 12);
    if (!riff)
      ThrowLoadFailure(path_, QStringLiteral("the file ends inside its header"));
    end_ = int64_t{8} + Little32(riff + 4);
    if (end_ > fileSize)
      ThrowLoadFailure(
          path_,
          QStringLiteral("the file is cut short: it holds %1 of its %2 bytes").arg(fileSize).arg(end_));
    bool extended = false;
    bool picture = false;
    for (int64_t at = 12; at + 8 <= end_;) {
      const uint8_t* chunk = bytesAt(at, 8);
      if (!chunk)
        ThrowLoadFailure(path_, QStringLiteral("the file ends inside its header"));
      const int64_t size = Little32(chunk + 4);
      if (at + 8 + size > end_)
        ThrowLoadFailure(path_, QStringLiteral("a chunk runs past the end of the file"));
      char kind[4];
      std::memcpy(kind, chunk, 4);
      if (std::memcmp(kind, "VP8X", 4) == 0 && size >= 10) {
        const uint8_t* x = bytesAt(at + 8, 10);
        if (!x)
          ThrowLoadFailure(path_, QStringLiteral("the file ends inside its header"));
        if (x[0] & 0x02)
          ThrowLoadFailure(path_, QStringLiteral("animated WebP pictures are not supported"));
        alpha_ = (x[0] & 0x10) != 0;
        width_ = static_cast<int>(Little24(x + 4) + 1);
        height_ = static_cast<int>(Little24(x + 7) + 1);
        extended = true;
      } else if (std::memcmp(kind, "EXIF", 4) == 0 && size > 0) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(size, kLargestExif));
        // Some writers keep the "Exif" mark of JPEG's segment.
        if (const uint8_t* exif = bytesAt(at + 8, take)) {
          const size_t skip = take >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0 ? 6 : 0;
          orientation_ = TiffOrientation(exif + skip, take - skip);
        }
      } else if (picture) {
        // Only EXIF matters after the picture's data.
      } else if (std::memcmp(kind, "VP8 ", 4) == 0) {
        lossyHeader(at + 8, size, extended);
        picture = true;
      } else if (std::memcmp(kind, "VP8L", 4) == 0) {
        const uint8_t* l = size >= 5 ? bytesAt(at + 8, 5) : nullptr;
        if (!l || l[0] != 0x2F)
          ThrowLoadFailure(path_, QStringLiteral("its lossless header is damaged"));
        const uint32_t bits = Little32(l + 1);
        checkSize(extended, static_cast<int>((bits & 0x3FFF) + 1),
                  static_cast<int>(((bits >> 14) & 0x3FFF) + 1));
        alpha_ = alpha_ || ((bits >> 28) & 1) != 0;
        picture = true;
      } else if (std::memcmp(kind, "ANIM", 4) == 0 || std::memcmp(kind, "ANMF", 4) == 0) {
        ThrowLoadFailure(path_, QStringLiteral("animated WebP pictures are not supported"));
      }
      at += 8 + size + (size & 1);
    }
    if (!picture)
      ThrowLoadFailure(path_, QStringLiteral("it holds no picture"));
  }

  // A lossy picture's frame header; its first partition and the sizes of
  // the others must lie in its chunk.
  void lossyHeader(int64_t at, int64_t size, bool extended) {
    const uint8_t* frame = size >= 10 ? bytesAt(at, 10) : nullptr;
    if (!frame || (frame[0] & 1) != 0 || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A)
      ThrowLoadFailure(path_, QStringLiteral("its frame header is damaged"));
    const int64_t firstPartition = static_cast<int64_t>(Little24(frame) >> 5);
    if (10 + firstPartition > size)
      ThrowLoadFailure(path_, QStringLiteral("the file is cut short inside its picture data"));
    checkSize(extended, (frame[6] | frame[7] << 8) & 0x3FFF, (frame[8] | frame[9] << 8) & 0x3FFF);
  }

  void checkSize(bool extended, int width, int height) {
    if (width == 0 || height == 0 || (extended && (width != width_ || height != height_)))
      ThrowLoadFailure(path_, QStringLiteral("its size is damaged"));
    width_ = width;
    height_ = height;
  }

  // Hands the next stretch of the file to libwebp and tells how far the rows
  // are finished; false once nothing more is to come.
  bool feedOne() {
    QString failure;
    const size_t size = static_cast<size_t>(std::min<int64_t>(kFeed, end_ - fed_));
    input_.resize(size);
    try {
      if (file_.readAt(input_.data(), size, fed_) != size)
        failure = QStringLiteral("the file ends early");
    } catch (const std::system_error& e) {
      failure = fs::ErrorText(e.code().value());
    }
    fed_ += static_cast<int64_t>(size);
    if (failure.isEmpty()) {
      const VP8StatusCode status = WebPIAppend(decoder_.get(), input_.data(), size);
      if (status == VP8_STATUS_OUT_OF_MEMORY && libwebpThread_ && decodedSoFar() == 0) {
        // libwebp could not start its thread: decoded from the start
        // without it, as nothing has been handed out yet.
        libwebpThread_ = false;
        threads_.give();
        makeDecoder();
        fed_ = 0;
        return true;
      }
      if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED)
        failure = StatusText(status);
    }
    int lastRow = 0;
    const bool some =
        failure.isEmpty() && WebPIDecGetRGB(decoder_.get(), &lastRow, nullptr, nullptr, nullptr);
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      if (some)
        decoded_ = lastRow;
      failure_ = failure;
      finished_ = !failure.isEmpty() || fed_ >= end_;
      more = !finished_;
    }
    changed_.notify_all();
    return more;
  }

  int decodedSoFar() {
    std::lock_guard lock(mutex_);
    return decoded_;
  }

  void makeDecoder() {
    const size_t rowBytes = decodedChannels() * static_cast<size_t>(width_);
    WebPInitDecoderConfig(&config_);
    config_.output.colorspace = alpha_ ? MODE_BGRA : MODE_BGR;
    config_.options.use_threads = libwebpThread_ ? 1 : 0;
    config_.output.is_external_memory = 1;
    config_.output.u.RGBA.rgba = pixels_.get();
    config_.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config_.output.u.RGBA.size = rowBytes * static_cast<size_t>(height_);
    decoder_.reset(WebPIDecode(nullptr, 0, &config_));
    if (!decoder_)
      ThrowDamagedPicture(path_, QStringLiteral("there is not enough memory to decode it"));
  }

  void start() {
    const size_t bytes = decodedChannels() * static_cast<size_t>(width_) * static_cast<size_t>(height_);
    // Mapped rather than allocated: its pages become memory only as rows are
    // decoded into them, so a header claiming a huge picture costs nothing
    // until its data shows whether it holds one.
    void* mapped =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
      ThrowDamagedPicture(path_, QStringLiteral("there is not enough memory to decode it"));
    pixels_ = std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(mapped), Unmap{bytes});
    // libwebp's own thread, filtering beside the decoding, is worth more
    // than one feeding the decoder: it comes first from the budget.
    if (threads_.take()) {
      libwebpThread_ = !threads_.refusesThreads();
      if (!libwebpThread_)
        threads_.give();
    }
    makeDecoder();
    feeder_.start(threads_, [this](std::stop_token stop) {
      while (!stop.stop_requested() && feedOne()) {
      }
    });
  }

  QByteArray path_;
  fs::InputFile file_;
  std::vector<uint8_t> header_;
  bool alpha_ = false;
  int64_t end_ = 0;  // the end of the RIFF data
  std::unique_ptr<uint8_t, Unmap> pixels_{nullptr, Unmap{0}};
  WebPDecoderConfig config_{};  // the decoder keeps a pointer to its output
  std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder_;
  ThreadBudget& threads_;
  bool libwebpThread_ = false;  // taken from threads_ for libwebp's own
  std::vector<uint8_t> input_;  // the stretch being fed
  int64_t fed_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int decoded_ = 0;        // rows finished
  bool finished_ = false;  // no more rows to come
  QString failure_;
  int next_ = 0;
  HelperThread feeder_;  // last: stopped before anything it uses goes
};

}  // namespace

const OpenReader kOpenWebp = OpenAs<WebpReader>;

}  // namespace kantorel
