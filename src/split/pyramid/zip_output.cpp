/*
 * Writes a pyramid as one stored zip in which every tile and file becomes an entry under base_/.
 * Each entry is appended as soon as its bytes are complete. commit then appends the central
 * directory and lets the file take its name. Entries from any thread pass through add, which
 * serializes the header and data writes and keeps the running offset that ZipRecords needs for
 * each entry and for the directory.
 */
#include "split/pyramid/zip_output.h"

#include <QDateTime>
#include <cstring>

namespace kantorel {
namespace {

// Every entry is given the time the zip was begun.
uint16_t DosTime(const QTime& t) {
  // DOS time keeps seconds in halves: 13:45:31 is stored with 15 as its seconds.
  return static_cast<uint16_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}
uint16_t DosDate(const QDate& d) {
  // Years before 1980, which a DOS date cannot hold, are stored as 1980.
  return static_cast<uint16_t>(((std::max(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
}

// A tile made in memory, stored in the zip when finished.
class Entry final : public TileOutput {
public:
  Entry(ZipOutput& zip, QByteArray path) : zip_(zip), path_(std::move(path)) {}
  void write(const void* data, size_t size) override {
    bytes_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  }
  // Grows the buffer to reach offset + size, so an encoder may go back and fill in bytes at an
  // earlier position.
  void writeAt(const void* data, size_t size, int64_t offset) override {
    const auto end = static_cast<qsizetype>(offset + static_cast<int64_t>(size));
    if (bytes_.size() < end)
      bytes_.resize(end);
    std::memcpy(bytes_.data() + offset, data, size);
  }
  // The entry enters the zip only here, so a tile that is never committed leaves no entry.
  void commit() override { zip_.add(path_, bytes_); }

private:
  ZipOutput& zip_;
  QByteArray path_;
  QByteArray bytes_;
};

}  // namespace

// file_ is built from base_, which is declared before it and so is already set.
ZipOutput::ZipOutput(const QByteArray& folder, QByteArray base, TileSettings tiles)
    : PyramidOutput(tiles),
      base_(std::move(base)),
      file_(folder + '/' + base_ + ".zip"),
      records_(DosTime(QTime::currentTime()), DosDate(QDate::currentDate())) {}

std::unique_ptr<TileEncoder> ZipOutput::open(const QByteArray& path, const TileSettings& format, int width,
                                             int height, int channels) {
  return OpenTile(format, TileTarget(path, [this, path] { return std::make_unique<Entry>(*this, path); }),
                  width, height, channels);
}

void ZipOutput::writeFile(const QByteArray& path, const QByteArray& bytes) {
  add(path, bytes);
}

void ZipOutput::add(const QByteArray& path, const QByteArray& bytes) {
  // The CRC is computed before the lock is taken, so tiles finished on different threads are
  // checksummed in parallel.
  const uint32_t crc = ZipRecords::Crc(0, bytes.constData(), static_cast<size_t>(bytes.size()));
  // The header records offset_ as its own start, which holds only because no other entry can be
  // written between this header and its bytes.
  std::lock_guard lock(mutex_);
  const QByteArray header =
      records_.local(base_ + '/' + path, crc, static_cast<uint64_t>(bytes.size()), offset_);
  file_.write(header.constData(), static_cast<size_t>(header.size()));
  file_.write(bytes.constData(), static_cast<size_t>(bytes.size()));
  offset_ += static_cast<uint64_t>(header.size() + bytes.size());
}

void ZipOutput::commit() {
  // The directory goes at offset_, right after the last entry, so every add must come before this.
  const QByteArray directory = records_.directory(offset_);
  file_.write(directory.constData(), static_cast<size_t>(directory.size()));
  file_.commit();
}

}  // namespace kantorel
