#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

namespace kantorel::fs {
namespace {

[[noreturn]] void ThrowError(int error) {
  throw std::system_error(error, std::generic_category());
}

QByteArray Encoded(const QString& path) {
  return QFile::encodeName(path);
}

QByteArray FolderPart(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0)
    return ".";
  return slash == 0 ? QByteArray("/") : path.left(slash);
}

std::optional<FolderId> IdentityOf(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// ----------------------------------------------------- temporary names ----

constexpr char kTemporaryPrefix[] = ".kantorel-";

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
  return FolderPart(destination) + '/' + kTemporaryPrefix + MachineName() + '-' +
         QByteArray::number(static_cast<qint64>(::getpid())) + '-' + QByteArray::number(salt, 36) + '-' +
         QByteArray::number(counter.fetch_add(1)) + ".tmp";
}

// The process that wrote a temporary file, when it is of this machine.
// Earlier versions wrote .kantorel-PID-SALT-N.tmp.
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

// Files without a name, linked into their folder once complete, leave
// nothing behind when the program is killed. They need a file system that
// has them and /proc to give them a name.
bool UnnamedFilesPossible() {
  static const bool possible = ::access("/proc/self/fd", X_OK) == 0;
  return possible;
}

}  // namespace

QString ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// -------------------------------------------------------------- input ----

InputFile::InputFile(const QString& path) {
  handle_ = ::open(Encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle_ < 0)
    ThrowError(errno);
  struct stat st {};
  if (::fstat(handle_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(handle_);
    ThrowError(error);
  }
}

InputFile::~InputFile() {
  if (handle_ >= 0)
    ::close(handle_);
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

InputFile InputFile::reopen() const {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle_);
  int fresh = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
  if (fresh < 0) {  // no /proc: a duplicate, rewound (it shares its position)
    fresh = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (fresh < 0)
      ThrowError(errno);
    ::lseek(fresh, 0, SEEK_SET);
  }
  return InputFile(fresh);
}

int64_t InputFile::size() const {
  struct stat st {};
  return ::fstat(handle_, &st) == 0 ? st.st_size : 0;
}

namespace {

// Repeats `readSome(at, count, done)` until `size` bytes are read or the
// file ends; returns the bytes read.
template <class ReadSome>
size_t ReadUpTo(char* out, size_t size, ReadSome readSome) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = readSome(out + done, size - done, done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ThrowError(errno);
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

size_t InputFile::readAt(void* out, size_t size, int64_t offset) const {
  return ReadUpTo(static_cast<char*>(out), size, [&](char* at, size_t count, size_t done) {
    return ::pread(handle_, at, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

size_t InputFile::read(void* out, size_t size) {
  return ReadUpTo(static_cast<char*>(out), size,
                  [&](char* at, size_t count, size_t) { return ::read(handle_, at, count); });
}

// ------------------------------------------------------------- output ----

NewFile::NewFile(const QString& destination) : destination_(destination) {
  const QByteArray encoded = Encoded(destination);
  if (UnnamedFilesPossible()) {
    handle_ = ::open(FolderPart(encoded).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (handle_ >= 0)
      return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      ThrowError(errno);
  }
  temporaryName_ = TemporaryNameFor(encoded);
  handle_ = ::open(temporaryName_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle_ < 0) {
    temporaryName_.clear();
    ThrowError(errno);
  }
}

NewFile::~NewFile() {
  if (handle_ >= 0)
    ::close(handle_);
  if (!temporaryName_.isEmpty())
    ::unlink(temporaryName_.constData());
}

void NewFile::writeAt(const void* data, size_t size, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(handle_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ThrowError(n < 0 ? errno : ENOSPC);
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
}

void NewFile::resize(int64_t size) {
  if (::ftruncate(handle_, static_cast<off_t>(size)) != 0)
    ThrowError(errno);
}

void NewFile::commit() {
  const QByteArray destination = Encoded(destination_);
  if (temporaryName_.isEmpty()) {
    // The complete file gets a temporary name first: a name cannot be given
    // to a file over another, only taken from one by renaming.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle_);
    const QByteArray name = TemporaryNameFor(destination);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
      ThrowError(errno);
    temporaryName_ = name;
  }
  const int handle = std::exchange(handle_, -1);
  if (::close(handle) != 0)
    ThrowError(errno);
  // The destination may have become read-only meanwhile.
  if (IsReadOnlyFile(destination_))
    ThrowError(EACCES);
  if (::rename(temporaryName_.constData(), destination.constData()) != 0)
    ThrowError(errno);
  temporaryName_.clear();
}

// ------------------------------------------------------------ folders ----

// A file whose write permission is gone is read-only even for a user (such
// as root) whom the system would let write it.
bool IsReadOnlyFile(const QString& path) {
  const QByteArray encoded = Encoded(path);
  struct stat st {};
  if (::stat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(encoded.constData(), W_OK) != 0;
}

bool Exists(const QString& path) {
  struct stat st {};
  if (::stat(Encoded(path).constData(), &st) == 0)
    return true;
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  ThrowError(errno);
}

void CreateFolder(const QString& path) {
  if (::mkdir(Encoded(path).constData(), 0777) != 0)
    ThrowError(errno);
}

void ClearAbandonedFiles(const QString& folder) noexcept {
  // Folders are told apart by name as well: a folder made after another was
  // removed may get the same number from the file system.
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, QString>> cleared;
  try {
    DIR* listing = ::opendir(Encoded(folder).constData());
    if (!listing)
      return;
    struct stat st {};
    {
      std::lock_guard lock(mutex);
      if (::fstat(::dirfd(listing), &st) != 0 || !cleared.insert({st.st_dev, st.st_ino, folder}).second) {
        ::closedir(listing);
        return;
      }
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::optional<qint64> pid = WriterOnThisMachine(QByteArray(entry->d_name));
      if (pid && *pid != ::getpid() && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
  } catch (...) {
    // Leaving them is no failure of this run.
  }
}

std::optional<FolderId> IdentifyFolder(const QString& path) {
  return IdentityOf(Encoded(path));
}

bool LeadsThrough(const QString& path, const FolderId& folder) {
  QByteArray name = Encoded(path);
  for (int hops = 0; hops < 40; ++hops) {
    if (IdentityOf(FolderPart(name)) == folder)
      return true;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
      return false;
    QByteArray target(static_cast<qsizetype>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t length = ::readlink(name.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length <= 0)
      return false;
    target.truncate(length);
    name = target.startsWith('/') ? target : FolderPart(name) + '/' + target;
  }
  return false;
}

// ------------------------------------------------------------- limits ----

long RaiseOpenFileLimit(long wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 256;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(wanted)) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                      : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(limit.rlim_cur);
}

long OpenFileCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder)
    return 32;
  long count = -1;  // the listing's own descriptor
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.')
      ++count;
  ::closedir(folder);
  return count;
}

}  // namespace kantorel::fs
