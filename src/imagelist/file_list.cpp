/*
 * Lists the plain files of one folder that match a wildcard pattern and sorts their names.
 * GetFileList adds a final separator to the folder, checks that it is a folder and reads it with
 * fs::ListFolder. It then keeps the kFile entries whose UTF-8 names pass MatchesPattern and orders
 * them with SortFolderNames. MatchesPattern runs MatchesFrom once, then again without a final ".*"
 * for names that have no dot.
 */
#include "imagelist/file_list.h"

#include "common/failure.h"
#include "common/paths.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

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
      // After a mismatch, the last "*" takes one more name character and matching resumes just
      // after it: "abcd" against "*cd" retries at "b", then matches from "c".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // Stars left over at the end match nothing, so "a*" matches "a".
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
  if (MatchesFrom(name, pattern))
    return true;
  // "README" fails "*.*" because it has no dot, then matches "*".
  return pattern.endsWith(QStringLiteral(".*")) && !name.contains(u'.') &&
         MatchesFrom(name, QStringView(pattern).chopped(2));
}

void SortFolderNames(QList<QByteArray>& names) {
  std::vector<std::pair<QString, QByteArray>> keyed;
  keyed.reserve(static_cast<size_t>(names.size()));
  for (const QByteArray& name : std::as_const(names))
    keyed.emplace_back(QString::fromUtf8(name), name);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int folded = a.first.compare(b.first, Qt::CaseInsensitive);
    // Names equal apart from case are ordered by their raw bytes, so "A" comes before "a" and the
    // order does not vary between runs.
    return folded != 0 ? folded < 0 : a.second < b.second;
  });
  for (qsizetype i = 0; i < names.size(); ++i)
    names[i] = keyed[static_cast<size_t>(i)].second;
}

QList<QByteArray> GetFileList(const QByteArray& folder, const QString& pattern) {
  QByteArray path = folder;
  if (!path.endsWith(kPathSeparatorByte))
    path += kPathSeparatorByte;
  // A missing path, or one that is not a folder, gives an empty list rather than a failure.
  if (fs::KindOf(path) != fs::EntryKind::kFolder)
    return {};
  std::vector<fs::FolderEntry> entries;
  try {
    entries = fs::ListFolder(path);
  } catch (const std::system_error& e) {
    // The system's error code is passed on together with the path.
    ThrowFileFailure(QStringLiteral("Cannot read the folder"), path, e.code().value());
  }
  // Plain files and links to them; sockets, pipes, devices and dangling
  // links are no files to queue.
  QList<QByteArray> names;
  for (const fs::FolderEntry& entry : entries)
    if (entry.kind == fs::EntryKind::kFile && MatchesPattern(QString::fromUtf8(entry.name), pattern))
      names.append(entry.name);
  SortFolderNames(names);
  return names;
}

}  // namespace kantorel
