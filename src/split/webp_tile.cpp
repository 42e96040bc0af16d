// WebP tiles through libwebp. Its encoder takes a whole picture, so a tile's
// rows are gathered as they come, in the form libwebp works on (32-bit
// ARGB, which is B, G, R, A in memory), and the tile is encoded when its
// last row has come.

#include "split/tile_writer.h"

#include "common/failure.h"
#include "platform/safe_file.h"

#include <webp/encode.h>
#include <algorithm>
#include <cstring>
#include <optional>

namespace kantorel {
namespace {

// libwebp's fastest method: its slower ones gain a few percent of size for
// several times the time.
constexpr int kLossyMethod = 0;
constexpr int kLosslessLevel = 1;

int WriteToFile(const uint8_t* data, size_t size, const WebPPicture* picture) {
  try {
    static_cast<AtomicFile*>(picture->custom_ptr)->write(data, size);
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

class WebpTile final : public TileEncoder {
public:
  WebpTile(const QByteArray& path, int width, int height, int channels, int quality, bool lossless)
      : channels_(channels) {
    if (!WebPConfigInit(&config_) || !WebPPictureInit(&picture_))
      ThrowSaveFailure(gdiplus_status::kInvalidParameter);
    if (lossless) {
      WebPConfigLosslessPreset(&config_, kLosslessLevel);
      config_.exact = 1;  // the colour under transparent pixels stays too
    } else {
      config_.quality = static_cast<float>(std::min(quality, 100));
      config_.method = kLossyMethod;
    }
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION || !WebPValidateConfig(&config_))
      ThrowSaveFailure(gdiplus_status::kInvalidParameter);
    picture_.use_argb = 1;
    picture_.width = width;
    picture_.height = height;
    if (!WebPPictureAlloc(&picture_))
      ThrowSaveFailure(gdiplus_status::kOutOfMemory);
    try {
      file_.emplace(path);
    } catch (const Failure&) {
      WebPPictureFree(&picture_);
      ThrowSaveFailure(gdiplus_status::kWin32Error);
    }
  }

  ~WebpTile() override { WebPPictureFree(&picture_); }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    for (int i = 0; i < count && row_ < picture_.height; ++i, ++row_) {
      const uint8_t* in = first + stride * static_cast<size_t>(i);
      auto* out =
          reinterpret_cast<uint8_t*>(picture_.argb + static_cast<size_t>(row_) * picture_.argb_stride);
      if (channels_ == 4) {
        std::memcpy(out, in, static_cast<size_t>(picture_.width) * 4);
        continue;
      }
      for (int x = 0; x < picture_.width; ++x, in += 3, out += 4) {
        std::memcpy(out, in, 3);
        out[3] = 0xFF;
      }
    }
  }

  void finish() override {
    picture_.writer = WriteToFile;
    picture_.custom_ptr = &*file_;
    if (!WebPEncode(&config_, &picture_))
      ThrowSaveFailure(StatusOf(picture_.error_code));
    WebPPictureFree(&picture_);
    try {
      file_->commit();
    } catch (const Failure&) {
      ThrowSaveFailure(gdiplus_status::kWin32Error);
    } catch (const std::bad_alloc&) {
      ThrowSaveFailure(gdiplus_status::kOutOfMemory);
    }
  }

private:
  int channels_;
  WebPConfig config_{};
  WebPPicture picture_{};
  std::optional<AtomicFile> file_;
  int row_ = 0;
};

}  // namespace

std::unique_ptr<TileEncoder> OpenWebpTile(const QByteArray& path, int width, int height, int channels,
                                          int quality, bool lossless) {
  try {
    return std::make_unique<WebpTile>(path, width, height, channels, quality, lossless);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

}  // namespace kantorel
