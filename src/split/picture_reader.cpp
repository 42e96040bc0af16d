/*
 * Opens picture files, picks a decoder by the file's first bytes, and turns file system errors
 * into load failures that name the path. It also stores whole decoded pictures in blocks of rows
 * that are allocated only when first used. PictureFile keeps the opened file. Its open method
 * reads up to eight bytes at offset 0 and then passes a freshly reopened handle to the matching
 * decoder, so each reader owns its own file while PictureFile keeps the original.
 */
#include "split/picture_reader.h"

#include "common/failure.h"
#include "common/paths.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace kantorel {
namespace {

// Each GrowingRows block holds as many whole rows as fit in 1 MiB, at least one row and at most
// the picture's height.
constexpr size_t kGrowingBlockBytes = size_t{1} << 20;

}  // namespace

void ThrowLoadFailure(const QByteArray& path, const QString& reason) {
  throw Failure(
      failure_number::kInvalidPicture,
      QStringLiteral("Cannot load the picture ") + DisplayPath(path) + QStringLiteral(": ") + reason, path);
}

void ThrowDamagedPicture(const QByteArray& path, const QString& reason) {
  throw Failure(failure_number::kInvalidPicture,
                QStringLiteral("The picture ") + DisplayPath(path) + QStringLiteral(" is damaged: ") + reason,
                path);
}

// ------------------------------------------------------------ files ----

// A named pipe given as a picture is refused rather than waited on.
fs::InputFile PictureFile::Open(const QByteArray& path) {
  try {
    return fs::InputFile(path);
  } catch (const std::system_error& e) {
    // Three error codes get their own wording; any other code falls through to the system's text
    // for it.
    const std::error_code error = e.code();
    if (error == std::errc::no_such_file_or_directory)
      ThrowLoadFailure(path, QStringLiteral("the file does not exist"));
    if (error == std::errc::is_a_directory)
      ThrowLoadFailure(path, QStringLiteral("it is a folder"));
    if (error == std::errc::invalid_argument)
      ThrowLoadFailure(path, QStringLiteral("it is not a file"));
    ThrowLoadFailure(path, fs::ErrorText(error.value()));
  }
}

PictureFile::PictureFile(const QByteArray& path) : path_(path), file_(Open(path)) {}

std::unique_ptr<PictureReader> PictureFile::open(Transparency transparency) const {
  // Zeroed so that a file shorter than eight bytes leaves no stray bytes, though each check also
  // tests `got`.
  unsigned char magic[8] = {};
  size_t got = 0;
  std::optional<fs::InputFile> own;
  try {
    got = file_.readAt(magic, sizeof magic, 0);
    // Reopening inside the same try means its failure is also reported as a load failure naming
    // the path.
    own.emplace(file_.reopen());
  } catch (const std::system_error& e) {
    ThrowLoadFailure(path_, fs::ErrorText(e.code().value()));
  }
  // Signatures are tried in this order, and each one needs at least as many bytes read as it
  // compares.
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
    return OpenJpegPicture(std::move(*own), path_, transparency);
  if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
    return OpenPngPicture(std::move(*own), path_, transparency);
  if (got >= 6 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0))
    return OpenGifPicture(std::move(*own), path_, transparency);
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
    return OpenBmpPicture(std::move(*own), path_, transparency);
  // A file matching no signature is refused whatever its extension says.
  ThrowLoadFailure(path_, QStringLiteral("it is not a BMP, JPEG, GIF or PNG picture"));
}

bool HasPictureExtension(const QByteArray& name) {
  static const QList<QByteArray> kExtensions{"bmp", "dib", "jpg", "jpeg", "jpe", "gif", "png"};
  const qsizetype dot = name.lastIndexOf('.');
  // Only the text after the last dot counts, with case ignored: "a.tar.PNG" matches, while "jpg"
  // with no dot does not.
  return dot >= 0 && kExtensions.contains(name.mid(dot + 1).toLower());
}

fs::InputFile PictureFile::reopen() const {
  try {
    return file_.reopen();
  } catch (const std::system_error& e) {
    ThrowLoadFailure(path_, fs::ErrorText(e.code().value()));
  }
}

std::unique_ptr<PictureReader> OpenPicture(const QByteArray& path) {
  return PictureFile(path).open();
}

// ------------------------------------------------------ whole pictures ----

GrowingRows::GrowingRows(int width, int height, int bytesPerPixel)
    : rowBytes_(static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel)),
      height_(height),
      rowsPerBlock_(static_cast<int>(std::clamp<size_t>(kGrowingBlockBytes / std::max<size_t>(rowBytes_, 1),
                                                        1, static_cast<size_t>(std::max(height, 1))))) {}

// Finds the row's block and its offset inside it, growing the block list and allocating the block
// on first use; the last block is sized to the rows that remain. Example: width 1000 at 3 bytes
// gives rowBytes 3000 and 349 rows per block, so row 700 is in block 2 at offset 2 × 3000; with
// height 800 that block holds only 102 rows.
uint8_t* GrowingRows::row(int y) {
  const size_t block = static_cast<size_t>(y / rowsPerBlock_);
  if (block >= blocks_.size())
    blocks_.resize(block + 1);
  if (!blocks_[block]) {
    const int rows = std::min(rowsPerBlock_, height_ - static_cast<int>(block) * rowsPerBlock_);
    blocks_[block].reset(new uint8_t[rowBytes_ * static_cast<size_t>(rows)]);
  }
  return blocks_[block].get() + rowBytes_ * static_cast<size_t>(y % rowsPerBlock_);
}

// Allocates nothing, so the non-const row must already have created this row's block.
const uint8_t* GrowingRows::row(int y) const {
  return blocks_[static_cast<size_t>(y / rowsPerBlock_)].get() +
         rowBytes_ * static_cast<size_t>(y % rowsPerBlock_);
}

}  // namespace kantorel
