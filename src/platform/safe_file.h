#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Files that are replaced whole or not at all (see fs::NewFile): a failed,
// abandoned or killed write never leaves a partial file and never spoils the
// file that was there before. Failures are Failures that name the file.
namespace kantorel {

class AtomicFile {
public:
  // Fails, naming `path`, when the folder cannot take the file or the file
  // at `path` is read-only.
  explicit AtomicFile(const QByteArray& path);

  const QByteArray& path() const { return path_; }

  void write(const void* data, size_t size);  // after everything written so far
  void writeAt(const void* data, size_t size, int64_t offset);
  void resize(int64_t size);

  // Completes the file and gives it its name, replacing the file there.
  void commit();

private:
  [[noreturn]] void fail(int error) const;

  QByteArray path_;
  std::optional<fs::NewFile> file_;
  int64_t end_ = 0;
};

// A failure that names the file: "<what> <path>: <the system's words>".
[[noreturn]] void ThrowFileFailure(const QString& what, const QByteArray& path, int error);

// Writes `content` as the file at `path`, replacing any file there.
void WriteTextFile(const QByteArray& path, const QByteArray& content);

// True when a file or folder exists at `path`; a path that cannot be looked
// at (no right to, for example) fails.
bool PathExists(const QByteArray& path);

// Creates the folder named by `path` and the missing folders above it.
// Folders that appear there meanwhile, made by another program, will do.
void CreateFolder(const QByteArray& path);

}  // namespace kantorel
