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
// of ours, on a thread of the split's budget or, without one, on the
// reader's own a row at a time, and the reader hands each row on as soon as
// the next one begins. So a picture of any size costs a few rows of blocks.
// A picture of several scans needs every block until its last scan, and is
// read whole, as is one that is turned or mirrored upright.

#include "split/read/block_picture.h"

#include "common/failure.h"
#include "platform/safe_file.h"
#include "split/base/helper_thread.h"
#include "split/base/jpeg_errors.h"
#include "split/read/exif.h"
#include "split/read/jpeg_input.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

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
#include <utility>

namespace kantorel {
namespace {

constexpr size_t kBlockBytes = kCoefficients * sizeof(JCOEF);

using Decoder = jpeg::Decompressor;
using jpeg::Guarded;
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
    for (int k = 0; k < static_cast<int>(kCoefficients); ++k) {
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

// A picture of one scan, upright as stored: libjpeg decodes it into a few
// row buffers, which the reader takes in turn. On a helper thread, libjpeg
// runs on while the reader works; without one, the reader runs libjpeg
// itself until the row it wants is complete: libjpeg's progress monitor,
// called between rows of MCUs, then jumps back to the reader, which later
// calls libjpeg again to go on where it stopped.
struct Streamer {
  static constexpr int kBuffers = 2;  // one filled by libjpeg while the other is taken

  std::mutex mutex;
  std::condition_variable changed;
  std::array<BlockRow, kBuffers> buffers;
  std::deque<BlockRow*> free;
  std::deque<BlockRow*> ready;
  BlockRow* filling = nullptr;  // libjpeg's only
  int lastRow = -1;             // begun by libjpeg
  bool inTurn = false;          // libjpeg runs on the reader's thread
  bool paused = false;          // ... and stopped for the reader, not failed
  jpeg_progress_mgr progress{};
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
  s.changed.wait(lock, [&] { return s.stopping || s.inTurn || !s.free.empty(); });
  if (s.stopping || s.free.empty())
    return false;
  s.filling = s.free.front();
  s.free.pop_front();
  s.filling->row = row;
  s.lastRow = row;
  return true;
}

// Between rows of MCUs, on the reader's thread: a row completed is handed
// over, and libjpeg stopped for the reader to take it.
void OnProgress(j_common_ptr cinfo) {
  Streamer& s = StreamerOf(cinfo);
  if (!s.inTurn)
    return;
  if (s.filling)
    s.ready.push_back(s.filling);
  s.filling = nullptr;
  if (s.ready.empty())
    return;
  s.paused = true;
  std::longjmp(reinterpret_cast<jpeg::ErrorManager*>(cinfo->err)->jump, 1);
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
    if (row != s.lastRow + 1)
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (!NextBuffer(s, row))
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  }
  return s.filling->rows[c].data();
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
    producer_.stop();
  }

  // Starts libjpeg on a thread of `threads`, or, when there is none, on
  // the reader's as rows are asked for.
  void start(ThreadBudget& threads) {
    jpeg_memory_mgr& mem = *d_->cinfo.mem;
    mem.request_virt_barray = RequestArray;
    mem.access_virt_barray = AccessArray;
    if (producer_.start(threads, [this](std::stop_token) { produce(); }))
      return;
    s_.inTurn = true;
    s_.progress.progress_monitor = OnProgress;
    d_->cinfo.progress = &s_.progress;
  }

  void readRows(uint8_t* first, size_t stride, int count) override {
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
    const bool read = Guarded(d_.get(), [&] { jpeg_read_coefficients(&d_->cinfo); });
    std::lock_guard lock(s_.mutex);
    if (s_.paused) {
      s_.paused = false;  // a row for the reader: libjpeg goes on when called again
    } else if (read) {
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
    if (s_.inTurn && s_.ready.empty() && !s_.failed && !s_.done) {
      lock.unlock();
      produce();
      lock.lock();
    }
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
  bool single_ = false;
  int rowsPerBuffer_ = 1;
  BlockRow* taken_ = nullptr;
  int next_ = 0;
  HelperThread producer_;  // last: stopped before anything it uses goes
};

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
    for (int k = 0; k < static_cast<int>(kCoefficients); ++k) {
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
    jpeg_decompress_struct& cinfo = d_->cinfo;
    if (!Guarded(d_.get(), [&] {
          arrays = jpeg_read_coefficients(&cinfo);
          if (d_->source.atEnd && cinfo.progressive_mode && !jpeg::AllScansArrived(cinfo))
            ERREXIT(&cinfo, JWRN_JPEG_EOF);
        }))
      ThrowDamagedPicture(path_, QString::fromLocal8Bit(d_->err.message));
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
      std::vector<JBLOCKROW>& rows = stored.rows;
      jvirt_barray_ptr array = arrays[c];
      if (!Guarded(d_.get(), [&] {
            for (size_t y = 0; y < rows.size(); ++y)
              rows[y] = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), array,
                                                         static_cast<JDIMENSION>(y), 1, FALSE)[0];
          }))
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

}  // namespace

BlockOpening OpenBlockPicture(const PictureFile& file, ThreadBudget& threads) {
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
  if (turn.none() && oneScan) {
    auto streamed = std::make_unique<StreamedBlocks>(std::move(d), file.path(), std::move(coding));
    streamed->start(threads);
    return {std::move(streamed), {}};
  }
  return {std::make_unique<WholeBlocks>(std::move(d), file.path(), std::move(coding), turn), {}};
}

}  // namespace kantorel
