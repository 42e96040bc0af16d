#pragma once

#include "platform/safe_file.h"
#include "split/pyramid/pyramid_output.h"
#include "split/pyramid/zip_records.h"

#include <QByteArray>
#include <cstdint>
#include <mutex>

namespace kantorel {

// A pyramid written as one zip, BASE.zip in the output folder, holding the
// folder BASE/ with what a folder output would put in the output folder:
// unzipped, it is a folder that works where it lies. Each tile is made in
// memory and stored as an entry as soon as it is finished, whichever
// thread finishes it; the zip takes its name only when whole.
class ZipOutput final : public PyramidOutput {
public:
  ZipOutput(const QByteArray& folder, QByteArray base, TileSettings tiles);

  std::unique_ptr<TileEncoder> open(const QByteArray& path, const TileSettings& format, int width, int height,
                                    int channels) override;
  void writeFile(const QByteArray& path, const QByteArray& bytes) override;
  void commit() override;

  // Stores `bytes` as the entry `path` (relative to the output folder).
  void add(const QByteArray& path, const QByteArray& bytes);

private:
  QByteArray base_;
  AtomicFile file_;
  std::mutex mutex_;
  ZipRecords records_;
  uint64_t offset_ = 0;
};

}  // namespace kantorel
