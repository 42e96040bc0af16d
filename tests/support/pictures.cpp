/*
 * Writes test pictures in JPEG, PNG, GIF, BMP, TIFF, WebP and HEIF through each format's own
 * library, except BMP, whose bytes are built by hand; the option structs pick the encoding
 * variant. Pictures are read back either by the same libraries (ReadWithLibrary, ReadJpegSamples,
 * ReadWebp) or by the program's PictureFile reader (ReadWithCore…), and MaxChannelDifference
 * measures how far two readings differ. StoringTurn, StoredFor and UprightFrom convert between an
 * upright picture and how it is stored under orientation codes 2 to 8. Writers throw
 * std::runtime_error when a file cannot be opened or encoded, while readers return a null QImage
 * instead.
 */
#include "support/pictures.h"

#include "split/base/helper_thread.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <bit>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

namespace kantorel::test {

// The channels are small linear mixes of x and y masked to 0..255, so side-by-side pixels always
// differ in red (steps of 37 across and 11 down). Example: (1,1) gives red 48, green 72, blue 5.
QImage Pattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y,
                     qRgb((x * 37 + y * 11) & 0xFF, (x * 13 + y * 59) & 0xFF, (x * y + x + 3 * y) & 0xFF));
  return image;
}

namespace {

// Builds an EXIF block holding one orientation entry; the six-byte mark in front is what a JPEG
// APP1 segment carries, and WriteWebp strips it unless exifMark is set.
QByteArray ExifWithOrientation(int orientation) {
  // "Exif\0\0", a big-endian TIFF header, IFD0 with one SHORT entry.
  QByteArray b("Exif\0\0", 6);
  // Byte order, the TIFF magic, then the offset of IFD0 counted from the byte-order mark, so the
  // directory follows these eight bytes directly.
  b += QByteArray("MM\0\x2a\0\0\0\x08", 8);
  b += QByteArray("\0\x01", 2);                    // one entry
  b += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);  // tag, SHORT, count 1
  // A big-endian SHORT is left-justified in the four-byte value field, so the high byte 0 comes
  // first and the orientation, which must fit in a byte, second.
  b += static_cast<char>(0);
  b += static_cast<char>(orientation);
  // The two unused bytes of the value field.
  b += QByteArray("\0\0", 2);
  b += QByteArray("\0\0\0\0", 4);  // no next IFD
  return b;
}

}  // namespace

// Encodes through libjpeg with the standard error manager. Grayscale takes precedence over cmyk
// when both are set, and each option changes only the parameter it names.
void WriteJpeg(const QString& path, const QImage& source, const JpegOptions& options) {
  // RGB888 gives three bytes per pixel in R, G, B order, which is how the row loop reads in[3 *
  // x].
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file)
    throw std::runtime_error("cannot write test JPEG");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  if (options.grayscale) {
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
  } else if (options.cmyk) {
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
  } else {
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
  }
  // jpeg_set_defaults bases its choices on in_color_space, so the colour space must be set before
  // it. The TRUE forces baseline-compatible quantisation tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.cmyk) {
    // The Adobe marker lets readers recognise the inverted CMYK bytes written in the row loop.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = TRUE;
  }
  // Factors of 1 on every component turn off chroma subsampling, which the defaults apply to
  // colour files.
  if (options.fullChroma)
    for (int c = 0; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  // If scanPerComponent is also set, the scan script below replaces this progressive one.
  if (options.progressive)
    jpeg_simple_progression(&cinfo);
  cinfo.optimize_coding = options.optimized ? TRUE : FALSE;
  // cinfo.scan_info only points into this vector, so it is declared at function scope to outlive
  // jpeg_start_compress and every scanline write.
  std::vector<jpeg_scan_info> scans(static_cast<size_t>(cinfo.num_components));
  if (options.scanPerComponent) {
    for (int c = 0; c < cinfo.num_components; ++c)
      scans[static_cast<size_t>(c)] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
    cinfo.scan_info = scans.data();
    cinfo.num_scans = cinfo.num_components;
  }
  // A value of 0 writes no restart markers.
  cinfo.restart_in_rows = options.restartRows;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline,
  // which is why the APP1 is written here.
  if (options.exifOrientation) {
    const QByteArray exif = ExifWithOrientation(options.exifOrientation);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                      static_cast<unsigned>(exif.size()));
  }
  // Sized for the widest case of four bytes a pixel; grayscale and RGB fill only the front of it.
  std::vector<uint8_t> row(static_cast<size_t>(image.width()) * 4);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* in = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const int r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
      if (options.grayscale) {
        // Luma weights 0.299, 0.587 and 0.114 in thousandths, with +500 rounding to nearest; pure
        // red 255 gives (76245 + 500) / 1000 = 76.
        row[x] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
      } else if (options.cmyk) {
        // Inverted CMYK with no black: each ink is 255 minus its colour,
        // stored inverted, so the stored bytes are the colour itself.
        row[4 * x] = static_cast<uint8_t>(r);
        row[4 * x + 1] = static_cast<uint8_t>(g);
        row[4 * x + 2] = static_cast<uint8_t>(b);
        row[4 * x + 3] = 255;
      } else {
        row[3 * x] = static_cast<uint8_t>(r);
        row[3 * x + 1] = static_cast<uint8_t>(g);
        row[3 * x + 2] = static_cast<uint8_t>(b);
      }
    }
    // One row is handed to libjpeg per call.
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Flushes the remaining data and the end marker before the stream is closed.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

