#pragma once

#include "split/split_job.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QRadioButton;

namespace kantorel {
class ImageList;
class Prompts;
}  // namespace kantorel

namespace kantorel::ui {

// What of the window a split reads and drives: its option controls, the
// list, the bar, the pointer and the boxes.
struct SplitWindow {
  QLineEdit* txtRows;
  QLineEdit* txtCols;
  QRadioButton* optSaveBmp;
  QRadioButton* optSaveJPG;
  QRadioButton* optSavePng;
  QRadioButton* optSaveWebp;
  QCheckBox* chkLossless;
  QLineEdit* Text4;
  QLineEdit* Text3;
  QCheckBox* chkRelativeLinks;
  QCheckBox* chkTileSize;
  QLineEdit* txtTileWidth;
  QLineEdit* txtTileHeight;
  QLineEdit* txtOverlap;
  QProgressBar* ProgressBar1;
  ImageList* list;
  Prompts* prompts;
  std::function<void(Pointer)> setPointer;
};

// The steps of the progress bar a picture takes. The bar's maximum is the
// number of pictures times this; while picture p is cut the bar fills the
// stretch from p - 1 to p pictures, never standing at its start, so that the
// picture it counts is always p.
inline constexpr int kProgressStepsPerPicture = 100;

// The tile size and overlap as the window's boxes hold them.
struct TileBoxes {
  bool bySize = false;  // "Tile size:" ticked; the size boxes are read only then
  QString width;
  QString height;
  QString overlap;
};

// What the split makes of them: cells of a size (0: rows and columns), the
// overlap, or the message for a value that cannot cut a picture.
struct TileChoice {
  int cellWidth = 0;
  int cellHeight = 0;
  int overlap = 0;
  std::optional<NoticeText> problem;
};

// Sizes are whole numbers of pixels in decimal digits, blanks around them
// allowed: a tile of 1 pixel or more, an overlap of 0 or more that, with a
// tile size, is smaller than the tile.
TileChoice ReadTileBoxes(const TileBoxes& boxes);

// The question Esc asks during a split.
inline constexpr char kStopQuestion[] = "Stop splitting after this picture?";

// "Start Splitting" as the window runs it: the options from the window's
// boxes, the pictures from its list, the progress on its bar, the pointer
// over it and the boxes through its prompts. While it lives, the user's
// input waits, as during any split, except Esc, which asks whether to stop.
class Form1SplitHost final : public SplitHost {
public:
  explicit Form1SplitHost(SplitWindow window);
  ~Form1SplitHost() override;

  // When the tile size or overlap cannot cut a picture, says so as the job
  // says it of the rows and columns, and returns true: the job is not to
  // run. Checked before the job, which would refuse nothing of it.
  bool refuseTileOptions();

  QString rowsText() override;
  QString columnsText() override;
  bool saveAsBmp() override;
  QString qualityText() override;
  QByteArray outputFolder() override;
  bool relativeLinks() override;
  SplitExtras extras() override;
  int entryCount() override;
  QByteArray entryPath(int entry) override;
  void setProgressMaximum(int maximum) override;
  void setProgressValue(int value) override;
  void pictureProgress(int picture, double done) override;
  void setPointer(Pointer pointer) override;
  bool stopRequested() override;
  void reportFailure(const SplitFailure& failure) override;
  void notify(SplitNotice notice) override;

  // The window repaints and the bar moves while the job waits, but the
  // user's clicks and keys wait until the job is over: no other command can
  // start in the middle of a split, and the hourglass stays. Esc is the
  // exception: it asks whether to stop after the pictures in work.
  void keepResponsive() override;

private:
  class InputWatch;
  void askAboutEsc();
  int showBox(const QString& text, int style, const QString& title);

  SplitWindow form_;
  TileChoice tiles_;
  std::unique_ptr<InputWatch> watch_;
  int picture_ = 0;  // the picture the bar stands at; 0: none
  bool stop_ = false;
};

}  // namespace kantorel::ui
