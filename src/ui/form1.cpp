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
  Form1SplitHost host({txtRows, txtCols, optSaveBmp, optSaveJPG, optSavePng, optSaveWebp, chkLossless, Text4,
                       Text3, chkRelativeLinks, chkTileSize, txtTileWidth, txtTileHeight, txtOverlap,
                       ProgressBar1, &list_, &prompts_, [this](Pointer pointer) { setPointer(pointer); }});
  if (!host.refuseTileOptions())
    RunSplitJob(host, splitOptions_);
}

SplitWindow Form1::splitWindow() {
  return {txtRows,          txtCols,     optSaveBmp,
          optSaveJPG,       optSavePng,  optSaveWebp,
          chkLossless,      Text4,       Text3,
          chkRelativeLinks, chkTileSize, txtTileWidth,
          txtTileHeight,    txtOverlap,  ProgressBar1,
          &list_,           &prompts_,   [this](Pointer pointer) { setPointer(pointer); }};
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
