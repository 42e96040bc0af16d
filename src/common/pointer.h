#pragma once

namespace kantorel {

// The main window's pointer setting: the ordinary arrow, the hourglass of
// long work, or the window's own hand over the buttons.
enum class Pointer { kStandard = 0, kBusy = 11, kCustom = 99 };

}  // namespace kantorel
