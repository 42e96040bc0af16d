#include "imagelist/drop.h"

#include "common/failure.h"
#include "common/paths.h"
#include "imagelist/file_list.h"
#include "platform/file_system.h"

#include <QUrl>
#include <algorithm>
#include <optional>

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

QList<QByteArray> DroppedPaths(const QMimeData& data) {
  QList<QByteArray> paths;
  if (!OffersFileList(data))
    return paths;
  for (const QUrl& url : data.urls()) {
    // The address keeps the name's bytes percent-encoded, also those that
    // are not valid UTF-8 and that QUrl::toLocalFile would replace.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A file manager may name a folder "file:///photos/"; as a dropped path
    // it is "/photos", like every other folder.
    while (path.size() > 1 && path.endsWith(kPathSeparatorByte))
      path.chop(1);
    paths.append(path);
  }
  return paths;
}

namespace {

void AppendFolderTree(const QByteArray& path, ImageList& list, const YieldToEvents& yield) {
  QList<QByteArray> folders{path + kPathSeparatorByte};
  CollectSubfolders(folders, yield);
  for (const QByteArray& listed : std::as_const(folders)) {
    const QByteArray folder = listed.chopped(1);  // its final separator off
    for (const QByteArray& name : GetFileList(folder, QStringLiteral("*.*"))) {
      if (!name.startsWith('~'))
        list.append(folder + kPathSeparatorByte + name);
    }
  }
}

bool IsHidden(const QByteArray& path) {
  return path.mid(path.lastIndexOf(kPathSeparatorByte) + 1).startsWith('.');
}

}  // namespace

void AppendDroppedPaths(const QList<QByteArray>& paths, ImageList& list, const YieldToEvents& yield) {
  for (const QByteArray& path : paths) {
    // A link whose target is gone is still something dropped: it has
    // attributes of its own, and is listed like a file.
    const std::optional<fs::EntryKind> kind = fs::KindOf(path);
    if (!kind)
      throw Failure(failure_number::kFileNotFound,
                    QStringLiteral("File not found: %1").arg(DisplayPath(path)), path);
    if (*kind == fs::EntryKind::kFolder && !IsHidden(path))
      AppendFolderTree(path, list, yield);
    else
      list.append(path);
  }
}

}  // namespace kantorel
