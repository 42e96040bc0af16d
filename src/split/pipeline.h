#pragma once

#include "split/grid.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The work of a split: decoding every picture once and feeding its rows to
// the encoders of the tiles they belong to. One thread decodes, a few rows at
// a time, while others encode the rows it has finished, and the decoder goes
// on to the next picture while the last tiles of the previous one are still
// being written. The split job asks for the outcome of each picture and tile
// in its own order, so what the user sees does not depend on the threads.
namespace kantorel {

enum class TileFormat { kBmp, kJpg };

struct PicturePlan {
  QString path;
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
  struct Results;

  void decodeAll();
  void decodePicture(int picture);
  bool mustWaitForEarlierPictures(int picture) const;
  Outcome waitFor(const std::function<std::optional<Outcome>()>& ready, const std::function<void()>& idle);

  PipelineSettings settings_;
  std::vector<PicturePlan> pictures_;
  std::unique_ptr<Results> results_;
  std::unique_ptr<Queue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  int inlineDecoded_ = -1;  // single-thread mode: last picture decoded
};

}  // namespace kantorel
