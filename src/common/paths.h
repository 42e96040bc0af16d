#pragma once

#include <QString>

// The separator between the parts of a path, as paths are built throughout
// the program: by joining texts with it.
namespace kantorel {

#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

inline QString SeparatorText() {
  return QString(QChar(kPathSeparator));
}

}  // namespace kantorel
