// WebP tiles through libwebp. Its encoder takes a whole picture, so a tile's
// rows are gathered as they come, in the form libwebp encodes: for lossy
// tiles the Y, U, V (and alpha) planes of VP8, made here a pair of rows at a
// time; for lossless tiles 32-bit ARGB, which is B, G, R, A in memory. The
// tile is encoded when its last row has come.

#include "common/failure.h"
#include "split/tiles/commit_tile.h"
#include "split/tiles/encoders.h"

#include <webp/encode.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kantorel {
namespace {

// libwebp's fastest method: its slower ones gain a few percent of size for
// several times the time.
constexpr int kLossyMethod = 0;
constexpr int kLosslessLevel = 0;

// BT.601 in studio range, with 16 bits of fraction, as VP8 expects.
inline uint8_t Luma(int r, int g, int b) {
  return static_cast<uint8_t>((16839 * r + 33059 * g + 6420 * b + (16 << 16) + (1 << 15)) >> 16);
}
// From the sums of four pixels.
inline uint8_t ChromaU(int r4, int g4, int b4) {
  return static_cast<uint8_t>((-9719 * r4 - 19081 * g4 + 28800 * b4 + (128 << 18) + (1 << 17)) >> 18);
}
inline uint8_t ChromaV(int r4, int g4, int b4) {
  return static_cast<uint8_t>((28800 * r4 - 24116 * g4 - 4684 * b4 + (128 << 18) + (1 << 17)) >> 18);
}

int WriteToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  try {
    static_cast<TileOutput*>(picture->custom_ptr)->write(data, size);
    return 1;
  } catch (...) {
    return 0;
  }
}

int StatusOf(WebPEncodingError error) {
  switch (error) {
  case VP8_ENC_ERROR_OUT_OF_MEMORY:
  case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
    return gdiplus_status::kOutOfMemory;
  case VP8_ENC_ERROR_BAD_WRITE:
    return gdiplus_status::kWin32Error;
  default:
    return gdiplus_status::kInvalidParameter;
  }
}

QString CauseOf(WebPEncodingError error) {
  switch (error) {
  case VP8_ENC_ERROR_OUT_OF_MEMORY:
  case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
    return QStringLiteral("there is not enough memory for the tile");
  case VP8_ENC_ERROR_BAD_WRITE:
    return QStringLiteral("the file could not be written");
  case VP8_ENC_ERROR_BAD_DIMENSION:
    return QStringLiteral("WebP tiles can be at most %1 pixels wide and high").arg(WEBP_MAX_DIMENSION);
  case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
  case VP8_ENC_ERROR_PARTITION_OVERFLOW:
  case VP8_ENC_ERROR_FILE_TOO_BIG:
    return QStringLiteral("the tile is too large for a WebP file");
  default:
    return QStringLiteral("libwebp could not encode the tile (error %1)").arg(static_cast<int>(error));
  }
}

class WebpTile final : public TileEncoder {
public:
  WebpTile(const TileTarget& target, int width, int height, int channels, int quality, bool lossless)
      : name_(target.name), channels_(channels), lossless_(lossless) {
    if (!WebPConfigInit(&config_) || !WebPPictureInit(&picture_))
      ThrowEncoderFailure(gdiplus_status::kInvalidParameter,
                          QStringLiteral("libwebp does not match its header"));
    if (lossless) {
      WebPConfigLosslessPreset(&config_, kLosslessLevel);
      config_.exact = 1;  // the colour under transparent pixels stays too
    } else {
      config_.quality = static_cast<float>(std::min(quality, 100));
      config_.method = kLossyMethod;
    }
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
      ThrowEncoderFailure(gdiplus_status::kInvalidParameter, CauseOf(VP8_ENC_ERROR_BAD_DIMENSION));
    if (!WebPValidateConfig(&config_))
      ThrowEncoderFailure(gdiplus_status::kInvalidParameter, QStringLiteral("libwebp refuses the settings"));
    picture_.use_argb = lossless ? 1 : 0;
    picture_.colorspace = channels == 4 ? WEBP_YUV420A : WEBP_YUV420;
    picture_.width = width;
    picture_.height = height;
    if (!WebPPictureAlloc(&picture_))
      ThrowEncoderFailure(gdiplus_status::kOutOfMemory, CauseOf(VP8_ENC_ERROR_OUT_OF_MEMORY));
    try {
      if (!lossless)
        even_.resize(static_cast<size_t>(width) * static_cast<size_t>(channels));
      file_ = OpenEncoderOutput(target);
    } catch (...) {
      WebPPictureFree(&picture_);
      RethrowAsEncoderFailure(name_);
    }
  }

