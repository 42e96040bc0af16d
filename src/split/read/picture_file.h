#pragma once

#include "platform/file_system.h"
#include "split/base/helper_thread.h"
#include "split/read/picture_reader.h"

#include <QByteArray>
#include <memory>

namespace kantorel {

struct PictureKind;

// A picture file, opened once. Every reader made from it reads the file from
// its start through a descriptor of its own, so what is read is the file that
// was opened, even after another file has taken its name.
class PictureFile {
public:
  // Fails, naming the file, when it is missing or cannot be read.
  explicit PictureFile(const QByteArray& path);

  const QByteArray& path() const { return path_; }

  // The kind its first bytes say it is; null when none the program reads.
  // Fails, naming the file, when they cannot be read.
  const PictureKind* kind() const;

  // A reader positioned at the first row, delivering the picture upright.
  // Its threads, if any, are taken from `threads`, which must outlive it;
  // with none there, it reads on the caller's thread alone. Fails, naming
  // the file, when it is not a picture of a known kind, its header is
  // damaged or its first rows cannot be decoded.
  std::unique_ptr<PictureReader> open(Transparency transparency, ThreadBudget& threads) const;
  // The same, reading on the caller's thread alone.
  std::unique_ptr<PictureReader> open(Transparency transparency = Transparency::kOnWhite) const;

  // A reading of its own from the start of the file, for readers of another
  // kind than PictureReader. Fails, naming the file, when it cannot be read.
  fs::InputFile reopen() const;

private:
  static fs::InputFile Open(const QByteArray& path);

  QByteArray path_;
  fs::InputFile file_;
};

// Opens the picture file and reads its header, on the caller's thread alone.
std::unique_ptr<PictureReader> OpenPicture(const QByteArray& path);

}  // namespace kantorel
