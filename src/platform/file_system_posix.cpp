#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kantorel::fs {
namespace {

[[noreturn]] void ThrowError(int error) {
  throw std::system_error(error, std::generic_category());
}

QByteArray FolderPart(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0)
    return ".";
  return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray NamePart(const QByteArray& path) {
  return path.mid(path.lastIndexOf('/') + 1);
}

std::optional<FolderId> IdentityOf(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A descriptor that is closed when it goes out of scope.
class Handle {
public:
  explicit Handle(int fd) : fd_(fd) {}
  ~Handle() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// The folder a file is written in, opened only to reach names in it: the
// names are then given relative to it, so that a long folder path plus a
// temporary name never passes the system's limit on a path's length.
Handle OpenFolder(const QByteArray& folder) {
  const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    ThrowError(errno);
  return Handle(fd);
}

QByteArray ProcName(int fd) {
  return "/proc/self/fd/" + QByteArray::number(fd);
}

// ----------------------------------------------------- temporary names ----

constexpr char kTemporaryPrefix[] = ".kantorel-";
constexpr qsizetype kLongestMachineName = 64;

// This machine's name as it goes into temporary names: folders may be shared
// between machines, and only this machine can tell whether its own process
// is still alive.
const QByteArray& MachineName() {
  static const QByteArray name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
      return QByteArray("localhost");
    QByteArray safe = QByteArray(host).left(kLongestMachineName);
    for (char& c : safe)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.'))
        c = '_';
    return safe;
  }();
  return name;
}

// A name no other writer uses, hidden: .kantorel-MACHINE-PID-SALT-N.tmp,
// at most about a hundred bytes, well within any file system's limit on a
// name.
QByteArray TemporaryName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return kTemporaryPrefix + MachineName() + '-' + QByteArray::number(static_cast<qint64>(::getpid())) + '-' +
         QByteArray::number(salt, 36) + '-' + QByteArray::number(counter.fetch_add(1)) + ".tmp";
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

// The hidden names that exist now, so that a signal ending the program can
// remove them. A name is created and removed (or renamed away) only while
// the lock is held, and a signal takes the lock for good before it removes
// them all: no name can appear after the clearing. Never destroyed, so
// that threads still running at exit find it whole.
struct Temporaries {
  std::mutex mutex;
  std::set<std::pair<QByteArray, QByteArray>> names;    // folder, name
  std::set<std::pair<QByteArray, QByteArray>> folders;  // parent, name: hidden trees
};

// Removes the entry `name` of the folder `parent`, and everything in it when
// it is a folder; a symbolic link is removed, never followed. Failures are
// ignored: what cannot be removed stays.
void RemoveTreeAt(int parent, const char* name) noexcept {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* listing = ::fdopendir(fd)) {
      std::vector<QByteArray> names;
      try {
        while (const dirent* entry = ::readdir(listing))
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
      } catch (...) {
      }
      for (const QByteArray& inner : names)
        RemoveTreeAt(::dirfd(listing), inner.constData());
      ::closedir(listing);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

Temporaries& TheTemporaries() {
  static auto* temporaries = new Temporaries;
  return *temporaries;
}

// Files without a name, linked into their folder once complete, leave
// nothing behind when the program is killed. They need a file system that
// has them and /proc to give them a name.
std::atomic<bool> unnamedWanted{true};

bool UnnamedFilesPossible() {
  static const bool possible = ::access("/proc/self/fd", X_OK) == 0;
  return possible && unnamedWanted;
}

// ------------------------------------------------------------ signals ----

int signalPipe[2] = {-1, -1};

extern "C" void OnEndingSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// Runs on a thread of its own, outside the signal handler, so that it may
// take locks: removes the hidden names, then lets the signal end the program.
[[noreturn]] void EndOnSignal() {
  unsigned char number = 0;
  while (::read(signalPipe[0], &number, 1) != 1) {
    if (errno != EINTR)
      std::this_thread::sleep_for(std::chrono::hours(24 * 365));
  }
  Temporaries& temporaries = TheTemporaries();
  temporaries.mutex.lock();  // for good: nothing may make a new name now
  for (const auto& [folder, name] : temporaries.names) {
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::unlinkat(fd >= 0 ? fd : AT_FDCWD, name.constData(), 0);
    if (fd >= 0)
      ::close(fd);
  }
  for (const auto& [parent, name] : temporaries.folders) {
    const int fd = ::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    RemoveTreeAt(fd >= 0 ? fd : AT_FDCWD, name.constData());
    if (fd >= 0)
      ::close(fd);
  }
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

}  // namespace

QString ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

void RemoveTemporariesOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
      return;
    std::thread(EndOnSignal).detach();
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
      ::sigaction(number, &action, nullptr);
  });
}

void WriteUnnamedFiles(bool unnamed) {
  unnamedWanted = unnamed;
}

// -------------------------------------------------------------- input ----

