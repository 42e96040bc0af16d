#pragma once

#include "common/failure.h"
#include "common/message_box.h"
#include "common/pointer.h"
#include "split/pipeline.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kantorel {

// The numbered steps of "Start Splitting", as its reports name them.
enum class Step : int {
  kTestGrid = 102,
  kTestList = 106,
  kTestFolder = 110,
  kMakeFolder = 112,
  kShowBusy = 114,
  kSetRows = 116,
  kSetColumns = 118,
  kSetProgressMaximum = 120,
  kEachPicture = 122,
  kShowProgress = 124,
  kLoadPicture = 132,
  kStartPage = 134,
  kOpenFirstRow = 140,
  kEachCell = 142,
  kSaveBmpTile = 148,
  kSaveTile = 152,  // every format but BMP
  kAppendCell = 158,
  kCloseRow = 162,
  kOpenRow = 164,
  kAppendFirstCell = 166,
  kClosePage = 196,
  kWritePage = 198,
  kEndProgress = 202,
};

// A failure of one of the job's steps, as the job hands it to its host,
// which words it its own way: the window in its "Application Error" box, the
// command line as a line naming the picture and the file.
struct SplitFailure {
  Step step = Step::kTestGrid;
  int picture = 0;         // the entry it concerns, counted from 1; 0: none
  QByteArray picturePath;  // that entry's path
  QByteArray file;         // the tile, page or folder being made; empty: none
  Failure failure;
};

// Something the job says of a picture that is no failure: that its tiles
// were made otherwise than asked, and why.
struct SplitNote {
  int picture = 0;  // the entry it concerns, counted from 1
  QByteArray picturePath;
  QString text;
};

// What kantorel-split may ask for beyond the window's boxes; the window asks
// for none of it.
struct SplitExtras {
  std::optional<TileFormat> format;  // the tiles' format; none: as saveAsBmp() says
  bool lossless = false;             // JPEG: tiles copied from a JPEG picture's blocks; WebP: lossless
  int cellWidth = 0;                 // above 0: cells of this size, instead of rows x columns
  int cellHeight = 0;
  int overlap = 0;  // pixels each tile reaches into its neighbours
};

// What the job has to say that is no failure: a check that stopped it, or
// the end of the job.
// the end of the job, or its end before the last picture because the user
// asked it to stop.
enum class SplitNotice { kBadGrid, kNoFiles, kDone, kStopped };

// The window's words for a notice, in its message box.
struct NoticeText {
  QString text;
  int style = 0;
  QString title;
};
NoticeText TextOf(SplitNotice notice);

// What the split job reads and drives: the option boxes, the queued
// pictures, the progress bar, the window's pointer and its messages. The
// window, the command line and the tests each provide one.
class SplitHost {
public:
  virtual ~SplitHost() = default;

  virtual QString rowsText() = 0;
  virtual QString columnsText() = 0;
  virtual bool saveAsBmp() = 0;
  virtual QString qualityText() = 0;
  // The output folder's path, exactly as the user gave it.
  virtual QByteArray outputFolder() = 0;
  // True when each page names its tiles by file name alone, so that the
  // folder of tiles and pages can be moved; the window names them by full path.
  virtual bool relativeLinks() { return false; }
  virtual SplitExtras extras() { return {}; }

  virtual int entryCount() = 0;
  virtual QByteArray entryPath(int entry) = 0;  // entries counted from 1

  virtual void setProgressMaximum(int maximum) = 0;
  virtual void setProgressValue(int value) = 0;
  virtual void setPointer(Pointer pointer) = 0;

  // Called now and then while the job waits for pictures and tiles, so that
  // a window can repaint.
  virtual void keepResponsive() {}

  // How far picture `picture` (counted from 1) has come, from 0 to 1: told
  // now and then while the job waits for it, so that a bar can move while a
  // large picture is cut.
  virtual void pictureProgress(int picture, double done) {
    (void)picture;
    (void)done;
  }

  // True once the user has asked the job to stop. Asked between pictures and
  // while the job waits: the job then finishes the pictures already in work,
  // each with its page, starts no other, and ends with kStopped.
  virtual bool stopRequested() { return false; }

  // A step failed; the job goes on when this returns.
  virtual void reportFailure(const SplitFailure& failure) = 0;
  // A picture's tiles were made otherwise than asked.
  virtual void reportNote(const SplitNote& note) { (void)note; }
  // A check stopped the job, or the job is done.
  virtual void notify(SplitNotice notice) = 0;
};

struct SplitSummary {
  bool stoppedAtCheck = false;  // the rows/columns or the list check ended it
  int failures = 0;             // "Application Error" reports shown
};

// How the job does its work; what it does is the same whatever they say.
struct SplitOptions {
  int threads = 0;      // 0: one per core
  TileOpener openTile;  // when set, makes the tile encoders (tests slow some down)
  // When set, told of a picture that waits before it is opened for an earlier
  // one (tests hold that earlier one back until then).
  std::function<void(int picture)> waitingToOpen;
  int maxOpenTiles = 0;  // when set, fewer tiles open at once than files and memory allow
};

// The threads for a KANTOREL_THREADS setting (null when it is not set): its
// number when it is a whole number from 1 up, else 0 (one per core). The
// programs read the setting once, as they start.
int SplitThreads(const char* setting);

// "Start Splitting": checks the options and the list, then cuts every queued
// picture into rows x columns tiles, writes them and the page that puts them
// back together into the output folder, and ends with "Done.". A failure is
// reported with the number of its step and the job carries on.
SplitSummary RunSplitJob(SplitHost& host, const SplitOptions& options = {});

}  // namespace kantorel
