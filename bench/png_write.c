/* Saves a JPEG photograph as a PNG with one filter type for every row, or
 * with libpng's own choice row by row (its default, as most tools write
 * PNGs), at zlib's default level, so that the PNG reader can be timed on
 * each filter.
 *
 *   png_write IN.jpg OUT.png none|sub|up|average|paeth|adaptive
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "jpeg_rgb.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  static const struct {
    const char* name;
    int filters;
  } kinds[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
               {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};
  int filters = -1;
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
    if (strcmp(argv[3], kinds[i].name) == 0)
      filters = kinds[i].filters;
  if (filters < 0)
    return 2;

  int width = 0, height = 0;
  unsigned char* pixels = ReadJpegRgb(argv[1], &width, &height);
  if (!pixels)
    return 1;
  const size_t rowBytes = (size_t)width * 3;

  FILE* out = fopen(argv[2], "wb");
  if (!out)
    return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)))
    return 1;
  png_init_io(png, out);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels + rowBytes * (size_t)y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return fclose(out) == 0 ? 0 : 1;
}
