#include "split/safe_file.h"

#include "common/failure.h"
#include "split/names.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kantorel {
namespace {

int FailureNumberOf(int error) {
  switch (error) {
  case ENOENT:
  case ENOTDIR:
    return failure_number::kPathNotFound;
  case EACCES:
  case EPERM:
  case EROFS:
    return failure_number::kPermissionDenied;
  case ENOMEM:
    return 7;
  default:
    return failure_number::kPathFileAccess;
  }
}

QString ReasonOf(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// A name no other writer uses: hidden, in the destination's folder.
QByteArray TemporaryNameFor(const QByteArray& destination) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const qsizetype slash = destination.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray() : destination.left(slash + 1);
  return folder + ".kantorel-" + QByteArray::number(static_cast<qint64>(getpid())) + '-' +
         QByteArray::number(salt, 36) + '-' + QByteArray::number(counter.fetch_add(1)) + ".tmp";
}

// A destination whose write permission is gone is not replaced, even by a
// user (such as root) whom the system would let.
bool IsReadOnlyFile(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.constData(), W_OK) != 0;
}

}  // namespace

void ThrowFileFailure(const QString& what, const QString& path, int error) {
  throw Failure(FailureNumberOf(error), what + QStringLiteral(" ") + path + QStringLiteral(": ") + ReasonOf(error));
}

AtomicFile::AtomicFile(const QString& path) : path_(path) {
  const QByteArray destination = QFile::encodeName(path);
  if (IsReadOnlyFile(destination))
    fail(EACCES);
  temporaryName_ = TemporaryNameFor(destination);
  fd_ = ::open(temporaryName_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0)
    fail(errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!temporaryName_.isEmpty())
    ::unlink(temporaryName_.constData());
}

void AtomicFile::fail(int error) const {
  ThrowFileFailure(QStringLiteral("Cannot write the file"), path_, error);
}

void AtomicFile::write(const void* data, size_t size) {
  writeAt(data, size, end_);
}

void AtomicFile::writeAt(const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      fail(n < 0 ? errno : ENOSPC);
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  end_ = std::max(end_, offset);
}

void AtomicFile::resize(off_t size) {
  if (::ftruncate(fd_, size) != 0)
    fail(errno);
}

void AtomicFile::commit() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    fail(errno);
  const QByteArray destination = QFile::encodeName(path_);
  // The read-only test is repeated: the file may have appeared meanwhile.
  if (IsReadOnlyFile(destination))
    fail(EACCES);
  if (::rename(temporaryName_.constData(), destination.constData()) != 0)
    fail(errno);
  temporaryName_.clear();
}

void WriteTextFile(const QString& path, const QByteArray& content) {
  AtomicFile file(path);
  file.write(content.constData(), static_cast<size_t>(content.size()));
  file.commit();
}

bool PathExists(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0)
    return true;
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  ThrowFileFailure(QStringLiteral("Cannot look at"), path, errno);
}

void CreateFolder(const QString& path) {
  if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
    ThrowFileFailure(QStringLiteral("Cannot create the folder"), path, errno);
}

}  // namespace kantorel
