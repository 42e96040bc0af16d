/* The floor of the benchmark: decode a picture once with its format's own
 * library, the way a program using that library would, and throw the pixels
 * away. Told by the file's first bytes:
 *
 *   JPEG  libjpeg-turbo, row by row, B, G, R, as the splitter asks for it
 *   PNG   libpng, row by row, 8-bit B, G, R (and alpha), as the splitter's
 *         reader did when it went through libpng
 *   TIFF  libtiff, strip by strip or tile by tile (TIFFReadEncodedStrip,
 *         TIFFReadEncodedTile)
 *   WebP  libwebp's one call, WebPDecodeBGR (BGRA with alpha)
 *   HEIF  libheif: the primary picture, decoded to interleaved RGB (RGBA)
 *
 *   decode_only IN [DENOMINATOR]
 *
 * With a denominator (2, 4 or 8) a JPEG is decoded at that reduced scale, as
 * the preview reads it.
 */
#include <stdio.h> /* jpeglib.h needs size_t and FILE declared before it */
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

static int DecodeJpeg(FILE* f, unsigned denominator) {
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  if (denominator > 1) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
  }
  jpeg_start_decompress(&cinfo);
  const int rows = 16;
  unsigned char* buffer = malloc((size_t)cinfo.output_width * 3 * rows);
  JSAMPROW pointers[16];
  for (int i = 0; i < rows; ++i)
    pointers[i] = buffer + (size_t)cinfo.output_width * 3 * i;
  while (cinfo.output_scanline < cinfo.output_height)
    jpeg_read_scanlines(&cinfo, pointers, rows);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  free(buffer);
  return 0;
}

static int DecodePng(FILE* f) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)))
    return 1;
  png_init_io(png, f);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  if (bitDepth == 16)
    png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  unsigned char* rows = malloc(rowBytes * (passes > 1 ? height : 1));
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, rows + (passes > 1 ? rowBytes * y : 0), NULL);
  png_destroy_read_struct(&png, &info, NULL);
  free(rows);
  return 0;
}

static int DecodeTiff(const char* path) {
  TIFF* tif = TIFFOpen(path, "r");
  if (!tif)
    return 1;
  int ok = 1;
  if (TIFFIsTiled(tif)) {
    unsigned char* tile = malloc((size_t)TIFFTileSize64(tif));
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t)
      ok = TIFFReadEncodedTile(tif, t, tile, -1) >= 0;
    free(tile);
  } else {
    unsigned char* strip = malloc((size_t)TIFFStripSize64(tif));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s)
      ok = TIFFReadEncodedStrip(tif, s, strip, -1) >= 0;
    free(strip);
  }
  TIFFClose(tif);
  return ok ? 0 : 1;
}

static int DecodeWebp(FILE* f) {
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc((size_t)size);
  if (fread(data, 1, (size_t)size, f) != (size_t)size)
    return 1;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, (size_t)size, &features) != VP8_STATUS_OK)
    return 1;
  int width = 0, height = 0;
  uint8_t* pixels = features.has_alpha ? WebPDecodeBGRA(data, (size_t)size, &width, &height)
                                       : WebPDecodeBGR(data, (size_t)size, &width, &height);
  free(data);
  if (!pixels)
    return 1;
  WebPFree(pixels);
  return 0;
}

static int DecodeHeif(const char* path) {
  struct heif_context* context = heif_context_alloc();
  struct heif_image_handle* handle = NULL;
  struct heif_image* image = NULL;
  struct heif_decoding_options* options = heif_decoding_options_alloc();
  options->convert_hdr_to_8bit = 1;
  int failed = heif_context_read_from_file(context, path, NULL).code != heif_error_Ok ||
               heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok;
  if (!failed) {
    const int alpha = heif_image_handle_has_alpha_channel(handle);
    failed = heif_decode_image(handle, &image, heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options)
                 .code != heif_error_Ok;
  }
  heif_decoding_options_free(options);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return failed;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3)
    return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f)
    return 1;
  unsigned char magic[12] = {0};
  const size_t got = fread(magic, 1, sizeof magic, f);
  rewind(f);
  int result = 2;
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8)
    result = DecodeJpeg(f, argc == 3 ? (unsigned)atoi(argv[2]) : 1);
  else if (got >= 8 && memcmp(magic, "\x89PNG", 4) == 0)
    result = DecodePng(f);
  else if (got >= 4 && (memcmp(magic, "II", 2) == 0 || memcmp(magic, "MM", 2) == 0))
    result = DecodeTiff(argv[1]);
  else if (got >= 12 && memcmp(magic, "RIFF", 4) == 0 && memcmp(magic + 8, "WEBP", 4) == 0)
    result = DecodeWebp(f);
  else if (got >= 12 && memcmp(magic + 4, "ftyp", 4) == 0)
    result = DecodeHeif(argv[1]);
  fclose(f);
  return result;
}
