// Tiles copied from a JPEG picture's blocks (see block_picture.h). The
// picture's quantized coefficients come out of libjpeg's transcoding
// interface, jpeg_read_coefficients; each tile's are coded anew here, with
// the picture's own quantization tables and, where they serve, its own
// Huffman tables.
//
// jpeg_read_coefficients keeps the whole picture's coefficients in "virtual
// arrays" that it asks its memory manager for. For a picture of one scan,
// whose blocks arrive in order a row of MCUs at a time, the manager's methods
// for those arrays are replaced: libjpeg then decodes into a few row buffers
// of ours, on a thread of its own, and the reader hands each row on as soon
// as the next one begins. So a picture of any size costs a few rows of
// blocks. A picture of several scans needs every block until its last scan,
// and is read whole, as is one that is turned or mirrored upright.

#include "split/block_picture.h"

#include "common/failure.h"
#include "platform/safe_file.h"
#include "split/exif.h"
#include "split/jpeg_errors.h"
#include "split/jpeg_input.h"
#include "split/picture_reader.h"

#include <jerror.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kantorel {
namespace {

constexpr int kCoefficients = 64;
constexpr size_t kBlockBytes = kCoefficients * sizeof(JCOEF);

// Zigzag position -> natural (row-major) position in a block.
constexpr std::array<uint8_t, 64> kNatural = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

using Decoder = jpeg::Decompressor;
using jpeg::ReadHeader;

// ----------------------------------------------------------- coding ----

void DeriveCodes(BlockCoding::HuffmanTable& table) {
  table.codes.fill(0);
  unsigned code = 0;
  size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.bits[static_cast<size_t>(length)] && k < table.values.size(); ++i, ++k)
      table.codes[table.values[k]] = static_cast<uint32_t>(length) << 16 | code++;
    code <<= 1;
  }
}

BlockCoding::HuffmanTable TableOf(const JHUFF_TBL& source) {
  BlockCoding::HuffmanTable table;
  int count = 0;
  for (int k = 1; k <= 16; ++k) {
    table.bits[static_cast<size_t>(k)] = source.bits[k];
    count += source.bits[k];
  }
  table.values.assign(source.huffval, source.huffval + std::min(count, 256));
  DeriveCodes(table);
  return table;
}

// The tables of the JPEG standard's example, which code every symbol:
// luminance and chrominance, DC and AC, as libjpeg's defaults hold them.
struct StandardTables {
  std::array<BlockCoding::HuffmanTable, 2> dc;
  std::array<BlockCoding::HuffmanTable, 2> ac;
};

const StandardTables& Standard() {
  static const StandardTables tables = [] {
    StandardTables made;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (size_t i = 0; i < 2; ++i) {
      made.dc[i] = TableOf(*cinfo.dc_huff_tbl_ptrs[i]);
      made.ac[i] = TableOf(*cinfo.ac_huff_tbl_ptrs[i]);
    }
    jpeg_destroy_compress(&cinfo);
    return made;
  }();
  return tables;
}

// A DC table serves a tile when it codes every difference: a tile's first
// block follows another block than in the picture.
bool CodesEveryDifference(const BlockCoding::HuffmanTable& table) {
  for (int category = 0; category <= 11; ++category)
    if (table.codes[static_cast<size_t>(category)] == 0)
      return false;
  return true;
}

int AddTable(std::vector<BlockCoding::HuffmanTable>& tables, const BlockCoding::HuffmanTable& table) {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i].bits == table.bits && tables[i].values == table.values)
      return static_cast<int>(i);
  tables.push_back(table);
  return static_cast<int>(tables.size() - 1);
}

// The picture's quantization tables, transposed with its blocks: those its
// header gave, or once its blocks are read, those its scans used.
void SetQuantTables(BlockCoding& coding, const jpeg_decompress_struct& cinfo, Turn turn, bool used) {
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    // A header may name a table that is not there; libjpeg refuses the
    // picture when it reads the blocks.
    if (info.quant_tbl_no < 0 || info.quant_tbl_no >= NUM_QUANT_TBLS)
      continue;
    const JQUANT_TBL* quant = used ? info.quant_table : cinfo.quant_tbl_ptrs[info.quant_tbl_no];
    if (!quant)
      continue;
    const auto slot = static_cast<size_t>(info.quant_tbl_no & 3);
    for (int k = 0; k < kCoefficients; ++k) {
      const int from = turn.transpose ? (k % 8) * 8 + k / 8 : k;
      coding.quant[slot][static_cast<size_t>(k)] = quant->quantval[from];
    }
    coding.quantUsed[slot] = true;
  }
}

