#pragma once

#include "split/base/helper_thread.h"
#include "split/read/picture_reader.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <vector>

// Test pictures made on the spot, in every form the splitter reads.
namespace kantorel::test {

// How a picture seen upright is stored for each EXIF and TIFF orientation
// (1 to 8): stored = upright.transformed(StoringTurn(orientation)).
QTransform StoringTurn(int orientation);
QImage StoredFor(const QImage& upright, int orientation);
QImage UprightFrom(const QImage& stored, int orientation);

// A picture to turn: 40 wide, 24 high, red top-left, green top-right, blue
// bottom-left, white elsewhere.
QImage UprightCorners();

// A picture where neighbouring pixels differ and every position has its own
// colour, so a tile cut one pixel off shows at once.
QImage Pattern(int width, int height);

struct JpegOptions {
  int quality = 95;
  bool progressive = false;
  bool grayscale = false;
  bool cmyk = false;              // written inverted, with an Adobe marker
  int exifOrientation = 0;        // 0: no EXIF segment
  bool fullChroma = false;        // 4:4:4, for pixels close to the source
  bool optimized = false;         // Huffman tables made for the picture, lacking unused codes
  int restartRows = 0;            // a restart marker every so many rows of MCUs
  bool scanPerComponent = false;  // sequential, one scan for each component
};
void WriteJpeg(const QString& path, const QImage& image, const JpegOptions& options = {});

struct PngOptions {
  bool interlaced = false;
  bool sixteenBit = false;
  bool alpha = false;    // keeps the image's alpha channel
  bool palette = false;  // 8-bit palette; needs an image of at most 256 colours
  bool gray = false;
  int filter = -1;           // 0 to 4: every row with this filter; -1: libpng's choice
  int bits = 8;              // 1, 2 or 4 for palette and grey pictures (grey levels then cut to them)
  int transparentGrey = -1;  // a tRNS grey level (at `bits`), for grey pictures
};
void WritePng(const QString& path, const QImage& image, const PngOptions& options = {});

// A GIF whose first frame is `indexes` (width x height) at (left, top) on a
// screen of screenWidth x screenHeight, with an optional transparent index
// and an optional second frame that must be ignored.
struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indexes;
};
void WriteGif(const QString& path, int screenWidth, int screenHeight, const std::vector<QColor>& palette,
              const GifFrame& frame, int transparentIndex = -1, bool interlaced = false,
              bool secondFrame = false);

// A BMP in one of its many forms. Indexed forms take the colours of
// `palette` (the image must use only those); 16 and 32 bits with bit fields
// use `masks` (red, green, blue, alpha).
struct BmpOptions {
  int bits = 24;
  enum class Compression { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 } compression = Compression::kRgb;
  int headerSize = 40;  // 12, 40, 108 or 124
  bool topDown = false;
  std::vector<QRgb> palette;
  uint32_t masks[4] = {0, 0, 0, 0};
};
QByteArray BmpBytes(const QImage& image, const BmpOptions& options);

// A TIFF through libtiff, in one of the forms the reader knows. Palette
// pictures take the image's colours (at most 2^bits of them).
struct TiffOptions {
  enum class Colour { kGrey, kGreyInverted, kRgb, kPalette, kCmyk } colour = Colour::kRgb;
  int bits = 8;
  bool alpha = false;          // an unassociated opacity sample
  bool premultiplied = false;  // ... or an associated one
  bool tiled = false;          // 16 x 16 tiles; strips of 5 rows otherwise
  bool planes = false;         // one plane per sample
  int compression = 5;         // LZW; 1 none, 8 Deflate, 32773 PackBits, 7 JPEG
  int orientation = 1;
  bool secondPage = false;  // a second page of another picture, to be ignored
  int sampleFormat = 0;     // a SampleFormat tag (4: of no stated format); 0: none
};
void WriteTiff(const QString& path, const QImage& image, const TiffOptions& options = {});

// A WebP through libwebp: lossy at `quality` or lossless, with the image's
// opacity when asked, and an EXIF chunk with an orientation.
struct WebpOptions {
  bool lossless = false;
  int quality = 90;
  bool alpha = false;
  int exifOrientation = 0;  // 0: no EXIF chunk
  bool exifMark = false;    // the EXIF chunk begins "Exif\0\0", as JPEG's segment does
};
void WriteWebp(const QString& path, const QImage& image, const WebpOptions& options = {});

// A HEIC (HEVC through x265) or AVIF (AV1 through libaom) through libheif's
// own encoders, with the orientation as its rotation and mirror boxes.
struct HeifOptions {
  bool avif = false;
  int quality = 90;
  bool alpha = false;
  int orientation = 1;
  int bits = 8;  // 8, or 10 as cameras' HDR pictures
};
void WriteHeif(const QString& path, const QImage& image, const HeifOptions& options = {});

// The picture as the formats' own libraries decode it (TIFFReadRGBAImage,
// WebPDecodeRGBA, heif_decode_image): the reference the core is held to.
QImage ReadWithLibrary(const QString& path);

// A PNG chunk: length, type, data and CRC.
QByteArray PngChunk(const char* type, const QByteArray& data);

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// Every file below `folder`, hidden ones too, by path relative to it, sorted.
QStringList FilesUnder(const QString& folder);

// A picture read by the core's own reader, as RGB32 (transparency on white),
// or as ARGB32 with its opacity kept.
QImage ReadWithCore(const QString& path);
QImage ReadWithCoreKeepingOpacity(const QString& path);
// The same, the reader taking its threads from `threads`.
QImage ReadWithCoreUsing(const QString& path, ThreadBudget& threads, Transparency transparency);

// A JPEG's own samples, as libjpeg decodes them without smoothing its
// colour: each colour sample stands for its whole block of pixels, so a
// tile cut on the picture's blocks decodes to exactly the picture's pixels.
// RGB32, or for CMYK its four inks as red, green, blue and alpha.
QImage ReadJpegSamples(const QString& path);

// A WebP file decoded by libwebp: ARGB32 (not premultiplied) when it has
// an alpha channel, RGB32 otherwise.
QImage ReadWebp(const QString& path);

// Largest difference of any colour channel between two same-sized images,
// opacity among them when asked.
int MaxChannelDifference(const QImage& a, const QImage& b, bool withOpacity = false);

}  // namespace kantorel::test
