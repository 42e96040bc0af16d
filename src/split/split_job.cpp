#include "split/split_job.h"

#include "common/conversions.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "kantorel/config.h"
#include "platform/safe_file.h"
#include "split/base/names.h"
#include "split/base/page.h"
#include "split/tiles/tile_formats.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <thread>

namespace kantorel {
namespace {

// What the job settles before the first picture: the grid, the format and
// quality, and the folder. The options cannot change while the job runs, so
// reading them once is the same as reading them at every step that uses them.
struct Plan {
  std::optional<int> rows;
  std::optional<int> columns;
  std::optional<int> cellCount;  // by count; none: forming it overflows
  SplitExtras extras;
  bool bmp = true;
  int quality = 0;
  std::optional<Failure> qualityFailure;
  QByteArray folder;
  bool relativeLinks = false;

  bool bySize() const { return extras.cellWidth > 0; }
  TileFormat format() const { return extras.format.value_or(bmp ? TileFormat::kBmp : TileFormat::kJpg); }
  const char* extension() const { return InfoOf(format()).extension; }
  bool readsQuality() const { return InfoOf(format()).readsQuality(extras.lossless); }

  // Cells 0 up to this are written; the failures of the others are known in
  // advance, in the order the tile step meets them: forming the tile
  // number, then converting the quality. Cut by size, a picture has no more
  // cells than tile numbers.
  int writableCells() const {
    if (readsQuality() && qualityFailure)
      return 0;
    if (bySize())
      return kCounterLimit;
    return cellCount ? std::min(*cellCount, kCounterLimit) : 0;
  }
  Failure knownTileFailure(int n) const {
    return n + 1 > kCounterLimit ? OverflowFailure() : *qualityFailure;
  }

  Grid grid() const {
    const Grid grid =
        bySize() ? Grid::OfCellSize(extras.cellWidth, extras.cellHeight) : Grid(*rows, *columns);
    return grid.withOverlap(extras.overlap);
  }
};

class SplitJob {
public:
  SplitJob(SplitHost& host, const SplitOptions& options)
      : host_(host), options_(options), steps_([this](int step, const Failure& failure) {
          host_.reportFailure(
              {static_cast<Step>(step), about_.picture, about_.picturePath, about_.file, failure});
        }) {}

  SplitSummary run() {
    SplitSummary summary;
    summary.stoppedAtCheck = !passChecks();
    if (!summary.stoppedAtCheck)
      splitAll();
    summary.failures = steps_.failures();
    return summary;
  }

private:
  // Steps 102 to 108. Rows or columns that round to less than 1 cannot cut
  // a picture, so they get the same message as negative ones.
  bool passChecks() {
    const bool badGrid = test(Step::kTestGrid, [&] {
      return NumericValue(host_.rowsText()) <= 0.5 || NumericValue(host_.columnsText()) <= 0.5;
    });
    if (badGrid) {
      host_.notify(SplitNotice::kBadGrid);
      return false;
    }
    if (test(Step::kTestList, [&] { return host_.entryCount() == 0; })) {
      host_.notify(SplitNotice::kNoFiles);
      return false;
    }
    return true;
  }

  // Every action of the job runs as one of its numbered steps, so that
  // nothing, not even running out of memory, ends it before "Done.".
  void splitAll() {
    int count = 0;
    if (test(Step::kTestFolder, [&] {
          plan_.folder = host_.outputFolder();
          about_.file = plan_.folder;
          return !PathExists(plan_.folder);
        }))
      run(Step::kMakeFolder, [&] { CreateFolder(plan_.folder); });
    about_ = {};
    run(Step::kShowBusy, [&] { host_.setPointer(Pointer::kBusy); });
    run(Step::kSetRows, [&] { plan_.rows = WholeNumber(NumericValue(host_.rowsText())); });
    run(Step::kSetColumns, [&] { plan_.columns = WholeNumber(NumericValue(host_.columnsText())); });
    run(Step::kSetProgressMaximum, [&] {
      count = host_.entryCount();
      host_.setProgressMaximum(count);
    });
    // The picture counter is 16 bits wide; a longer list is not split.
    if (run(Step::kEachPicture, [&] { WholeNumber(count); }))
      splitPictures(count);
    run(Step::kEndProgress, [&] {
      host_.setProgressValue(0);
      host_.setPointer(Pointer::kStandard);
    });
    host_.notify(stopped_ ? SplitNotice::kStopped : SplitNotice::kDone);  // 210
  }

