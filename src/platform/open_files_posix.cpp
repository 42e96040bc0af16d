// How many files the program may hold open, and holds.
#include "platform/file_system.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace kantorel::fs {

// Raises the soft limit on open descriptors toward `wanted`, capped by the hard limit, and returns
// the limit in force afterward. For example, soft 1024, hard 4096, wanted 8192: the soft limit
// becomes 4096, which is returned.
long RaiseOpenFileLimit(long wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 256;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(wanted)) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                      : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(limit.rlim_cur);
}

long OpenFileCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder)
    return 32;
  // Names starting with '.' are "." and "..". Returns 32 when /proc cannot be listed.
  long count = -1;  // the listing's own descriptor
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.')
      ++count;
  ::closedir(folder);
  return count;
}

}  // namespace kantorel::fs