InputFile::InputFile(const QByteArray& path) {
  handle_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  int fresh = ::open(ProcName(handle_).constData(), O_RDONLY | O_CLOEXEC);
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

namespace {

// True when the name in the folder is a file that no one may write. A file
// whose write permission is gone is read-only even for a user (such as
// root) whom the system would let write it.
bool IsReadOnlyAt(int folder, const QByteArray& name) {
  struct stat st {};
  if (::fstatat(folder, name.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode))
    return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
         ::faccessat(folder, name.constData(), W_OK, 0) != 0;
}

}  // namespace

NewFile::NewFile(const QByteArray& destination)
    : folder_(FolderPart(destination)), name_(NamePart(destination)) {
  if (name_.isEmpty())
    ThrowError(EISDIR);
  const Handle folder = OpenFolder(folder_);
  if (UnnamedFilesPossible()) {
    handle_ = ::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (handle_ >= 0)
      return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      ThrowError(errno);
  }
  Temporaries& temporaries = TheTemporaries();
  std::lock_guard lock(temporaries.mutex);
  const QByteArray name = TemporaryName();
  handle_ = ::openat(folder.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle_ < 0)
    ThrowError(errno);
  temporaryName_ = name;
  temporaries.names.insert({folder_, name});
}

NewFile::NewFile(const NewFolder& folder, const QByteArray& relative) : inTree_(true) {
  std::lock_guard lock(TheTemporaries().mutex);  // no name may appear in a tree a signal removes
  handle_ =
      ::open((folder.path() + '/' + relative).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (handle_ < 0)
    ThrowError(errno);
}

NewFile::~NewFile() {
  if (handle_ >= 0)
    ::close(handle_);
  if (!temporaryName_.isEmpty()) {
    Temporaries& temporaries = TheTemporaries();
    std::lock_guard lock(temporaries.mutex);
    const int folder = ::open(folder_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::unlinkat(folder >= 0 ? folder : AT_FDCWD, temporaryName_.constData(), 0);
    if (folder >= 0)
      ::close(folder);
    temporaries.names.erase({folder_, temporaryName_});
  }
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
  if (inTree_) {
    if (::close(std::exchange(handle_, -1)) != 0)
      ThrowError(errno);
    return;
  }
  const Handle folder = OpenFolder(folder_);
  Temporaries& temporaries = TheTemporaries();
  if (temporaryName_.isEmpty()) {
    // A free name is given to the complete file directly: nothing named is
    // ever left half-done. A file is never linked over another, though, so
    // one that is there is replaced by renaming a hidden name over it.
    const QByteArray self = ProcName(handle_);
    // Under the lock, so that no name appears in a hidden folder while a
    // signal removes it.
    std::unique_lock named(temporaries.mutex);
    const bool linked =
        ::linkat(AT_FDCWD, self.constData(), folder.get(), name_.constData(), AT_SYMLINK_FOLLOW) == 0;
    const int linkError = errno;
    named.unlock();
    if (linked) {
      if (::close(std::exchange(handle_, -1)) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), name_.constData(), 0);
        ThrowError(error);
      }
      return;
    }
    if (linkError != EEXIST)
      ThrowError(linkError);
    std::lock_guard lock(temporaries.mutex);
    const QByteArray name = TemporaryName();
    if (::linkat(AT_FDCWD, self.constData(), folder.get(), name.constData(), AT_SYMLINK_FOLLOW) != 0)
      ThrowError(errno);
    temporaryName_ = name;
    temporaries.names.insert({folder_, name});
  }
  if (::close(std::exchange(handle_, -1)) != 0)
    ThrowError(errno);
  std::lock_guard lock(temporaries.mutex);
  // The file there may have become read-only since this one was begun.
  if (IsReadOnlyAt(folder.get(), name_))
    ThrowError(EACCES);
  if (::renameat(folder.get(), temporaryName_.constData(), folder.get(), name_.constData()) != 0)
    ThrowError(errno);
  temporaries.names.erase({folder_, temporaryName_});
  temporaryName_.clear();
}

// ------------------------------------------------------ new folders ----

NewFolder::NewFolder(const QByteArray& destination)
    : parent_(FolderPart(destination)), name_(NamePart(destination)) {
  if (name_.isEmpty())
    ThrowError(EISDIR);
  const Handle parent = OpenFolder(parent_);
  Temporaries& temporaries = TheTemporaries();
  std::lock_guard lock(temporaries.mutex);
  const QByteArray name = TemporaryName();
  if (::mkdirat(parent.get(), name.constData(), 0777) != 0)
    ThrowError(errno);
  temporaryName_ = name;
  temporaries.folders.insert({parent_, name});
  path_ = (parent_ == "/" ? QByteArray() : parent_) + '/' + name;
}

NewFolder::~NewFolder() {
  if (temporaryName_.isEmpty())
    return;
  Temporaries& temporaries = TheTemporaries();
  std::lock_guard lock(temporaries.mutex);
  const int parent = ::open(parent_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  RemoveTreeAt(parent >= 0 ? parent : AT_FDCWD, temporaryName_.constData());
  if (parent >= 0)
    ::close(parent);
  temporaries.folders.erase({parent_, temporaryName_});
}

void NewFolder::makeFolders(const QByteArray& relative) {
  Temporaries& temporaries = TheTemporaries();
  std::lock_guard lock(temporaries.mutex);
  QByteArray made = path_;
  for (const QByteArray& part : relative.split('/')) {
    if (part.isEmpty())
      continue;
    made += '/' + part;
    if (::mkdir(made.constData(), 0777) != 0 && errno != EEXIST)
      ThrowError(errno);
  }
}

void NewFolder::commit() {
  const Handle parent = OpenFolder(parent_);
  Temporaries& temporaries = TheTemporaries();
  std::lock_guard lock(temporaries.mutex);
  if (::renameat2(parent.get(), temporaryName_.constData(), parent.get(), name_.constData(),
                  RENAME_NOREPLACE) == 0) {
    temporaries.folders.erase({parent_, temporaryName_});
    temporaryName_.clear();
    return;
  }
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
    ThrowError(errno);
  // Something has the name: this folder takes it in one step, and what had it
  // is left under the hidden name, to be removed. Where the file system cannot
  // exchange two names, the old one is renamed aside first.
  if (::renameat2(parent.get(), temporaryName_.constData(), parent.get(), name_.constData(),
                  RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      ThrowError(errno);
    const QByteArray aside = TemporaryName();
    if (::renameat(parent.get(), name_.constData(), parent.get(), aside.constData()) != 0 && errno != ENOENT)
      ThrowError(errno);
    if (::renameat(parent.get(), temporaryName_.constData(), parent.get(), name_.constData()) != 0) {
      const int error = errno;
      ::renameat(parent.get(), aside.constData(), parent.get(), name_.constData());
      ThrowError(error);
    }
    temporaries.folders.erase({parent_, temporaryName_});
    temporaryName_ = aside;
    temporaries.folders.insert({parent_, aside});
  }
  RemoveTreeAt(parent.get(), temporaryName_.constData());
  temporaries.folders.erase({parent_, temporaryName_});
  temporaryName_.clear();
}

// ------------------------------------------------------------ folders ----

bool IsReadOnlyFile(const QByteArray& path) {
  return IsReadOnlyAt(AT_FDCWD, path);
}

bool Exists(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) == 0)
    return true;
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  ThrowError(errno);
}

void CreateFolder(const QByteArray& path) {
  if (::mkdir(path.constData(), 0777) != 0)
    ThrowError(errno);
}

void CreateFolders(const QByteArray& path) {
  if (IdentityOf(path))
    return;
  const QByteArray parent = FolderPart(path);
  if (parent != path && parent != "." && parent != "/")
    CreateFolders(parent);
  if (::mkdir(path.constData(), 0777) != 0 && !(errno == EEXIST && IdentityOf(path)))
    ThrowError(errno == EEXIST ? ENOTDIR : errno);  // a file where a folder should be
}

void ClearAbandonedFiles(const QByteArray& folder) noexcept {
  // Folders are told apart by name as well: a folder made after another was
  // removed may get the same number from the file system.
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, QByteArray>> cleared;
  try {
    DIR* listing = ::opendir(folder.constData());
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
        RemoveTreeAt(::dirfd(listing), entry->d_name);
    }
    ::closedir(listing);
  } catch (...) {
    // Leaving them is no failure of this run.
  }
}

