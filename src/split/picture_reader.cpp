#include "split/picture_reader.h"

#include "common/failure.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kantorel {

void ThrowLoadFailure(const QString& path, const QString& reason) {
  throw Failure(failure_number::kInvalidPicture,
                QStringLiteral("Cannot load the picture ") + path + QStringLiteral(": ") + reason);
}

void ThrowDamagedPicture(const QString& path, const QString& reason) {
  throw Failure(failure_number::kInvalidPicture,
                QStringLiteral("The picture ") + path + QStringLiteral(" is damaged: ") + reason);
}

WholePictureReader::WholePictureReader(int width, int height) {
  width_ = width;
  height_ = height;
  pixels_.reset(new uint8_t[static_cast<size_t>(width) * 3 * static_cast<size_t>(height)]);
}

void WholePictureReader::readRows(uint8_t* first, size_t stride, int count) {
  for (int i = 0; i < count; ++i, ++next_)
    std::memcpy(first + stride * i, row(next_), rowBytes());
}

std::unique_ptr<PictureReader> OpenPicture(const QString& path) {
  unsigned char magic[8] = {};
  ssize_t got = -1;
  {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      ThrowLoadFailure(path, error == ENOENT ? QStringLiteral("the file does not exist")
                                             : QString::fromLocal8Bit(std::strerror(error)));
    }
    got = ::read(fd, magic, sizeof magic);
    const int error = errno;
    ::close(fd);
    if (got < 0)
      ThrowLoadFailure(path, error == EISDIR ? QStringLiteral("it is a folder")
                                             : QString::fromLocal8Bit(std::strerror(error)));
  }
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
    return OpenJpegPicture(path);
  if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
    return OpenPngPicture(path);
  if (got >= 6 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0))
    return OpenGifPicture(path);
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
    return OpenBmpPicture(path);
  ThrowLoadFailure(path, QStringLiteral("it is not a BMP, JPEG, GIF or PNG picture"));
}

}  // namespace kantorel
