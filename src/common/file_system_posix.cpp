#include "common/file_system.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kantorel::fs {
namespace {

std::optional<FolderId> IdentityOf(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

QByteArray FolderPart(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0)
    return ".";
  return slash == 0 ? QByteArray("/") : path.left(slash);
}

}  // namespace

std::optional<FolderId> IdentifyFolder(const QString& path) {
  return IdentityOf(QFile::encodeName(path));
}

bool LeadsThrough(const QString& path, const FolderId& folder) {
  QByteArray name = QFile::encodeName(path);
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
