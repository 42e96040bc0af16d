#pragma once

#include <QRect>

// Where the main window's controls sit, in twips (1440 to the inch, 15 to a
// pixel at 96 dpi). Positions inside a frame count from the frame's top-left
// corner.
namespace kantorel::ui {

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

// Twips to pixels at `dpi` dots per inch, to the nearest pixel.
int TwipsToPixels(int twips, int dpi);
QRect TwipsToPixels(const TwipsRect& rect, int dpiX, int dpiY);

namespace twips {
inline constexpr int kClientWidth = 8040;
inline constexpr int kClientHeight = 7530;
inline constexpr int kImageColumnWidth = 7000;

inline constexpr TwipsRect kListView1{120, 120, 7800, 1995};
inline constexpr TwipsRect kPushButton1{120, 2220, 3840, 405};
inline constexpr TwipsRect kPushButton4{4080, 2220, 3840, 405};
inline constexpr TwipsRect kPushButton5{120, 2730, 3840, 405};
inline constexpr TwipsRect kPushButton6{4080, 2730, 3840, 405};
inline constexpr TwipsRect kFrame1{120, 3195, 7800, 795};
inline constexpr TwipsRect kLabel1Rows{240, 330, 525, 225};
inline constexpr TwipsRect kTxtRows{840, 300, 525, 345};
inline constexpr TwipsRect kLabel1Columns{1800, 330, 795, 225};
inline constexpr TwipsRect kTxtCols{2640, 300, 540, 345};
inline constexpr TwipsRect kFrame3{120, 4050, 7800, 1440};
inline constexpr TwipsRect kOptSaveBmp{240, 300, 1530, 255};
inline constexpr TwipsRect kOptSaveJPG{240, 650, 1455, 255};
inline constexpr TwipsRect kLabel2{600, 1005, 1020, 225};
inline constexpr TwipsRect kText4{1800, 955, 600, 330};
inline constexpr TwipsRect kFrame2{120, 5550, 7800, 800};
inline constexpr TwipsRect kText3{240, 300, 6615, 345};
inline constexpr TwipsRect kPushButton3{6960, 300, 570, 345};
inline constexpr TwipsRect kPushButton2{120, 6480, 7800, 405};
inline constexpr TwipsRect kProgressBar1{120, 7005, 7800, 405};

// Controls beyond the table above, in the free space of their frames: the
// row and column frame's line right of "Columns:", the quality frame's room
// right of the two format options, and the right end of the folder frame's
// caption line.
inline constexpr TwipsRect kChkTileSize{3480, 345, 1200, 255};
inline constexpr TwipsRect kTxtTileWidth{4740, 300, 540, 345};
inline constexpr TwipsRect kLblTileBy{5340, 330, 165, 225};
inline constexpr TwipsRect kTxtTileHeight{5550, 300, 540, 345};
inline constexpr TwipsRect kLblOverlap{6270, 330, 735, 225};
inline constexpr TwipsRect kTxtOverlap{7020, 300, 540, 345};
inline constexpr TwipsRect kOptSavePng{2040, 300, 1530, 255};
inline constexpr TwipsRect kOptSaveWebp{2040, 650, 1665, 255};
inline constexpr TwipsRect kChkLossless{3840, 650, 1200, 255};
inline constexpr TwipsRect kChkRelativeLinks{5880, 0, 1650, 240};
}  // namespace twips

}  // namespace kantorel::ui
