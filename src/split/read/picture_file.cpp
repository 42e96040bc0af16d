#include "split/read/picture_file.h"

#include "common/failure.h"
#include "split/read/picture_kinds.h"

#include <optional>
#include <system_error>

namespace kantorel {

// A named pipe given as a picture is refused rather than waited on.
fs::InputFile PictureFile::Open(const QByteArray& path) {
  try {
    return fs::InputFile(path);
  } catch (const std::system_error& e) {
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
  static ThreadBudget none(0);  // never lends a thread, so never changes
  return open(transparency, none);
}

const PictureKind* PictureFile::kind() const {
  unsigned char head[64] = {};
  try {
    return KindOfContent(head, file_.readAt(head, sizeof head, 0));
  } catch (const std::system_error& e) {
    ThrowLoadFailure(path_, fs::ErrorText(e.code().value()));
  }
}

std::unique_ptr<PictureReader> PictureFile::open(Transparency transparency, ThreadBudget& threads) const {
  // Told by content, never by name: a picture saved under another kind's
  // extension is read as what it is.
  const PictureKind* kind = this->kind();
  if (!kind)
    ThrowLoadFailure(path_, QStringLiteral("it is not a %1 picture").arg(PictureKindNames()));
  std::optional<fs::InputFile> own;
  try {
    own.emplace(file_.reopen());
  } catch (const std::system_error& e) {
    ThrowLoadFailure(path_, fs::ErrorText(e.code().value()));
  }
  std::unique_ptr<PictureReader> reader = kind->open(std::move(*own), path_, threads);
  reader->keepOpacity(transparency == Transparency::kKept);
  // The first rows as stored: a turned picture is decoded whole only when
  // its rows are asked for, after the preview has had its chance to reduce.
  reader->readFirstRows(path_);
  return Upright(std::move(reader));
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

}  // namespace kantorel
