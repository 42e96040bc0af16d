/* The floor for WebP tiles: decodes a JPEG once with libjpeg and encodes its
 * rows x columns tiles with libwebp at its fastest method, the given quality,
 * on two threads, writing TILE_n.webp into the folder.
 *
 *   webp_reference PICTURE.jpg ROWS COLUMNS QUALITY FOLDER
 */
#include <stdio.h>
#include <stdlib.h>

#include <pthread.h>
#include <webp/encode.h>

#include "jpeg_rgb.h"

static unsigned char* rgb;
static int width, height, rows, columns, quality;
static const char* folder;

static int Write(const uint8_t* data, size_t size, const WebPPicture* picture) {
  return fwrite(data, 1, size, (FILE*)picture->custom_ptr) == size;
}

static void* EncodeEvery(void* first) {
  for (int n = (int)(long)first; n < rows * columns; n += 2) {
    const int c = n % columns, r = n / columns;
    const int x = (int)((long)c * width / columns), y = (int)((long)r * height / rows);
    const int w = (int)((long)(c + 1) * width / columns) - x, h = (int)((long)(r + 1) * height / rows) - y;
    WebPConfig config;
    WebPPicture picture;
    WebPConfigInit(&config);
    config.quality = (float)quality;
    config.method = 0;
    WebPPictureInit(&picture);
    picture.width = w;
    picture.height = h;
    if (!WebPPictureImportRGB(&picture, rgb + ((size_t)y * width + x) * 3, width * 3))
      exit(1);
    char path[4096];
    snprintf(path, sizeof path, "%s/tile_%d.webp", folder, n + 1);
    FILE* out = fopen(path, "wb");
    picture.writer = Write;
    picture.custom_ptr = out;
    if (!out || !WebPEncode(&config, &picture))
      exit(1);
    fclose(out);
    WebPPictureFree(&picture);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 6)
    return 2;
  rows = atoi(argv[2]);
  columns = atoi(argv[3]);
  quality = atoi(argv[4]);
  folder = argv[5];
  rgb = ReadJpegRgb(argv[1], &width, &height);
  if (!rgb)
    return 1;
  pthread_t other;
  pthread_create(&other, NULL, EncodeEvery, (void*)1L);
  EncodeEvery((void*)0L);
  pthread_join(other, NULL);
  free(rgb);
  return 0;
}
