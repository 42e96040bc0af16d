#include "split/pyramid/pyramid_builder.h"

#include "common/failure.h"
#include "split/base/helper_thread.h"
#include "split/base/strip_queue.h"
#include "split/pyramid/halving.h"
#include "split/pyramid/pyramid_output.h"
#include "split/read/picture_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace kantorel {
namespace {

// A picture of 2^31 pixels has 32 levels.
constexpr int kMaxLevels = 33;
// A strip holds up to 16 rows of the picture, fewer when that would pass a
// megabyte, and the rows of the smaller levels they make; up to eight
// strips, as many as fit in about 1.5 MB and never fewer than two, are in
// flight between the decoding thread and the encoding ones.
constexpr int kMaxStripRows = 16;
constexpr size_t kStripBytes = size_t{1} << 20;
constexpr size_t kStripsBytes = size_t{3} << 19;
constexpr int kMostStrips = 8;
constexpr int kFewestStrips = 2;
constexpr int kEncodingThreads = 2;

// Which worker encodes the tiles of level k's column c: with two helper
// threads, one or the other; with one, the helper two columns in three and
// the calling thread, which also decodes, the third; with none, the
// calling thread.
int OwnerOf(int k, int column, int helpers) {
  if (helpers == 0)
    return 0;
  if (helpers == 1)
    return (column + k) % 3 == 2 ? 1 : 0;
  return (column + k) % 2;
}

bool IsWhite(const uint8_t* p, int channels) {
  return channels == 3 && p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// True when all `width` pixels of the row are `colour`: the row repeats with
// the period of a pixel, and its first pixel is the colour.
bool RowOfColour(const uint8_t* row, int width, int channels, const uint8_t* colour) {
  const auto bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  return std::memcmp(row, colour, static_cast<size_t>(channels)) == 0 &&
         std::memcmp(row, row + channels, bytes - static_cast<size_t>(channels)) == 0;
}

}  // namespace

bool Background::matches(const uint8_t* p) const {
  if (channels == 4)
    return p[3] == 0;
  return p[0] == pixel[0] && p[1] == pixel[1] && p[2] == pixel[2];
}

// How far the background is known while the picture is read. Its top
// corners tell it at once unless they agree on a colour other than white;
// then it is either that colour or white until the bottom corners come.
struct BackgroundState {
  Background current;  // settled, or the top corners' colour
  bool settled = true;

  bool mayBe(const uint8_t* p) const { return current.matches(p) || IsWhite(p, current.channels); }
};

// Where each level's rows lie in a strip: the picture's rows first, then
// those of every smaller level they make.
struct PyramidBuilder::Layout {
  int levels = 0;
  int channels = 3;
  int stripRows = 1;
  std::array<size_t, kMaxLevels> rowBytes{};
  std::array<size_t, kMaxLevels> offset{};
  size_t bytes = 0;

  Layout(const PyramidShape& shape, int pixelBytes) : levels(shape.levelCount()), channels(pixelBytes) {
    for (int k = 0; k < levels; ++k)
      rowBytes[k] = static_cast<size_t>(shape.level(k).width) * static_cast<size_t>(channels);
    stripRows = static_cast<int>(std::clamp<size_t>(kStripBytes / rowBytes[0], 1, kMaxStripRows));
    stripRows = std::min(stripRows, shape.height());
    // A pair of rows (one of them perhaps carried over from the strip
    // before) makes a row of the next level, and an odd last row one more.
    int rows = stripRows;
    for (int k = 0; k < levels; ++k) {
      offset[k] = bytes;
      bytes += rowBytes[k] * static_cast<size_t>(rows);
      rows = (rows + 2) / 2;
    }
  }
};

struct PyramidBuilder::Item {
  struct Block {
    int y = 0;  // the level's first row in the strip
    int count = 0;
  };
  Strip* strip = nullptr;
  bool last = false;
  BackgroundState background;
  std::array<Block, kMaxLevels> blocks{};
};

namespace {

// A uniform tile whose colour may yet turn out to be the background's.
struct Undecided {
  int level = 0;
  int column = 0;
  int row = 0;
  uint8_t colour[4] = {};
};

}  // namespace

// ------------------------------------------------------------- worker ----

// Encodes its share of every level's tiles (see OwnerOf) from the rows the
// items carry. With blank tiles
// skipped, a tile's encoder is started only once it has shown two colours:
// until then the tile is one colour and a count of rows, which cost nothing
// to encode later if needed.
class PyramidBuilder::Worker {
public:
  Worker(PyramidBuilder& owner, const Layout& layout, int index, int helpers)
      : owner_(owner),
        layout_(layout),
        index_(index),
        helpers_(helpers),
        levels_(static_cast<size_t>(layout.levels)) {
    for (const int k : owner_.names_.fullLevels())
      if (OwnerOf(k, 1, helpers_) == index_)
        levels_[static_cast<size_t>(k)].wholeMine = true;
  }