// The coding of the upright picture's tiles. A picture coded in one
// Huffman-coded scan (whose header names every component's tables) keeps
// its AC tables: a tile's blocks are the picture's, coded with the same
// symbols. Its DC tables serve when they code every difference. Otherwise
// (progressive or arithmetic coding, several scans, or blocks turned, whose
// coefficients then come in another order) the standard tables serve.
std::shared_ptr<BlockCoding> MakeCoding(const jpeg_decompress_struct& cinfo, Turn turn) {
  auto coding = std::make_shared<BlockCoding>();
  const bool single = cinfo.num_components == 1;
  const bool ownTables = !cinfo.progressive_mode && !cinfo.arith_code && !turn.transpose &&
                         cinfo.comps_in_scan == cinfo.num_components;
  const auto table = [](JHUFF_TBL* const* tables, int number) -> const JHUFF_TBL* {
    return number >= 0 && number < NUM_HUFF_TBLS ? tables[number] : nullptr;
  };
  int maxH = 1;
  int maxV = 1;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    BlockCoding::Component component;
    component.id = info.component_id;
    // A picture of one component is coded block by block, whatever its
    // sampling factors say.
    const int h = single ? 1 : info.h_samp_factor;
    const int v = single ? 1 : info.v_samp_factor;
    component.h = turn.transpose ? v : h;
    component.v = turn.transpose ? h : v;
    maxH = std::max(maxH, component.h);
    maxV = std::max(maxV, component.v);
    component.quant = info.quant_tbl_no & 3;
    const size_t standard = c == 0 ? 0 : 1;
    const JHUFF_TBL* dc = ownTables ? table(cinfo.dc_huff_tbl_ptrs, info.dc_tbl_no) : nullptr;
    const JHUFF_TBL* ac = ownTables ? table(cinfo.ac_huff_tbl_ptrs, info.ac_tbl_no) : nullptr;
    BlockCoding::HuffmanTable dcTable = dc ? TableOf(*dc) : Standard().dc[standard];
    if (!CodesEveryDifference(dcTable))
      dcTable = Standard().dc[standard];
    component.dc = AddTable(coding->dcTables, dcTable);
    component.ac = AddTable(coding->acTables, ac ? TableOf(*ac) : Standard().ac[standard]);
    coding->components.push_back(component);
  }
  SetQuantTables(*coding, cinfo, turn, false);
  coding->blocksPerUnit = 0;
  for (const auto& component : coding->components)
    coding->blocksPerUnit += component.h * component.v;
  coding->unit = {8 * maxH, 8 * maxV};
  coding->jfif = cinfo.saw_JFIF_marker;
  coding->jfifFields = {cinfo.JFIF_major_version,
                        cinfo.JFIF_minor_version,
                        cinfo.density_unit,
                        static_cast<uint8_t>(cinfo.X_density >> 8),
                        static_cast<uint8_t>(cinfo.X_density),
                        static_cast<uint8_t>(cinfo.Y_density >> 8),
                        static_cast<uint8_t>(cinfo.Y_density)};
  coding->adobe = cinfo.saw_Adobe_marker;
  coding->adobeTransform = cinfo.Adobe_transform;
  return coding;
}

// ----------------------------------------------------------- reading ----

// The blocks of one row of MCUs, by component: its v rows of blocks, each
// as wide as libjpeg lays them out (whole MCUs).
struct BlockRow {
  int row = -1;  // of MCUs
  std::array<std::unique_ptr<JBLOCK[]>, MAX_COMPONENTS> blocks;
  std::array<size_t, MAX_COMPONENTS> count{};
  std::array<std::vector<JBLOCKROW>, MAX_COMPONENTS> rows;
};

