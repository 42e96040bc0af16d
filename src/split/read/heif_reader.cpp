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

#include "split/base/helper_thread.h"

#include <dlfcn.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace kantorel {
namespace {

#define KANTOREL_HEIF_FUNCTIONS(X)               \
  X(heif_context_alloc)                          \
  X(heif_context_free)                           \
  X(heif_context_get_primary_image_handle)       \
  X(heif_context_read_from_reader)               \
  X(heif_context_set_max_decoding_threads)       \
  X(heif_decode_image)                           \
  X(heif_decoding_options_alloc)                 \
  X(heif_decoding_options_free)                  \
  X(heif_image_get_bits_per_pixel_range)         \
  X(heif_image_get_height)                       \
  X(heif_image_add_plane)                        \
  X(heif_image_create)                           \
  X(heif_image_get_plane)                        \
  X(heif_image_get_plane_readonly)               \
  X(heif_image_get_width)                        \
  X(heif_image_handle_get_height)                \
  X(heif_image_handle_get_width)                 \
  X(heif_image_handle_get_chroma_bits_per_pixel) \
  X(heif_image_handle_get_luma_bits_per_pixel)   \
  X(heif_image_handle_has_alpha_channel)         \
  X(heif_image_handle_release)                   \
  X(heif_image_is_premultiplied_alpha)           \
  X(heif_image_release)                          \
  X(heif_register_decoder)

// A library loaded when first needed, with the functions the reader calls
// found in it: `Type` with a member for each, and `accessor()`, which
// loads it once; `loaded` is false when it or one of them could not be found.
#define KANTOREL_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define KANTOREL_LIBRARY_FIND(name)                                                \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name)); \
  if (!library.name)                                                               \
    return decltype(library){};
#define KANTOREL_LIBRARY(Type, accessor, soname, FUNCTIONS)   \
  struct Type {                                               \
    FUNCTIONS(KANTOREL_LIBRARY_MEMBER)                        \
    bool loaded = false;                                      \
  };                                                          \
  const Type& accessor() {                                    \
    static const Type loaded = [] {                           \
      void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); \
      if (!handle)                                            \
        return Type{};                                        \
      Type library;                                           \
      FUNCTIONS(KANTOREL_LIBRARY_FIND)                        \
      library.loaded = true;                                  \
      return library;                                         \
    }();                                                      \
    return loaded;                                            \
  }

KANTOREL_LIBRARY(HeifLibrary, Heif, "libheif.so.1", KANTOREL_HEIF_FUNCTIONS)

// libde265, the HEVC decoder behind libheif, as libheif's own decoder for it
// uses it but without the thread that one always starts: it decodes on the
// thread that asks, so that a HEIC picture takes no thread beyond those of
// the split's budget (and libde265 waits for ever on work for a thread the
// system refused). The same decoder, so the same pixels.
#define KANTOREL_DE265_FUNCTIONS(X) \
  X(de265_new_decoder)              \
  X(de265_free_decoder)             \
  X(de265_push_NAL)                 \
  X(de265_flush_data)               \
  X(de265_decode)                   \
  X(de265_get_next_picture)         \
  X(de265_release_next_picture)     \
  X(de265_get_image_plane)          \
  X(de265_get_image_width)          \
  X(de265_get_image_height)         \
  X(de265_get_chroma_format)        \
  X(de265_get_bits_per_pixel)       \
  X(de265_get_error_text)           \
  X(de265_set_parameter_bool)

KANTOREL_LIBRARY(De265Library, De265, "libde265.so.0", KANTOREL_DE265_FUNCTIONS)

heif_error HeifError(heif_error_code code, const char* message) {
  return {code, heif_suberror_Unspecified, message};
}

int HevcPriority(heif_compression_format format) {
  return format == heif_compression_HEVC ? 200 : 0;
}

