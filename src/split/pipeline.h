#pragma once

#include "platform/file_system.h"
#include "split/base/grid.h"
#include "split/pictures_in_flight.h"
#include "split/tiles/tile_formats.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The work of a split: decoding every picture once and feeding its rows to
// the encoders of the tiles they belong to. Lanes (lane.h) take the pictures
// in list order, each the next one nobody has taken, as soon as they are
// free; within a lane one thread decodes while others encode. Every thread
// comes out of one budget, the split's number of threads; with one thread
// everything happens on the job's own thread. The split job asks for the
// outcome of each picture and tile in its own order (pictures_in_flight.h),
// so the user sees the same files and reports on one thread as on many.
//
// Memory stays small whatever the list and the grid: pictures are handed in
// as the job comes to them, only those in flight are remembered, tile names
// are made when a tile is opened, and a tile row is encoded a group of columns
// at a time (the picture is read again for the next group) so that neither
// the encoders' memory nor the files they hold open grow with the columns.
namespace kantorel {

class Lane;
class HelperThread;
class ThreadBudget;
struct LaneWork;

using TileOpener = std::function<std::unique_ptr<TileEncoder>(const QByteArray& path, int width, int height)>;

struct PipelineSettings {
  std::optional<Grid> grid;  // none: pictures are only checked for loading
  int writableCells = 0;     // cells 0 up to this are written; the job knows why later ones fail
  TileSettings tiles;
  QByteArray outputFolder;
  int threads = 1;                                 // 1: everything on the calling thread
  TileOpener openTile;                             // when set, used instead of the format's own encoder
  std::function<void(int picture)> waitingToOpen;  // when set, told of a picture that must wait to be opened
  int maxOpenTiles = 0;  // tiles one lane may have open at once; 0: as memory and open files allow
};

class SplitPipeline {
public:
  // `plan` gives picture p (counted from 0); it is called on the job's thread
  // only, in list order, a few pictures ahead of the one the job waits for.
  SplitPipeline(PipelineSettings settings, int count, std::function<PicturePlan(int)> plan);
  ~SplitPipeline();

  SplitPipeline(const SplitPipeline&) = delete;
  SplitPipeline& operator=(const SplitPipeline&) = delete;

  // Each waits for what it asks about; `idle` is called now and then
  // meanwhile. Pictures are counted from 0.
  Outcome pictureLoaded(int picture, const std::function<void()>& idle);
  Outcome tileWritten(int picture, int cell, const std::function<void()>& idle);

  // The plan of a picture handed in and not yet finished.
  PicturePlan planOf(int picture) { return pictures_.planOf(picture); }
  // The cut of a picture that loaded, and what there is to say about it.
  LoadedPicture loadedOf(int picture) { return pictures_.loadedOf(picture); }
  // How far the reading of a picture has come, from 0 to 1.
  double progressOf(int picture) { return pictures_.progressOf(picture); }

  // No picture is begun after those already in work; returns how many
  // pictures were begun (those the job must still finish).
  int stopTakingPictures();

  // The job has finished with the picture (its page is written): what is
  // remembered of it is dropped, and a later picture read from the output
  // folder may be opened now.
  void pictureFinished(int picture) { pictures_.finished(picture); }

private:
  PipelineSettings settings_;
  PicturesInFlight pictures_;
  std::unique_ptr<ThreadBudget> budget_;
  std::unique_ptr<LaneWork> work_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::unique_ptr<HelperThread>> threads_;  // of the lanes
  int lookahead_ = 0;                                   // pictures handed in beyond the one the job waits for
  bool inline_ = false;                                 // everything on the job's thread
  int inlineDecoded_ = -1;                              // inline: last picture decoded
};

}  // namespace kantorel