// Writes through libpng. The colour type is chosen with palette first, then gray (with or without
// alpha), then RGBA, and plain RGB otherwise; samples are scaled from 8 bits to the chosen depth.
void WritePng(const QString& path, const QImage& source, const PngOptions& options) {
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file)
    throw std::runtime_error("cannot write test PNG");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // ARGB32 keeps alpha unpremultiplied, so pixel() gives the colour and opacity exactly as they
  // will be written.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  int colorType = PNG_COLOR_TYPE_RGB;
  int channels = 3;
  if (options.palette) {
    colorType = PNG_COLOR_TYPE_PALETTE;
    channels = 1;
  } else if (options.gray) {
    colorType = options.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    channels = options.alpha ? 2 : 1;
  } else if (options.alpha) {
    colorType = PNG_COLOR_TYPE_RGBA;
    channels = 4;
  }
  // sixteenBit takes precedence over bits.
  const int depth = options.sixteenBit ? 16 : options.bits;
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colorType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<QRgb> colours;
  // The palette is the picture's distinct ARGB values in first-seen order, so a pixel's index is
  // its position in colours. More than 256 values cannot be indexed in a byte and throw.
  if (options.palette) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::find(colours.begin(), colours.end(), image.pixel(x, y)) == colours.end())
          colours.push_back(image.pixel(x, y));
    if (colours.size() > 256)
      throw std::runtime_error("too many colours for a palette");
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    for (QRgb c : colours) {
      palette.push_back({static_cast<png_byte>(qRed(c)), static_cast<png_byte>(qGreen(c)),
                         static_cast<png_byte>(qBlue(c))});
      alphas.push_back(static_cast<png_byte>(qAlpha(c)));
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // tRNS gets one alpha per palette entry, in PLTE's order.
    if (options.alpha)
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  // A gray sample that decoders treat as fully transparent; the value is at the file's depth and
  // is not scaled from 8 bits.
  if (options.transparentGrey >= 0) {
    png_color_16 grey{};
    grey.gray = static_cast<png_uint_16>(options.transparentGrey);
    png_set_tRNS(png, info, nullptr, 0, &grey);
  }
  // PNG_FILTER_NONE shifted left by 0 to 4 gives the NONE, SUB, UP, AVG and PAETH bits, forcing
  // that one filter on every row; a negative value leaves the choice to libpng.
  if (options.filter >= 0)
    png_set_filter(png, 0, PNG_FILTER_NONE << options.filter);
  png_write_info(png, info);
  if (depth < 8)
    png_set_packing(png);  // one sample a byte, packed by libpng
  // Bytes per stored sample: 2 at depth 16, otherwise 1, depths below 8 included because of
  // packing.
  const int bytes = std::max(1, depth / 8);
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(h),
                                          std::vector<png_byte>(static_cast<size_t>(w * channels * bytes)));
  for (int y = 0; y < h; ++y) {
    png_byte* out = rows[y].data();
    // Scales an 8-bit value to the depth. At 8 it is unchanged; below 8 only the top bits are
    // kept, e.g. 200 at depth 2 gives 200 >> 6 = 3.
    auto put = [&](int value) {
      if (bytes == 2) {
        *out++ = static_cast<png_byte>(value);  // high byte = low byte, so 16-bit scales back exactly
        *out++ = static_cast<png_byte>(value);
      } else {
        *out++ = static_cast<png_byte>(value >> (8 - depth));
      }
    };
    for (int x = 0; x < w; ++x) {
      const QRgb c = image.pixel(x, y);
      if (options.palette) {
        *out++ = static_cast<png_byte>(std::find(colours.begin(), colours.end(), c) - colours.begin());
      } else if (options.gray) {
        // Gray output takes only the red channel; green and blue are ignored.
        put(qRed(c));
        if (options.alpha)
          put(qAlpha(c));
      } else {
        put(qRed(c));
        put(qGreen(c));
        put(qBlue(c));
        if (options.alpha)
          put(qAlpha(c));
      }
    }
  }
  // png_write_image takes an array of row pointers and handles Adam7 passes itself, which is why
  // every row is built before writing.
  std::vector<png_bytep> pointers;
  for (auto& row : rows)
    pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  // Writes the closing chunk; no info is passed because nothing follows the image data.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Writes a GIF through giflib with one global colour table and one frame placed inside the logical
