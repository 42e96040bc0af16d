#include "imagelist/add_folder.h"

#include "common/paths.h"
#include "imagelist/file_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <set>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kantorel {
namespace {

// What makes two paths the same real folder: device and inode on POSIX, so
// that symbolic links and bind mounts are seen through; the canonical path
// elsewhere.
#ifndef _WIN32
using FolderKey = std::pair<quint64, quint64>;
std::optional<FolderKey> KeyOf(const QString& folder) {
  struct stat status {};
  if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
    return std::nullopt;
  return FolderKey(status.st_dev, status.st_ino);
}
#else
using FolderKey = QString;
std::optional<FolderKey> KeyOf(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty())
    return std::nullopt;
  return canonical.toCaseFolded();
}
#endif

// A folder's visible entries, folders and files, taken whole before any of
// them is looked at: whatever runs while the walk yields cannot disturb a
// listing in progress.
QStringList VisibleEntries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
  SortFolderNames(names);
  return names;
}

// An entry whose attributes cannot be read counts as a folder; listing it
// then finds nothing. A dangling link is a file.
bool CountsAsFolder(const QString& path) {
  const QFileInfo info(path);
  return info.isDir() || (!info.exists() && !info.isSymLink());
}

class FolderWalk {
public:
  explicit FolderWalk(const YieldToEvents& yield) : yield_(yield) {}

  // Records a folder as entered; false when it was entered before. Folders
  // whose identity cannot be read are always new: listing them finds
  // nothing, so they cannot lead round in a circle.
  bool enter(const QString& folder) {
    const std::optional<FolderKey> key = KeyOf(folder);
    return !key || entered_.insert(*key).second;
  }

  void collect(QStringList& folders) {
    QStringList found;
    for (const QString& folder : std::as_const(folders)) {
      const QStringList names = VisibleEntries(folder);
      yield_();
      for (const QString& name : names) {
        yield_();
#ifdef _WIN32
        // A name the system could not spell in its own characters.
        if (name.contains(u'?'))
          continue;
#endif
        const QString path = folder + name;
        if (CountsAsFolder(path) && enter(path))
          found.append(path + kPathSeparator);
      }
    }
    if (!found.isEmpty())
      collect(found);
    for (const QString& folder : std::as_const(found)) {
      yield_();
      folders.append(folder);
    }
  }

private:
  const YieldToEvents& yield_;
  std::set<FolderKey> entered_;
};

}  // namespace

QString BrowseForFolder(Prompts& prompts, const QString& title) {
  QString folder = prompts.browseForFolder(title);
  while (folder.size() > 1 && folder.endsWith(kPathSeparator) && !folder.endsWith(QStringLiteral(":\\")))
    folder.chop(1);
  return folder;
}

void CollectSubfolders(QStringList& folders, const YieldToEvents& yield) {
  FolderWalk walk(yield);
  for (const QString& folder : std::as_const(folders))
    walk.enter(folder);
  walk.collect(folders);
}

QString RepairRootSeparators(QString path) {
#ifdef _WIN32
  return path.replace(QStringLiteral(":\\\\"), QStringLiteral(":\\"));
#else
  return path.replace(QStringLiteral("//"), QStringLiteral("/"));
#endif
}

}  // namespace kantorel
