#include "imagelist/file_list.h"

#include "common/failure.h"
#include "common/paths.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace kantorel {
namespace {

bool MatchesFrom(QStringView name, QStringView pattern) {
  // Iterative wildcard match with a single back-tracking point: linear in
  // practice, and no recursion however many "*" a pattern holds.
  qsizetype n = 0, p = 0, starP = -1, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
      ++n;
      ++p;
    } else if (starP >= 0) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
  if (MatchesFrom(name, pattern))
    return true;
  return pattern.endsWith(QStringLiteral(".*")) && !name.contains(u'.') &&
         MatchesFrom(name, QStringView(pattern).chopped(2));
}

void SortFolderNames(QStringList& names) {
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
}

QStringList GetFileList(const QString& folder, const QString& pattern) {
  QString path = folder;
  if (!path.endsWith(kPathSeparator))
    path += kPathSeparator;
  const QFileInfo info(path);
  if (!info.isDir())
    return {};
  if (!info.isReadable()) {
    throw Failure(failure_number::kPermissionDenied,
                  QStringLiteral("Cannot read the folder %1: Permission denied").arg(path));
  }
  // Plain files and links to them; sockets, pipes, devices and dangling
  // links are no files to queue.
  QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
  names.removeIf([&](const QString& name) { return !MatchesPattern(name, pattern); });
  SortFolderNames(names);
  return names;
}

}  // namespace kantorel
