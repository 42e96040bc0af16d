#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Files that are replaced whole or not at all. Each file is written without a
// name in its destination's folder (where the file system allows; otherwise
// under a hidden temporary name), named when it is complete and renamed over
// the destination, so a failed, abandoned or killed write never leaves a
// partial file and never spoils the file that was there before.
namespace kantorel {

class AtomicFile {
public:
  // Creates the temporary file. Fails, naming `path`, when the folder cannot
  // take it or the file at `path` is read-only.
  explicit AtomicFile(const QString& path);
  ~AtomicFile();  // removes the temporary file unless committed

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const QString& path() const { return path_; }

  void write(const void* data, size_t size);  // after everything written so far
  void writeAt(const void* data, size_t size, off_t offset);
  void resize(off_t size);

  // Closes the temporary file and renames it over the destination.
  void commit();

private:
  [[noreturn]] void fail(int error) const;

  QString path_;
  QByteArray temporaryName_;
  int fd_ = -1;
  off_t end_ = 0;
};

// A failure that names the file: "Cannot write the file <path>: <reason>".
[[noreturn]] void ThrowFileFailure(const QString& what, const QString& path, int error);

// Removes the temporary files that runs of this program on this machine,
// killed before they finished, left in the folder. Failures are ignored.
void ClearAbandonedFiles(const QString& folder) noexcept;

// Writes `content` as the file at `path`, replacing any file there.
void WriteTextFile(const QString& path, const QByteArray& content);

// True when a file or folder exists at `path`; a path that cannot be looked
// at (no right to, for example) fails.
bool PathExists(const QString& path);

// Creates the folder named by `path` (its parent must exist).
void CreateFolder(const QString& path);

}  // namespace kantorel
