#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// The records of a zip file whose entries are stored, not deflated: a local
// header before each entry's bytes, and at the end the central directory
// and the end records. ZIP64 fields and records are used exactly where a
// size, an offset or the number of entries passes what the classic fields
// hold, so a zip of any size opens everywhere and a small one is classic.
namespace kantorel {

class ZipRecords {
public:
  // `dosTime` and `dosDate`: the time every entry is given, as MS-DOS keeps it.
  ZipRecords(uint16_t dosTime, uint16_t dosDate) : time_(dosTime), date_(dosDate) {}

  // The local header of an entry of `size` bytes with the CRC-32 `crc`,
  // to be written at `offset`, its bytes right after it; the entry is
  // remembered for the directory.
  QByteArray local(const QByteArray& name, uint32_t crc, uint64_t size, uint64_t offset);
  // The central directory and the end records, to be written at `offset`,
  // after the last entry.
  QByteArray directory(uint64_t offset) const;

  int64_t entries() const { return static_cast<int64_t>(entries_.size()); }

  // The CRC-32 of zip (and gzip, PNG): `crc` of the bytes so far, 0 at first.
  static uint32_t Crc(uint32_t crc, const void* data, size_t size);

private:
  struct Entry {
    QByteArray name;
    uint32_t crc;
    uint64_t size;
    uint64_t offset;
  };
  uint16_t time_;
  uint16_t date_;
  std::vector<Entry> entries_;
};

}  // namespace kantorel
