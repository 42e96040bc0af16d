// A fuzz target for libFuzzer: the input, given the signature of one kind of
// picture, goes through the whole split job as a queued picture would: its
// reader, the cutting, the tile encoders and the page. Built once per kind
// (KANTOREL_FUZZ_SIGNATURE), so each target keeps to one reader.

#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"
#include "split/split_job.h"

#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>

namespace {

// Pictures larger than this are only opened: cutting them would take the
// fuzzer's time without reaching new code.
constexpr int64_t kMaxPixels = 4'000'000;

// A host whose boxes hold a small grid and whose reports go nowhere; it may
// ask for what kantorel-split asks beyond them.
class QuietHost final : public kantorel::SplitHost {
public:
  QuietHost(QByteArray picture, QByteArray folder, int rows, int columns, bool bmp,
            kantorel::SplitExtras extras)
      : picture_(std::move(picture)),
        folder_(std::move(folder)),
        rows_(rows),
        columns_(columns),
        bmp_(bmp),
        extras_(extras) {}

  QString rowsText() override { return QString::number(rows_); }
  QString columnsText() override { return QString::number(columns_); }
  bool saveAsBmp() override { return bmp_; }
  QString qualityText() override { return QStringLiteral("75"); }
  QByteArray outputFolder() override { return folder_; }
  kantorel::SplitExtras extras() override { return extras_; }
  int entryCount() override { return 1; }
  QByteArray entryPath(int) override { return picture_; }
  void setProgressMaximum(int) override {}
  void setProgressValue(int) override {}
  void setPointer(kantorel::Pointer) override {}
  void reportFailure(const kantorel::SplitFailure&) override {}
  void notify(kantorel::SplitNotice) override {}

private:
  QByteArray picture_;
  QByteArray folder_;
  int rows_;
  int columns_;
  bool bmp_;
  kantorel::SplitExtras extras_;
};

const QString& WorkFolder() {
  static const QString folder = [] {
    const QString path = QStringLiteral("/dev/shm/kantorel-fuzz-%1").arg(::getpid());
    QDir().mkpath(path + QStringLiteral("/out"));
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QByteArray signature = KANTOREL_FUZZ_SIGNATURE;
  if (size < 2)
    return 0;
  // The last byte chooses the grid, the threads and the tiles: BMP or JPEG
  // cut by count, or PNG, WebP or JPEG copied from the picture's blocks,
  // overlapping when the BMP/JPEG bit is set.
  const uint8_t choice = data[size - 1];
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size - 1));
  for (qsizetype i = 0; i + 1 < signature.size() && i / 2 < bytes.size(); i += 2)
    if (signature[i] != '?')
      bytes[i / 2] = static_cast<char>(QByteArray::fromHex(signature.mid(i, 2))[0]);

  const QString picture = WorkFolder() + QStringLiteral("/input");
  QFile file(picture);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    return 0;
  file.close();

  try {
    const auto reader = kantorel::OpenPicture(QFile::encodeName(picture));
    if (int64_t{reader->width()} * reader->height() > kMaxPixels)
      return 0;
  } catch (const std::exception&) {
    // The job reports it too, as a queued picture would be.
  }
  kantorel::SplitExtras extras;
  switch (choice >> 6) {
  case 1:
    extras.format = kantorel::TileFormat::kPng;
    break;
  case 2:
    extras.format = kantorel::TileFormat::kWebp;
    break;
  case 3:
    extras.lossless = true;
    break;
  default:
    break;
  }
  if (choice >> 6 != 0 && (choice & 0x10) != 0)
    extras.overlap = 3;
  const bool bmp = choice >> 6 == 0 && (choice & 0x10) == 0;
  QuietHost host(QFile::encodeName(picture), QFile::encodeName(WorkFolder() + QStringLiteral("/out")),
                 1 + (choice & 3), 1 + ((choice >> 2) & 3), bmp, extras);
  kantorel::SplitOptions options;
  options.threads = 1 + ((choice >> 5) & 1);
  kantorel::RunSplitJob(host, options);
  return 0;
}