// Units of a row of MCUs, laid out as block_picture.h says. `subRow` picks
// the row of blocks of a one-component picture (its units are single
// blocks). The blocks taken are left 0s, as libjpeg wants them for the row
// it decodes into the buffer next, while they are still at hand.
void TakeUnits(BlockRow& row, const BlockCoding& coding, int subRow, int units, size_t rowBlocks,
               uint8_t* out) {
  if (coding.components.size() == 1) {
    JBLOCKROW blocks = row.rows[0][static_cast<size_t>(subRow)];
    std::memcpy(out, blocks, static_cast<size_t>(units) * kBlockBytes);
    std::memset(blocks, 0, rowBlocks * kBlockBytes);
    return;
  }
  for (int u = 0; u < units; ++u) {
    for (size_t c = 0; c < coding.components.size(); ++c) {
      const BlockCoding::Component& component = coding.components[c];
      const size_t bytes = static_cast<size_t>(component.h) * kBlockBytes;
      for (int y = 0; y < component.v; ++y) {
        JBLOCKROW blocks = row.rows[c][static_cast<size_t>(y)] + u * component.h;
        std::memcpy(out, blocks, bytes);
        std::memset(blocks, 0, bytes);
        out += bytes;
      }
    }
  }
}

// A picture of one scan, upright as stored: libjpeg decodes it on a thread
// of its own into a few row buffers, which the reader takes in turn.
struct Streamer {
  static constexpr int kBuffers = 2;  // one filled by libjpeg while the other is taken

  std::mutex mutex;
  std::condition_variable changed;
  std::array<BlockRow, kBuffers> buffers;
  std::deque<BlockRow*> free;
  std::deque<BlockRow*> ready;
  BlockRow* filling = nullptr;  // libjpeg's thread only
  bool stopping = false;
  bool done = false;
  bool failed = false;
  QString failure;

  std::array<JDIMENSION, MAX_COMPONENTS> blocksPerRow{};
  std::array<int, MAX_COMPONENTS> v{};
  std::array<char, MAX_COMPONENTS> handles{};  // their addresses stand for our arrays
  int requested = 0;
  int components = 0;
};

Streamer& StreamerOf(j_common_ptr cinfo) {
  return *static_cast<Streamer*>(cinfo->client_data);
}

// libjpeg asks for one array per component, in order; they are ours.
jvirt_barray_ptr RequestArray(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow, JDIMENSION,
                              JDIMENSION) {
  Streamer& s = StreamerOf(cinfo);
  if (s.requested >= s.components || blocksPerRow != s.blocksPerRow[static_cast<size_t>(s.requested)])
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  return reinterpret_cast<jvirt_barray_ptr>(&s.handles[static_cast<size_t>(s.requested++)]);
}

// Hands the finished row on and waits for a free buffer for the next one.
// False when the reader is going away. Holds no lock on return, so that
// libjpeg may jump out after it.
bool NextBuffer(Streamer& s, int row) {
  std::unique_lock lock(s.mutex);
  if (s.filling)
    s.ready.push_back(s.filling);
  s.filling = nullptr;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.stopping || !s.free.empty(); });
  if (s.stopping)
    return false;
  s.filling = s.free.front();
  s.free.pop_front();
  s.filling->row = row;
  return true;
}

// libjpeg asks for the rows of blocks of one row of MCUs of one component
// at a time, in order, once per component; asking for the next row means
// the last one is complete.
JBLOCKARRAY AccessArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION,
                        boolean) {
  Streamer& s = StreamerOf(cinfo);
  const auto c = static_cast<size_t>(reinterpret_cast<char*>(array) - s.handles.data());
  if (c >= static_cast<size_t>(s.components))
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  const int row = static_cast<int>(startRow) / s.v[c];
  if (!s.filling || s.filling->row != row) {
    if (row != (s.filling ? s.filling->row + 1 : 0))
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (!NextBuffer(s, row))
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  }
  return s.filling->rows[c].data();
}

bool ReadStreamed(Decoder* d) {
  if (setjmp(d->err.jump))
    return false;
  jpeg_read_coefficients(&d->cinfo);
  return true;
}