// screen. The optional second frame has the same place and size with every index set to 1.
void WriteGif(const QString& path, int screenWidth, int screenHeight, const std::vector<QColor>& palette,
              const GifFrame& frame, int transparentIndex, bool interlaced, bool secondFrame) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
  if (!gif)
    throw std::runtime_error("cannot write test GIF");
  // GIF colour tables hold a power of two of at least 2 entries, so 5 colours become a table of 8,
  // the extra entries black.
  int size = 2;
  while (size < static_cast<int>(palette.size()))
    size *= 2;
  std::vector<GifColorType> colours(static_cast<size_t>(size));
  for (size_t i = 0; i < palette.size(); ++i)
    colours[i] = {static_cast<GifByteType>(palette[i].red()), static_cast<GifByteType>(palette[i].green()),
                  static_cast<GifByteType>(palette[i].blue())};
  ColorMapObject* map = GifMakeMapObject(size, colours.data());
  // Selects the GIF89a version, which is needed for the graphic control extension that carries
  // transparency.
  EGifSetGifVersion(gif, true);
  // Colour resolution 8, background index 0 and the global table.
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
  auto putFrame = [&](const GifFrame& f) {
    // The control block applies to the image that follows it, so each frame gets its own.
    if (transparentIndex >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = transparentIndex;
      GifByteType block[4];
      EGifGCBToExtension(&gcb, block);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    // No local colour table is given, so the frame uses the global one.
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, interlaced, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(f.width));
    auto putLine = [&](int y) {
      for (int x = 0; x < f.width; ++x)
        line[x] = f.indexes[static_cast<size_t>(y) * f.width + x];
      EGifPutLine(gif, line.data(), f.width);
    };
    if (interlaced) {
      // EGifPutLine stores lines in the order given, so interlaced frames are passed in the
      // four-pass order; a 5-row frame goes 0, 4, 2, 1, 3.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < f.height; y += step[pass])
          putLine(y);
    } else {
      for (int y = 0; y < f.height; ++y)
        putLine(y);
    }
  };
  putFrame(frame);
  if (secondFrame) {
    GifFrame other = frame;
    std::fill(other.indexes.begin(), other.indexes.end(), 1);
    putFrame(other);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

// Builds a whole BMP in memory: the 14-byte file header, an info header of headerSize bytes,
// optional separate masks, the palette, then the pixel rows. Indexed, RLE, 24-bit and masked 16-
// or 32-bit pixels are supported.
QByteArray BmpBytes(const QImage& image, const BmpOptions& o) {
  const int w = image.width(), h = image.height();
  using C = BmpOptions::Compression;
  auto index = [&](int x, int y) {
    // The pixel is compared as an opaque colour, so alpha is ignored; a colour missing from the
    // palette gives palette.size().
    const auto at = std::find(o.palette.begin(), o.palette.end(), image.pixel(x, y) | 0xFF000000u);
    return static_cast<uint8_t>(at - o.palette.begin());
  };
  // Rows are stored bottom-up unless topDown, so with h = 3 the stored order is picture rows 2, 1,
  // 0.
  auto fileRow = [&](int i) { return o.topDown ? i : h - 1 - i; };  // picture row of the i-th stored row
  QByteArray pixels;
  if (o.compression == C::kRle8 || o.compression == C::kRle4) {
    // Runs of one colour; the first row starts with a literal stretch and
    // the picture ends with a jump over its last row (left as colour 0).
    for (int i = 0; i < h - 1; ++i) {
      const int y = fileRow(i);
      int x = 0;
      // An absolute stretch of four pixels: escape 0 and count 4, then one index a byte for RLE8
      // or two nibbles a byte for RLE4; both give an even byte length.
      if (i == 0 && w >= 4) {
        pixels += char(0);
        pixels += char(4);
        if (o.compression == C::kRle8) {
          for (int k = 0; k < 4; ++k)
            pixels += char(index(k, y));
        } else {
          pixels += char(index(0, y) << 4 | index(1, y));
          pixels += char(index(2, y) << 4 | index(3, y));
        }
        x = 4;
      }
      // Encoded runs of up to 255 pixels. RLE4 repeats the index in both nibbles so the whole run
      // is one colour, e.g. indexes 3, 3, 3, 5 give the pairs (3, 3) and (1, 5).
      while (x < w) {
        int run = 1;
        while (x + run < w && run < 255 && index(x + run, y) == index(x, y))
          ++run;
        pixels += char(run);
        pixels += o.compression == C::kRle8 ? char(index(x, y)) : char(index(x, y) << 4 | index(x, y));
        x += run;
      }
      // End-of-line escape.
      pixels += QByteArray("\0\0", 2);
    }
    pixels += QByteArray("\0\x02\0\x01\0\x01", 6);  // jump up a row, then the end
  } else {
    // Stored rows are padded to a multiple of four bytes: width 5 at 24 bits needs 15 bytes and
    // takes 16.
    const int stride = (w * o.bits + 31) / 32 * 4;
    for (int i = 0; i < h; ++i) {
      QByteArray row(stride, '\0');
      const int y = fileRow(i);
      for (int x = 0; x < w; ++x) {
        const QRgb c = image.pixel(x, y);
        if (o.bits <= 8) {
          // Indexes are packed from the most significant bits: at 4 bits, x = 0 takes the high
          // nibble and x = 1 the low one.
          const int perByte = 8 / o.bits;
          row[x / perByte] = char(row[x / perByte] | index(x, y) << ((perByte - 1 - x % perByte) * o.bits));
        } else if (o.bits == 24) {
          // 24-bit pixels are stored blue, green, red.
          row[3 * x] = char(qBlue(c));
          row[3 * x + 1] = char(qGreen(c));
          row[3 * x + 2] = char(qRed(c));
        } else {
          // Each channel is scaled from 0..255 to its mask's width, rounding to nearest, and
          // shifted to the mask's lowest bit. Example: red 255 under 0x7C00 has max 31, and (255 ×
          // 31 + 127) / 255 = 31, shifted by 10.
          uint32_t v = 0;
          const int values[4] = {qRed(c), qGreen(c), qBlue(c), qAlpha(c)};
          const uint32_t fiveFiveFive[4] = {0x7C00, 0x03E0, 0x001F, 0};
          // Plain 16-bit pixels use fixed 5-5-5 masks, so the given masks are ignored then.
          const bool plain16 = o.bits == 16 && o.compression == C::kRgb;
          for (int k = 0; k < 4; ++k) {
            const uint32_t m = plain16 ? fiveFiveFive[k] : o.masks[k];
            if (!m)
              continue;
            const int shift = std::countr_zero(m);
            const uint32_t max = m >> shift;
            v |= ((static_cast<uint32_t>(values[k]) * max + 127) / 255) << shift;
          }
          // Plain 32-bit pixels are rewritten as red, green and blue bytes under a constant
          // nonzero top byte instead of alpha.
          if (o.compression == C::kRgb && o.bits == 32)
            v = 0xAB000000u | static_cast<uint32_t>(qRed(c)) << 16 | static_cast<uint32_t>(qGreen(c)) << 8 |
                qBlue(c);
          // The value is stored little-endian in bits / 8 bytes.
          for (int k = 0; k < o.bits / 8; ++k)
            row[x * (o.bits / 8) + k] = char(v >> (8 * k));
        }
      }
      pixels += row;
    }
  }
  // Fields that are not set, such as resolution and important colours, stay zero.
  QByteArray info(o.headerSize, '\0');
  auto put = [](QByteArray& b, int at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      b[at + i] = char(v >> (8 * i));
  };
  put(info, 0, static_cast<uint32_t>(o.headerSize), 4);
  // The 12-byte core header has 16-bit width and height, no compression field, and the bit count
  // at offset 10.
  if (o.headerSize == 12) {
    put(info, 4, static_cast<uint32_t>(w), 2);
    put(info, 6, static_cast<uint32_t>(h), 2);
    put(info, 8, 1, 2);
    put(info, 10, static_cast<uint32_t>(o.bits), 2);
  } else {
    put(info, 4, static_cast<uint32_t>(w), 4);
    // A negative height marks a top-down file; the cast to uint32_t keeps its two's-complement
    // bits.
    put(info, 8, static_cast<uint32_t>(o.topDown ? -h : h), 4);
    put(info, 12, 1, 2);
    put(info, 14, static_cast<uint32_t>(o.bits), 2);
    put(info, 16, static_cast<uint32_t>(o.compression), 4);
    // Colours used; 0 stands for a full table at indexed depths.
    put(info, 32, static_cast<uint32_t>(o.palette.size()), 4);
    // Headers of 108 bytes and more hold the red, green, blue and alpha masks at offsets 40 to 55.
    if (o.headerSize >= 108)
      for (int k = 0; k < 4; ++k)
        put(info, 40 + 4 * k, o.masks[k], 4);
  }
  // A 40-byte header has no mask fields, so bitfield masks follow it as three separate words,
  // before the palette.
  if (o.headerSize == 40 && o.compression == C::kBitFields)
    for (int k = 0; k < 3; ++k) {
      QByteArray mask(4, '\0');
      put(mask, 0, o.masks[k], 4);
      info += mask;
    }
  QByteArray palette;
  std::vector<QRgb> entries = o.palette;
  if (o.headerSize == 12 && o.bits <= 8)
    entries.resize(size_t{1} << o.bits, 0);  // the core header has no colour count: the table is full
  for (const QRgb c : entries) {
    palette += char(qBlue(c));
    palette += char(qGreen(c));
    palette += char(qRed(c));
    // Core-header palette entries are three bytes; the later headers add a reserved fourth byte.
    if (o.headerSize != 12)
      palette += char(0);
  }
  QByteArray file(14, '\0');
  file[0] = 'B';
  file[1] = 'M';
  // Pixels start after the file header, the info header with any masks, and the palette; a 40-byte
  // header with 2 colours gives 14 + 40 + 8 = 62.
  const int offset = 14 + static_cast<int>(info.size() + palette.size());
  put(file, 2, static_cast<uint32_t>(offset + pixels.size()), 4);
  put(file, 10, static_cast<uint32_t>(offset), 4);
  return file + info + palette + pixels;
}

// Writes through libtiff with the colour model, depth, alpha, planes, tiles or strips,
// compression, orientation and sample format taken from the options. Samples are scaled and packed
// by hand at the file's depth.
void WriteTiff(const QString& path, const QImage& source, const TiffOptions& o) {
  using C = TiffOptions::Colour;
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif)
    throw std::runtime_error("cannot write test TIFF");
  // Palette colours are the distinct ARGB values in first-seen order; a pixel's index is its
  // position.
  std::vector<QRgb> colours;
  if (o.colour == C::kPalette)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::find(colours.begin(), colours.end(), image.pixel(x, y)) == colours.end())
          colours.push_back(image.pixel(x, y));
  const int colourSamples = o.colour == C::kRgb ? 3 : o.colour == C::kCmyk ? 4 : 1;
  // Premultiplied output implies an alpha sample, which is stored as associated alpha.
  const bool alpha = o.alpha || o.premultiplied;
  const int samples = colourSamples + (alpha ? 1 : 0);
  const int max = (1 << o.bits) - 1;
  // The samples of a pixel at the file's depth.
  auto pixelSamples = [&](int x, int y) {
    const QRgb c = image.pixel(x, y);
    const int a = qAlpha(c);
    // Premultiplying rounds to nearest: 200 at opacity 128 gives (25600 + 127) / 255 = 100.
    auto colour = [&](int v) { return o.premultiplied ? (v * a + 127) / 255 : v; };
    std::vector<int> values;
    switch (o.colour) {
    case C::kGrey:
      values = {colour(qRed(c))};
      break;
    case C::kGreyInverted:
      // Inverted grey and CMYK store 255 minus the value and are never premultiplied.
      values = {255 - qRed(c)};
      break;
    case C::kRgb:
      values = {colour(qRed(c)), colour(qGreen(c)), colour(qBlue(c))};
      break;
    case C::kCmyk:
      // CMYK with no black ink.
      values = {255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c), 0};
      break;
    case C::kPalette:
      values = {static_cast<int>(std::find(colours.begin(), colours.end(), c) - colours.begin())};
      break;
    }
    if (alpha)
      values.push_back(a);
    for (int& v : values)
      v = o.colour == C::kPalette && &v == &values[0] ? v : o.bits == 16 ? v * 257 : v * max / 255;
    return values;
  };
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(o.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(o.orientation));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(o.compression));
  // A sample format of 0 leaves the tag unwritten.
  if (o.sampleFormat != 0)
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(o.sampleFormat));
  const bool jpeg = o.compression == COMPRESSION_JPEG;
  // Horizontal differencing is used only with LZW or Deflate at 8 bits or more.
  if ((o.compression == COMPRESSION_LZW || o.compression == COMPRESSION_ADOBE_DEFLATE) && o.bits >= 8)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // Indexed by the Colour enumerator's value, so this order must follow TiffOptions::Colour: grey,
  // inverted grey, RGB, palette, CMYK.
  const uint16_t photometric[] = {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_RGB,
                                  PHOTOMETRIC_PALETTE, PHOTOMETRIC_SEPARATED};
  // JPEG-compressed RGB is stored as YCbCr, and JPEGCOLORMODE_RGB lets libtiff accept RGB rows and
  // convert them itself.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               jpeg && o.colour == C::kRgb ? PHOTOMETRIC_YCBCR : photometric[static_cast<int>(o.colour)]);
  if (jpeg) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    if (o.colour == C::kRgb)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (alpha) {
    const uint16_t kind = o.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    // The tag takes a count and an array of kinds.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (o.colour == C::kPalette) {
    // The colour map always has 2^bits entries scaled to 16 bits by 257. Entries past the colours
    // found stay black, and colours past the table are dropped.
    std::vector<uint16_t> r(size_t{1} << o.bits), g(r.size()), b(r.size());
    for (size_t i = 0; i < colours.size() && i < r.size(); ++i) {
      r[i] = static_cast<uint16_t>(qRed(colours[i]) * 257);
      g[i] = static_cast<uint16_t>(qGreen(colours[i]) * 257);
      b[i] = static_cast<uint16_t>(qBlue(colours[i]) * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // Separate planes are written one sample per plane; contiguous data is one plane holding all
  // samples.
  const int planes = o.planes ? samples : 1;
  const int perRow = o.planes ? 1 : samples;
  // Rows of one plane, packed at the file's depth, `span` pixels wide from x0.
  auto packRow = [&](int y, int plane, int x0, int span) {
    // Bytes for span pixels, rounded up: 16 pixels of 3 samples at 4 bits need (192 + 7) / 8 = 24.
    std::vector<uint8_t> row(static_cast<size_t>((span * perRow * o.bits + 7) / 8));
    int bit = 0;
    for (int x = x0; x < x0 + span; ++x) {
      // Pixels past the right or bottom edge, as in padded edge tiles, are written as zeros.
      const std::vector<int> values = x < w && y < h ? pixelSamples(x, y) : std::vector<int>(samples, 0);
      for (int k = 0; k < samples; ++k) {
        if (o.planes && k != plane)
          continue;
        const int v = values[static_cast<size_t>(k)];
        // 16-bit samples are copied in host byte order, the order libtiff takes data in; bit is
        // always a multiple of 16 here.
        if (o.bits == 16) {
          const uint16_t v16 = static_cast<uint16_t>(v);
          std::memcpy(row.data() + bit / 8, &v16, 2);
        } else {
          // Samples below 16 bits are packed from the most significant bit: at 4 bits, the first
          // goes in with shift 4 and the next with shift 0.
          row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - o.bits - bit % 8));
        }
        bit += o.bits;
      }
    }
    return row;
  };
  if (o.tiled) {
    // TIFF tile sides must be multiples of 16; edge tiles are padded out to the full size.
    const int side = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(side));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(side));
    for (int plane = 0; plane < planes; ++plane)
      for (int ty = 0; ty < h; ty += side)
        for (int tx = 0; tx < w; tx += side) {
          std::vector<uint8_t> tile;
          for (int y = ty; y < ty + side; ++y) {
            const std::vector<uint8_t> row = packRow(y, plane, tx, side);
            tile.insert(tile.end(), row.begin(), row.end());
          }
          // Turns the tile's top-left pixel and plane into the tile number libtiff expects.
          TIFFWriteEncodedTile(tif,
                               TIFFComputeTile(tif, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0,
                                               static_cast<uint16_t>(plane)),
                               tile.data(), static_cast<tmsize_t>(tile.size()));
        }
  } else {
    // JPEG strips must be a multiple of the JPEG block height, and 16 covers 2x2 subsampling.
    // Otherwise strips of 5 rows split the picture into several strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, jpeg ? 16u : 5u);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row = packRow(y, plane, 0, w);
        // Rows are written in order, each plane completely before the next, as scanline writing
        // requires.
        TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane));
      }
  }
  // Ends the first directory and adds a 4x4 all-black grey page as the second.
  if (o.secondPage) {
    TIFFWriteDirectory(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    uint8_t row[4] = {};
    for (uint32_t y = 0; y < 4; ++y)
      TIFFWriteScanline(tif, row, y, 0);
  }
  TIFFClose(tif);
}