  std::vector<Undecided>& undecided() { return undecided_; }

  void process(const Item& item) {
    for (int k = 0; k < layout_.levels; ++k) {
      const Item::Block& block = item.blocks[static_cast<size_t>(k)];
      if (block.count > 0)
        feedLevel(k, block, item.strip->pixels.data() + layout_.offset[k], item.background);
    }
  }

  // A tile of one colour, written whole.
  void writeColourTile(const Undecided& tile, const BackgroundState& background) {
    Tile one = makeTile(tile.level, tile.column, tile.row);
    std::memcpy(one.colour, tile.colour, sizeof one.colour);
    one.rows = one.rect.height;
    finishTile(one, background, true);
  }

private:
  struct Tile {
    int level = 0;
    int column = 0;
    int row = 0;
    CellRect rect;
    LevelSize file;
    std::unique_ptr<TileEncoder> encoder;
    bool uniform = true;
    int rows = 0;  // rows seen while it was of one colour
    uint8_t colour[4] = {};
  };
  struct TileRow {
    int start = 0;
    int end = 0;
    std::vector<Tile> tiles;
  };
  struct Level {
    int next = 0;  // the next row of tiles to open
    std::deque<TileRow> open;
    bool wholeMine = false;  // IIIF: the whole level is written by this worker
    std::unique_ptr<TileEncoder> whole;
  };

  Tile makeTile(int k, int column, int row) const {
    Tile tile;
    tile.level = k;
    tile.column = column;
    tile.row = row;
    tile.rect = owner_.shape_.tile(k, column, row);
    tile.file = owner_.shape_.tileFileSize(k, column, row);
    return tile;
  }

  // Runs `work` on the tile; whatever fails becomes the tile's failure,
  // naming its file.
  template <class Work>
  void onTile(const QByteArray& path, Work work) {
    try {
      work();
    } catch (...) {
      throw TileFailure{path, CaughtFailure()};
    }
  }

  void feedLevel(int k, const Item::Block& block, const uint8_t* data, const BackgroundState& background) {
    Level& level = levels_[static_cast<size_t>(k)];
    const PictureGrid& grid = owner_.shape_.grid(k);
    const size_t stride = layout_.rowBytes[k];
    if (level.wholeMine)
      feedWhole(k, level, block, data, stride);
    int y = block.y;
    const int end = block.y + block.count;
    while (y < end) {
      while (level.next < grid.rows() && grid.down().tileStart(level.next) <= y)
        openRow(k, level.next++);
      int stop = end;
      if (level.next < grid.rows())
        stop = std::min(stop, grid.down().tileStart(level.next));
      if (!level.open.empty())
        stop = std::min(stop, level.open.front().end);
      const uint8_t* first = data + stride * static_cast<size_t>(y - block.y);
      for (TileRow& row : level.open)
        for (Tile& tile : row.tiles)
          feed(tile, first + static_cast<size_t>(tile.rect.x) * static_cast<size_t>(layout_.channels), stride,
               std::min(stop, row.end) - y, background);
      y = stop;
      while (!level.open.empty() && level.open.front().end <= y) {
        for (Tile& tile : level.open.front().tiles)
          finishTile(tile, background, false);
        level.open.pop_front();
      }
    }
  }

