/*
 * Wraps fs::NewFile and the other fs calls so that every std::system_error they raise becomes a
 * Failure naming the path and the system's words, with a failure number chosen from the errno
 * value. AtomicFile refuses a read-only file first, then writes through NewFile, remembers the
 * furthest byte written so that write appends after it, and gives the file its name only on
 * commit.
 */
#include "platform/safe_file.h"

#include "common/failure.h"
#include "common/paths.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kantorel {
namespace {

// Missing path parts map to kPathNotFound, refusals and read-only file systems to
// kPermissionDenied, ENOMEM to 7, and every other error to kPathFileAccess.
int FailureNumberOf(int error) {
  switch (error) {
  case ENOENT:
  case ENOTDIR:
    return failure_number::kPathNotFound;
  case EACCES:
  case EPERM:
  case EROFS:
    return failure_number::kPermissionDenied;
  case ENOMEM:
    return 7;
  default:
    return failure_number::kPathFileAccess;
  }
}

}  // namespace

void ThrowFileFailure(const QString& what, const QByteArray& path, int error) {
  throw Failure::About(FailureNumberOf(error), what + QStringLiteral(" %1"), path, fs::ErrorText(error));
}

AtomicFile::AtomicFile(const QByteArray& path) : path_(path) {
  // Checked before NewFile is made, so no hidden file is created for a destination that could not
  // be replaced anyway.
  if (fs::IsReadOnlyFile(path))
    fail(EACCES);
  try {
    file_.emplace(path);
  } catch (const std::system_error& e) {
    fail(e.code().value());
  }
}

void AtomicFile::fail(int error) const {
  ThrowFileFailure(QStringLiteral("Cannot write the file"), path_, error);
}

void AtomicFile::write(const void* data, size_t size) {
  writeAt(data, size, end_);
}

void AtomicFile::writeAt(const void* data, size_t size, int64_t offset) {
  try {
    file_->writeAt(data, size, offset);
  } catch (const std::system_error& e) {
    fail(e.code().value());
  }
  // end_ only grows: writing at an earlier offset leaves the next write's position at the furthest
  // byte so far, and resize does not change it.
  end_ = std::max(end_, offset + static_cast<int64_t>(size));
}

void AtomicFile::resize(int64_t size) {
  try {
    file_->resize(size);
  } catch (const std::system_error& e) {
    fail(e.code().value());
  }
}

void AtomicFile::commit() {
  try {
    file_->commit();
  } catch (const std::system_error& e) {
    fail(e.code().value());
  }
}

void WriteTextFile(const QByteArray& path, const QByteArray& content) {
  AtomicFile file(path);
  file.write(content.constData(), static_cast<size_t>(content.size()));
  file.commit();
}

bool PathExists(const QByteArray& path) {
  try {
    return fs::Exists(path);
  } catch (const std::system_error& e) {
    // fs::Exists throws only for errors other than ENOENT and ENOTDIR, so this fails just for a
    // path that cannot be looked at.
    ThrowFileFailure(QStringLiteral("Cannot look at"), path, e.code().value());
  }
}

void CreateFolder(const QByteArray& path) {
  try {
    fs::CreateFolders(path);
  } catch (const std::system_error& e) {
    ThrowFileFailure(QStringLiteral("Cannot create the folder"), path, e.code().value());
  }
}

}  // namespace kantorel
