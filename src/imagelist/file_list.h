#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Listing one folder, for the roads that queue whole folders.
namespace kantorel {

// True when `name` matches the wildcard `pattern`: "*" stands for any run of
// characters, "?" for any one character, everything else for itself without
// regard to case. A pattern ending in ".*" also matches names without a dot,
// so "*.*" matches every name.
bool MatchesPattern(const QString& name, const QString& pattern);

// Names in the order the program lists a folder: by name as text, ignoring
// case (upper and lower case of the same name in their own order).
void SortFolderNames(QList<QByteArray>& names);

// The names of the plain files in `folder` that match `pattern`, hidden ones
// included, folders excluded, as the bytes the system names them with. A
// folder that does not exist holds no files; one that exists but cannot be
// read fails, naming it.
QList<QByteArray> GetFileList(const QByteArray& folder, const QString& pattern);

}  // namespace kantorel