class StreamedBlocks final : public BlockPicture {
public:
  StreamedBlocks(std::unique_ptr<Decoder> decoder, const QByteArray& path,
                 std::shared_ptr<const BlockCoding> coding)
      : path_(path), d_(std::move(decoder)) {
    const jpeg_decompress_struct& cinfo = d_->cinfo;
    coding_ = std::move(coding);
    width_ = static_cast<int>(cinfo.image_width);
    height_ = static_cast<int>(cinfo.image_height);
    single_ = cinfo.num_components == 1;
    unitColumns_ = single_ ? static_cast<int>(cinfo.comp_info[0].width_in_blocks)
                           : (width_ + coding_->unit.width - 1) / coding_->unit.width;
    unitRows_ = single_ ? static_cast<int>(cinfo.comp_info[0].height_in_blocks)
                        : (height_ + coding_->unit.height - 1) / coding_->unit.height;
    s_.components = cinfo.num_components;
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      const auto k = static_cast<size_t>(c);
      s_.v[k] = info.v_samp_factor;
      s_.blocksPerRow[k] = (info.width_in_blocks + info.h_samp_factor - 1) / info.h_samp_factor *
                           static_cast<JDIMENSION>(info.h_samp_factor);
      for (BlockRow& buffer : s_.buffers) {
        buffer.count[k] = s_.blocksPerRow[k] * static_cast<size_t>(info.v_samp_factor);
        buffer.blocks[k].reset(new JBLOCK[buffer.count[k]]());
        for (int y = 0; y < info.v_samp_factor; ++y)
          buffer.rows[k].push_back(buffer.blocks[k].get() + s_.blocksPerRow[k] * static_cast<size_t>(y));
      }
    }
    for (BlockRow& buffer : s_.buffers)
      s_.free.push_back(&buffer);
    rowsPerBuffer_ = single_ ? cinfo.comp_info[0].v_samp_factor : 1;
    d_->cinfo.client_data = &s_;
  }

  ~StreamedBlocks() override {
    {
      std::lock_guard lock(s_.mutex);
      s_.stopping = true;
    }
    s_.changed.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (!thread_.joinable())
      thread_ = std::thread([this] { produce(); });
    for (int i = 0; i < count; ++i, ++next_) {
      const int row = next_ / rowsPerBuffer_;
      if (!taken_ || taken_->row != row)
        take(row);
      TakeUnits(*taken_, *coding_, next_ % rowsPerBuffer_, unitColumns_, s_.blocksPerRow[0],
                first + stride * i);
    }
  }

private:
  void produce() noexcept {
    jpeg_memory_mgr& mem = *d_->cinfo.mem;
    mem.request_virt_barray = RequestArray;
    mem.access_virt_barray = AccessArray;
    const bool read = ReadStreamed(d_.get());
    std::lock_guard lock(s_.mutex);
    if (read) {
      if (s_.filling)
        s_.ready.push_back(s_.filling);
      s_.filling = nullptr;
      s_.done = true;
    } else {
      s_.failed = true;
      s_.failure = QString::fromLocal8Bit(d_->err.message);
    }
    s_.changed.notify_all();
  }

  // Gives back the row taken last, all 0s again (see TakeUnits), and waits
  // for the next.
  void take(int row) {
    std::unique_lock lock(s_.mutex);
    if (taken_)
      s_.free.push_back(taken_);
    taken_ = nullptr;
    s_.changed.notify_all();
    s_.changed.wait(lock, [&] { return !s_.ready.empty() || s_.failed || s_.done; });
    if (s_.ready.empty() || s_.ready.front()->row != row) {
      const QString failure = s_.failed ? s_.failure : QStringLiteral("its blocks are cut short");
      lock.unlock();
      ThrowDamagedPicture(path_, failure);
    }
    taken_ = s_.ready.front();
    s_.ready.pop_front();
  }

  QByteArray path_;
  std::unique_ptr<Decoder> d_;
  Streamer s_;
  std::thread thread_;
  bool single_ = false;
  int rowsPerBuffer_ = 1;
  BlockRow* taken_ = nullptr;
  int next_ = 0;
};

bool ReadWhole(Decoder* d, jvirt_barray_ptr** arrays) {
  if (setjmp(d->err.jump))
    return false;
  *arrays = jpeg_read_coefficients(&d->cinfo);
  if (d->source.atEnd && d->cinfo.progressive_mode && !jpeg::AllScansArrived(d->cinfo))
    ERREXIT(&d->cinfo, JWRN_JPEG_EOF);
  return true;
}

bool RowsOfArray(Decoder* d, jvirt_barray_ptr array, std::vector<JBLOCKROW>& rows) {
  if (setjmp(d->err.jump))
    return false;
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = (*d->cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d->cinfo), array,
                                                  static_cast<JDIMENSION>(y), 1, FALSE)[0];
  return true;
}

