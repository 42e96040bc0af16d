#include "imagelist/add_folder.h"

#include "common/paths.h"
#include "imagelist/file_list.h"
#include "platform/file_system.h"

#include <QHash>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace kantorel {
namespace {

// A folder's visible entries, folders and files, in listing order, taken
// whole before any of them is looked at: whatever runs while the walk
// yields cannot disturb a listing in progress. A folder that cannot be
// listed has none.
std::vector<fs::FolderEntry> VisibleEntries(const QByteArray& folder) {
  std::vector<fs::FolderEntry> entries;
  try {
    entries = fs::ListFolder(folder);
  } catch (const std::system_error&) {
    return {};
  }
  QList<QByteArray> names;
  QHash<QByteArray, fs::EntryKind> kinds;
  for (const fs::FolderEntry& entry : entries) {
    if (!entry.name.startsWith('.')) {
      names.append(entry.name);
      kinds.insert(entry.name, entry.kind);
    }
  }
  SortFolderNames(names);
  std::vector<fs::FolderEntry> visible;
  visible.reserve(static_cast<size_t>(names.size()));
  for (const QByteArray& name : std::as_const(names))
    visible.push_back({name, kinds.value(name)});
  return visible;
}

// An entry whose attributes cannot be read counts as a folder; listing it
// then finds nothing. A dangling link is a file.
bool CountsAsFolder(const fs::FolderEntry& entry) {
  return entry.kind == fs::EntryKind::kFolder || entry.kind == fs::EntryKind::kUnknown;
}

class FolderWalk {
public:
  explicit FolderWalk(const YieldToEvents& yield) : yield_(yield) {}

  // Records a folder as entered; false when it was entered before. Folders
  // whose identity cannot be read are always new: listing them finds
  // nothing, so they cannot lead round in a circle.
  bool enter(const QByteArray& folder) {
    const std::optional<fs::FolderId> id = fs::IdentifyFolder(folder);
    return !id || entered_.insert(*id).second;
  }

  void collect(QList<QByteArray>& folders) {
    QList<QByteArray> found;
    for (const QByteArray& folder : std::as_const(folders)) {
      const std::vector<fs::FolderEntry> entries = VisibleEntries(folder);
      yield_();
      for (const fs::FolderEntry& entry : entries) {
        yield_();
        const QByteArray path = folder + entry.name;
        if (CountsAsFolder(entry) && enter(path))
          found.append(path + kPathSeparatorByte);
      }
    }
    if (!found.isEmpty())
      collect(found);
    for (const QByteArray& folder : std::as_const(found)) {
      yield_();
      folders.append(folder);
    }
  }

private:
  const YieldToEvents& yield_;
  std::set<fs::FolderId> entered_;
};

}  // namespace

QString BrowseForFolder(Prompts& prompts, const QString& title) {
  QString folder = prompts.browseForFolder(title);
  while (folder.size() > 1 && folder.endsWith(kPathSeparator) && !folder.endsWith(QStringLiteral(":\\")))
    folder.chop(1);
  return folder;
}

void CollectSubfolders(QList<QByteArray>& folders, const YieldToEvents& yield) {
  FolderWalk walk(yield);
  for (const QByteArray& folder : std::as_const(folders))
    walk.enter(folder);
  walk.collect(folders);
}

QByteArray RepairRootSeparators(QByteArray path) {
  return path.replace("//", "/");
}

}  // namespace kantorel