namespace {

// Little-endian 32-bit value.
QByteArray Le32(uint32_t v) {
  QByteArray out;
  for (int i = 0; i < 4; ++i)
    out += char(v >> (8 * i));
  return out;
}

// A RIFF chunk: four-letter kind, little-endian data size, the data, and a pad byte after odd
// sizes that the size does not count.
QByteArray RiffChunk(const QByteArray& kind, const QByteArray& data) {
  QByteArray chunk = kind + Le32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() % 2)
    chunk += '\0';
  return chunk;
}

}  // namespace

// Encodes with libwebp, lossless or lossy at o.quality, with or without alpha. When an orientation
// is asked for, the result is rebuilt as an extended file that carries an EXIF chunk.
void WriteWebp(const QString& path, const QImage& source, const WebpOptions& o) {
  const QImage image = source.convertToFormat(o.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  uint8_t* out = nullptr;
  size_t size = 0;
  const int w = image.width(), h = image.height(), stride = static_cast<int>(image.bytesPerLine());
  if (o.lossless)
    size = o.alpha ? WebPEncodeLosslessRGBA(image.constBits(), w, h, stride, &out)
                   : WebPEncodeLosslessRGB(image.constBits(), w, h, stride, &out);
  else
    size = o.alpha ? WebPEncodeRGBA(image.constBits(), w, h, stride, static_cast<float>(o.quality), &out)
                   : WebPEncodeRGB(image.constBits(), w, h, stride, static_cast<float>(o.quality), &out);
  if (size == 0)
    throw std::runtime_error("cannot encode test WebP");
  // The bytes are copied before libwebp's buffer is freed.
  QByteArray riff(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
  WebPFree(out);
  if (o.exifOrientation) {
    // An extended file: VP8X with the EXIF flag, the picture's own chunks,
    // then the EXIF chunk (without JPEG's "Exif" mark, unless asked for).
    QByteArray chunks = riff.mid(12);
    uint8_t flags = 0x08;
    // An encoder-written VP8X is replaced, keeping its flags: byte 8 is its first data byte, and
    // the chunk is 8 header bytes plus 10 data bytes.
    if (chunks.startsWith("VP8X")) {
      flags |= static_cast<uint8_t>(chunks[8]);
      chunks = chunks.mid(18);
    }
    QByteArray extended(10, '\0');
    extended[0] = static_cast<char>(flags);
    // Canvas width and height minus one, as 24-bit little-endian values; width 40 is stored as 39,
    // 0, 0.
    for (int i = 0; i < 3; ++i) {
      extended[4 + i] = char((w - 1) >> (8 * i));
      extended[7 + i] = char((h - 1) >> (8 * i));
    }
    const QByteArray body = "WEBP" + RiffChunk("VP8X", extended) + chunks +
                            RiffChunk("EXIF", ExifWithOrientation(o.exifOrientation).mid(o.exifMark ? 0 : 6));
    // The RIFF size counts every byte after itself, starting at "WEBP".
    riff = "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
  }
  WriteFile(path, riff);
}

// Encodes through libheif with HEVC, or AV1 when avif is set, and throws when no encoder exists
// for that format or when encoding or writing fails.
void WriteHeif(const QString& path, const QImage& source, const HeifOptions& o) {
  const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, o.avif ? heif_compression_AV1 : heif_compression_HEVC,
                                      &encoder);
  if (!encoder)
    throw std::runtime_error("no HEIF encoder");
  heif_encoder_set_lossy_quality(encoder, o.quality);
  heif_image* picture = nullptr;
  const bool wide = o.bits > 8;
  heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                    wide ? (o.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                         : (o.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB),
                    &picture);
  // Above 8 bits each sample takes two bytes, low byte first, as the _LE chroma names say.
  heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), o.bits);
  int stride = 0;
  // The stride is in bytes and may be larger than the pixel data, so rows are addressed through
  // it.
  uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
  const int channels = o.alpha ? 4 : 3;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < channels; ++c) {
        // The RGBA8888 source has four bytes a pixel; without alpha, c stops at 3 and the fourth
        // byte is skipped.
        const uint8_t v = image.constScanLine(y)[x * 4 + c];
        if (!wide) {
          plane[y * stride + x * channels + c] = v;
          continue;
        }
        // Scaled to the depth, rounding to nearest: 200 at 10 bits gives (200 × 1023 + 127) / 255
        // = 802.
        const int level = (v * ((1 << o.bits) - 1) + 127) / 255;
        uint8_t* at = plane + y * stride + (x * channels + c) * 2;
        at[0] = static_cast<uint8_t>(level & 0xFF);
        at[1] = static_cast<uint8_t>(level >> 8);
      }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The orientation is written as a property of the image, and the pixels are stored as given.
  options->image_orientation = static_cast<heif_orientation>(o.orientation);
  const heif_error encoded = heif_context_encode_image(context, picture, encoder, options, nullptr);
  // Writing is tried only after a successful encode; either error is thrown once everything is
  // released.
  const heif_error written = encoded.code == heif_error_Ok
                                 ? heif_context_write_to_file(context, QFile::encodeName(path).constData())
                                 : encoded;
  heif_encoding_options_free(options);
  heif_image_release(picture);
  heif_encoder_release(encoder);
  heif_context_free(context);
  if (written.code != heif_error_Ok)
    throw std::runtime_error(written.message);
}