  void openRow(int k, int row) {
    TileRow open;
    const PictureGrid& grid = owner_.shape_.grid(k);
    open.start = grid.down().tileStart(row);
    open.end = grid.down().tileEnd(row);
    for (int c = 0; c < grid.columns(); ++c)
      if (OwnerOf(k, c, helpers_) == index_)
        open.tiles.push_back(makeTile(k, c, row));
    levels_[static_cast<size_t>(k)].open.push_back(std::move(open));
  }

  void feed(Tile& tile, const uint8_t* first, size_t stride, int count, const BackgroundState& background) {
    if (count <= 0)
      return;
    const auto channels = static_cast<size_t>(layout_.channels);
    if (owner_.settings_.skipBlank && tile.uniform) {
      if (tile.rows == 0)
        std::memcpy(tile.colour, first, channels);
      int same = 0;
      while (same < count && RowOfColour(first + stride * static_cast<size_t>(same), tile.rect.width,
                                         layout_.channels, tile.colour))
        ++same;
      tile.rows += same;
      if (same == count)
        return;
      tile.uniform = false;
      start(tile);
      writeColour(tile, tile.colour, tile.rows, background);
      first += stride * static_cast<size_t>(same);
      count -= same;
    }
    if (!tile.encoder)
      start(tile);
    write(tile, first, stride, count, background);
  }

  void start(Tile& tile) {
    const QByteArray path = owner_.names_.tilePath(tile.level, tile.column, tile.row);
    onTile(path, [&] {
      tile.encoder = owner_.output_.openTile(path, tile.file.width, tile.file.height, layout_.channels);
    });
  }

  // Rows of the tile's width; a padded tile's are made up to the file's
  // width with the background.
  void write(Tile& tile, const uint8_t* first, size_t stride, int count, const BackgroundState& background) {
    try {
      if (tile.file.width == tile.rect.width) {
        tile.encoder->writeRows(first, stride, count);
        return;
      }
      const auto channels = static_cast<size_t>(layout_.channels);
      const size_t picture = static_cast<size_t>(tile.rect.width) * channels;
      const size_t wide = static_cast<size_t>(tile.file.width) * channels;
      padded_.resize(wide);
      for (size_t x = picture; x < wide; x += channels)
        std::memcpy(padded_.data() + x, background.current.pixel, channels);
      for (int i = 0; i < count; ++i) {
        std::memcpy(padded_.data(), first + stride * static_cast<size_t>(i), picture);
        tile.encoder->writeRows(padded_.data(), wide, 1);
      }
    } catch (...) {
      throw TileFailure{owner_.names_.tilePath(tile.level, tile.column, tile.row), CaughtFailure()};
    }
  }

  void writeColour(Tile& tile, const uint8_t* colour, int count, const BackgroundState& background) {
    if (count <= 0)
      return;
    const auto channels = static_cast<size_t>(layout_.channels);
    colourRow_.resize(static_cast<size_t>(tile.file.width) * channels);
    for (size_t x = 0; x < colourRow_.size(); x += channels)
      std::memcpy(colourRow_.data() + x, colour, channels);
    write(tile, colourRow_.data(), 0, count, background);
  }

  // The tile's rows have all come. A tile of one colour is left out when
  // that colour is the background, put off when it may yet turn out to be,
  // and otherwise encoded now from its colour.
  void finishTile(Tile& tile, const BackgroundState& background, bool decided) {
    if (owner_.settings_.skipBlank && tile.uniform) {
      if (background.current.matches(tile.colour) && (background.settled || decided)) {
        owner_.markBlank(tile.level, tile.column, tile.row);
        return;
      }
      if (!background.settled && !decided && background.mayBe(tile.colour)) {
        Undecided later{tile.level, tile.column, tile.row, {}};
        std::memcpy(later.colour, tile.colour, sizeof later.colour);
        undecided_.push_back(later);
        return;
      }
      start(tile);
      writeColour(tile, tile.colour, tile.rows, background);
    }
    if (!tile.encoder)
      return;
    writeColour(tile, background.current.pixel, tile.file.height - tile.rect.height, background);
    const QByteArray path = owner_.names_.tilePath(tile.level, tile.column, tile.row);
    onTile(path, [&] {
      tile.encoder->finish();
      tile.encoder.reset();
    });
  }

