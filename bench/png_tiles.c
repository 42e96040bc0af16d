/* The reference for PNG tile sizes: decode a picture (PNG or JPEG) whole and
 * write its rows x columns tiles with libpng's default settings (adaptive
 * filtering, zlib level 6), cut where kantorel-split cuts, into OUTDIR as
 * t_0001.png and onwards.
 *
 *   png_tiles IN ROWS COLS OUTDIR
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "jpeg_rgb.h"

static unsigned char* load(const char* path, int* w, int* h, int* channels) {
  FILE* f = fopen(path, "rb");
  if (!f)
    return NULL;
  unsigned char magic[8] = {0};
  /* The bytes are only peeked: rewinding lets libpng read the signature itself. A file shorter
     than eight bytes keeps zeros, fails png_sig_cmp and goes to the JPEG branch. */
  fread(magic, 1, 8, f);
  rewind(f);
  unsigned char* pixels = NULL;
  if (png_sig_cmp(magic, 0, 8) == 0) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    /* Palette, low-depth gray and tRNS are expanded, 16-bit samples are scaled to 8 and gray
       becomes RGB, so every row is RGB or RGBA; png_read_update_info must follow for
       png_get_channels to report 3 or 4. */
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    *w = (int)png_get_image_width(png, info);
    *h = (int)png_get_image_height(png, info);
    *channels = png_get_channels(png, info);
    size_t row = (size_t)*w * *channels;
    pixels = malloc(row * *h);
    for (int y = 0; y < *h; ++y)
      png_read_row(png, pixels + row * y, NULL);
    png_destroy_read_struct(&png, &info, NULL);
  } else {
    *channels = 3;
    pixels = ReadJpegRgb(path, w, h);
  }
  fclose(f);
  return pixels;
}

int main(int argc, char** argv) {
  if (argc != 5)
    return 2;
  int w, h, channels;
  unsigned char* pixels = load(argv[1], &w, &h, &channels);
  if (!pixels)
    return 1;
  const int rows = atoi(argv[2]), cols = atoi(argv[3]);
  int n = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      /* Edges come from integer division, with long long so c * w cannot overflow int: 1000 pixels
         in 3 columns gives edges 0, 333, 666, 1000, so widths 333, 333 and 334. */
      const int x0 = (int)((long long)c * w / cols), x1 = (int)((long long)(c + 1) * w / cols);
      const int y0 = (int)((long long)r * h / rows), y1 = (int)((long long)(r + 1) * h / rows);
      char path[4096];
      /* n counts tiles row by row from 1, so the first file is t_0001.png. */
      snprintf(path, sizeof path, "%s/t_%04d.png", argv[4], ++n);
      FILE* out = fopen(path, "wb");
      if (!out)
        return 1;
      png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
      png_infop info = png_create_info_struct(png);
      png_init_io(png, out);
      png_set_IHDR(png, info, (png_uint_32)(x1 - x0), (png_uint_32)(y1 - y0), 8,
                   channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int y = y0; y < y1; ++y)
        png_write_row(png, pixels + ((size_t)y * w + x0) * channels);
      png_write_end(png, info);
      png_destroy_write_struct(&png, &info);
      fclose(out);
    }
  free(pixels);
  return 0;
}
