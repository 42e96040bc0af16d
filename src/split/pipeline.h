#pragma once

#include "common/failure.h"
#include "platform/file_system.h"
#include "split/base/grid.h"
#include "split/base/helper_thread.h"
#include "split/tiles/tile_writer.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The work of a split: decoding every picture once and feeding its rows to
// the encoders of the tiles they belong to. In a lane, one thread decodes a
// picture a strip of rows at a time while others encode the rows it has
// finished; with several pictures queued, each core's lane takes the next
// picture as soon as it is free. Rows may be rows of pixels (with the
// opacity when the tiles keep it) or, for tiles copied from a JPEG's blocks,
// rows of blocks; the picture's grid says which rows and columns each tile
// takes. WebP tiles, encoded only once whole, are finished on threads of
// their own, side by side. The split job asks for the outcome of each
// picture and tile in its own order, and a picture is opened only when doing
// so cannot change what it reads or what the files end up holding, so the
// user sees the same files and reports on one thread as on many.
//
// Memory stays small whatever the list and the grid: pictures are handed in
// as the job comes to them, only those in flight are remembered, tile names
// are made when a tile is opened, and a tile row is encoded a group of columns
// at a time (the picture is read again for the next group) so that neither
// the encoders' memory nor the files they hold open grow with the columns.
namespace kantorel {

struct PicturePlan {
  QByteArray path;
  QByteArray baseName;  // pictures with the same base name write the same files
};

struct Outcome {
  bool ok = false;
  Failure failure;  // why it failed
};

// What the job learns of a picture once it is loaded.
struct LoadedPicture {
  PictureGrid grid;  // how it is cut
  QString note;      // something to say about it that is no failure; empty: nothing
};

using TileOpener = std::function<std::unique_ptr<TileEncoder>(const QByteArray& path, int width, int height)>;

struct PipelineSettings {
  std::optional<Grid> grid;  // none: pictures are only checked for loading
  int writableCells = 0;     // cells 0 up to this are written; the job knows why later ones fail
  TileSettings tiles;
  QByteArray outputFolder;
  int threads = 1;       // 1: everything on the calling thread
  TileOpener openTile;   // when set, used instead of the format's own encoder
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
  PicturePlan planOf(int picture);
  // The cut of a picture that loaded, and what there is to say about it.
  LoadedPicture loadedOf(int picture);

  // How far the reading of a picture has come, from 0 to 1.
  double progressOf(int picture);

  // No picture is begun after those already in work; returns how many
  // pictures were begun (those the job must still finish).
  int stopTakingPictures();

  // The job has finished with the picture (its page is written): what is
  // remembered of it is dropped, and a later picture read from the output
  // folder may be opened now.
  void pictureFinished(int picture);

private:
  struct Item;
  struct Reading;
  struct Results;
  class Source;
  class Worker;
  class Finisher;
  class Lane;

  void feedUpTo(int picture);
  int claimNext();
  bool waitUntilSafeToOpen(int picture);
  void decodePicture(int picture, Lane& lane);
  bool decodeColumns(Source& source, Lane& lane, std::shared_ptr<const Reading> reading);
  Outcome waitFor(const std::function<std::optional<Outcome>()>& ready, const std::function<void()>& idle);

  PipelineSettings settings_;
  int count_;
  std::function<PicturePlan(int)> plan_;
  std::optional<fs::FolderId> outputFolder_;
  std::unique_ptr<Results> results_;
  // What the lanes leave of the split's threads, for the readers' own.
  std::unique_ptr<ThreadBudget> readerThreads_ = std::make_unique<ThreadBudget>(0);
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::unique_ptr<Finisher> finisher_;  // completes WebP tiles on threads of their own
  int tilesPerLane_ = 1;                // tiles a lane may have open at once
  int lookahead_ = 0;                   // pictures handed in beyond the one the job waits for
  bool inline_ = false;                 // everything on the job's thread
  int inlineDecoded_ = -1;              // inline: last picture decoded
  // Kept by the job's thread while handing pictures in.
  QHash<QByteArray, int> lastWithBaseName_;  // of the pictures in flight
  int lastInOutput_ = -1;
};

}  // namespace kantorel
