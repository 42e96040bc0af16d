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

Form1::Form1(Prompts& prompts, SettingsStore& settings, Surroundings& surroundings, QWidget* parent)
    : QWidget(parent),
      prompts_(prompts),
      settings_(settings),
      surroundings_(surroundings),
      ListView1(new QTreeView(this)),
      PushButton1(new QPushButton(this)),
      PushButton4(new QPushButton(this)),
      PushButton5(new QPushButton(this)),
      PushButton6(new QPushButton(this)),
      Frame1(new QGroupBox(this)),
      Label1{new QLabel(Frame1), new QLabel(Frame1)},
      txtRows(new QLineEdit(Frame1)),
      txtCols(new QLineEdit(Frame1)),
      Frame3(new QGroupBox(this)),
      optSaveBmp(new QRadioButton(Frame3)),
      optSaveJPG(new QRadioButton(Frame3)),
      Label2(new QLabel(Frame3)),
      Text4(new QLineEdit(Frame3)),
      Frame2(new QGroupBox(this)),
      Text3(new QLineEdit(Frame2)),
      PushButton3(new QPushButton(Frame2)),
      PushButton2(new QPushButton(this)),
      ProgressBar1(new QProgressBar(this)),
      chkTileSize(new QCheckBox(Frame1)),
      txtTileWidth(new QLineEdit(Frame1)),
      lblTileBy(new QLabel(Frame1)),
      txtTileHeight(new QLineEdit(Frame1)),
      lblOverlap(new QLabel(Frame1)),
      txtOverlap(new QLineEdit(Frame1)),
      optSavePng(new QRadioButton(Frame3)),
      optSaveWebp(new QRadioButton(Frame3)),
      chkLossless(new QCheckBox(Frame3)),
      chkRelativeLinks(new QCheckBox(Frame2)) {
  setupWindow();
  setupControls();
  setupFonts();
  placeControls();
  paintSurfaces(Qt::white);
  setupTabOrder();
  setupConnections();
  setupPointerFeedback();
}

// The controls are deleted by QWidget after the members, so the list view
// lets go of the image list before the image list goes.
Form1::~Form1() {
  ListView1->setModel(nullptr);
}

int Form1::pixelsX(int twips) const {
  return TwipsToPixels(twips, logicalDpiX());
}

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

// Connects a handler so that a failure it does not trap itself reaches the
// program's top level instead of the event loop.
template <typename Handler>
auto Form1::guarded(Handler handler) {
  return [this, handler] { untrapped([&] { std::invoke(handler, this); }); };
}

// Once the program is ending, no handler of the window runs any more. A
// handler set off by a command's change of a control passes its failure to
// that command; any other goes to the top level.
void Form1::untrapped(const std::function<void()>& handler) {
  if (ending_)
    return;
  if (!commandFailure_) {
    RunUntrapped(prompts_, handler);
    return;
  }
  try {
    handler();
  } catch (...) {
    if (!*commandFailure_)
      *commandFailure_ = std::current_exception();
  }
}

// Makes a change (setting a control's text, say) for a command, and lets a
// failure of the handlers it sets off reach the command's own report. Qt's
// signals are not crossed by the failure: it is held until the change has
// returned, then raised here.
void Form1::changeFromCommand(const std::function<void()>& change) {
  std::exception_ptr failure;
  std::exception_ptr* const outer = std::exchange(commandFailure_, &failure);
  try {
    change();
  } catch (...) {
    commandFailure_ = outer;
    throw;
  }
  commandFailure_ = outer;
  if (failure)
    std::rethrow_exception(failure);
}

