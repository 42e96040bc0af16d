#include "split/picture_reader.h"

#include "common/failure.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kantorel {
namespace {

constexpr size_t kGrowingBlockBytes = size_t{1} << 20;

QString ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor of its own for the file behind `fd`, at the file's start. The
// file is opened anew through /proc where there is one, so readers never share
// a position; otherwise a duplicate is rewound.
int ReopenAtStart(int fd) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  const int fresh = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
  if (fresh >= 0)
    return fresh;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0 && ::lseek(copy, 0, SEEK_SET) != 0) {
    ::close(copy);
    return -1;
  }
  return copy;
}

}  // namespace

void ThrowLoadFailure(const QString& path, const QString& reason) {
  throw Failure(failure_number::kInvalidPicture,
                QStringLiteral("Cannot load the picture ") + path + QStringLiteral(": ") + reason);
}

void ThrowDamagedPicture(const QString& path, const QString& reason) {
  throw Failure(failure_number::kInvalidPicture,
                QStringLiteral("The picture ") + path + QStringLiteral(" is damaged: ") + reason);
}

// ------------------------------------------------------------ files ----

// Opened without waiting, so that a named pipe given as a picture is refused
// instead of hanging the split until something writes to it.
PictureFile::PictureFile(const QString& path) : path_(path) {
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    const int error = errno;
    ThrowLoadFailure(path, error == ENOENT ? QStringLiteral("the file does not exist") : ErrorText(error));
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd_);
    ThrowLoadFailure(path, S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a file"));
  }
}

PictureFile::~PictureFile() {
  ::close(fd_);
}

std::unique_ptr<PictureReader> PictureFile::open() const {
  unsigned char magic[8] = {};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof magic)) {
    const ssize_t n = ::pread(fd_, magic + got, sizeof magic - static_cast<size_t>(got), got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ThrowLoadFailure(path_, ErrorText(errno));
    if (n == 0)
      break;
    got += n;
  }
  using Opener = std::unique_ptr<PictureReader> (*)(int, const QString&);
  Opener opener = nullptr;
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
    opener = OpenJpegPicture;
  else if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
    opener = OpenPngPicture;
  else if (got >= 6 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0))
    opener = OpenGifPicture;
  else if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
    opener = OpenBmpPicture;
  else
    ThrowLoadFailure(path_, QStringLiteral("it is not a BMP, JPEG, GIF or PNG picture"));
  const int own = ReopenAtStart(fd_);
  if (own < 0)
    ThrowLoadFailure(path_, ErrorText(errno));
  return opener(own, path_);
}

std::unique_ptr<PictureReader> OpenPicture(const QString& path) {
  return PictureFile(path).open();
}

// ------------------------------------------------------ whole pictures ----

GrowingRows::GrowingRows(int width, int height, int bytesPerPixel)
    : rowBytes_(static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel)),
      height_(height),
      rowsPerBlock_(static_cast<int>(std::clamp<size_t>(kGrowingBlockBytes / std::max<size_t>(rowBytes_, 1), 1,
                                                        static_cast<size_t>(std::max(height, 1))))) {}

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

const uint8_t* GrowingRows::row(int y) const {
  return blocks_[static_cast<size_t>(y / rowsPerBlock_)].get() + rowBytes_ * static_cast<size_t>(y % rowsPerBlock_);
}

}  // namespace kantorel
