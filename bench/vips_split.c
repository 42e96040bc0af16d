/* The libvips peer of the benchmark: load the picture once, then crop and
 * save each tile, as an application using libvips's C library would.
 *
 *   vips_split IN ROWS COLS FORMAT(jpg|bmp) QUALITY OUTDIR
 */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s IN ROWS COLS jpg|bmp QUALITY OUTDIR\n", argv[0]);
    return 2;
  }
  if (VIPS_INIT(argv[0]))
    vips_error_exit(NULL);
  const int rows = atoi(argv[2]), cols = atoi(argv[3]), quality = atoi(argv[5]);
  const int jpg = argv[4][0] == 'j';
  VipsImage* in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL);
  if (!in)
    vips_error_exit(NULL);
  const int w = vips_image_get_width(in), h = vips_image_get_height(in);
  int n = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int x0 = (int)((long long)c * w / cols), x1 = (int)((long long)(c + 1) * w / cols);
      const int y0 = (int)((long long)r * h / rows), y1 = (int)((long long)(r + 1) * h / rows);
      VipsImage* tile;
      if (vips_crop(in, &tile, x0, y0, x1 - x0, y1 - y0, NULL))
        vips_error_exit(NULL);
      char path[4096];
      snprintf(path, sizeof path, "%s/t_%04d.%s", argv[6], ++n, jpg ? "jpg" : "bmp");
      int failed =
          jpg ? vips_jpegsave(tile, path, "Q", quality, NULL) : vips_image_write_to_file(tile, path, NULL);
      if (failed)
        vips_error_exit(NULL);
      g_object_unref(tile);
    }
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
