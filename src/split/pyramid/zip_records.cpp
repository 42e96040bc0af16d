/*
 * Lays out the little-endian byte records of a zip whose entries are stored. local builds each
 * entry's header and remembers the entry's name, CRC, size and offset. directory, called after the
 * last entry, writes one central record per remembered entry, in the order they were added,
 * followed by the end records. ZIP64 fields and records are used only where a value reaches the
 * classic field's all-ones mark. Bytes is the small appending writer both of them use.
 */
#include "split/pyramid/zip_records.h"

#include <QString>
#include <QtEndian>

#include <isa-l/crc.h>

namespace kantorel {
namespace {

// A classic field holding 0xFFFFFFFF, or an entry count of 0xFFFF, sends the reader to a ZIP64
// field. So a value equal to the mark already needs ZIP64.
constexpr uint32_t kClassicMost = 0xFFFFFFFFu;
constexpr uint16_t kClassicEntries = 0xFFFF;
constexpr uint16_t kVersion = 20;       // 2.0: stored entries
constexpr uint16_t kVersionZip64 = 45;  // 4.5: ZIP64
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint16_t kUtf8Names = 1 << 11;

class Bytes {
public:
  Bytes& u16(uint16_t v) {
    char b[2];
    qToLittleEndian(v, b);
    data_.append(b, 2);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    data_.append(b, 4);
    return *this;
  }
  Bytes& u64(uint64_t v) {
    char b[8];
    qToLittleEndian(v, b);
    data_.append(b, 8);
    return *this;
  }
  Bytes& bytes(const QByteArray& b) {
    data_.append(b);
    return *this;
  }
  const QByteArray& data() const { return data_; }

private:
  QByteArray data_;
};

// A value at or above the mark is written as the mark itself: 0xFFFFFFFF stays 0xFFFFFFFF and
// redirects to the ZIP64 field, while 5000 is written as 5000.
uint32_t Classic(uint64_t value) {
  return value >= kClassicMost ? kClassicMost : static_cast<uint32_t>(value);
}

// Names that are valid UTF-8 say so; other bytes are kept as they are.
uint16_t NameFlags(const QByteArray& name) {
  // A name is flagged as UTF-8 only when decoding and re-encoding gives back the same bytes; an
  // invalid sequence would change in that round trip.
  const QString text = QString::fromUtf8(name);
  return text.toUtf8() == name ? kUtf8Names : 0;
}

}  // namespace

uint32_t ZipRecords::Crc(uint32_t crc, const void* data, size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

QByteArray ZipRecords::local(const QByteArray& name, uint32_t crc, uint64_t size, uint64_t offset) {
  // Entries are remembered in the order their headers are made, which is the order directory lists
  // them in.
  entries_.push_back({name, crc, size, offset});
  const bool large = size >= kClassicMost;
  Bytes header;
  // A stored entry's compressed and uncompressed sizes are equal, so size is written twice.
  header.u32(0x04034b50)
      .u16(large ? kVersionZip64 : kVersion)
      .u16(NameFlags(name))
      .u16(0)  // stored
      .u16(time_)
      .u16(date_)
      .u32(crc)
      .u32(Classic(size))
      .u32(Classic(size))
      .u16(static_cast<uint16_t>(name.size()))
      .u16(large ? 20 : 0)
      .bytes(name);
  // In a large entry the classic sizes hold the mark, and the ZIP64 extra field (id 1, 16 data
  // bytes) holds both real sizes. The extra length of 20 written above is those 16 bytes plus 4
  // for the id and the length.
  if (large)
    header.u16(0x0001).u16(16).u64(size).u64(size);
  return header.data();
}

QByteArray ZipRecords::directory(uint64_t offset) const {
  Bytes records;
  for (const Entry& entry : entries_) {
    Bytes extra;
    // Only fields whose classic value is the mark go into the extra field, sizes before offset. An
    // entry of 10 bytes at an offset of 5 GiB gets an 8-byte extra field holding just its offset.
    if (entry.size >= kClassicMost)
      extra.u64(entry.size).u64(entry.size);
    if (entry.offset >= kClassicMost)
      extra.u64(entry.offset);
    const bool large = !extra.data().isEmpty();
    records.u32(0x02014b50)
        .u16(kMadeOnUnix | kVersionZip64)
        .u16(large ? kVersionZip64 : kVersion)
        .u16(NameFlags(entry.name))
        .u16(0)
        .u16(time_)
        .u16(date_)
        .u32(entry.crc)
        .u32(Classic(entry.size))
        .u32(Classic(entry.size))
        .u16(static_cast<uint16_t>(entry.name.size()))
        .u16(large ? static_cast<uint16_t>(4 + extra.data().size()) : 0)
        .u16(0)               // no comment
        .u16(0)               // on the first disk
        .u16(0)               // binary
        .u32(0100644u << 16)  // a plain file, rw-r--r--
        .u32(Classic(entry.offset))
        .bytes(entry.name);
    if (large)
      records.u16(0x0001).u16(static_cast<uint16_t>(extra.data().size())).bytes(extra.data());
  }
  const uint64_t size = static_cast<uint64_t>(records.data().size());
  const uint64_t count = entries_.size();
  const uint64_t end = offset + size;
  // end is computed before these records are appended, so it is where the ZIP64 end record starts,
  // which is the offset its locator must give.
  if (count >= kClassicEntries || size >= kClassicMost || offset >= kClassicMost) {
    // 44 is the record's length after its signature and this length field.
    records.u32(0x06064b50)
        .u64(44)
        .u16(kMadeOnUnix | kVersionZip64)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(size)
        .u64(offset);
    // The locator gives disk 0, the ZIP64 end record's offset, and one disk in all.
    records.u32(0x07064b50).u32(0).u64(end).u32(1);
  }
  // A count of 0xFFFF or more is written as 0xFFFF, which sends readers to the ZIP64 end record's
  // count.
  const uint16_t classicCount = count >= kClassicEntries ? kClassicEntries : static_cast<uint16_t>(count);
  records.u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(classicCount)
      .u16(classicCount)
      .u32(Classic(size))
      .u32(Classic(offset))
      .u16(0);
  return records.data();
}

}  // namespace kantorel