  ~WebpTile() override { WebPPictureFree(&picture_); }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < count && row_ < picture_.height; ++i, ++row_) {
      const uint8_t* in = first + stride * static_cast<size_t>(i);
      if (lossless_) {
        toArgb(in);
        continue;
      }
      toLumaAndAlpha(in);
      if (row_ % 2 == 0)
        std::memcpy(even_.data(), in, even_.size());
      else
        toChroma(even_.data(), in);
    }
  }

  void finish() override {
    if (!lossless_ && picture_.height % 2 == 1)
      toChroma(even_.data(), even_.data());  // the last row pairs with itself
    picture_.writer = WriteToFile;
    picture_.custom_ptr = file_.get();
    if (!WebPEncode(&config_, &picture_))
      ThrowEncoderFailure(StatusOf(picture_.error_code), CauseOf(picture_.error_code));
    WebPPictureFree(&picture_);
    CommitTile(*file_, name_);
  }

private:
  void toArgb(const uint8_t* in) {
    auto* out = reinterpret_cast<uint8_t*>(picture_.argb + static_cast<size_t>(row_) * picture_.argb_stride);
    if (channels_ == 4) {
      std::memcpy(out, in, static_cast<size_t>(picture_.width) * 4);
      return;
    }
    for (int x = 0; x < picture_.width; ++x, in += 3, out += 4) {
      std::memcpy(out, in, 3);
      out[3] = 0xFF;
    }
  }

  void toLumaAndAlpha(const uint8_t* in) {
    uint8_t* y = picture_.y + static_cast<size_t>(row_) * static_cast<size_t>(picture_.y_stride);
    uint8_t* a = channels_ == 4
                     ? picture_.a + static_cast<size_t>(row_) * static_cast<size_t>(picture_.a_stride)
                     : nullptr;
    for (int x = 0; x < picture_.width; ++x, in += channels_) {
      y[x] = Luma(in[2], in[1], in[0]);
      if (a)
        a[x] = in[3];
    }
  }

  // One row of U and V from a pair of rows, each sample from two by two
  // pixels (the last column of an odd width pairs with itself).
  void toChroma(const uint8_t* upper, const uint8_t* lower) {
    const size_t at = static_cast<size_t>(row_ / 2);
    uint8_t* u = picture_.u + at * static_cast<size_t>(picture_.uv_stride);
    uint8_t* v = picture_.v + at * static_cast<size_t>(picture_.uv_stride);
    const int step = channels_;
    for (int x = 0; x < picture_.width; x += 2) {
      const int right = x + 1 < picture_.width ? step : 0;
      const uint8_t* p = upper + x * step;
      const uint8_t* q = lower + x * step;
      const int b = p[0] + p[right] + q[0] + q[right];
      const int g = p[1] + p[right + 1] + q[1] + q[right + 1];
      const int r = p[2] + p[right + 2] + q[2] + q[right + 2];
      u[x / 2] = ChromaU(r, g, b);
      v[x / 2] = ChromaV(r, g, b);
    }
  }

  QByteArray name_;
  int channels_;
  bool lossless_;
  WebPConfig config_{};
  WebPPicture picture_{};
  std::unique_ptr<TileOutput> file_;
  std::vector<uint8_t> even_;  // the last even row, waiting for its pair
  int row_ = 0;
};

}  // namespace

std::unique_ptr<TileEncoder> OpenWebpTile(const TileTarget& target, int width, int height, int channels,
                                          int quality, bool lossless) {
  return MakeTile<WebpTile>(target, width, height, channels, quality, lossless);
}

}  // namespace kantorel