// A picture read whole (several scans, or turned upright): rows of units
// are made from the stored blocks, turned and mirrored as the picture's
// orientation says. A block is mirrored by negating its odd frequencies
// across the mirror, and turned by transposing it.
class WholeBlocks final : public BlockPicture {
public:
  WholeBlocks(std::unique_ptr<Decoder> decoder, const QByteArray& path, std::shared_ptr<BlockCoding> coding,
              Turn turn)
      : path_(path), d_(std::move(decoder)), turn_(turn), ownCoding_(coding) {
    const jpeg_decompress_struct& cinfo = d_->cinfo;
    coding_ = std::move(coding);
    const int storedWidth = static_cast<int>(cinfo.image_width);
    const int storedHeight = static_cast<int>(cinfo.image_height);
    width_ = turn.transpose ? storedHeight : storedWidth;
    height_ = turn.transpose ? storedWidth : storedHeight;
    unitColumns_ = (width_ + coding_->unit.width - 1) / coding_->unit.width;
    unitRows_ = (height_ + coding_->unit.height - 1) / coding_->unit.height;
    for (int k = 0; k < kCoefficients; ++k) {
      const int uo = k % 8;
      const int vo = k / 8;
      const int u = turn.transpose ? vo : uo;
      const int v = turn.transpose ? uo : vo;
      from_[static_cast<size_t>(k)] = static_cast<uint8_t>(v * 8 + u);
      negate_[static_cast<size_t>(k)] = ((turn.flipX && (u & 1)) != (turn.flipY && (v & 1)));
    }
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
    if (stored_.empty())
      readWhole();
    for (int i = 0; i < count; ++i, ++next_)
      makeRow(next_, first + stride * i);
  }

private:
  void readWhole() {
    jvirt_barray_ptr* arrays = nullptr;
    if (!ReadWhole(d_.get(), &arrays))
      ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_->err.message));
    const jpeg_decompress_struct& cinfo = d_->cinfo;
    // No tile is opened before the first rows are read.
    SetQuantTables(*ownCoding_, cinfo, turn_, true);
    stored_.resize(static_cast<size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& info = cinfo.comp_info[c];
      Stored& stored = stored_[static_cast<size_t>(c)];
      stored.width = static_cast<int>((info.width_in_blocks + info.h_samp_factor - 1) / info.h_samp_factor) *
                     info.h_samp_factor;
      stored.height =
          static_cast<int>((info.height_in_blocks + info.v_samp_factor - 1) / info.v_samp_factor) *
          info.v_samp_factor;
      // The blocks mirrors move are whole: the picture is whole MCUs that way.
      stored.realWidth = static_cast<int>(info.width_in_blocks);
      stored.realHeight = static_cast<int>(info.height_in_blocks);
      stored.rows.resize(static_cast<size_t>(stored.height));
      if (!RowsOfArray(d_.get(), arrays[c], stored.rows))
        ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_->err.message));
    }
  }

  void makeRow(int row, uint8_t* out) {
    auto* block = reinterpret_cast<JCOEF*>(out);
    for (int u = 0; u < unitColumns_; ++u) {
      for (size_t c = 0; c < coding_->components.size(); ++c) {
        const BlockCoding::Component& component = coding_->components[c];
        const Stored& stored = stored_[c];
        for (int y = 0; y < component.v; ++y) {
          for (int x = 0; x < component.h; ++x, block += kCoefficients) {
            const int bx = u * component.h + x;
            const int by = row * component.v + y;
            int sx = turn_.transpose ? by : bx;
            int sy = turn_.transpose ? bx : by;
            if (turn_.flipX)
              sx = stored.realWidth - 1 - sx;
            if (turn_.flipY)
              sy = stored.realHeight - 1 - sy;
            if (sx < 0 || sy < 0 || sx >= stored.width || sy >= stored.height) {
              std::memset(block, 0, kBlockBytes);
              continue;
            }
            const JCOEF* in = stored.rows[static_cast<size_t>(sy)][sx];
            if (turn_.none()) {
              std::memcpy(block, in, kBlockBytes);
              continue;
            }
            for (size_t k = 0; k < kCoefficients; ++k) {
              const JCOEF value = in[from_[k]];
              block[k] = negate_[k] ? static_cast<JCOEF>(-value) : value;
            }
          }
        }
      }
    }
  }

  struct Stored {
    int width = 0;  // blocks, whole MCUs
    int height = 0;
    int realWidth = 0;  // blocks holding pixels
    int realHeight = 0;
    std::vector<JBLOCKROW> rows;
  };

  QByteArray path_;
  std::unique_ptr<Decoder> d_;
  Turn turn_;
  std::shared_ptr<BlockCoding> ownCoding_;
  std::array<uint8_t, kCoefficients> from_{};
  std::array<bool, kCoefficients> negate_{};
  std::vector<Stored> stored_;
  int next_ = 0;
};

// ----------------------------------------------------------- writing ----