// Reference decoder: II or MM selects TIFF, RIFF selects WebP, and anything else goes to libheif.
// It returns non-premultiplied ARGB32, or a null image on failure.
QImage ReadWithLibrary(const QString& path) {
  const QByteArray bytes = ReadFile(path);
  const QByteArray name = QFile::encodeName(path);
  if (bytes.startsWith("II") || bytes.startsWith("MM")) {
    TIFF* tif = TIFFOpen(name.constData(), "r");
    if (!tif)
      return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    uint16_t orientation = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Orientations 5 to 8 swap the axes, so the upright raster of a stored 40x24 page is 24 wide
    // and 40 high.
    if (orientation >= 5)
      std::swap(w, h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // The page is turned to top-left, and the raster holds premultiplied colours, hence the
    // premultiplied QImage converted at the end.
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok)
      return {};
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = raster[y * w + x];
        image.setPixel(static_cast<int>(x), static_cast<int>(y),
                       qRgba(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)));
      }
    return image.convertToFormat(QImage::Format_ARGB32);
  }
  if (bytes.startsWith("RIFF")) {
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                   static_cast<size_t>(bytes.size()), &w, &h);
    if (!rgba)
      return {};
    // convertToFormat builds a new image, so libwebp's buffer can be freed afterwards.
    const QImage image = QImage(rgba, w, h, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32);
    WebPFree(rgba);
    return image;
  }
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* decoded = nullptr;
  QImage image;
  heif_decoding_options* options = heif_decoding_options_alloc();
  // Pictures deeper than 8 bits come out with 8 bits a channel.
  options->convert_hdr_to_8bit = 1;
  // Each step runs only if the one before succeeded; otherwise image stays null.
  if (heif_context_read_from_file(context, name.constData(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options).code ==
          heif_error_Ok) {
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The pixels are copied out by convertToFormat before the decoded image is released.
    image = QImage(plane, heif_image_get_width(decoded, heif_channel_interleaved),
                   heif_image_get_height(decoded, heif_channel_interleaved), stride, QImage::Format_RGBA8888)
                .convertToFormat(QImage::Format_ARGB32);
  }
  heif_decoding_options_free(options);
  heif_image_release(decoded);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return image;
}

