#include "common/failure.h"

#include <exception>
#include <new>

namespace kantorel {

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

FailureText CaughtFailure() noexcept {
  try {
    throw;
  } catch (const Failure& failure) {
    return {failure.description(), failure.names()};  // copies share the data: no memory taken
  } catch (...) {
    return {CaughtFailureText(), {}};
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
