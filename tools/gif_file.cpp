/*
 * Turns images into palette pictures and writes them as GIF files in memory. Quantize counts the
 * distinct opaque colours, sorts them for a stable result and reserves index 0 when any pixel is
 * transparent. It then either keeps every colour or reduces them with MedianCut, and maps each
 * colour through a lookup built with Nearest. EncodeGif validates an IndexedPicture and streams it
 * through giflib into a QByteArray by way of the Append callback. Fail turns giflib error codes
 * into exceptions, and GifCloser closes a handle left open when one is thrown.
 */
#include "gif_file.h"

#include <gif_lib.h>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kantorel::assets {
namespace {

// One distinct opaque colour and the number of pixels that have it.
struct Entry {
  QRgb colour;
  uint32_t count;
};

// Channel 0 is red, 1 is green, and any other value blue.
int Channel(QRgb c, int channel) {
  return channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : qBlue(c);
}

// A box of the median cut: a run of the entry list.
struct Box {
  // A half-open range [begin, end) into the entry list.
  size_t begin;
  size_t end;
  int widest = 0;  // channel with the largest spread
  int spread = 0;
  uint64_t population = 0;
};

// On a tie the earlier channel wins, because the comparison is strict: red before green before
// blue.
Box Measure(const std::vector<Entry>& entries, size_t begin, size_t end) {
  Box box{begin, end};
  int low[3] = {255, 255, 255};
  int high[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], Channel(entries[i].colour, c));
      high[c] = std::max(high[c], Channel(entries[i].colour, c));
    }
    box.population += entries[i].count;
  }
  for (int c = 0; c < 3; ++c) {
    if (high[c] - low[c] > box.spread) {
      box.spread = high[c] - low[c];
      box.widest = c;
    }
  }
  return box;
}

// The count-weighted mean colour of a box.
QRgb Average(const std::vector<Entry>& entries, const Box& box) {
  uint64_t sum[3] = {0, 0, 0};
  for (size_t i = box.begin; i < box.end; ++i)
    for (int c = 0; c < 3; ++c)
      sum[c] += static_cast<uint64_t>(Channel(entries[i].colour, c)) * entries[i].count;
  // Adding half the population rounds to the nearest value. Boxes are never empty, and every count
  // is at least 1, so the division is never by zero.
  auto mean = [&](int c) { return static_cast<int>((sum[c] + box.population / 2) / box.population); };
  return qRgb(mean(0), mean(1), mean(2));
}

// Entries are taken by value because each split sorts a range of them in place. The result may
// hold fewer than `colours` entries when no box can be split further.
std::vector<QRgb> MedianCut(std::vector<Entry> entries, int colours) {
  std::vector<Box> boxes{Measure(entries, 0, entries.size())};
  while (static_cast<int>(boxes.size()) < colours) {
    // Split the box whose spread, weighted by how many pixels it holds,
    // costs the most.
    auto worst = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
      return static_cast<double>(a.spread) * static_cast<double>(a.population) <
             static_cast<double>(b.spread) * static_cast<double>(b.population);
    });
    // A box of one colour or one entry cannot be split usefully. It scores highest, so every other
    // box scores zero too, and splitting stops.
    if (worst->spread == 0 || worst->end - worst->begin < 2)
      break;
    // Copied because *worst is overwritten below.
    const Box box = *worst;
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(box.begin),
              entries.begin() + static_cast<std::ptrdiff_t>(box.end), [&](const Entry& a, const Entry& b) {
                return Channel(a.colour, box.widest) < Channel(b.colour, box.widest);
              });
    // Cut at the pixel median, keeping at least one entry on each side.
    uint64_t seen = 0;
    // The loop stops one entry early so the right half is never empty. For counts 5, 1, 1, 1
    // (population 8), seen reaches 5 after the first entry, 10 >= 8, and the cut falls at begin +
    // 1.
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i < box.end - 1; ++i) {
      seen += entries[i].count;
      cut = i + 1;
      if (seen * 2 >= box.population)
        break;
    }
    *worst = Measure(entries, box.begin, cut);
    // The left half takes the old box's place and the right half is appended.
    boxes.push_back(Measure(entries, cut, box.end));
  }
  std::vector<QRgb> palette;
  for (const Box& box : boxes)
    palette.push_back(Average(entries, box));
  return palette;
}