// A PNG chunk: big-endian data length, type, data, and a CRC-32 over the type and data but not the
// length.
QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray chunk;
  const auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk += char(v >> shift);
  };
  put32(static_cast<uint32_t>(data.size()));
  chunk += QByteArray(type, 4) + data;
  const auto* bytes = reinterpret_cast<const Bytef*>(chunk.constData() + 4);
  put32(static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(chunk.size() - 4))));
  return chunk;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short write counts as failure too.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write test file");
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // An unreadable file gives an empty array.
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

QStringList FilesUnder(const QString& folder) {
  QStringList files;
  // Hidden files and subfolders are included; paths are relative to folder and sorted, so listings
  // compare equal whatever the traversal order.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    files << QDir(folder).relativeFilePath(it.next());
  files.sort();
  return files;
}

// Maps an upright picture to its stored form for orientations 2 to 8. 2 and 4 mirror across and
// down, 5 and 7 transpose and anti-transpose, and 3, 6 and 8 rotate; 1 and any other value give
// the identity. QImage::transformed fits the result to its bounds, so translation plays no part.
QTransform StoringTurn(int orientation) {
  QTransform stored;
  switch (orientation) {
  case 2:
    return QTransform(-1, 0, 0, 1, 0, 0);
  case 3:
    return stored.rotate(180);
  case 4:
    return QTransform(1, 0, 0, -1, 0, 0);
  case 5:
    return QTransform(0, 1, 1, 0, 0, 0);
  case 6:
    return stored.rotate(-90);
  case 7:
    return QTransform(0, -1, -1, 0, 0, 0);
  case 8:
    return stored.rotate(90);
  default:
    return stored;
  }
}

