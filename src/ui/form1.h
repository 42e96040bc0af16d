#pragma once

#include "common/pointer.h"
#include "common/prompts.h"
#include "common/settings_store.h"
#include "imagelist/image_list.h"
#include "imagelist/list_commands.h"
#include "split/split_job.h"
#include "ui/form1_split_host.h"
#include "ui/surroundings.h"

#include <QCursor>
#include <QHash>
#include <QWidget>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace kantorel::ui {

class PreviewWindow;
class Splash;

// The program's one working window: the image list, the six command
// buttons, the row and column, quality and output folder options, and the
// progress bar. Its size is fixed. The handlers only wire: the commands
// themselves live in the image list and split libraries.
class Form1 : public QWidget, public CommandWindow {
public:
  Form1(Prompts& prompts, SettingsStore& settings, Surroundings& surroundings, QWidget* parent = nullptr);
  ~Form1() override;

  // Start-up, before the window is first shown, in this order: centre the
  // window, apply the skin, load the hand cursor, set the caption and the
  // icon, now and then open the home page, show the splash picture, give
  // the list its column and restore the output folder (the desktop on a
  // first start). A step that fails is shown by the top level and start-up
  // goes on with the next one.
  void Form_Load();

  // The user closed the window: the program ends at once. The splash window
  // goes, and a command that is letting events through (a folder walk) is
  // cut short rather than finished.
  void Form_Unload();
  bool ending() const { return ending_; }

  // How "Start Splitting" does its work (its threads), as the program was
  // started; what it does is the same whatever they say.
  void setSplitOptions(const SplitOptions& options) { splitOptions_ = options; }

  // Pictures handed to the program as it starts (its command line, a file
  // manager's "Open with"): each path is queued as if it alone had been
  // dropped on the list, in the order given. A path that fails is shown by
  // the top level and the next one is queued.
  void OpenFiles(const QList<QByteArray>& paths);

  Prompts& prompts() override { return prompts_; }
  SettingsStore& settings() override { return settings_; }
  ImageList& imageList() override { return list_; }
  void yieldToEvents() override;

  // The pointer setting: the ordinary pointer, the hourglass of long work,
  // or the window's own cursor over the buttons.
  Pointer pointer() const { return pointer_; }
  void setPointer(Pointer pointer) override;
  void setCustomCursor(const QCursor& cursor);

  // What of the window "Start Splitting" reads and drives.
  SplitWindow splitWindow();

  // The six push-button commands.
  void PushButton1_Click();  // "Add Image File(s)"
  void PushButton2_Click();  // "Start Splitting"
  void PushButton3_Click();  // "..."
  void PushButton4_Click();  // "Add All Image File(s) In Folder"
  void PushButton5_Click();  // "Clear List"
  void PushButton6_Click();  // "Load Sample/Example Files"

  // Delete removes the selected entry and selects the one after it; Space
  // shows the selected picture in the preview window, or closes the preview
  // of that picture.
  void ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
  void ListView1_DblClick();
  // Something is dragged over the list: only a list of files may be
  // dropped, and only as a copy.
  void ListView1_OLEDragOver(QDragMoveEvent& event);
  // Files and folders dropped on the list are queued.
  void ListView1_OLEDragDrop(QDropEvent& event);
  void optSaveBmp_Click();
  void optSaveJPG_Click();
  // The quality box serves JPEG tiles, and WebP tiles that are not
  // lossless; "Lossless" serves JPEG and WebP tiles.
  void followFormat();
  // Tiles of a given size or a number of rows and columns: the boxes of the
  // one in use are enabled, those of the other not.
  void chkTileSize_Click();
  void Text3_Change();
  // The quality box lost the focus to another control of the window: a
  // quality the split would refuse is said in a box, and the box takes the
  // focus back with the text as the user left it.
  void Text4_LostFocus();

  // The preview of a queued picture, once one was asked for.
  PreviewWindow* previewWindow() const { return preview_; }

  // Pointer feedback: over a push button the window's own cursor, over the
  // bare window, a frame, a "Label1" label, the list, the folder box or the
  // row and column boxes the ordinary pointer; the hourglass stays.
  void PushButton_MouseMove();
  void Form_MouseMove();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  enum class Hover { kButton, kSurface };

  void setupWindow();
  void setupControls();
  void setupMoreOptions();
  void placeControls();
  void setupFonts();
  void paintSurfaces(const QColor& colour);
  void setupTabOrder();
  void setupConnections();
  void setupPointerFeedback();
  void watchHover(QWidget* control, Hover hover);
  void showPointer();
  int pixelsX(int twips) const;
  template <typename Handler>
  auto guarded(Handler handler);
  void untrapped(const std::function<void()>& handler);
  void changeFromCommand(const std::function<void()>& change);
  void removeSelectedEntry();
  void previewSelectedEntry();
  void showGridInPreview();
  void refuseQuality();

  Prompts& prompts_;
  SettingsStore& settings_;
  Surroundings& surroundings_;
  ImageList list_;
  std::unique_ptr<Splash> splash_;    // a window of its own, hidden after start-up
  PreviewWindow* preview_ = nullptr;  // a window of its own, made when first asked for
  QString qualityRefusal_;            // what the quality box's check is about to say
  bool ending_ = false;
  // While a command changes a control, where a failure of the handlers that
  // the change sets off goes: up to that command, as to their caller.
  std::exception_ptr* commandFailure_ = nullptr;
  Pointer pointer_ = Pointer::kStandard;
  SplitOptions splitOptions_;
  std::optional<QCursor> customCursor_;
  QHash<QWidget*, QCursor> ownCursors_;  // widgets that bring a cursor of their own
  QHash<QObject*, Hover> hover_;

  // The controls, children of the window, in the order of the layout.
  QTreeView* const ListView1;
  QPushButton* const PushButton1;
  QPushButton* const PushButton4;
  QPushButton* const PushButton5;
  QPushButton* const PushButton6;
  QGroupBox* const Frame1;
  std::array<QLabel*, 2> const Label1;  // "Rows:", "Columns:"
  QLineEdit* const txtRows;
  QLineEdit* const txtCols;
  QGroupBox* const Frame3;
  QRadioButton* const optSaveBmp;
  QRadioButton* const optSaveJPG;
  QLabel* const Label2;
  QLineEdit* const Text4;
  QGroupBox* const Frame2;
  QLineEdit* const Text3;
  QPushButton* const PushButton3;
  QPushButton* const PushButton2;
  QProgressBar* const ProgressBar1;
  // Beyond the table, in the free space of the frames: tiles of a size and
  // overlapping tiles, two more formats and lossless tiles, and pages that
  // name their tiles relative to themselves.
  QCheckBox* const chkTileSize;
  QLineEdit* const txtTileWidth;
  QLabel* const lblTileBy;
  QLineEdit* const txtTileHeight;
  QLabel* const lblOverlap;
  QLineEdit* const txtOverlap;
  QRadioButton* const optSavePng;
  QRadioButton* const optSaveWebp;
  QCheckBox* const chkLossless;
  QCheckBox* const chkRelativeLinks;
};

}  // namespace kantorel::ui