void Form1::setupConnections() {
  // A click that took the focus from a quality the split would refuse is
  // spent on saying so: it starts no command.
  const auto command = [this](auto handler) {
    return [this, run = guarded(handler)] {
      if (qualityRefusal_.isEmpty())
        run();
    };
  };
  connect(PushButton1, &QPushButton::clicked, this, command(&Form1::PushButton1_Click));
  connect(PushButton2, &QPushButton::clicked, this, command(&Form1::PushButton2_Click));
  connect(PushButton3, &QPushButton::clicked, this, command(&Form1::PushButton3_Click));
  connect(PushButton4, &QPushButton::clicked, this, command(&Form1::PushButton4_Click));
  connect(PushButton5, &QPushButton::clicked, this, command(&Form1::PushButton5_Click));
  connect(PushButton6, &QPushButton::clicked, this, command(&Form1::PushButton6_Click));
  connect(optSaveBmp, &QRadioButton::clicked, this, guarded(&Form1::optSaveBmp_Click));
  connect(optSaveJPG, &QRadioButton::clicked, this, guarded(&Form1::optSaveJPG_Click));
  // However an option changes (a click, a key, a screen reader), the boxes
  // that serve it follow.
  for (QAbstractButton* format :
       std::initializer_list<QAbstractButton*>{optSaveBmp, optSaveJPG, optSavePng, optSaveWebp, chkLossless})
    connect(format, &QAbstractButton::toggled, this, guarded(&Form1::followFormat));
  connect(chkTileSize, &QCheckBox::toggled, this, guarded(&Form1::chkTileSize_Click));
  connect(Text3, &QLineEdit::textChanged, this, guarded(&Form1::Text3_Change));
  connect(txtRows, &QLineEdit::textChanged, this, guarded(&Form1::showGridInPreview));
  connect(txtCols, &QLineEdit::textChanged, this, guarded(&Form1::showGridInPreview));
  Text4->installEventFilter(this);
  ListView1->installEventFilter(this);
  ListView1->viewport()->installEventFilter(this);
}

void Form1::watchHover(QWidget* control, Hover hover) {
  control->setMouseTracking(true);
  control->installEventFilter(this);
  hover_.insert(control, hover);
}

void Form1::setupPointerFeedback() {
  for (QPushButton* button : {PushButton1, PushButton4, PushButton5, PushButton6, PushButton3, PushButton2})
    watchHover(button, Hover::kButton);
  // The row and column frame's other labels and boxes go with its own.
  for (QWidget* surface : std::initializer_list<QWidget*>{
           this, Frame1, Frame2, Frame3, Label1[0], Label1[1], ListView1, Text3, txtRows, txtCols, lblTileBy,
           lblOverlap, txtTileWidth, txtTileHeight, txtOverlap})
    watchHover(surface, Hover::kSurface);
  // The list is made of several widgets: its rows, header and scroll bars.
  for (QWidget* part : ListView1->findChildren<QWidget*>())
    watchHover(part, Hover::kSurface);
  // Text boxes bring their own text cursor; the hourglass and the window's
  // own cursor cover it, the ordinary pointer gives it back.
  for (QWidget* child : findChildren<QWidget*>())
    if (child->testAttribute(Qt::WA_SetCursor))
      ownCursors_.insert(child, child->cursor());
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::MouseMove:
    // A move that a child passes up to its parent is the child's: each
    // control reacts only to the mouse over its own bare area.
    if (const auto hover = hover_.constFind(watched); hover != hover_.constEnd()) {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (!static_cast<QWidget*>(watched)->childAt(at))
        guarded (*hover == Hover::kButton ? &Form1::PushButton_MouseMove : &Form1::Form_MouseMove)();
    }
    break;
  case QEvent::FocusOut:
    // Going to "Save as BMP" needs no quality, and leaving the window for
    // another is no loss of focus within it.
    if (watched == Text4) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      const bool withinWindow = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
                                reason == Qt::OtherFocusReason;
      // Going to a format that needs no quality is never stopped.
      const QWidget* to = QApplication::focusWidget();
      if (withinWindow && to != optSaveBmp && to != optSavePng)
        guarded (&Form1::Text4_LostFocus)();
    }
    break;
  case QEvent::KeyPress:
    if (watched == ListView1) {
      const auto* key = static_cast<QKeyEvent*>(event);
      ListView1_KeyDown(key->key(), key->modifiers());
    }
    break;
  case QEvent::DragEnter:
  case QEvent::DragMove:
    if (watched == ListView1->viewport()) {
      untrapped([&] { ListView1_OLEDragOver(*static_cast<QDragMoveEvent*>(event)); });
      return true;
    }
    break;
  case QEvent::Drop:
    if (watched == ListView1->viewport()) {
      untrapped([&] { ListView1_OLEDragDrop(*static_cast<QDropEvent*>(event)); });
      return true;
    }
    break;
  case QEvent::MouseButtonDblClick:
    if (watched == ListView1->viewport() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      ListView1_DblClick();
      return true;
    }
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::Form_Load() {
  const QString programFolder = surroundings_.programFolder();
  // Each step through the top level: a failure is shown, and start-up goes
  // on with the next step rather than leave the window half set up.
  const auto step = [this](const std::function<void()>& work) { RunUntrapped(prompts_, work); };
  step([&] { CenterForm(*this); });
  step([&] { ApplySkin(*this, programFolder); });
  step([&] {
    // A cursor file that does not load leaves the ordinary pointer.
    const QString cursorFile = programFolder + kPathSeparator + QStringLiteral("HAND-M.CUR");
    if (FileExists(cursorFile)) {
      if (const std::optional<QCursor> hand = LoadCursorFile(cursorFile))
        setCustomCursor(*hand);
    }
  });
  step([&] { setWindowTitle(QString::fromUtf8(config::kProductTitle)); });
  step([&] { setWindowIcon(ProgramIcon()); });
  step([&] { OpenHomePageAtRandom(surroundings_, prompts_); });
  step([&] {
    splash_ = std::make_unique<Splash>(settings_, surroundings_, prompts_);
    splash_->SplashShow();
  });
  step([&] {
    list_.setColumn(QStringLiteral("Image Files"));
    ListView1->header()->resizeSection(0, pixelsX(twips::kImageColumnWidth));
  });
  step([&] {
    // The desktop is looked up on every start, used or not; restoring the
    // text stores it straight back through Text3_Change.
    const QString desktop = DesktopFolder();
    Text3->setText(settings_.read(settings_key::kText3, desktop));
  });
}