  void settlePlan() {
    if (plan_.rows && plan_.columns && *plan_.rows * *plan_.columns - 1 <= kCounterLimit)
      plan_.cellCount = *plan_.rows * *plan_.columns;
    plan_.bmp = host_.saveAsBmp();
    plan_.relativeLinks = host_.relativeLinks();
    plan_.extras = host_.extras();
    if (plan_.readsQuality()) {
      try {
        plan_.quality = QualityValue(host_.qualityText());
      } catch (const Failure& failure) {
        plan_.qualityFailure = failure;
      }
    }
  }

  void splitPictures(int count) {
    std::optional<SplitPipeline> pipeline;
    const bool started = run(Step::kEachPicture, [&] {
      fs::ClearAbandonedFiles(plan_.folder);
      settlePlan();
      PipelineSettings settings;
      if (plan_.cellCount || plan_.bySize())
        settings.grid = plan_.grid();
      settings.writableCells = plan_.writableCells();
      settings.tiles = {plan_.format(), plan_.quality, plan_.extras.lossless};
      settings.outputFolder = plan_.folder;
      settings.threads = options_.threads > 0
                             ? options_.threads
                             : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
      settings.openTile = options_.openTile;
      settings.waitingToOpen = options_.waitingToOpen;
      settings.maxOpenTiles = options_.maxOpenTiles;
      pipeline.emplace(std::move(settings), count, [this](int p) { return planOf(p + 1); });
    });
    if (!started)
      return;
    // Once the user asks to stop, the pictures already in work are finished
    // and no other is begun.
    int end = count;
    for (int p = 1; p <= end; ++p) {
      if (!stopped_ && host_.stopRequested()) {
        stopped_ = true;
        end = std::max(p - 1, pipeline->stopTakingPictures());
        if (p > end)
          break;
      }
      about_ = {p, {}, {}};
      run(Step::kShowProgress, [&] { host_.setProgressValue(p); });
      splitPicture(*pipeline, p);
      pipeline->pictureFinished(p - 1);
    }
    about_ = {};
  }

  // Steps 126 to 130 for entry p, asked for in list order: an entry without
  // a separator keeps the base name of the one before.
  PicturePlan planOf(int p) {
    const QByteArray entry = host_.entryPath(p);
    if (HasFileNamePart(entry))
      baseName_ = BaseNameOf(entry);
    return {entry, baseName_};
  }

  // Steps 132 to 198 for picture p. A picture that cannot be loaded gets no
  // tiles and no page: nothing of an earlier picture is written in its name.
  void splitPicture(SplitPipeline& pipeline, int p) {
    const auto idle = [&] {
      host_.keepResponsive();
      host_.pictureProgress(p, pipeline.progressOf(p - 1));
    };
    Outcome loaded;
    if (!run(Step::kLoadPicture, [&] {
          loaded = pipeline.pictureLoaded(p - 1, idle);
          about_.picturePath = pipeline.planOf(p - 1).path;
        }))
      return;
    if (!loaded.ok) {
      report(Step::kLoadPicture, loaded.failure);
      return;
    }
    const LoadedPicture picture = pipeline.loadedOf(p - 1);
    if (!picture.note.isEmpty())
      host_.reportNote({p, about_.picturePath, picture.note});
    const QByteArray base = pipeline.planOf(p - 1).baseName;
    PageText page;
    run(Step::kStartPage, [&] { page.start(); });
    // 138: the page's rows break where the picture's grid says (156).
    run(Step::kOpenFirstRow, [&] { page.openRow(); });
    if (!plan_.bySize() && !plan_.cellCount) {
      report(Step::kEachCell, OverflowFailure());
      return;
    }
    const int cells = static_cast<int>(picture.grid.cellCount());
    const int writable = std::min(cells, plan_.writableCells());
    for (int n = 0; n < cells; ++n) {
      const Step tileStep = plan_.format() == TileFormat::kBmp ? Step::kSaveBmpTile : Step::kSaveTile;  // 146
      about_.file = n < kCounterLimit ? TilePath(plan_.folder, base, n, plan_.extension()) : QByteArray();
      if (n >= writable) {
        report(tileStep, plan_.knownTileFailure(n));
      } else {
        Outcome written;
        if (run(tileStep, [&] { written = pipeline.tileWritten(p - 1, n, idle); }) && !written.ok)
          report(tileStep, written.failure);
      }
      about_.file.clear();
      appendCell(page, picture.grid, base, n);  // 150/154, 156 to 168
    }
    run(Step::kClosePage, [&] { page.close(); });
    about_.file = PagePath(plan_.folder, base);
    run(Step::kWritePage, [&] { WriteTextFile(about_.file, page.bytes()); });
    about_.file.clear();
  }