std::optional<FolderId> IdentifyFolder(const QByteArray& path) {
  return IdentityOf(path);
}

bool LeadsThrough(const QByteArray& path, const FolderId& folder) {
  QByteArray name = path;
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

namespace {

EntryKind KindAt(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, 0) == 0) {
    if (S_ISREG(st.st_mode))
      return EntryKind::kFile;
    return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kSomethingElse;
  }
  const bool gone = errno == ENOENT;
  if (gone && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return EntryKind::kDangling;
  return EntryKind::kUnknown;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const QByteArray& folder) {
  DIR* listing = ::opendir(folder.constData());
  if (!listing)
    ThrowError(errno);
  std::vector<FolderEntry> entries;
  try {
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        entries.push_back({QByteArray(entry->d_name), KindAt(::dirfd(listing), entry->d_name)});
      errno = 0;
    }
    if (errno != 0)
      ThrowError(errno);
  } catch (...) {
    ::closedir(listing);
    throw;
  }
  ::closedir(listing);
  return entries;
}

std::optional<EntryKind> KindOf(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0)
    return std::nullopt;
  return KindAt(AT_FDCWD, path.constData());
}

QByteArray CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE)
      return ".";
    buffer.resize(buffer.size() * 2);
  }
  return QByteArray(buffer.data());
}

}  // namespace kantorel::fs
