// The window's controls as the layout table places them: their captions,
// fonts, colours and tab order.
#include "ui/form1.h"

#include "common/conversions.h"
#include "common/failure.h"
#include "imagelist/drop.h"
#include "kantorel/config.h"
#include "split/base/names.h"
#include "split/preview_picture.h"
#include "split/read/picture_kinds.h"
#include "split/split_job.h"
#include "ui/form1_layout.h"
#include "ui/form1_split_host.h"
#include "ui/plain_frame_style.h"
#include "ui/preview_window.h"
#include "ui/shell_utilities.h"
#include "ui/splash.h"
#include "ui/top_level.h"
#include "ui/window_utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <utility>

namespace kantorel::ui {
namespace {

// Every control carries a bold Arial of its own; fontconfig stands a
// metric-compatible face (Liberation Sans) in for Arial where it is missing.
QFont ArialBold(double points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setWeight(QFont::Bold);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

}  // namespace

void Form1::setupWindow() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));  // the real caption comes with start-up
  // A fixed single border: minimize and close, no maximize, no resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(pixelsX(twips::kClientWidth), TwipsToPixels(twips::kClientHeight, logicalDpiY()));
  // The window's own font shows nowhere: every control has its own.
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(9.75);
  setFont(font);
}

void Form1::setupControls() {
  const auto name = [](QWidget* control, const char* objectName) {
    control->setObjectName(QString::fromLatin1(objectName));
  };
  name(ListView1, "ListView1");
  ListView1->setModel(list_.model());
  ListView1->setSelectionModel(list_.selectionModel());
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSortingEnabled(false);
  // One column that the user widens past the window's edge to read long
  // paths; the list then scrolls sideways.
  ListView1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A path too long for the column loses its middle, so the file name at
  // its end stays in sight; widening the column shows the rest.
  ListView1->setTextElideMode(Qt::ElideMiddle);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionResizeMode(QHeaderView::Interactive);
  // Drops land on the list's rows, where the window handles them itself.
  ListView1->viewport()->setAcceptDrops(true);
  ListView1->setToolTip(
      QStringLiteral("Drag and drop files here. Double-click item to remove it. Move bar to "
                     "right and out of window to reveal full names."));

  // Return, like Space, presses the button that has the focus.
  const auto button = [&](QPushButton* control, const char* objectName, const char* caption) {
    name(control, objectName);
    control->setText(QString::fromLatin1(caption));
    control->setAutoDefault(true);
  };
  button(PushButton1, "PushButton1", "Add Image File(s)");
  button(PushButton4, "PushButton4", "Add All Image File(s) In Folder");
  button(PushButton5, "PushButton5", "Clear List");
  button(PushButton6, "PushButton6", "Load Sample/Example Files");
  button(PushButton3, "PushButton3", "...");
  button(PushButton2, "PushButton2", "Start Splitting");

  name(Frame1, "Frame1");
  Frame1->setTitle(QStringLiteral("Row and Column Options"));
  name(Frame3, "Frame3");
  Frame3->setTitle(QStringLiteral("Image Quality Options"));
  name(Frame2, "Frame2");
  Frame2->setTitle(QStringLiteral("Save To This Folder"));

  const auto label = [&](QLabel* control, const char* objectName, const char* caption) {
    name(control, objectName);
    control->setText(QString::fromLatin1(caption));
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  };
  label(Label1[0], "Label1(0)", "Rows:");
  label(Label1[1], "Label1(1)", "Columns:");
  label(Label2, "Label2", "JPG Quality:");

  name(txtRows, "txtRows");
  txtRows->setText(QStringLiteral("2"));
  txtRows->setAlignment(Qt::AlignCenter);
  name(txtCols, "txtCols");
  txtCols->setText(QStringLiteral("3"));
  txtCols->setAlignment(Qt::AlignCenter);

  name(optSaveBmp, "optSaveBmp");
  optSaveBmp->setText(QStringLiteral("Save as BMP"));
  optSaveBmp->setChecked(true);
  name(optSaveJPG, "optSaveJPG");
  optSaveJPG->setText(QStringLiteral("Save as JPG"));
  name(Text4, "Text4");
  Text4->setText(QStringLiteral("80"));
  Text4->setEnabled(false);

  name(Text3, "Text3");
  name(ProgressBar1, "ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  setupMoreOptions();
}

// The options beyond the table start as a split without them: rows and
// columns, no overlap, BMP, pages that name their tiles by full path. Like
// the table's, they start so at every start; only the folder is remembered.
void Form1::setupMoreOptions() {
  const auto name = [](QWidget* control, const char* objectName) {
    control->setObjectName(QString::fromLatin1(objectName));
  };
  const auto check = [&](QAbstractButton* control, const char* objectName, const char* caption) {
    name(control, objectName);
    control->setText(QString::fromLatin1(caption));
  };
  check(chkTileSize, "chkTileSize", "Tile size:");
  check(optSavePng, "optSavePng", "Save as PNG");
  check(optSaveWebp, "optSaveWebp", "Save as WebP");
  check(chkLossless, "chkLossless", "Lossless");
  check(chkRelativeLinks, "chkRelativeLinks", "Relative links");
  chkLossless->setEnabled(false);

  // The boxes have no caption of their own: their accessible names say what
  // they hold.
  const auto box = [&](QLineEdit* control, const char* objectName, const char* accessible, const char* text) {
    name(control, objectName);
    control->setAccessibleName(QString::fromLatin1(accessible));
    control->setText(QString::fromLatin1(text));
    control->setAlignment(Qt::AlignCenter);
  };
  box(txtTileWidth, "txtTileWidth", "Tile width", "");
  box(txtTileHeight, "txtTileHeight", "Tile height", "");
  box(txtOverlap, "txtOverlap", "Overlap", "0");
  txtTileWidth->setEnabled(false);
  txtTileHeight->setEnabled(false);

  const auto label = [&](QLabel* control, const char* objectName, const QString& caption) {
    name(control, objectName);
    control->setText(caption);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  };
  label(lblTileBy, "lblTileBy", QString(QChar(0x00D7)));  // the multiplication sign: width by height
  label(lblOverlap, "lblOverlap", QStringLiteral("Overlap:"));
}

void Form1::placeControls() {
  const int dpiX = logicalDpiX();
  const int dpiY = logicalDpiY();
  const auto place = [&](QWidget* control, const TwipsRect& rect) {
    control->setGeometry(TwipsToPixels(rect, dpiX, dpiY));
  };
  // Labels are as wide as their captions: where the caption in this font
  // needs a pixel or two more than the table gives, the label grows to the
  // right rather than cut its colon off.
  const auto placeLabel = [&](QLabel* label, const TwipsRect& rect) {
    QRect pixels = TwipsToPixels(rect, dpiX, dpiY);
    pixels.setWidth(std::max(pixels.width(), label->sizeHint().width()));
    label->setGeometry(pixels);
  };
  place(ListView1, twips::kListView1);
  place(PushButton1, twips::kPushButton1);
  place(PushButton4, twips::kPushButton4);
  place(PushButton5, twips::kPushButton5);
  place(PushButton6, twips::kPushButton6);
  place(Frame1, twips::kFrame1);
  placeLabel(Label1[0], twips::kLabel1Rows);
  place(txtRows, twips::kTxtRows);
  placeLabel(Label1[1], twips::kLabel1Columns);
  place(txtCols, twips::kTxtCols);
  place(Frame3, twips::kFrame3);
  place(optSaveBmp, twips::kOptSaveBmp);
  place(optSaveJPG, twips::kOptSaveJPG);
  placeLabel(Label2, twips::kLabel2);
  place(Text4, twips::kText4);
  place(Frame2, twips::kFrame2);
  place(Text3, twips::kText3);
  place(PushButton3, twips::kPushButton3);
  place(PushButton2, twips::kPushButton2);
  place(ProgressBar1, twips::kProgressBar1);
  place(chkTileSize, twips::kChkTileSize);
  place(txtTileWidth, twips::kTxtTileWidth);
  placeLabel(lblTileBy, twips::kLblTileBy);
  place(txtTileHeight, twips::kTxtTileHeight);
  placeLabel(lblOverlap, twips::kLblOverlap);
  place(txtOverlap, twips::kTxtOverlap);
  place(optSavePng, twips::kOptSavePng);
  place(optSaveWebp, twips::kOptSaveWebp);
  place(chkLossless, twips::kChkLossless);
  place(chkRelativeLinks, twips::kChkRelativeLinks);
}

void Form1::setupFonts() {
  const QFont text = ArialBold(9);
  const QFont buttons = ArialBold(11.25);
  for (QWidget* control : std::initializer_list<QWidget*>{
           ListView1,  Frame1,       Label1[0],   Label1[1],    txtRows,     txtCols,
           Frame3,     optSaveBmp,   optSaveJPG,  Label2,       Text4,       Frame2,
           Text3,      ProgressBar1, chkTileSize, txtTileWidth, lblTileBy,   txtTileHeight,
           lblOverlap, txtOverlap,   optSavePng,  optSaveWebp,  chkLossless, chkRelativeLinks})
    control->setFont(text);
  for (QPushButton* control : {PushButton1, PushButton4, PushButton5, PushButton6, PushButton3, PushButton2})
    control->setFont(buttons);
}

// The window, its frames, option buttons, check boxes and the labels beside
// the row and column boxes are painted in one colour; "Label2" lets its
// frame show through, and the other controls keep the system's colours. The frames draw only their outline,
// so that their colour shows inside them.
void Form1::paintSurfaces(const QColor& colour) {
  auto* frameStyle = new PlainFrameStyle;
  frameStyle->setParent(this);  // deleted after the frames, which were made first
  for (QGroupBox* frame : {Frame1, Frame2, Frame3})
    frame->setStyle(frameStyle);
  for (QWidget* surface : std::initializer_list<QWidget*>{
           this, Frame1, Frame2, Frame3, optSaveBmp, optSaveJPG, Label1[0], Label1[1], chkTileSize, lblTileBy,
           lblOverlap, optSavePng, optSaveWebp, chkLossless, chkRelativeLinks}) {
    QPalette palette = surface->palette();
    palette.setColor(QPalette::Window, colour);
    surface->setPalette(palette);
    surface->setAutoFillBackground(true);
  }
  // Buttons fill with their button colour unless told otherwise.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           optSaveBmp, optSaveJPG, chkTileSize, optSavePng, optSaveWebp, chkLossless, chkRelativeLinks})
    button->setBackgroundRole(QPalette::Window);
  Label2->setAutoFillBackground(false);
}

// The table's controls in its order; each of the others follows the
// controls it goes with.
void Form1::setupTabOrder() {
  const std::initializer_list<QWidget*> order{
      ListView1,     PushButton1, PushButton4, txtRows,          txtCols,     chkTileSize, txtTileWidth,
      txtTileHeight, txtOverlap,  optSaveBmp,  optSaveJPG,       optSavePng,  optSaveWebp, chkLossless,
      Text4,         Text3,       PushButton3, chkRelativeLinks, PushButton2, PushButton5, PushButton6};
  for (auto it = order.begin(); it + 1 != order.end(); ++it)
    setTabOrder(*it, *(it + 1));
  for (QWidget* surface : std::initializer_list<QWidget*>{Frame1, Frame2, Frame3, Label1[0], Label1[1],
                                                          Label2, ProgressBar1, lblTileBy, lblOverlap})
    surface->setFocusPolicy(Qt::NoFocus);
  ListView1->setFocus();
}

}  // namespace kantorel::ui
