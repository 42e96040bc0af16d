#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Everything the program asks of the file system, in one place: reading a
// file at any position, writing a file that replaces another in one piece,
// folders, their listings and their identity, the number of files the
// process may hold open, and leaving nothing half-written when a signal ends
// the program. One implementation file per platform (file_system_posix.cpp
// here).
//
// Paths are the bytes the system names files with, handed over exactly as
// they came from the command line, a list or a folder listing; they become
// text only to be shown (DisplayPath). Failures are thrown as
// std::system_error whose code is the system's error (std::generic_category),
// for the caller to word.
namespace kantorel::fs {

// The system's own words for an error code.
QString ErrorText(int error);

// A file opened for reading. Opening never waits: a named pipe or a device
// is refused (std::errc::invalid_argument), as is a folder
// (std::errc::is_a_directory).
class InputFile {
public:
  explicit InputFile(const QByteArray& path);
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
// when committed. Until then it has no name where the file system allows
// (most local ones); committed, it is linked straight to its name when that
// name is free, and otherwise given a hidden temporary name first, which is
// then renamed over the file it replaces. Where unnamed files are not
// possible it is written under the hidden name from the start. Destroyed
// uncommitted, it leaves nothing behind; a signal that ends the program
// (see RemoveTemporariesOnSignals) removes the hidden names of all of them.
//
// The file is reached through its folder, so only the destination's own
// path has to fit the system's limits: the temporary name is never used as
// part of a longer path.
class NewFile {
public:
  explicit NewFile(const QByteArray& destination);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void writeAt(const void* data, size_t size, int64_t offset);
  void resize(int64_t size);
  // Completes the file and gives it the destination's name; fails with
  // EACCES, leaving the file there alone, when that file has become
  // read-only meanwhile.
  void commit();

private:
  QByteArray folder_;
  QByteArray name_;
  QByteArray temporaryName_;  // in folder_; empty while the file has no name
  int handle_ = -1;
};

// A folder being filled for `destination`, which it replaces in one step
// when committed: until then it lies beside the destination under a hidden
// temporary name, as NewFile's hidden names are made, so that a tree of
// files appears whole or not at all. Destroyed uncommitted, it is removed
// with everything in it; a signal that ends the program (see
// RemoveTemporariesOnSignals) removes it too, and so does the first run into
// that folder after a kill that could not be caught (ClearAbandonedFiles).
class NewFolder {
public:
  explicit NewFolder(const QByteArray& destination);
  // The hidden folder, to write in; files are written there as NewFiles.
  const QByteArray& path() const { return path_; }
  // Makes the folder `relative` (a path inside this one, "/"-separated) and
  // the folders above it that are missing.
  void makeFolders(const QByteArray& relative);
  // Gives the folder the destination's name. Whatever had that name (an
  // earlier tree, a file) is exchanged for it in one step where the file
  // system allows, else renamed aside first; either way it is removed after.
  void commit();

  ~NewFolder();
  NewFolder(const NewFolder&) = delete;
  NewFolder& operator=(const NewFolder&) = delete;

private:
  QByteArray parent_;
  QByteArray name_;
  QByteArray temporaryName_;  // in parent_; empty once committed
  QByteArray path_;
};

// Whether new files are written without a name while incomplete, where the
// file system allows it (the default). Turned off, they are written under a
// hidden name, as on file systems that have no unnamed files; tests use it.
void WriteUnnamedFiles(bool unnamed);

// True when a file at `path` exists and no one may write it.
bool IsReadOnlyFile(const QByteArray& path);

// True when a file or folder exists at `path`.
bool Exists(const QByteArray& path);

// Creates the folder named by `path`; its parent must exist.
void CreateFolder(const QByteArray& path);

// Creates the folder named by `path` and every missing folder above it;
// folders that are there already, or appear meanwhile, will do.
void CreateFolders(const QByteArray& path);

// Removes the temporary files and folders that runs of this program on this
// machine, killed before they finished, left in the folder (once a folder for each
// run of the program). Failures are ignored.
void ClearAbandonedFiles(const QByteArray& folder) noexcept;

// From now on, an interrupt, a termination request or a hang-up removes the
// hidden temporary names of files being written and the hidden folders being
// filled (see NewFolder), then ends the program as
// the signal would have (a shell sees 128 + the signal's number). Files that
// have their own name are kept; unnamed ones vanish with the program.
void RemoveTemporariesOnSignals();

// ------------------------------------------------------------ folders ----

// A folder, as the file system knows it: two names for one folder (through
// symbolic links or "..") have the same identity.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
  auto operator<=>(const FolderId&) const = default;
};

// The folder at `path`, following symbolic links; none when there is none.
std::optional<FolderId> IdentifyFolder(const QByteArray& path);

// True when the file named by `path` lies, or would lie, in `folder`, or
// when any symbolic link its name leads through does: replacing that link
// would change what the name reads. Links are followed even to a file that
// does not exist yet.
bool LeadsThrough(const QByteArray& path, const FolderId& folder);

// What a name in a folder stands for, its links followed.
enum class EntryKind {
  kFile,          // a plain file
  kFolder,        // a folder
  kDangling,      // a symbolic link to nothing
  kUnknown,       // its attributes cannot be read
  kSomethingElse  // a device, a named pipe, a socket
};

struct FolderEntry {
  QByteArray name;  // without the folder
  EntryKind kind = EntryKind::kUnknown;
};

// The names in a folder other than "." and "..", in the file system's order,
// with what each stands for. Fails when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const QByteArray& folder);

// What `path` stands for, links followed; kDangling for a link to nothing,
// none when nothing is there.
std::optional<EntryKind> KindOf(const QByteArray& path);

// The current folder's path.
QByteArray CurrentFolder();

// ------------------------------------------------------------- limits ----

// Raises the limit of open files towards `wanted` as far as the system lets
// a process; returns the limit in force afterwards.
long RaiseOpenFileLimit(long wanted);

// The files the process has open now (an estimate where it cannot be told).
long OpenFileCount();

}  // namespace kantorel::fs
