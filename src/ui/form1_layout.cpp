/*
 * Turns twips into pixels for a given dpi, rounding to the nearest pixel, with each rectangle edge
 * scaled by its own axis's dpi.
 */
#include "ui/form1_layout.h"

#include <cmath>

namespace kantorel::ui {

int TwipsToPixels(int twips, int dpi) {
  // 1440 twips make an inch, so 120 twips at 96 dpi gives 120 * 96 / 1440 = 8 pixels.
  return static_cast<int>(std::lround(twips * static_cast<double>(dpi) / 1440.0));
}

QRect TwipsToPixels(const TwipsRect& rect, int dpiX, int dpiY) {
  return QRect(TwipsToPixels(rect.left, dpiX), TwipsToPixels(rect.top, dpiY), TwipsToPixels(rect.width, dpiX),
               TwipsToPixels(rect.height, dpiY));
}

}  // namespace kantorel::ui