constexpr size_t kCodedBuffer = 1 << 15;
// The most bytes one block can take (64 codes of up to 27 bits), and the
// eight a code writes at once.
constexpr size_t kBlockRoom = 256;

// For each byte of a mask of a block's coefficients in natural order, the
// same coefficients as a mask in zigzag order.
const std::array<std::array<uint64_t, 256>, 8>& ZigzagMasks() {
  static const auto masks = [] {
    std::array<uint8_t, kCoefficients> zigzagOf{};
    for (size_t k = 0; k < kCoefficients; ++k)
      zigzagOf[kNatural[k]] = static_cast<uint8_t>(k);
    std::array<std::array<uint64_t, 256>, 8> made{};
    for (size_t byte = 0; byte < 8; ++byte)
      for (size_t value = 0; value < 256; ++value)
        for (size_t bit = 0; bit < 8; ++bit)
          if (value >> bit & 1)
            made[byte][value] |= uint64_t{1} << zigzagOf[byte * 8 + bit];
    return made;
  }();
  return masks;
}

// A mask of the block's AC coefficients that are not 0, bit k standing for
// zigzag position k: found in natural order eight at a time, then reordered
// a byte at a time.
inline uint64_t NonzeroAc(const JCOEF* block) {
  uint64_t natural = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i low =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + 2 * i), zero);
    const __m128i high =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + 2 * i + 1), zero);
    zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)))} << (16 * i);
  }
  natural = ~zeros;
#else
  for (size_t n = 0; n < kCoefficients; ++n)
    natural |= uint64_t{block[n] != 0} << n;
#endif
  natural &= ~uint64_t{1};  // not the DC coefficient
  const auto& masks = ZigzagMasks();
  uint64_t zigzag = 0;
  for (size_t byte = 0; byte < 8; ++byte)
    zigzag |= masks[byte][natural >> (8 * byte) & 0xFF];
  return zigzag;
}

// Coded bits on their way out: the low `count` bits of `held` (fewer than
// eight between codes), and where the next whole byte goes.
struct Bits {
  uint64_t held;
  int count;
  uint8_t* at;
};

// Appends a code of up to 32 bits. Without a branch: the pending bits are
// written out as eight bytes every time, and only the whole ones kept.
inline void PutBits(Bits& bits, uint64_t code, int size) {
  bits.held = bits.held << size | code;
  bits.count += size;  // at least 1: every code has a bit
  const uint64_t word = __builtin_bswap64(bits.held << (64 - bits.count));
  std::memcpy(bits.at, &word, 8);
  bits.at += bits.count >> 3;
  bits.count &= 7;
}

// The symbol (run, size of the value) and the value's bits, as one code.
inline void PutValue(Bits& bits, const BlockCoding::HuffmanTable& table, int run, int value, int most) {
  const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  const int size = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
  const uint32_t code = table.codes[static_cast<size_t>(run << 4 | size)];
  if (size > most || code == 0)
    ThrowSaveFailure(gdiplus_status::kInvalidParameter);
  const uint32_t valueBits = static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
  PutBits(bits, uint64_t{code & 0xFFFF} << size | valueBits, static_cast<int>(code >> 16) + size);
}

// DC: the difference from the last block of the component; AC: each
// coefficient that is not 0, with the run of 0s before it.
inline void CodeBlock(Bits& bits, const JCOEF* block, int& lastDc, const BlockCoding::HuffmanTable& dc,
                      const BlockCoding::HuffmanTable& ac) {
  const int difference = block[0] - lastDc;
  lastDc = block[0];
  PutValue(bits, dc, 0, difference, 11);
  uint64_t nonzero = NonzeroAc(block);
  int last = 0;
  while (nonzero != 0) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    last = k;
    for (; run > 15; run -= 16)
      PutValue(bits, ac, 15, 0, 10);  // sixteen 0s
    PutValue(bits, ac, run, block[kNatural[static_cast<size_t>(k)]], 10);
  }
  if (last != kCoefficients - 1)
    PutValue(bits, ac, 0, 0, 10);  // the rest are 0s
}

class BlockTile final : public TileEncoder {
public:
  BlockTile(const QByteArray& path, int width, int height, const BlockCoding& coding)
      : coding_(coding),
        unitColumns_((width + coding.unit.width - 1) / coding.unit.width),
        coded_(new uint8_t[kCodedBuffer + kBlockRoom]) {
    try {
      file_.emplace(path);
    } catch (const Failure&) {
      ThrowSaveFailure(gdiplus_status::kWin32Error);
    }
    writeHeaders(width, height);
  }

