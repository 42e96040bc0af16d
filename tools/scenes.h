#pragma once

#include <QImage>
#include <cstdint>

// The sample pictures shipped beside the program, each drawn from scratch.
namespace kantorel::assets {

// A lake at sunset below snowy mountains, with clouds, pine forest, a grassy
// bank, water reflections and film grain: detail and soft gradients that look
// like a photograph and show every seam a bad split would leave. Opaque.
QImage DrawLakeside(int width, int height, uint32_t seed);

// A city skyline at dusk above a river, with lit windows and their
// reflections. Opaque.
QImage DrawCityAtDusk(int width, int height, uint32_t seed);

// A sunflower head with two leaves and a soft shadow, on a transparent
// background: fully transparent, half-transparent and opaque pixels.
QImage DrawSunflower(int size, uint32_t seed);

// Hot-air balloons over hills inside a round frame; everything outside the
// frame is transparent. Drawn in flat colours so it keeps well in a palette.
QImage DrawBalloons(int size, uint32_t seed);

}  // namespace kantorel::assets
