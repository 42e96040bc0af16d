#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kantorel::platform {

void GiveLargeBlocksBack() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it, as it otherwise does
  // each time such a block is freed, up to 32 MB.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace kantorel::platform
