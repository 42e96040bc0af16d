#include "split/safe_file.h"

#include "common/failure.h"
#include "split/names.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <signal.h>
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

constexpr char kTemporaryPrefix[] = ".kantorel-";

QByteArray FolderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0)
    return ".";
  return slash == 0 ? QByteArray("/") : path.left(slash);
}

// This machine's name as it goes into temporary names: folders may be shared
// between machines, and only this machine can tell whether its own process
// is still alive.
const QByteArray& MachineName() {
  static const QByteArray name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
      return QByteArray("localhost");
    QByteArray safe(host);
    for (char& c : safe)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.'))
        c = '_';
    return safe;
  }();
  return name;
}

// A name no other writer uses, hidden, in the destination's folder:
// .kantorel-MACHINE-PID-SALT-N.tmp.
QByteArray TemporaryNameFor(const QByteArray& destination) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const QByteArray folder = FolderOf(destination);
  return folder + '/' + kTemporaryPrefix + MachineName() + '-' + QByteArray::number(static_cast<qint64>(getpid())) +
         '-' + QByteArray::number(salt, 36) + '-' + QByteArray::number(counter.fetch_add(1)) + ".tmp";
}

// Files without a name, linked into the folder once complete, leave nothing
// behind when the program is killed. They need a file system that has them
// (most local ones) and /proc to give them a name.
bool UnnamedFilesPossible() {
  static const bool possible = ::access("/proc/self/fd", X_OK) == 0;
  return possible;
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
  if (UnnamedFilesPossible()) {
    fd_ = ::open(FolderOf(destination).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      fail(errno);
  }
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
  const QByteArray destination = QFile::encodeName(path_);
  if (temporaryName_.isEmpty()) {
    // The complete file gets a temporary name first: a name cannot be given
    // to a file over another, only taken from one by renaming.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
    const QByteArray name = TemporaryNameFor(destination);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
      fail(errno);
    temporaryName_ = name;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    fail(errno);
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

// Temporary names are .kantorel-MACHINE-PID-SALT-N.tmp; earlier versions
// wrote .kantorel-PID-SALT-N.tmp. The process that wrote one, when it is of
// this machine.
std::optional<qint64> WriterOnThisMachine(const QByteArray& name) {
  if (!name.startsWith(kTemporaryPrefix) || !name.endsWith(".tmp"))
    return std::nullopt;
  QByteArray rest = name.mid(sizeof kTemporaryPrefix - 1);
  const QByteArray machine = MachineName() + '-';
  if (rest.startsWith(machine))
    rest = rest.mid(machine.size());
  const QList<QByteArray> parts = rest.split('-');
  bool isNumber = false;
  const qint64 pid = parts.front().toLongLong(&isNumber);
  if (parts.size() != 3 || !isNumber || pid <= 0)
    return std::nullopt;
  return pid;
}

void ClearAbandonedFiles(const QString& folder) noexcept {
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> cleared;  // once a folder, for a program that runs many jobs
  try {
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* listing = ::opendir(encoded.constData());
    if (!listing)
      return;
    struct stat st {};
    {
      std::lock_guard lock(mutex);
      if (::fstat(::dirfd(listing), &st) != 0 || !cleared.insert({st.st_dev, st.st_ino}).second) {
        ::closedir(listing);
        return;
      }
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::optional<qint64> pid = WriterOnThisMachine(QByteArray(entry->d_name));
      if (pid && *pid != getpid() && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
  } catch (...) {
    // Leaving them is no failure of this run.
  }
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
