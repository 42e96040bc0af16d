// Makes the seed corpus of the fuzz targets (fuzz/): small pictures of every
// form each reader knows, and checks that the core reads every one of them,
// so the fuzzers start from files that reach deep into each reader.

#include "split/read/picture_reader.h"
#include "support/pictures.h"

#include <QDir>
#include <QTest>

using namespace kantorel;
using namespace kantorel::test;

namespace {

// The fuzz targets take the last byte of an input as their choice of grid,
// tile format and threads; a seed is a picture and such a byte.
void WriteSeed(const QString& kind, const QString& name, const QByteArray& picture, char choice) {
  // The seed folder comes from a build-time macro, and each kind of picture gets its own subfolder
  // under it.
  const QString folder = QStringLiteral(KANTOREL_SEED_FOLDER) + u'/' + kind;
  // mkpath also succeeds when the folder is already there, so every seed of a kind can call it
  // again.
  QVERIFY(QDir().mkpath(folder));
  // The choice byte goes after the picture's last byte, where the fuzz targets look for it.
  WriteFile(folder + u'/' + name, picture + choice);
}

// Five colours in diagonal bands three pixels wide and two high, one half-transparent and one
// fully transparent; pixel (7, 3) takes index 7/3 + 3/2 = 3, the yellow.
QImage FewColours(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  const QRgb colours[] = {qRgba(200, 30, 40, 255), qRgba(20, 180, 60, 255), qRgba(10, 20, 230, 128),
                          qRgba(250, 250, 0, 255), qRgba(0, 0, 0, 0)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, colours[(x / 3 + y / 2) % 5]);
  return image;
}

}  // namespace

class FuzzSeedsTest : public QObject {
  Q_OBJECT

private:
  // Holds each picture between writing it and reading it back; it is removed with the test object.
  QTemporaryDir dir_;

  // Writes the picture through `write`, checks that the core reads it, and
  // keeps it as a seed with each of a few choices.
  void seed(const QString& kind, const QString& name, const std::function<void(const QString&)>& write) {
    const QString path = dir_.filePath(name);
    write(path);
    // A picture the core cannot read would make a useless seed, so the test fails and names it.
    QVERIFY2(!ReadWithCore(path).isNull(), qPrintable(name));
    // The seed keeps the bytes exactly as written, not a re-encoding by the core.
    const QByteArray bytes = ReadFile(path);
    WriteSeed(kind, name, bytes, '\x05');                                 // 2 x 2 BMP tiles
    WriteSeed(kind, name + QStringLiteral(".jpg-tiles"), bytes, '\x3B');  // 4 x 3 JPEG tiles, two threads
  }

private slots:
  void seeds() {
    // One 24 x 18 picture serves every JPEG seed, so the JPEG seeds differ only in their options.
    const QImage pattern = Pattern(24, 18);
    // Progressive by grayscale gives four JPEG seeds, each with its own name.
    for (const bool progressive : {false, true})
      for (const bool grayscale : {false, true}) {
        JpegOptions options;
        options.progressive = progressive;
        options.grayscale = grayscale;
        seed(QStringLiteral("jpeg"), QStringLiteral("p%1g%2.jpg").arg(progressive).arg(grayscale),
             [&](const QString& path) { WriteJpeg(path, pattern, options); });
      }
    JpegOptions cmyk;
    cmyk.cmyk = true;
    seed(QStringLiteral("jpeg"), QStringLiteral("cmyk.jpg"),
         [&](const QString& path) { WriteJpeg(path, pattern, cmyk); });
    JpegOptions turned;
    turned.exifOrientation = 6;
    seed(QStringLiteral("jpeg"), QStringLiteral("turned.jpg"),
         [&](const QString& path) { WriteJpeg(path, pattern, turned); });

    const QImage colours = FewColours(24, 18);
    // Each of the five low bits of form switches one PngOptions field in declaration order, giving
    // 32 combinations.
    for (int form = 0; form < 32; ++form) {
      const PngOptions options{(form & 1) != 0, (form & 2) != 0, (form & 4) != 0, (form & 8) != 0,
                               (form & 16) != 0};
      // Palette is set in 16 of the combinations, and in 12 of those sixteen-bit or grey is set as
      // well, so those 12 are skipped and 20 PNG seeds remain.
      if (options.palette && (options.sixteenBit || options.gray))
        continue;
      seed(QStringLiteral("png"), QStringLiteral("form%1.png").arg(form), [&](const QString& path) {
        QImage image = colours;
        // Going through Grayscale8 turns the pixels grey and drops their transparency before they
        // go back to ARGB32 for the writer.
        if (options.gray)
          image = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
        WritePng(path, image, options);
      });
    }

    // The same colours as FewColours, without transparency, so a palette holds every colour of the
    // indexed picture.
    const std::vector<QRgb> palette = {qRgb(200, 30, 40), qRgb(20, 180, 60), qRgb(10, 20, 230),
                                       qRgb(250, 250, 0), qRgb(0, 0, 0)};
    // Every pixel is repainted from the palette with the same band rule, so palette writers find
    // each colour in the palette.
    QImage indexed = colours.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < indexed.height(); ++y)
      for (int x = 0; x < indexed.width(); ++x)
        indexed.setPixel(x, y, palette[static_cast<size_t>(x / 3 + y / 2) % palette.size()]);
    using C = BmpOptions::Compression;
    // Each row is one BMP form: its name, bits per pixel, compression, header size, row order,
    // whether it uses a palette, and masks that are zero when unused.
    const struct {
      const char* name;
      int bits;
      C compression;
      int header;
      bool topDown;
      bool indexed;
      std::array<uint32_t, 4> masks;
    } bmps[] = {
        {"1.bmp", 1, C::kRgb, 40, false, true, {}},
        {"4.bmp", 4, C::kRgb, 40, false, true, {}},
        {"8core.bmp", 8, C::kRgb, 12, false, true, {}},
        {"8down.bmp", 8, C::kRgb, 40, true, true, {}},
        {"rle8.bmp", 8, C::kRle8, 40, false, true, {}},
        {"rle4.bmp", 4, C::kRle4, 40, false, true, {}},
        {"16.bmp", 16, C::kRgb, 40, false, false, {}},
        {"565.bmp", 16, C::kBitFields, 40, false, false, {0xF800, 0x07E0, 0x001F, 0}},
        {"24.bmp", 24, C::kRgb, 40, false, false, {}},
        {"24v5.bmp", 24, C::kRgb, 124, true, false, {}},
        {"32.bmp", 32, C::kRgb, 40, false, false, {}},
        {"32a.bmp", 32, C::kBitFields, 108, false, false, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    };
    for (const auto& form : bmps) {
      BmpOptions options;
      options.bits = form.bits;
      options.compression = form.compression;
      options.headerSize = form.header;
      options.topDown = form.topDown;
      if (form.indexed)
        options.palette = form.bits == 1 ? std::vector<QRgb>(palette.begin(), palette.begin() + 2) : palette;
      std::copy(form.masks.begin(), form.masks.end(), options.masks);
      QImage image = indexed;
      // For 1 bit the picture becomes a checkerboard of those two colours; pixel (3, 4) has an odd
      // sum and takes green.
      if (form.bits == 1)
        for (int y = 0; y < image.height(); ++y)
          for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, palette[static_cast<size_t>((x + y) % 2)]);
      seed(QStringLiteral("bmp"), QString::fromLatin1(form.name),
           [&](const QString& path) { WriteFile(path, BmpBytes(image, options)); });
    }

