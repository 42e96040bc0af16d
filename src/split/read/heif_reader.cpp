// HEIC and AVIF pictures through libheif (with libde265 for HEVC and dav1d or
// libaom for AV1): the primary picture, with the file's own rotation, mirror
// and crop applied once by libheif (an EXIF orientation beside them is not
// applied again), 10- and 12-bit pictures brought to 8 bits. libheif decodes
// a picture whole, so it is decoded whole on the first rows asked for: its
// coded data and the picture in planes of R, G, B (and opacity) are held for
// as long as the picture is read.
//
// libheif is loaded when the first HEIC or AVIF picture is opened, not when
// the program starts: it brings HEVC and AV1 codecs, and encoders the program
// never uses, whose loading would cost every run some 3 MB and time.

#include "split/read/picture_reader.h"

#include <dlfcn.h>
#include <libheif/heif.h>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace kantorel {
namespace {

#define KANTOREL_HEIF_FUNCTIONS(X)               \
  X(heif_context_alloc)                          \
  X(heif_context_free)                           \
  X(heif_context_get_primary_image_handle)       \
  X(heif_context_read_from_reader)               \
  X(heif_decode_image)                           \
  X(heif_decoding_options_alloc)                 \
  X(heif_decoding_options_free)                  \
  X(heif_image_get_bits_per_pixel_range)         \
  X(heif_image_get_height)                       \
  X(heif_image_get_plane_readonly)               \
  X(heif_image_get_width)                        \
  X(heif_image_handle_get_height)                \
  X(heif_image_handle_get_width)                 \
  X(heif_image_handle_get_chroma_bits_per_pixel) \
  X(heif_image_handle_get_luma_bits_per_pixel)   \
  X(heif_image_handle_has_alpha_channel)         \
  X(heif_image_handle_release)                   \
  X(heif_image_is_premultiplied_alpha)           \
  X(heif_image_release)

// The functions of libheif the reader calls, found when the library is
// loaded; `loaded` is false when it could not be.
struct HeifLibrary {
#define KANTOREL_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
  KANTOREL_HEIF_FUNCTIONS(KANTOREL_HEIF_MEMBER)
#undef KANTOREL_HEIF_MEMBER
  bool loaded = false;
};

const HeifLibrary& Heif() {
  static const HeifLibrary library = [] {
    HeifLibrary heif;
    void* handle = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      return heif;
#define KANTOREL_HEIF_FIND(name)                                             \
  heif.name = reinterpret_cast<decltype(heif.name)>(::dlsym(handle, #name)); \
  if (!heif.name)                                                            \
    return HeifLibrary{};
    KANTOREL_HEIF_FUNCTIONS(KANTOREL_HEIF_FIND)
#undef KANTOREL_HEIF_FIND
    heif.loaded = true;
    return heif;
  }();
  return library;
}

// The most pixels one byte of a file is taken to hold. A picture of one
// flat colour codes in a few bytes a block, and a file has some hundreds of
// bytes of boxes besides; a file that claims more than this is a header with
// no picture behind it, refused before any of it is decoded.
constexpr uint64_t kMostPixelsPerByte = uint64_t{1} << 16;

struct Source {
  fs::InputFile file;
  int64_t position = 0;
};

int64_t Position(void* user) {
  return static_cast<Source*>(user)->position;
}
int Read(void* out, size_t size, void* user) {
  auto* source = static_cast<Source*>(user);
  try {
    if (source->file.readAt(out, size, source->position) != size)
      return 1;
  } catch (const std::system_error&) {
    return 1;
  }
  source->position += static_cast<int64_t>(size);
  return 0;
}
int Seek(int64_t position, void* user) {
  static_cast<Source*>(user)->position = position;
  return 0;
}
heif_reader_grow_status WaitForFileSize(int64_t size, void* user) {
  return size <= static_cast<Source*>(user)->file.size() ? heif_reader_grow_status_size_reached
                                                         : heif_reader_grow_status_size_beyond_eof;
}
constexpr heif_reader kReader = {1, Position, Read, Seek, WaitForFileSize};

struct ContextDeleter {
  void operator()(heif_context* c) const { Heif().heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { Heif().heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { Heif().heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { Heif().heif_decoding_options_free(o); }
};

QString ErrorText(const heif_error& error) {
  return QString::fromUtf8(error.message && *error.message ? error.message : "unknown HEIF error");
}

class HeifReader final : public PictureReader {
public:
  HeifReader(fs::InputFile file, const QByteArray& path, ThreadBudget& /*read on the caller's thread*/)
      : path_(path), source_{std::move(file)} {
    if (!Heif().loaded)
      ThrowLoadFailure(path_, QStringLiteral("HEIC and AVIF pictures need libheif (Debian's libheif1), which "
                                             "could not be loaded"));
    context_.reset(Heif().heif_context_alloc());
    if (!context_)
      ThrowLoadFailure(path_, QStringLiteral("there is not enough memory to read it"));
    heif_error error = Heif().heif_context_read_from_reader(context_.get(), &kReader, &source_, nullptr);
    if (error.code != heif_error_Ok)
      ThrowLoadFailure(path_, ErrorText(error));
    heif_image_handle* handle = nullptr;
    error = Heif().heif_context_get_primary_image_handle(context_.get(), &handle);
    if (error.code != heif_error_Ok)
      ThrowLoadFailure(path_, ErrorText(error));
    handle_.reset(handle);
    width_ = Heif().heif_image_handle_get_width(handle);
    height_ = Heif().heif_image_handle_get_height(handle);
    if (width_ <= 0 || height_ <= 0)
      ThrowLoadFailure(path_, QStringLiteral("it has no valid size"));
    const uint64_t pixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    if (pixels / kMostPixelsPerByte > static_cast<uint64_t>(source_.file.size()))
      ThrowLoadFailure(path_, QStringLiteral("the file is too short to hold a picture of %1 × %2 pixels")
                                  .arg(width_)
                                  .arg(height_));
    alpha_ = Heif().heif_image_handle_has_alpha_channel(handle) != 0;
    opacity_ = alpha_;
  }

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    if (!image_)
      decode();
    const bool premultiplied = Heif().heif_image_is_premultiplied_alpha(image_.get()) != 0;
    for (int i = 0; i < count; ++i, ++next_) {
      const size_t y = static_cast<size_t>(next_);
      const uint8_t* r = planes_[0].data + planes_[0].stride * y;
      const uint8_t* g = planes_[1].data + planes_[1].stride * y;
      const uint8_t* b = planes_[2].data + planes_[2].stride * y;
      uint8_t* out = first + stride * static_cast<size_t>(i);
      if (!alpha_) {
        if (step_ == 1)
          Interleave<1>(r, g, b, out, width_);
        else
          Interleave<3>(r, g, b, out, width_);
        continue;
      }
      const uint8_t* alpha = planes_[3].data + planes_[3].stride * y;
      for (size_t x = 0; x < static_cast<size_t>(width_); ++x, out += channels_) {
        const size_t at = x * step_;
        PutPixel(out, channels_, b[at], g[at], r[at], alpha[at], premultiplied);
      }
    }
  }

private:
  template <size_t kStep>
  static void Interleave(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, int width) {
    for (size_t x = 0; x < static_cast<size_t>(width); ++x, out += 3) {
      out[0] = b[x * kStep];
      out[1] = g[x * kStep];
      out[2] = r[x * kStep];
    }
  }

  // An 8-bit picture is asked for in planes of R, G and B (and opacity):
  // libheif makes those straight from the decoded planes, and interleaving
  // them here, row by row as the rows are asked for, costs the reading no
  // more than reordering an interleaved picture would, while sparing libheif
  // a pass of its own over the whole picture (a tenth of an AVIF's
  // decoding). A picture of more bits is asked for interleaved, the form in
  // which libheif brings it to 8 bits.
  void decode() {
    // libheif's HEVC decoder (libde265) always starts a thread of its own,
    // and waits for ever on work no thread does when the system refuses it
    // (a process limit): a picture it cannot decode is reported instead.
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      ThrowDamagedPicture(path_, QStringLiteral("the system gives no thread to decode it"));
    }
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(Heif().heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    // A damaged picture is reported rather than patched with grey.
    options->strict_decoding = 1;
    const bool planar = Heif().heif_image_handle_get_luma_bits_per_pixel(handle_.get()) == 8 &&
                        Heif().heif_image_handle_get_chroma_bits_per_pixel(handle_.get()) == 8;
    const heif_chroma chroma = planar   ? heif_chroma_444
                               : alpha_ ? heif_chroma_interleaved_RGBA
                                        : heif_chroma_interleaved_RGB;
    heif_image* image = nullptr;
    const heif_error error =
        Heif().heif_decode_image(handle_.get(), &image, heif_colorspace_RGB, chroma, options.get());
    if (error.code != heif_error_Ok)
      ThrowDamagedPicture(path_, ErrorText(error));
    image_.reset(image);
    const heif_channel channels[] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
    step_ = planar ? 1 : alpha_ ? 4 : 3;
    for (int c = 0; c < (alpha_ ? 4 : 3); ++c) {
      const heif_channel channel = planar ? channels[c] : heif_channel_interleaved;
      int planeStride = 0;
      const uint8_t* data = Heif().heif_image_get_plane_readonly(image, channel, &planeStride);
      if (!data || Heif().heif_image_get_width(image, channel) != width_ ||
          Heif().heif_image_get_height(image, channel) != height_ ||
          Heif().heif_image_get_bits_per_pixel_range(image, channel) != 8)
        ThrowDamagedPicture(path_, QStringLiteral("its decoded picture is not the size its header gives"));
      planes_[c].data = planar ? data : data + c;
      planes_[c].stride = static_cast<size_t>(std::max(planeStride, 0));
    }
  }

  struct Plane {
    const uint8_t* data = nullptr;
    size_t stride = 0;
  };

  QByteArray path_;
  Source source_;
  std::unique_ptr<heif_context, ContextDeleter> context_;
  std::unique_ptr<heif_image_handle, HandleDeleter> handle_;
  std::unique_ptr<heif_image, ImageDeleter> image_;
  bool alpha_ = false;
  Plane planes_[4];  // R, G, B and opacity, each sample `step_` bytes after the one before
  size_t step_ = 1;
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenHeif = OpenAs<HeifReader>;

}  // namespace kantorel
