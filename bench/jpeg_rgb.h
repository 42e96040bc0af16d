/* A JPEG decoded whole into R, G, B rows with libjpeg, for the benchmark's
 * small programs: null when the file cannot be opened. */
#ifndef KANTOREL_BENCH_JPEG_RGB_H
#define KANTOREL_BENCH_JPEG_RGB_H

#include <stdio.h> /* jpeglib.h needs FILE and size_t declared before it */
#include <stdlib.h>

#include <jpeglib.h>

static unsigned char* ReadJpegRgb(const char* path, int* width, int* height) {
  FILE* in = fopen(path, "rb");
  if (!in)
    return NULL;
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *width = (int)cinfo.output_width;
  *height = (int)cinfo.output_height;
  const size_t rowBytes = (size_t)cinfo.output_width * 3;
  unsigned char* pixels = malloc(rowBytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(in);
  return pixels;
}

#endif