void Form1::closeEvent(QCloseEvent* event) {
  untrapped([this] { Form_Unload(); });
  QWidget::closeEvent(event);
}

void Form1::Form_Unload() {
  ending_ = true;
  splash_.reset();
  // Every event loop is told to end; a folder walk in progress learns it at
  // its next look at the events (yieldToEvents) and is unwound from there,
  // so nothing is left running when the main loop returns.
  QCoreApplication::exit(0);
}

void Form1::OpenFiles(const QList<QByteArray>& paths) {
  for (const QByteArray& path : paths)
    untrapped([&] { AppendDroppedPaths({path}, list_, [this] { yieldToEvents(); }); });
}

void Form1::yieldToEvents() {
  QCoreApplication::processEvents();
  if (ending_)
    throw ProgramEnding{};
}

void Form1::setPointer(Pointer pointer) {
  pointer_ = pointer;
  showPointer();
}

void Form1::setCustomCursor(const QCursor& cursor) {
  customCursor_ = cursor;
  showPointer();
}

void Form1::showPointer() {
  std::optional<QCursor> shown;
  if (pointer_ == Pointer::kBusy)
    shown = QCursor(Qt::WaitCursor);
  else if (pointer_ == Pointer::kCustom)
    shown = customCursor_;  // none loaded: the ordinary pointer
  if (shown)
    setCursor(*shown);
  else
    unsetCursor();
  for (auto own = ownCursors_.cbegin(); own != ownCursors_.cend(); ++own)
    own.key()->setCursor(shown ? *shown : own.value());
}

void Form1::PushButton_MouseMove() {
  if (pointer_ != Pointer::kBusy)
    setPointer(Pointer::kCustom);
}

void Form1::Form_MouseMove() {
  if (pointer_ != Pointer::kBusy)
    setPointer(Pointer::kStandard);
}

void Form1::PushButton1_Click() {
  AddImageFiles(prompts_, list_, PictureFilePatterns());
}

// The tile size and overlap are checked before the job starts, as the job
// checks the rows and columns: a value that cannot cut is one message, and
// nothing is made.
void Form1::PushButton2_Click() {
  Form1SplitHost host(*this);
  if (!host.refuseTileOptions())
    RunSplitJob(host, splitOptions_);
}

void Form1::PushButton3_Click() {
  ChooseOutputFolder(prompts_,
                     [this](const QString& folder) { changeFromCommand([&] { Text3->setText(folder); }); });
}

void Form1::PushButton4_Click() {
  AddFolderOfImages(*this);
}

// The preview shows a picture of the list: it goes with the list.
void Form1::PushButton5_Click() {
  ClearImageList(prompts_, list_);
  if (preview_)
    preview_->close();
}