    using T = TiffOptions::Colour;
    // Each row is one TIFF form: colour model, bits per sample, alpha, tiles, separate planes,
    // compression and orientation, passed to the writer as they stand.
    const struct {
      const char* name;
      T colour;
      int bits;
      bool alpha, tiled, planes;
      int compression, orientation;
    } tiffs[] = {
        {"rgb.tif", T::kRgb, 8, false, false, false, 5, 1},
        {"rgba-tiles.tif", T::kRgb, 8, true, true, false, 8, 1},
        {"rgb16-planes.tif", T::kRgb, 16, false, false, true, 32773, 1},
        {"grey4.tif", T::kGrey, 4, false, false, false, 1, 6},
        {"white1.tif", T::kGreyInverted, 1, false, true, false, 5, 1},
        {"palette.tif", T::kPalette, 8, false, false, false, 5, 3},
        {"cmyk.tif", T::kCmyk, 8, false, false, false, 5, 1},
        {"jpeg.tif", T::kRgb, 8, false, false, false, 7, 1},
    };
    for (const auto& form : tiffs) {
      TiffOptions options;
      options.colour = form.colour;
      options.bits = form.bits;
      options.alpha = form.alpha;
      options.tiled = form.tiled;
      options.planes = form.planes;
      options.compression = form.compression;
      options.orientation = form.orientation;
      // The palette form takes the repainted indexed picture; the others take FewColours with its
      // transparency.
      QImage image = form.colour == T::kPalette ? indexed : colours;
      // Grey and inverted grey forms get grey pixels without transparency, as the PNG grey forms
      // do.
      if (form.colour == T::kGrey || form.colour == T::kGreyInverted)
        image = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
      seed(QStringLiteral("tiff"), QString::fromLatin1(form.name),
           [&](const QString& path) { WriteTiff(path, image, options); });
    }

    for (int form = 0; form < 8; ++form) {
      // Bits 0 and 1 set the first and third options, the quality stays at 80, and bit 2 picks 6
      // rather than 0 for the last option.
      const WebpOptions options{(form & 1) != 0, 80, (form & 2) != 0, form & 4 ? 6 : 0};
      seed(QStringLiteral("webp"), QStringLiteral("form%1.webp").arg(form),
           [&](const QString& path) { WriteWebp(path, colours, options); });
    }

    for (const bool avif : {false, true})
      for (int form = 0; form < 4; ++form) {
        // Each of the two formats gets four seeds; bit 0 sets the third option, and bit 1 picks 6
        // rather than 1 for the last.
        const HeifOptions options{avif, 50, (form & 1) != 0, form & 2 ? 6 : 1};
        const QString kind = avif ? QStringLiteral("avif") : QStringLiteral("heic");
        // Folder and extension share the kind, so form 3 with avif gives "form3.avif" under
        // "avif".
        seed(kind, QStringLiteral("form%1.").arg(form) + kind,
             [&](const QString& path) { WriteHeif(path, colours, options); });
      }

    for (const bool interlaced : {false, true}) {
      GifFrame frame{2, 1, 20, 15, {}};
      // The indexes cycle through 0 to 3, one for each pixel of the frame, so all four colours
      // appear.
      for (int i = 0; i < frame.width * frame.height; ++i)
        frame.indexes.push_back(static_cast<uint8_t>(i % 4));
      // The same frame is written once plain and once interlaced, and the flag shows in the seed's
      // name.
      seed(QStringLiteral("gif"), QStringLiteral("frame%1.gif").arg(interlaced), [&](const QString& path) {
        WriteGif(path, 24, 18, {Qt::red, Qt::green, Qt::blue, Qt::black}, frame, 3, interlaced, true);
      });
    }
  }
};

QTEST_GUILESS_MAIN(FuzzSeedsTest)
#include "test_fuzz_seeds.moc"