// The search starts at `first` so that no opaque colour maps to the transparent entry. The largest
// weighted distance, 9 * 255², fits an int.
int Nearest(const std::vector<QRgb>& palette, size_t first, QRgb c) {
  int best = static_cast<int>(first);
  int bestDistance = INT32_MAX;
  for (size_t i = first; i < palette.size(); ++i) {
    const int dr = qRed(c) - qRed(palette[i]);
    const int dg = qGreen(c) - qGreen(palette[i]);
    const int db = qBlue(c) - qBlue(palette[i]);
    // The eye is most sensitive to green and least to blue.
    const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Only closes a handle that was not released, that is, when encoding stops early; the close's
// error code is ignored.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

// Falls back to a generic reason when giflib has no text for the code.
[[noreturn]] void Fail(int error) {
  const char* reason = GifErrorString(error);
  throw std::runtime_error(std::string("cannot encode a GIF picture: ") +
                           (reason ? reason : "unknown GIF error"));
}

// giflib's output callback: appends to the QByteArray behind UserData.
int Append(GifFileType* gif, const GifByteType* bytes, int length) {
  // Returning the full length tells giflib every byte was taken.
  static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
  return length;
}

}  // namespace

IndexedPicture Quantize(const QImage& source, int maxColours) {
  if (maxColours < 2 || maxColours > 256)
    throw std::invalid_argument("a palette holds 2 to 256 colours");
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  IndexedPicture picture;
  picture.width = image.width();
  picture.height = image.height();

  std::unordered_map<QRgb, uint32_t> histogram;
  bool anyTransparent = false;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Pixels below alpha 128 count as transparent. Kept pixels get alpha forced to 255, so a
      // partly transparent pixel merges with its opaque twin.
      if (qAlpha(line[x]) < 128)
        anyTransparent = true;
      else
        ++histogram[line[x] | 0xFF000000u];
    }
  }
  std::vector<Entry> entries;
  entries.reserve(histogram.size());
  for (const auto& [colour, count] : histogram)
    entries.push_back({colour, count});
  // The hash map's order is not fixed; sorting keeps the result the same on
  // every run.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.colour < b.colour; });

  // The transparent entry at index 0 is white with alpha 0; `first` is how many places it takes.
  const size_t first = anyTransparent ? 1 : 0;
  if (anyTransparent) {
    picture.transparentIndex = 0;
    picture.palette.push_back(qRgba(255, 255, 255, 0));
  }
  // With 256 colours allowed and a transparent entry present, 255 places remain.
  const int room = maxColours - static_cast<int>(first);
  // Colours that fit are kept exactly; Nearest then maps each one to itself.
  if (static_cast<int>(entries.size()) <= room) {
    for (const Entry& e : entries)
      picture.palette.push_back(e.colour);
  } else {
    const auto cut = MedianCut(entries, room);
    picture.palette.insert(picture.palette.end(), cut.begin(), cut.end());
  }

  // Nearest runs once per distinct colour, not once per pixel. A palette of at most 256 entries
  // keeps every index within uint8_t.
  std::unordered_map<QRgb, uint8_t> lookup;
  for (const Entry& e : entries)
    lookup[e.colour] = static_cast<uint8_t>(Nearest(picture.palette, first, e.colour));
  picture.indices.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* out = picture.indices.data() + static_cast<size_t>(y) * picture.width;
    // Transparent pixels take index 0. Opaque ones use the same alpha-forced key as the histogram,
    // so `at` always finds it.
    for (int x = 0; x < image.width(); ++x)
      out[x] = qAlpha(line[x]) < 128 ? 0 : lookup.at(line[x] | 0xFF000000u);
  }
  return picture;
}

QByteArray EncodeGif(const IndexedPicture& picture) {
  // Rejects an empty or oversized palette, a zero size, and an index count that does not match
  // width * height.
  if (picture.palette.empty() || picture.palette.size() > 256 || picture.width < 1 || picture.height < 1 ||
      picture.indices.size() != static_cast<size_t>(picture.width) * picture.height)
    throw std::invalid_argument("not a valid palette picture");

  // Encoded in memory: the caller writes the file, with the same permissions
  // as every other file it makes.
  QByteArray out;
  int error = 0;
  // `out` becomes giflib's UserData, which Append writes into.
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, &Append, &error));
  if (!gif)
    Fail(error);

  // A GIF colour table has a power-of-two size; the unused tail stays black.
  int tableSize = 2;
  // The smallest power of two, at least 2, that holds the palette: 5 colours give a table of 8.
  while (tableSize < static_cast<int>(picture.palette.size()))
    tableSize *= 2;
  std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(tableSize, nullptr),
                                                                   &GifFreeMapObject);
  // A null map means the allocation failed.
  if (!map)
    throw std::bad_alloc();
  for (int i = 0; i < tableSize; ++i) {
    const QRgb c = i < static_cast<int>(picture.palette.size()) ? picture.palette[static_cast<size_t>(i)] : 0;
    map->Colors[i] = {static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                      static_cast<GifByteType>(qBlue(c))};
  }

  // True selects GIF89, which the graphic control extension below needs.
  EGifSetGifVersion(gif.get(), true);
  // The background index is the transparent entry when there is one, otherwise 0.
  const int background = std::max(picture.transparentIndex, 0);
  if (EGifPutScreenDesc(gif.get(), picture.width, picture.height, 8, background, map.get()) != GIF_OK)
    Fail(gif->Error);
  if (picture.transparentIndex >= 0) {
    // Only the transparent colour is set: no delay, no user input, no disposal.
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = 0;
    control.TransparentColor = picture.transparentIndex;
    GifByteType block[4];
    const size_t length = EGifGCBToExtension(&control, block);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) != GIF_OK)
      Fail(gif->Error);
  }
  // One image covering the whole screen, not interlaced and without a local colour table, so it
  // uses the global one.
  if (EGifPutImageDesc(gif.get(), 0, 0, picture.width, picture.height, false, nullptr) != GIF_OK)
    Fail(gif->Error);
  for (int y = 0; y < picture.height; ++y) {
    // The cast is there because EGifPutLine takes a non-const pointer.
    auto* line = const_cast<GifPixelType*>(picture.indices.data() + static_cast<size_t>(y) * picture.width);
    if (EGifPutLine(gif.get(), line, picture.width) != GIF_OK)
      Fail(gif->Error);
  }
  // Released first so the deleter cannot close the handle a second time, and so this close's
  // result can be checked.
  GifFileType* closing = gif.release();
  if (EGifCloseFile(closing, &error) != GIF_OK)
    Fail(error);
  return out;
}

}  // namespace kantorel::assets
