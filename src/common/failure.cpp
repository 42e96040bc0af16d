#include "common/failure.h"

#include "common/paths.h"

#include <exception>
#include <new>

namespace kantorel {
namespace {

// The words of a failure, made where memory may have run out: without
// memory for them, the words that need none.
QString Words(const Failure& failure, bool plain) {
  switch (failure.kind()) {
  case Failure::Kind::kPlain:
    return failure.cause();
  case Failure::Kind::kTileEncoder:
    if (plain)
      return failure.cause();
    return QStringLiteral("Cannot save the image. GDI+ Error:") + QString::number(failure.status());
  case Failure::Kind::kFile:
    break;
  }
  return failure.description();
}

}  // namespace

Failure::Failure(Kind kind, int number, QString what, QByteArray path, QString cause, int status)
    : std::runtime_error(cause.toStdString()),
      kind_(kind),
      number_(number),
      what_(std::move(what)),
      path_(std::move(path)),
      cause_(std::move(cause)),
      status_(status) {}

Failure Failure::OfTileEncoder(int status, const QString& cause, QByteArray names) {
  return Failure(Kind::kTileEncoder, failure_number::kInvalidCall, QString(), std::move(names), cause,
                 status);
}

QString Failure::description() const {
  if (kind_ == Kind::kFile)
    return what_.arg(DisplayPath(path_)) + QStringLiteral(": ") + cause_;
  return Words(*this, false);
}

QString Failure::reason() const {
  return Words(*this, true);
}

QString CaughtFailureText() noexcept {
  static const QString outOfMemory = QStringLiteral("Out of memory");
  try {
    try {
      throw;
    } catch (const Failure& failure) {
      return failure.description();
    } catch (const std::bad_alloc&) {
      return outOfMemory;
    } catch (const std::exception& e) {
      return QString::fromLocal8Bit(e.what());
    } catch (...) {
      return QStringLiteral("Unknown failure");
    }
  } catch (...) {
    return outOfMemory;  // making the text took memory there was none of
  }
}

// Made as the program starts: when memory has run out there is none to make it.
const Failure kOutOfMemory(failure_number::kOutOfMemory, QStringLiteral("Out of memory"));

Failure CaughtFailure() noexcept {
  try {
    try {
      throw;
    } catch (const Failure& failure) {
      return failure;  // copies share the data: no memory taken
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (...) {
      return Failure(0, CaughtFailureText());
    }
  } catch (...) {
    return kOutOfMemory;
  }
}

bool CaughtOutOfMemory() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kantorel
