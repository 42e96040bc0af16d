// GIF pictures through giflib: the first frame, shown on the logical screen,
// with its transparent colour and everything outside the frame on white, or,
// when transparency is kept and the picture has a transparent colour,
// transparent. Only the frame's colour indexes are kept; rows are made up on
// request.

#include "split/read/picture_reader.h"

#include <gif_lib.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace kantorel {
namespace {

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

QString GifReason(int error) {
  const char* text = GifErrorString(error);
  return text ? QString::fromLatin1(text) : QStringLiteral("unknown GIF error %1").arg(error);
}

// giflib reads through this; a failed read is a short one, which giflib
// reports as such.
int ReadGifData(GifFileType* gif, GifByteType* out, int size) {
  try {
    return static_cast<int>(static_cast<fs::InputFile*>(gif->UserData)->read(out, static_cast<size_t>(size)));
  } catch (const std::system_error&) {
    return 0;
  }
}

class GifReader final : public PictureReader {
public:
  GifReader(fs::InputFile file, const QByteArray& path, ThreadBudget& /*read on the caller's thread*/)
      : path_(path), file_(std::move(file)) {
    int error = 0;
    GifFile gif(DGifOpen(&file_, ReadGifData, &error));
    if (!gif)
      ThrowLoadFailure(path, GifReason(error));
    readToFirstImage(gif.get());
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map)
      ThrowLoadFailure(path, QStringLiteral("the file has no colour table"));
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
      ThrowLoadFailure(path, QStringLiteral("its image has no valid size"));
    palette_.fill({0, 0, 0, 255});
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
      palette_[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
    const bool transparent = transparent_ >= 0 && transparent_ < 256;
    if (transparent)
      palette_[transparent_] = kBackground;
    opacity_ = transparent;

    left_ = frame.Left;
    top_ = frame.Top;
    frameWidth_ = frame.Width;
    frameHeight_ = frame.Height;
    // The logical screen, grown where a careless writer made the frame larger.
    width_ = std::max(gif->SWidth, left_ + frameWidth_);
    height_ = std::max(gif->SHeight, top_ + frameHeight_);
    readFrame(gif.get(), frame.Interlace);
  }

protected:
  void decodeRows(uint8_t* first, size_t stride, int count) override {
    const auto bytes = static_cast<size_t>(channels_);
    for (int i = 0; i < count; ++i, ++next_) {
      uint8_t* out = first + stride * i;
      for (int x = 0; x < width_; ++x)
        std::memcpy(out + bytes * static_cast<size_t>(x), kBackground.data(), bytes);
      if (next_ < top_ || next_ >= top_ + frameHeight_)
        continue;
      const uint8_t* indexes = std::as_const(*indexes_).row(next_ - top_);
      out += static_cast<size_t>(left_) * bytes;
      for (int x = 0; x < frameWidth_; ++x, out += bytes)
        std::memcpy(out, palette_[indexes[x]].data(), bytes);
    }
  }

private:
  // White, transparent where transparency is kept.
  static constexpr std::array<uint8_t, 4> kBackground = {255, 255, 255, 0};

  // Skips to the first image, noting the transparent colour of the graphic
  // control extension before it.
  void readToFirstImage(GifFileType* gif) {
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) != GIF_OK)
        ThrowLoadFailure(path_, GifReason(gif->Error));
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif) != GIF_OK)
          ThrowLoadFailure(path_, GifReason(gif->Error));
        return;
      }
      if (type == TERMINATE_RECORD_TYPE)
        ThrowLoadFailure(path_, QStringLiteral("the file holds no image"));
      if (type != EXTENSION_RECORD_TYPE)
        continue;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK)
        ThrowLoadFailure(path_, GifReason(gif->Error));
      while (block) {
        GraphicsControlBlock gcb{};
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 &&
            DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
          transparent_ = gcb.TransparentColor;
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
          ThrowLoadFailure(path_, GifReason(gif->Error));
      }
    }
  }

  // The frame's colour indexes, kept whole: interlaced frames send their rows
  // out of order. Memory is taken as rows arrive.
  void readFrame(GifFileType* gif, bool interlaced) {
    indexes_.emplace(frameWidth_, frameHeight_, 1);
    auto readLine = [&](int y) {
      if (DGifGetLine(gif, indexes_->row(y), frameWidth_) != GIF_OK)
        ThrowLoadFailure(path_, GifReason(gif->Error));
    };
    if (interlaced) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < frameHeight_; y += kStep[pass])
          readLine(y);
    } else {
      for (int y = 0; y < frameHeight_; ++y)
        readLine(y);
    }
  }

  QByteArray path_;
  fs::InputFile file_;
  std::array<std::array<uint8_t, 4>, 256> palette_{};  // B, G, R, opacity
  int transparent_ = -1;
  int left_ = 0;
  int top_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  std::optional<GrowingRows> indexes_;
  int next_ = 0;
};

}  // namespace

const OpenReader kOpenGif = OpenAs<GifReader>;

}  // namespace kantorel