QImage StoredFor(const QImage& upright, int orientation) {
  return upright.transformed(StoringTurn(orientation));
}

QImage UprightFrom(const QImage& stored, int orientation) {
  // The inverse turn undoes StoredFor.
  return stored.transformed(StoringTurn(orientation).inverted());
}

// Red, green and blue 8x8 squares at the top-left, top-right and bottom-left corners, with the
// bottom-right white, so each turn or mirror moves a recognisable corner.
QImage UprightCorners() {
  QImage upright(40, 24, QImage::Format_RGB32);
  upright.fill(Qt::white);
  QPainter painter(&upright);
  painter.fillRect(0, 0, 8, 8, Qt::red);
  painter.fillRect(32, 0, 8, 8, Qt::green);
  painter.fillRect(0, 16, 8, 8, Qt::blue);
  return upright;
}

// Reads through the program's own PictureFile reader, whose rows hold B, G, R bytes and A when
// there are four channels, and rebuilds them as a QImage with opacity 255 for three-channel
// pictures.
QImage ReadWithCoreUsing(const QString& path, ThreadBudget& threads, Transparency transparency) {
  auto reader = PictureFile(QFile::encodeName(path)).open(transparency, threads);
  const int w = reader->width(), h = reader->height();
  const size_t pixel = static_cast<size_t>(reader->channels());
  const size_t rowBytes = static_cast<size_t>(w) * pixel;
  std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(h));
  // In strips of an odd size, as the splitter asks for them.
  for (int y = 0; y < h; y += 7)
    reader->readRows(rows.data() + rowBytes * static_cast<size_t>(y), rowBytes, std::min(7, h - y));
  QImage image(w, h, pixel == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rows.data() + rowBytes * static_cast<size_t>(y) + pixel * static_cast<size_t>(x);
      image.setPixel(x, y, qRgba(p[2], p[1], p[0], pixel == 4 ? p[3] : 255));
    }
  return image;
}