  // Steps 156 to 168: the cell goes into the current row unless the grid
  // begins a new row with it. Where tiles overlap, each cell shows only its
  // own part of its tile.
  void appendCell(PageText& page, const PictureGrid& grid, const QByteArray& base, int n) {
    const auto append = [&] {
      QByteArray path;
      if (!plan_.relativeLinks) {
        path = TilePath(plan_.folder, base, n, plan_.extension());
      } else {
        // A browser reads a name with a colon, such as "photo:1_0001.bmp", as
        // an address of its own kind ("photo:"); "./" keeps it a file beside
        // the page.
        path = TileFileName(base, n, plan_.extension());
        if (path.contains(':'))
          path.prepend("./");
      }
      if (!grid.overlaps()) {
        page.appendCell(path);
        return;
      }
      const CellRect cell = grid.cell(n);
      const CellRect tile = grid.tile(n);
      page.appendClippedCell(path, cell.width, cell.height, cell.x - tile.x, cell.y - tile.y);
    };
    if (!grid.opensRow(n)) {  // 156
      run(Step::kAppendCell, append);
    } else {
      run(Step::kCloseRow, [&] { page.closeRow(); });
      run(Step::kOpenRow, [&] { page.openRow(); });
      run(Step::kAppendFirstCell, append);
    }
  }

  bool run(Step step, const std::function<void()>& action) {
    return steps_.run(static_cast<int>(step), action);
  }
  bool test(Step step, const std::function<bool()>& condition) {
    return steps_.test(static_cast<int>(step), condition);
  }
  void report(Step step, const Failure& failure) { steps_.report(static_cast<int>(step), failure); }

  SplitHost& host_;
  const SplitOptions& options_;
  CommandSteps steps_;
  Plan plan_;
  QByteArray baseName_;   // of the last entry planned
  bool stopped_ = false;  // the user asked to stop
  // What the step now running concerns, for its reports.
  struct About {
    int picture = 0;
    QByteArray picturePath;
    QByteArray file;
  } about_;
};

}  // namespace

int SplitThreads(const char* setting) {
  if (!setting)
    return 0;
  int threads = 0;
  const char* end = setting + std::strlen(setting);
  const auto [rest, error] = std::from_chars(setting, end, threads);
  return error == std::errc() && rest == end && threads >= 1 ? threads : 0;
}

NoticeText TextOf(SplitNotice notice) {
  switch (notice) {
  case SplitNotice::kBadGrid:
    return {QStringLiteral("You must input rows/cols."), box_style::kExclamation,
            QStringLiteral("Input Rows/Cols")};
  case SplitNotice::kNoFiles:
    return {QStringLiteral("No files added."), box_style::kExclamation, QStringLiteral("No Files Added")};
  case SplitNotice::kStopped:
    return {QStringLiteral("Stopped."), box_style::kOkOnly, QString::fromUtf8(config::kProductTitle)};
  case SplitNotice::kDone:
    break;
  }
  return {QStringLiteral("Done."), box_style::kOkOnly, QString::fromUtf8(config::kProductTitle)};
}

SplitSummary RunSplitJob(SplitHost& host, const SplitOptions& options) {
  return SplitJob(host, options).run();
}

}  // namespace kantorel
