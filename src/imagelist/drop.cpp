#include "imagelist/drop.h"

#include "common/failure.h"
#include "common/paths.h"
#include "imagelist/file_list.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace kantorel {

bool OffersFileList(const QMimeData& data) {
  if (!data.hasUrls())
    return false;
  const QList<QUrl> urls = data.urls();
  return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
    return url.isLocalFile() && !url.toLocalFile().isEmpty();
  });
}

Qt::DropAction DropEffect(const QMimeData& data, Qt::DropActions possible) {
  return OffersFileList(data) && possible.testFlag(Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
}

QStringList DroppedPaths(const QMimeData& data) {
  QStringList paths;
  if (!OffersFileList(data))
    return paths;
  for (const QUrl& url : data.urls()) {
    QString path = QDir::toNativeSeparators(url.toLocalFile());
    // A file manager may name a folder "file:///photos/"; as a dropped path
    // it is "/photos", like every other folder.
    while (path.size() > 1 && path.endsWith(kPathSeparator) && !path.endsWith(QStringLiteral(":\\")))
      path.chop(1);
    paths.append(path);
  }
  return paths;
}

namespace {

void AppendFolderTree(const QString& path, ImageList& list, const YieldToEvents& yield) {
  QStringList folders{path + kPathSeparator};
  CollectSubfolders(folders, yield);
  for (const QString& listed : std::as_const(folders)) {
    const QString folder = listed.chopped(1);  // its final separator off
    for (const QString& name : GetFileList(folder, QStringLiteral("*.*"))) {
      if (!name.startsWith(u'~'))
        list.append(folder + kPathSeparator + name);
    }
  }
}

}  // namespace

void AppendDroppedPaths(const QStringList& paths, ImageList& list, const YieldToEvents& yield) {
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // A link whose target is gone is still something dropped: it has
    // attributes of its own, and is listed like a file.
    if (!info.exists() && !info.isSymLink())
      throw Failure(failure_number::kFileNotFound, QStringLiteral("File not found: %1").arg(path));
    if (info.isDir() && !info.isHidden())
      AppendFolderTree(path, list, yield);
    else
      list.append(path);
  }
}

}  // namespace kantorel
