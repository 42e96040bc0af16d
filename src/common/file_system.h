#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// What the split engine needs to know of the file system beyond reading and
// writing files: which folder a name leads to, and how many files the
// process may hold open.
namespace kantorel::fs {

// A folder, as the file system knows it: two names for one folder (through
// symbolic links or "..") have the same identity.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// The folder at `path`, following symbolic links; none when there is none.
std::optional<FolderId> IdentifyFolder(const QString& path);

// True when the file named by `path` lies, or would lie, in `folder`, or
// when any symbolic link its name leads through does: replacing that link
// would change what the name reads. Links are followed even to a file that
// does not exist yet.
bool LeadsThrough(const QString& path, const FolderId& folder);

// Raises the limit of open files towards `wanted` as far as the system lets
// a process; returns the limit in force afterwards.
long RaiseOpenFileLimit(long wanted);

// The files the process has open now (an estimate where it cannot be told).
long OpenFileCount();

}  // namespace kantorel::fs
