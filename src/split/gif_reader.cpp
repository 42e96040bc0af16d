// GIF pictures through giflib: the first frame, laid on the logical screen,
// with its transparent colour and everything outside the frame on white.

#include "split/picture_reader.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>
#include <vector>

namespace kantorel {
namespace {

// Lets the giflib handle be closed on every way out of OpenGifPicture, including a thrown load
// failure; the close's own error code is discarded.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// GifErrorString gives null for codes it does not know, and then the number itself is reported.
QString GifReason(int error) {
  const char* text = GifErrorString(error);
  return text ? QString::fromLatin1(text) : QStringLiteral("unknown GIF error %1").arg(error);
}

// The first image of the file, with the transparent colour index of the
// graphic control extension that precedes it (or -1).
void ReadToFirstImage(GifFileType* gif, const QString& path, int* transparent) {
  *transparent = -1;
  // Records before the first image descriptor are consumed. When several graphic control
  // extensions come first, the last one's transparent index wins.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK)
      ThrowLoadFailure(path, GifReason(gif->Error));
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK)
        ThrowLoadFailure(path, GifReason(gif->Error));
      return;
    }
    // The file ended before any image.
    if (type == TERMINATE_RECORD_TYPE)
      ThrowLoadFailure(path, QStringLiteral("the file holds no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK)
        ThrowLoadFailure(path, GifReason(gif->Error));
      while (block) {
        // block[0] is the sub-block's length, and a graphic control block needs at least 4 bytes.
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
            *transparent = gcb.TransparentColor;
        }
        // Every sub-block must be read to reach the next record; a null block ends the extension.
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
          ThrowLoadFailure(path, GifReason(gif->Error));
      }
    }
  }
}

}  // namespace

std::unique_ptr<PictureReader> OpenGifPicture(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    ThrowLoadFailure(path, QString::fromLocal8Bit(std::strerror(errno)));
  int error = 0;
  GifFile gif(DGifOpenFileHandle(fd, &error));
  if (!gif)
    ThrowLoadFailure(path, GifReason(error));

  int transparent = -1;
  ReadToFirstImage(gif.get(), path, &transparent);
  const GifImageDesc& frame = gif->Image;
  // A frame's local colour table takes precedence over the global one.
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map)
    ThrowLoadFailure(path, QStringLiteral("the file has no colour table"));
  if (frame.Width <= 0 || frame.Height <= 0)
    ThrowLoadFailure(path, QStringLiteral("the image is empty"));

  // The logical screen, grown where a careless writer made the frame larger.
  const int width = std::max(gif->SWidth, frame.Left + frame.Width);
  // For a 100-pixel screen and a frame with Left 90 and Width 20, the width becomes 110.
  const int height = std::max(gif->SHeight, frame.Top + frame.Height);
  auto picture = std::make_unique<WholePictureReader>(width, height);
  // Everything starts white, so pixels outside the frame and transparent pixels stay white.
  for (int y = 0; y < height; ++y)
    std::memset(picture->row(y), 0xFF, picture->rowBytes());

  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  auto readLine = [&](int y) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK)
      ThrowLoadFailure(path, GifReason(gif->Error));
    // Frame row y is placed at screen row Top + y, Left pixels in, with 3 bytes per pixel in B, G,
    // R order.
    uint8_t* out = picture->row(frame.Top + y) + static_cast<size_t>(frame.Left) * 3;
    for (int x = 0; x < frame.Width; ++x, out += 3) {
      const int index = line[x];
      if (index == transparent)
        continue;
      if (index < map->ColorCount) {
        const GifColorType& c = map->Colors[index];
        out[0] = c.Blue;
        out[1] = c.Green;
        out[2] = c.Red;
      } else {
        // An index past the colour table's end is drawn black.
        out[0] = out[1] = out[2] = 0;
      }
    }
  };
  // Interlaced rows come in four passes. For a 10-row frame: rows 0 and 8, then 4, then 2 and 6,
  // then 1, 3, 5, 7 and 9. readLine puts each row at its own y.
  if (frame.Interlace) {
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
        readLine(y);
  } else {
    for (int y = 0; y < frame.Height; ++y)
      readLine(y);
  }
  // Only the first image is read; the rest of the file is left unparsed.
  return picture;
}

}  // namespace kantorel