void Form1::PushButton6_Click() {
  LoadSampleFiles(*this, surroundings_.programFolder());
}

void Form1::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers /*shift: any*/) {
  if (keyCode == Qt::Key_Delete)
    removeSelectedEntry();
  else if (keyCode == Qt::Key_Space)
    untrapped([this] { previewSelectedEntry(); });
}

void Form1::ListView1_DblClick() {
  removeSelectedEntry();
}

// The list's removal gestures ignore every failure: nothing is shown. The
// entry that moves up into the removed one's place is selected (the new
// last one when the last went), so that removing goes on down the list.
void Form1::removeSelectedEntry() {
  try {
    const int entry = list_.selectedEntry();
    list_.removeSelected();
    if (entry > 0 && list_.count() > 0)
      list_.select(std::min(entry, list_.count()));
  } catch (...) {
  }
}

void Form1::previewSelectedEntry() {
  const int entry = list_.selectedEntry();
  if (entry == 0)
    return;
  const QByteArray path = list_.path(entry);
  if (!preview_) {
    preview_ = new PreviewWindow(this);  // a window of its own, deleted with this one
  } else if (preview_->isVisible() && preview_->path() == path) {
    preview_->close();
    return;
  }
  preview_->setGrid(GridOfOptionTexts(txtRows->text(), txtCols->text()));
  preview_->showPicture(path);
}

// The preview follows the rows and columns as they are typed.
void Form1::showGridInPreview() {
  if (preview_)
    preview_->setGrid(GridOfOptionTexts(txtRows->text(), txtCols->text()));
}

void Form1::ListView1_OLEDragOver(QDragMoveEvent& event) {
  const Qt::DropAction effect = DropEffect(*event.mimeData(), event.possibleActions());
  event.setDropAction(effect);
  event.setAccepted(effect != Qt::IgnoreAction);
}

void Form1::ListView1_OLEDragDrop(QDropEvent& event) {
  const Qt::DropAction effect = DropEffect(*event.mimeData(), event.possibleActions());
  event.setDropAction(effect);
  event.setAccepted(effect != Qt::IgnoreAction);
  if (effect == Qt::IgnoreAction)
    return;
  // Appended folder by folder as each walk ends; a failure stops the drop
  // with what was appended so far kept.
  AppendDroppedPaths(DroppedPaths(*event.mimeData()), list_, [this] { yieldToEvents(); });
}

void Form1::optSaveBmp_Click() {
  Text4->setEnabled(false);
}

void Form1::optSaveJPG_Click() {
  Text4->setEnabled(true);
}

// JPEG tiles read the quality, even lossless ones: pictures that are not
// JPEGs are encoded anew at it.
void Form1::followFormat() {
  const bool webp = optSaveWebp->isChecked();
  chkLossless->setEnabled(optSaveJPG->isChecked() || webp);
  Text4->setEnabled(optSaveJPG->isChecked() || (webp && !chkLossless->isChecked()));
}

void Form1::chkTileSize_Click() {
  const bool bySize = chkTileSize->isChecked();
  for (QLineEdit* box : {txtRows, txtCols})
    box->setEnabled(!bySize);
  for (QLineEdit* box : {txtTileWidth, txtTileHeight})
    box->setEnabled(bySize);
}

void Form1::Text3_Change() {
  settings_.write(settings_key::kText3, Text3->text());
}

// The quality as "Start Splitting" reads it: a whole text in the locale's
// notation, rounded into 0 to 255. The box is shown once the focus has moved
// on and the mouse click that moved it has been handled, not in the middle
// of the move.
void Form1::Text4_LostFocus() {
  if (!Text4->isEnabled() || !qualityRefusal_.isEmpty())
    return;
  qualityRefusal_ = QualityProblem(Text4->text());
  if (qualityRefusal_.isEmpty())
    return;
  QMetaObject::invokeMethod(this, guarded(&Form1::refuseQuality), Qt::QueuedConnection);
}

void Form1::refuseQuality() {
  const QString message = std::exchange(qualityRefusal_, QString());
  prompts_.showMessage(message, box_style::kOkOnly, QString());
  activateWindow();  // the box has gone, the window may not have the keyboard back yet
  Text4->setFocus();
}

}  // namespace kantorel::ui
