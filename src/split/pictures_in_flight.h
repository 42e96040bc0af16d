#pragma once

#include "common/failure.h"
#include "platform/file_system.h"
#include "split/base/grid.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// What the job and the pipeline's threads share about the pictures in
// flight (handed in and not yet finished by the job), and the rules of their
// order: a picture is opened only when nothing done before it in the list can
// still change what it reads, and nothing it writes can change what an
// earlier picture reads, so that the user sees the same files and reports on
// one thread as on many.
//
// Setting an outcome takes no memory, so a tile's outcome can always be told,
// even when memory has run out; the job would otherwise wait for it for ever.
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

class PicturesInFlight {
public:
  // `outputFolder` is where the tiles go: pictures read from there wait for
  // the earlier ones.
  // `waiting`, when set, is told of a picture that must wait to be opened.
  PicturesInFlight(int count, std::function<PicturePlan(int)> plan, const QByteArray& outputFolder,
                   std::function<void(int)> waiting = {});

  // --- the job's side

  // Hands in the pictures up to `picture` (counted from 0), asking the plan
  // of each in list order.
  void handInUpTo(int picture);
  // Waits for the picture's loading, or its tile's outcome; `idle` is called
  // now and then meanwhile.
  Outcome loaded(int picture, const std::function<void()>& idle);
  Outcome tileWritten(int picture, int cell, const std::function<void()>& idle);
  PicturePlan planOf(int picture);
  LoadedPicture loadedOf(int picture);
  double progressOf(int picture);
  // The job has finished with the picture (its page is written).
  void finished(int picture);
  // No picture is claimed any more; returns how many were.
  int stopClaiming();

  // --- the lanes' side

  // The next picture nobody has taken yet, once it is handed in; -1 when
  // there is none left, or the pipeline stops.
  int claimNext();
  // Waits until the picture may be opened; false when the pipeline stops.
  bool waitUntilSafeToOpen(int picture);
  // The plan of a picture to decode, unless it already has its outcome.
  std::optional<PicturePlan> toDecode(int picture);
  // How loading went; makes room for the outcomes of `tiles` tiles (when
  // there is no memory for that, the picture fails to load instead).
  void setLoad(int picture, Outcome outcome, int tiles, LoadedPicture loaded);
  // Only the first outcome of a tile counts.
  void setTile(int picture, int cell, bool ok, const Failure& failure) noexcept;
  void setProgress(int picture, double done);

  // Every wait ends.
  void stop();

private:
  enum TileState : uint8_t { kPending, kWritten, kFailed };

  struct Picture {
    PicturePlan plan;
    int sameNamesBefore = -1;  // the last earlier picture writing the same files
    int inOutputBefore = -1;   // the last earlier picture read from the output folder
    bool inOutput = false;     // read from the output folder
    std::optional<Outcome> load;
    LoadedPicture loaded;
    std::vector<uint8_t> tiles;  // TileState per tile to write
    std::vector<Failure> failures;
    int pendingTiles = 0;
    double progress = 0;  // of its reading, 0 to 1
  };

  Picture* find(int p);
  bool written(int p);  // loaded, and every tile has its outcome
  bool loadedYet(int p);
  Outcome waitFor(const std::function<std::optional<Outcome>()>& ready, const std::function<void()>& idle);

  const int count_;
  std::function<PicturePlan(int)> plan_;
  std::optional<fs::FolderId> outputFolder_;
  std::function<void(int)> waiting_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> pictures_;
  int first_ = 0;    // the picture at pictures_.front()
  int fed_ = 0;      // pictures handed in so far
  int claimed_ = 0;  // pictures taken by a lane so far
  int finishedByJob_ = -1;
  bool stopping_ = false;
  bool noMoreClaims_ = false;

  // Kept by the job's thread while handing pictures in.
  QHash<QByteArray, int> lastWithBaseName_;  // of the pictures in flight
  int lastInOutput_ = -1;
};

}  // namespace kantorel