  void writeRows(const uint8_t* first, size_t stride, int count) override {
    // The bits in flight are held in locals while blocks are coded, where
    // the compiler keeps them in registers.
    Bits bits{held_, count_, coded_.get() + at_};
    for (int i = 0; i < count; ++i) {
      const auto* block = reinterpret_cast<const JCOEF*>(first + stride * static_cast<size_t>(i));
      for (int u = 0; u < unitColumns_; ++u) {
        for (size_t c = 0; c < coding_.components.size(); ++c) {
          const BlockCoding::Component& component = coding_.components[c];
          const BlockCoding::HuffmanTable& dc = coding_.dcTables[static_cast<size_t>(component.dc)];
          const BlockCoding::HuffmanTable& ac = coding_.acTables[static_cast<size_t>(component.ac)];
          for (int b = 0; b < component.h * component.v; ++b, block += kCoefficients) {
            if (bits.at > coded_.get() + kCodedBuffer) {
              at_ = static_cast<size_t>(bits.at - coded_.get());
              flushCoded();
              bits.at = coded_.get();
            }
            CodeBlock(bits, block, lastDc_[c], dc, ac);
          }
        }
      }
    }
    held_ = bits.held;
    count_ = bits.count;
    at_ = static_cast<size_t>(bits.at - coded_.get());
  }

  void finish() override {
    // The last bits, padded with ones to a whole byte.
    if (count_ > 0) {
      Bits bits{held_, count_, coded_.get() + at_};
      const int pad = 8 - count_;
      PutBits(bits, (uint64_t{1} << pad) - 1, pad);
      at_ = static_cast<size_t>(bits.at - coded_.get());
    }
    flushCoded();
    write(QByteArray("\xff\xd9", 2));  // end of image
    CommitTile(*file_);
  }

private:
  // Coded data goes out with a 0 after every 0xFF byte, so that none reads
  // as a marker; such bytes are rare, and looked for a buffer at a time.
  void flushCoded() {
    const uint8_t* from = coded_.get();
    const uint8_t* end = from + at_;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(at_) + 64);
    while (from < end) {
      const auto* ff = static_cast<const uint8_t*>(std::memchr(from, 0xFF, static_cast<size_t>(end - from)));
      const uint8_t* upTo = ff ? ff + 1 : end;
      out.append(reinterpret_cast<const char*>(from), upTo - from);
      if (ff)
        out.append('\0');
      from = upTo;
    }
    write(out);
    at_ = 0;
  }

  void write(const QByteArray& bytes) {
    try {
      file_->write(bytes.constData(), static_cast<size_t>(bytes.size()));
    } catch (const Failure&) {
      ThrowSaveFailure(gdiplus_status::kWin32Error);
    } catch (const std::bad_alloc&) {
      ThrowSaveFailure(gdiplus_status::kOutOfMemory);
    }
  }

  void writeHeaders(int width, int height) {
    QByteArray h;
    const auto byte = [&](int value) { h += static_cast<char>(value); };
    const auto marker = [&](int code) {
      byte(0xFF);
      byte(code);
    };
    const auto put16 = [&](int value) {
      byte(value >> 8);
      byte(value & 0xFF);
    };
    marker(0xD8);
    if (coding_.jfif) {
      marker(0xE0);
      put16(16);
      h += QByteArray("JFIF", 5);
      h += QByteArray(reinterpret_cast<const char*>(coding_.jfifFields.data()), 7);
      put16(0);  // no thumbnail
    }
    if (coding_.adobe) {
      marker(0xEE);
      put16(14);
      h += "Adobe";
      put16(100);  // version
      put16(0);    // flags
      put16(0);
      byte(coding_.adobeTransform);
    }
    bool extended = false;  // 16-bit quantization or more than two tables of a kind
    for (size_t slot = 0; slot < 4; ++slot) {
      if (!coding_.quantUsed[slot])
        continue;
      const auto& table = coding_.quant[slot];
      const bool sixteen = std::any_of(table.begin(), table.end(), [](uint16_t q) { return q > 255; });
      extended = extended || sixteen;
      marker(0xDB);
      put16(2 + 1 + (sixteen ? 128 : 64));
      byte((sixteen ? 0x10 : 0) | static_cast<int>(slot));
      for (size_t k = 0; k < kCoefficients; ++k) {
        if (sixteen)
          byte(table[kNatural[k]] >> 8);
        byte(table[kNatural[k]] & 0xFF);
      }
    }
    extended = extended || coding_.dcTables.size() > 2 || coding_.acTables.size() > 2;
    marker(extended ? 0xC1 : 0xC0);
    put16(8 + 3 * static_cast<int>(coding_.components.size()));
    byte(8);
    put16(height);
    put16(width);
    byte(static_cast<int>(coding_.components.size()));
    for (const auto& component : coding_.components) {
      byte(component.id);
      byte(component.h << 4 | component.v);
      byte(component.quant);
    }
    const auto putTables = [&](const std::vector<BlockCoding::HuffmanTable>& tables, int kind) {
      for (size_t i = 0; i < tables.size(); ++i) {
        marker(0xC4);
        put16(2 + 1 + 16 + static_cast<int>(tables[i].values.size()));
        byte(kind << 4 | static_cast<int>(i));
        for (size_t k = 1; k <= 16; ++k)
          byte(tables[i].bits[k]);
        for (const uint8_t value : tables[i].values)
          byte(value);
      }
    };
    putTables(coding_.dcTables, 0);
    putTables(coding_.acTables, 1);
    marker(0xDA);
    put16(6 + 2 * static_cast<int>(coding_.components.size()));
    byte(static_cast<int>(coding_.components.size()));
    for (const auto& component : coding_.components) {
      byte(component.id);
      byte(component.dc << 4 | component.ac);
    }
    byte(0);  // spectral selection 0..63
    byte(63);
    byte(0);  // no successive approximation
    write(h);
  }

  const BlockCoding& coding_;
  int unitColumns_;
  std::optional<AtomicFile> file_;
  std::unique_ptr<uint8_t[]> coded_;  // coded bytes, before the 0s after 0xFF bytes
  size_t at_ = 0;
  uint64_t held_ = 0;  // see Bits
  int count_ = 0;
  std::array<int, MAX_COMPONENTS> lastDc_{};
};

}  // namespace

