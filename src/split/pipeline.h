#pragma once

#include "split/grid.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The work of a split: decoding every picture once and feeding its rows to
// the encoders of the tiles they belong to. In a lane, one thread decodes a
// picture a few rows at a time while another encodes the rows it has
// finished; with several pictures queued, each core's lane takes the next
// picture as soon as it is free. The split job asks for the outcome of each
// picture and tile in its own order, so what the user sees does not depend
// on the threads: files that an earlier picture writes are never touched by a
// later one before the earlier is through with them.
namespace kantorel {

enum class TileFormat { kBmp, kJpg };

struct PicturePlan {
  QString path;
  QString pagePath;  // pictures with the same page also share their tile names
  // Per cell: where its tile goes; empty when the tile is not to be written
  // (the job already knows why).
  std::vector<QString> tilePaths;
};

struct Outcome {
  bool ok = false;
  QString failure;  // why it failed
};

struct PipelineSettings {
  std::optional<Grid> grid;  // none: pictures are only checked for loading
  TileFormat format = TileFormat::kBmp;
  int quality = 80;
  QString outputFolder;
  int threads = 1;  // 1: everything on the calling thread
};

class SplitPipeline {
public:
  SplitPipeline(PipelineSettings settings, std::vector<PicturePlan> pictures);
  ~SplitPipeline();

  SplitPipeline(const SplitPipeline&) = delete;
  SplitPipeline& operator=(const SplitPipeline&) = delete;

  // Each waits for what it asks about; `idle` is called now and then
  // meanwhile. Pictures are counted from 0.
  Outcome pictureLoaded(int picture, const std::function<void()>& idle);
  Outcome tileWritten(int picture, int cell, const std::function<void()>& idle);

  // The job has finished with the picture (its page is written): a later
  // picture read from the output folder may be opened now.
  void pictureFinished(int picture);

  // The number of threads to use: the KANTOREL_THREADS environment variable
  // when set, else the machine's cores.
  static int DefaultThreads();

private:
  struct Strip;
  struct Item;
  class Queue;
  class Worker;
  class Lane;
  struct Results;

  void decodePicture(int picture, Lane& lane);
  bool waitUntilSafeToOpen(int picture);
  bool readsFromOutputFolder(int picture) const;
  Outcome waitFor(const std::function<std::optional<Outcome>()>& ready, const std::function<void()>& idle);

  PipelineSettings settings_;
  std::vector<PicturePlan> pictures_;
  std::vector<int> previousWithSameNames_;  // or -1
  std::unique_ptr<Results> results_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<int> nextPicture_{0};
  int inlineDecoded_ = -1;  // single-thread mode: last picture decoded
};

}  // namespace kantorel
