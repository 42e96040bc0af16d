#include "split/pipeline.h"

#include "platform/file_system.h"
#include "split/base/helper_thread.h"
#include "split/lane.h"

#include <algorithm>

namespace kantorel {
namespace {

// Files kept free for the program itself, the pictures being read and the
// pages; each lane holds up to two picture files besides its tiles.
constexpr long kSpareFiles = 16;
constexpr long kFilesPerLane = 2;

}  // namespace

SplitPipeline::SplitPipeline(PipelineSettings settings, int count, std::function<PicturePlan(int)> plan)
    : settings_(std::move(settings)),
      pictures_(count, std::move(plan), settings_.outputFolder, settings_.waitingToOpen) {
  const TileFormatInfo& format = InfoOf(settings_.tiles.format);
  const int threads = std::max(settings_.threads, 1);
  // The lanes' own threads and every thread they start come out of the
  // split's threads; with one, there are none besides the job's.
  budget_ = std::make_unique<ThreadBudget>(threads > 1 ? threads : 0);
  const int lanes = threads > 1 ? std::clamp(count, 1, threads) : 1;

  // As many tiles open at once as the open-file limit (raised as far as the
  // system allows) leaves room for, and memory for encoders allows; tiles
  // that overlap their neighbours below want more than a tile row. Cut by
  // size, the columns are known only picture by picture.
  const bool bySize = settings_.grid && settings_.grid->bySize();
  const int columns = !settings_.grid ? 1 : bySize ? format.mostOpen : settings_.grid->columns();
  const int rowsAtOnce = settings_.grid && settings_.grid->overlap() > 0 ? 2 : 1;
  const long most = format.mostOpen;
  const long openNow = fs::OpenFileCount();
  const long perLaneWanted = std::min<long>(long{columns} * rowsAtOnce, most) + kFilesPerLane;
  const long limit = fs::RaiseOpenFileLimit(openNow + kSpareFiles + lanes * perLaneWanted);
  const long perLane = (limit - openNow - kSpareFiles) / lanes - kFilesPerLane;
  int tilesAtOnce = static_cast<int>(std::clamp<long>(perLane, 1, most));
  if (settings_.maxOpenTiles > 0)
    tilesAtOnce = std::min(tilesAtOnce, settings_.maxOpenTiles);

  work_ = std::make_unique<LaneWork>();
  work_->grid = settings_.grid;
  work_->writableCells = settings_.writableCells;
  work_->tiles = {settings_.tiles, settings_.outputFolder, settings_.openTile, &pictures_};
  work_->budget = budget_.get();
  work_->threads = threads;
  work_->tilesAtOnce = tilesAtOnce;

  for (int i = 0; threads > 1 && i < lanes; ++i) {
    auto lane = std::make_unique<Lane>(*work_);
    auto thread = std::make_unique<HelperThread>();
    if (!thread->start(*budget_, [l = lane.get()](std::stop_token stop) { l->run(stop); }))
      break;  // the system gives no more threads: fewer lanes
    lanes_.push_back(std::move(lane));
    threads_.push_back(std::move(thread));
  }
  if (lanes_.empty()) {
    inline_ = true;
    lanes_.push_back(std::make_unique<Lane>(*work_));
  }
  lookahead_ = inline_ ? 0 : 2 * static_cast<int>(lanes_.size());
}

SplitPipeline::~SplitPipeline() {
  pictures_.stop();
  for (auto& lane : lanes_)
    lane->stop();
  threads_.clear();  // joins the lanes
  lanes_.clear();
}

int SplitPipeline::stopTakingPictures() {
  const int claimed = pictures_.stopClaiming();
  return inline_ ? inlineDecoded_ + 1 : claimed;
}

Outcome SplitPipeline::pictureLoaded(int picture, const std::function<void()>& idle) {
  pictures_.handInUpTo(picture + lookahead_);
  if (inline_) {
    while (inlineDecoded_ < picture)
      lanes_.front()->split(++inlineDecoded_);
  }
  return pictures_.loaded(picture, idle);
}

Outcome SplitPipeline::tileWritten(int picture, int cell, const std::function<void()>& idle) {
  return pictures_.tileWritten(picture, cell, idle);
}

}  // namespace kantorel