BlockOpening OpenBlockPicture(const PictureFile& file) {
  fs::InputFile input = file.reopen();
  unsigned char magic[3] = {};
  size_t got = 0;
  try {
    got = input.readAt(magic, sizeof magic, 0);
  } catch (const std::system_error& e) {
    ThrowLoadFailure(file.path(), fs::ErrorText(e.code().value()));
  }
  if (got < 3 || magic[0] != 0xFF || magic[1] != 0xD8 || magic[2] != 0xFF)
    return {nullptr, QStringLiteral("it is not a JPEG picture")};

  auto d = std::make_unique<Decoder>(std::move(input));
  if (!ReadHeader(d.get()))
    ThrowLoadFailure(file.path(), QString::fromLocal8Bit(d->err.message));
  const jpeg_decompress_struct& cinfo = d->cinfo;
  const Turn turn = Turn::OfOrientation(ExifSegmentOrientation(d->exif.data));
  // A mirror moves the picture's right or bottom edge to the left or top,
  // where a tile's blocks start: exact only when that edge ends a block.
  const bool single = cinfo.num_components == 1;
  const int unitWidth = single ? 8 : 8 * cinfo.max_h_samp_factor;
  const int unitHeight = single ? 8 : 8 * cinfo.max_v_samp_factor;
  if ((turn.flipX && cinfo.image_width % static_cast<unsigned>(unitWidth) != 0) ||
      (turn.flipY && cinfo.image_height % static_cast<unsigned>(unitHeight) != 0))
    return {nullptr,
            QStringLiteral("its EXIF orientation cannot be applied to its blocks without moving pixels")};

  std::shared_ptr<BlockCoding> coding = MakeCoding(cinfo, turn);
  const bool oneScan = !cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components;
  if (turn.none() && oneScan)
    return {std::make_unique<StreamedBlocks>(std::move(d), file.path(), std::move(coding)), {}};
  return {std::make_unique<WholeBlocks>(std::move(d), file.path(), std::move(coding), turn), {}};
}

std::unique_ptr<TileEncoder> OpenBlockTile(const QByteArray& path, int width, int height,
                                           const BlockCoding& coding) {
  try {
    return std::make_unique<BlockTile>(path, width, height, coding);
  } catch (const std::bad_alloc&) {
    ThrowSaveFailure(gdiplus_status::kOutOfMemory);
  }
}

}  // namespace kantorel