heif_error NewHevcDecoder(void** decoder) {
  de265_decoder_context* context = De265().de265_new_decoder();
  if (!context)
    return HeifError(heif_error_Memory_allocation_error, "no memory for the HEVC decoder");
  *decoder = context;
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

void FreeHevcDecoder(void* decoder) {
  De265().de265_free_decoder(static_cast<de265_decoder_context*>(decoder));
}

void SetHevcStrict(void* decoder, int strict) {
  De265().de265_set_parameter_bool(static_cast<de265_decoder_context*>(decoder),
                                   DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, strict);
}

// libheif hands the coded data as NAL units, each after its length in four
// bytes.
heif_error PushHevcData(void* decoder, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t at = 0; at < size;) {
    if (size - at < 4)
      return HeifError(heif_error_Decoder_plugin_error, "a NAL unit's length is cut short");
    const uint32_t length = qFromBigEndian<uint32_t>(bytes + at);
    at += 4;
    if (length > size - at)
      return HeifError(heif_error_Decoder_plugin_error, "a NAL unit runs past its data");
    De265().de265_push_NAL(static_cast<de265_decoder_context*>(decoder), bytes + at, static_cast<int>(length),
                           0, nullptr);
    at += length;
  }
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The decoded picture in libheif's form: planes of Y, Cb and Cr (or Y alone).
heif_error ToHeifImage(const de265_image* picture, heif_image** out) {
  const de265_chroma format = De265().de265_get_chroma_format(picture);
  const heif_chroma chroma = format == de265_chroma_mono  ? heif_chroma_monochrome
                             : format == de265_chroma_420 ? heif_chroma_420
                             : format == de265_chroma_422 ? heif_chroma_422
                                                          : heif_chroma_444;
  const heif_colorspace space =
      format == de265_chroma_mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
  heif_error error = Heif().heif_image_create(De265().de265_get_image_width(picture, 0),
                                              De265().de265_get_image_height(picture, 0), space, chroma, out);
  if (error.code != heif_error_Ok)
    return error;
  const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < (format == de265_chroma_mono ? 1 : 3); ++c) {
    const int width = De265().de265_get_image_width(picture, c);
    const int height = De265().de265_get_image_height(picture, c);
    const int bits = De265().de265_get_bits_per_pixel(picture, c);
    error = Heif().heif_image_add_plane(*out, channels[c], width, height, bits);
    if (error.code != heif_error_Ok)
      return error;
    int from = 0, to = 0;
    const uint8_t* in = De265().de265_get_image_plane(picture, c, &from);
    uint8_t* plane = Heif().heif_image_get_plane(*out, channels[c], &to);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>((bits + 7) / 8);
    for (int y = 0; y < height; ++y)
      std::memcpy(plane + static_cast<size_t>(to) * y, in + static_cast<size_t>(from) * y, rowBytes);
  }
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

heif_error DecodeHevc(void* decoder, heif_image** out) {
  auto* context = static_cast<de265_decoder_context*>(decoder);
  *out = nullptr;
  De265().de265_flush_data(context);
  int more = 0;
  do {
    more = 0;
    const de265_error status = De265().de265_decode(context, &more);
    if (status != DE265_OK)
      break;
    if (const de265_image* picture = De265().de265_get_next_picture(context)) {
      if (*out)
        Heif().heif_image_release(*out);
      *out = nullptr;
      const heif_error error = ToHeifImage(picture, out);
      De265().de265_release_next_picture(context);
      if (error.code != heif_error_Ok)
        return error;
    }
  } while (more);
  if (!*out)
    return HeifError(heif_error_Decoder_plugin_error, "its HEVC data holds no picture");
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

const char* HevcName() {
  return "libde265 on the calling thread";
}

const heif_decoder_plugin kHevcOnThisThread = {
    2,          HevcName,      nullptr, nullptr, HevcPriority, NewHevcDecoder, FreeHevcDecoder, PushHevcData,
    DecodeHevc, SetHevcStrict, nullptr};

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

// Threads of the budget for libheif's tiles, up to three, given back when
// the decoding is over.
struct TakenThreads {
  explicit TakenThreads(ThreadBudget& budget) : budget(budget) {
    constexpr int kMost = 3;
    while (count < kMost && budget.take())
      ++count;
    if (budget.refusesThreads())
      release();
  }
  ~TakenThreads() { release(); }
  TakenThreads(const TakenThreads&) = delete;
  TakenThreads& operator=(const TakenThreads&) = delete;
  void release() {
    for (; count > 0; --count)
      budget.give();
  }

  ThreadBudget& budget;
  int count = 0;
};

class HeifReader final : public PictureReader {
public:
  HeifReader(fs::InputFile file, const QByteArray& path, ThreadBudget& threads)
      : path_(path), source_{std::move(file)}, threads_(threads) {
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
    if (De265().loaded)
      Heif().heif_register_decoder(context_.get(), &kHevcOnThisThread);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(Heif().heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    // A damaged picture is reported rather than patched with grey.
    options->strict_decoding = 1;
    const bool planar = Heif().heif_image_handle_get_luma_bits_per_pixel(handle_.get()) == 8 &&
                        Heif().heif_image_handle_get_chroma_bits_per_pixel(handle_.get()) == 8;
    const heif_chroma chroma = planar   ? heif_chroma_444
                               : alpha_ ? heif_chroma_interleaved_RGBA
                                        : heif_chroma_interleaved_RGB;
    // libheif decodes a picture coded in tiles (a grid, as phones write
    // them) a tile at a time on threads of its own, as many as it is
    // allowed, while the calling thread waits; allowed none, on the calling
    // thread. It is allowed the threads the budget gives and the calling
    // thread's place. When the system refuses one of them, the picture is
    // decoded again on the calling thread alone.
    const TakenThreads taken(threads_);
    heif_image* image = nullptr;
    heif_error error{};
    try {
      Heif().heif_context_set_max_decoding_threads(context_.get(), taken.count > 0 ? taken.count + 1 : 0);
      error = Heif().heif_decode_image(handle_.get(), &image, heif_colorspace_RGB, chroma, options.get());
    } catch (const std::system_error&) {
      Heif().heif_context_set_max_decoding_threads(context_.get(), 0);
      error = Heif().heif_decode_image(handle_.get(), &image, heif_colorspace_RGB, chroma, options.get());
    }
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
  ThreadBudget& threads_;
  bool alpha_ = false;
  Plane planes_[4];  // R, G, B and opacity, each sample `step_` bytes after the one before
  size_t step_ = 1;
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenHeif = OpenAs<HeifReader>;

}  // namespace kantorel
