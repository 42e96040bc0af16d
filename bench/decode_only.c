/* The floor of the benchmark: decode a JPEG once, row by row, and throw the
 * rows away, with the same settings the splitter uses. With a denominator
 * (2, 4 or 8), at that reduced scale, as the preview reads it.
 *
 *   decode_only IN.jpg [DENOMINATOR]
 */
#include <stdio.h> /* jpeglib.h needs size_t and FILE declared before it */
#include <stdlib.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3)
    return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f)
    return 1;
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  if (argc == 3) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned)atoi(argv[2]);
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
  fclose(f);
  return 0;
}
