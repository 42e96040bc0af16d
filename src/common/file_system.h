#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

// Everything the program asks of the file system, in one place: reading a
// file at any position, writing a file that replaces another in one piece,
// folders and their identity, and the number of files the process may hold
// open. One implementation file per platform (file_system_posix.cpp here).
//
// Failures are thrown as std::system_error whose code is the system's error
// (std::generic_category), for the caller to word.
namespace kantorel::fs {

// The system's own words for an error code.
QString ErrorText(int error);

// A file opened for reading. Opening never waits: a named pipe or a device
// is refused (std::errc::invalid_argument), as is a folder
// (std::errc::is_a_directory).
class InputFile {
public:
  explicit InputFile(const QString& path);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;

  // A new reading of the same file from its start, with a position of its
  // own: still the file that was opened, even after another has taken its
  // name.
  InputFile reopen() const;

  int64_t size() const;
  // Up to `size` bytes at `offset`; fewer only at the end of the file.
  size_t readAt(void* out, size_t size, int64_t offset) const;
  // Up to `size` bytes from this reading's position; fewer only at the end.
  size_t read(void* out, size_t size);

private:
  explicit InputFile(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// A file being written for `destination`, which it replaces in one piece
// when committed: until then it has no name where the file system allows
// (most local ones), else a hidden temporary name in the destination's
// folder. Destroyed uncommitted, it leaves nothing behind.
class NewFile {
public:
  explicit NewFile(const QString& destination);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void writeAt(const void* data, size_t size, int64_t offset);
  void resize(int64_t size);
  // Completes the file and renames it over the destination.
  void commit();

private:
  QString destination_;
  QByteArray temporaryName_;  // empty while the file has no name
  int handle_ = -1;
};

// True when a file at `path` exists and no one may write it.
bool IsReadOnlyFile(const QString& path);

// True when a file or folder exists at `path`.
bool Exists(const QString& path);

// Creates the folder named by `path`; its parent must exist.
void CreateFolder(const QString& path);

// Removes the temporary files that runs of this program on this machine,
// killed before they finished, left in the folder (once a folder for each
// run of the program). Failures are ignored.
void ClearAbandonedFiles(const QString& folder) noexcept;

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