  // IIIF's whole level, a picture of its own fed every row of the level.
  void feedWhole(int k, Level& level, const Item::Block& block, const uint8_t* data, size_t stride) {
    const QByteArray path = owner_.names_.fullPath(k);
    const LevelSize size = owner_.shape_.level(k);
    onTile(path, [&] {
      if (block.y == 0)
        level.whole = owner_.output_.openTile(path, size.width, size.height, layout_.channels);
      level.whole->writeRows(data, stride, block.count);
      if (block.y + block.count == size.height) {
        level.whole->finish();
        level.whole.reset();
      }
    });
  }

  PyramidBuilder& owner_;
  const Layout& layout_;
  const int index_;
  const int helpers_;
  std::vector<Level> levels_;
  std::vector<Undecided> undecided_;
  std::vector<uint8_t> padded_;
  std::vector<uint8_t> colourRow_;
};

// ------------------------------------------------------------ builder ----

PyramidBuilder::PyramidBuilder(const PyramidShape& shape, const PyramidNames& names, PyramidOutput& output,
                               BuildSettings settings)
    : shape_(shape), names_(names), output_(output), settings_(settings) {}

PyramidBuilder::~PyramidBuilder() = default;

void PyramidBuilder::markBlank(int k, int column, int row) {
  blanks_[static_cast<size_t>(k)][static_cast<size_t>(row) * static_cast<size_t>(shape_.columns(k)) +
                                  static_cast<size_t>(column)] = 1;
}

void PyramidBuilder::build(PictureReader& reader, const std::function<void(double)>& progress) {
  const int levels = shape_.levelCount();
  const int height = shape_.height();
  const Layout layout(shape_, reader.channels());
  BackgroundState background;
  if (layout.channels == 4) {
    background.current.channels = 4;
    std::memset(background.current.pixel, 0, sizeof background.current.pixel);
  }
  if (settings_.skipBlank) {
    blanks_.clear();
    for (int k = 0; k < levels; ++k)
      blanks_.emplace_back(static_cast<size_t>(shape_.grid(k).cellCount()), 0);
  }

  // Helper threads are started first, to learn how many the budget gives;
  // they wait until the queue is made for that many.
  std::promise<void> go;
  const std::shared_future<void> ready = go.get_future().share();
  std::unique_ptr<StripQueue<Item>> queue;
  std::vector<std::unique_ptr<Worker>> workers;
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto fail = [&](std::exception_ptr caught) {
    {
      std::lock_guard lock(failureMutex);
      if (!failure)
        failure = caught;
    }
    if (queue)
      queue->stop();
  };
  const auto consume = [&](int i) {
    while (const Item* item = queue->next(i)) {
      const bool last = item->last;
      try {
        workers[static_cast<size_t>(i)]->process(*item);
      } catch (...) {
        fail(std::current_exception());
      }
      queue->done(i);
      if (last)
        break;
    }
  };
  std::vector<std::unique_ptr<HelperThread>> helpers;  // last: stopped before what they use goes
  for (int i = 0; settings_.budget && i < kEncodingThreads; ++i) {
    auto helper = std::make_unique<HelperThread>();
    if (!helper->start(*settings_.budget, [&, i](std::stop_token) {
          ready.wait();
          if (queue)
            consume(i);
        }))
      break;
    helpers.push_back(std::move(helper));
  }
  const int helping = static_cast<int>(helpers.size());
  // The calling thread is a consumer of its own when one helper encodes.
  const int consumers = helping == 1 ? 2 : std::max(helping, 1);
  const int strips = static_cast<int>(
      std::clamp<size_t>(kStripsBytes / std::max<size_t>(layout.bytes, 1), kFewestStrips, kMostStrips));
  try {
    for (int i = 0; i < consumers; ++i)
      workers.push_back(std::make_unique<Worker>(*this, layout, i, helping));
    if (helping > 0)
      queue = std::make_unique<StripQueue<Item>>(consumers, strips);
  } catch (...) {
    queue.reset();
    go.set_value();  // the helpers find no queue and end
    throw;
  }
  go.set_value();
  Strip inlineStrip;

  std::vector<std::vector<uint8_t>> carried(static_cast<size_t>(levels));
  std::vector<bool> carrying(static_cast<size_t>(levels), false);
  std::vector<int> made(static_cast<size_t>(levels), 0);
  for (int k = 0; k < levels; ++k)
    carried[static_cast<size_t>(k)].resize(layout.rowBytes[k]);

  try {
    for (int y = 0; y < height;) {
      Strip* strip = queue ? queue->acquireStrip(strips) : &inlineStrip;
      if (!strip)
        break;
      Item item;
      item.strip = strip;
      const int count = std::min(layout.stripRows, height - y);
      try {
        strip->pixels.resize(layout.bytes);
        reader.readRows(strip->pixels.data(), layout.rowBytes[0], count);
      } catch (...) {
        if (queue)
          queue->releaseStrip(strip);
        throw;
      }
      uint8_t* pixels = strip->pixels.data();
      item.blocks[0] = {y, count};
      const auto corner = [&](int row, bool right) {
        return pixels + layout.rowBytes[0] * static_cast<size_t>(row - y) +
               (right ? layout.rowBytes[0] - static_cast<size_t>(layout.channels) : 0);
      };
      if (y == 0 && layout.channels == 3) {
        const uint8_t* left = corner(0, false);
        const uint8_t* right = corner(0, true);
        if (std::memcmp(left, right, 3) == 0 && !IsWhite(left, 3)) {
          std::memcpy(background.current.pixel, left, 3);
          background.settled = false;
        }
      }
      item.last = y + count == height;
      if (item.last && !background.settled) {
        if (!background.current.matches(corner(height - 1, false)) ||
            !background.current.matches(corner(height - 1, true)))
          std::memset(background.current.pixel, 255, 3);
        background.settled = true;
      }
      y += count;
      for (int k = 0; k + 1 < levels; ++k) {
        const Item::Block in = item.blocks[static_cast<size_t>(k)];
        Item::Block& out = item.blocks[static_cast<size_t>(k + 1)];
        out = {made[static_cast<size_t>(k + 1)], 0};
        const size_t stride = layout.rowBytes[k];
        const uint8_t* rows = pixels + layout.offset[k];
        uint8_t* target = pixels + layout.offset[k + 1];
        std::vector<uint8_t>& carry = carried[static_cast<size_t>(k)];
        const int width = shape_.level(k).width;
        const int last = shape_.level(k).height - 1;
        for (int i = 0; i < in.count; ++i) {
          const uint8_t* row = rows + stride * static_cast<size_t>(i);
          const uint8_t* upper = row;
          const uint8_t* lower = row;
          if (carrying[static_cast<size_t>(k)]) {
            upper = carry.data();
            carrying[static_cast<size_t>(k)] = false;
          } else if (i + 1 < in.count) {
            lower = row + stride;
            ++i;
          } else if (in.y + i != last) {
            std::memcpy(carry.data(), row, stride);
            carrying[static_cast<size_t>(k)] = true;
            continue;
          }
          HalveRows(upper, lower, target + layout.rowBytes[k + 1] * static_cast<size_t>(out.count), width,
                    layout.channels);
          ++out.count;
        }
        made[static_cast<size_t>(k + 1)] += out.count;
      }
      item.background = background;
      if (!queue) {
        workers.front()->process(item);
      } else {
        if (!queue->push(std::move(item)))
          break;
        // With one helper, the calling thread encodes its own share of
        // the strip it has just handed on.
        if (helping == 1) {
          const Item* mine = queue->next(1);
          if (!mine)
            break;
          try {
            workers[1]->process(*mine);
          } catch (...) {
            fail(std::current_exception());
          }
          queue->done(1);
        }
      }
      if (progress)
        progress(static_cast<double>(y) / height);
    }
  } catch (...) {
    fail(std::current_exception());
  }
  for (auto& helper : helpers)
    helper->join();
  if (failure)
    std::rethrow_exception(failure);

  // The background is known now: the tiles that waited for it are left out
  // or written.
  background_ = background.current;
  for (auto& worker : workers)
    for (const Undecided& tile : worker->undecided())
      workers.front()->writeColourTile(tile, background);
}

}  // namespace kantorel