QImage ReadWithCore(const QString& path) {
  ThreadBudget none(0);
  return ReadWithCoreUsing(path, none, Transparency::kOnWhite);
}

// Differs from ReadWithCore only in keeping transparency rather than asking for it on white.
QImage ReadWithCoreKeepingOpacity(const QString& path) {
  ThreadBudget none(0);
  return ReadWithCoreUsing(path, none, Transparency::kKept);
}

// Decodes with libjpeg so the stored samples show through: replicated upsampling and the exact
// integer DCT. CMYK and YCCK files return their four ink bytes in the red, green, blue and alpha
// slots.
QImage ReadJpegSamples(const QString& path) {
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!file)
    return {};
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  QImage image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
               QImage::Format_ARGB32);
  std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * 4);
  // output_scanline is the index of the next row, read before each call.
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t* p = row.data() + static_cast<size_t>(x) * (cmyk ? 4 : 3);
      image.setPixel(x, y, qRgba(p[0], p[1], p[2], cmyk ? p[3] : 255));
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return image;
}

// Unlike ReadWithLibrary, the format follows the file's alpha flag: RGB32 when the file says it
// has none.
QImage ReadWebp(const QString& path) {
  const QByteArray bytes = ReadFile(path);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, static_cast<size_t>(bytes.size()), &features) != VP8_STATUS_OK)
    return {};
  int width = 0;
  int height = 0;
  uint8_t* rgba = WebPDecodeRGBA(data, static_cast<size_t>(bytes.size()), &width, &height);
  if (!rgba)
    return {};
  QImage image(width, height, features.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
      image.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
    }
  WebPFree(rgba);
  return image;
}

// The largest absolute gap in any channel between two same-sized pictures, with opacity counted
// only when asked for. Different sizes give 256, above any real gap of 0 to 255.
int MaxChannelDifference(const QImage& a, const QImage& b, bool withOpacity) {
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q)), withOpacity ? std::abs(qAlpha(p) - qAlpha(q)) : 0});
    }
  return worst;
}

}  // namespace kantorel::test
