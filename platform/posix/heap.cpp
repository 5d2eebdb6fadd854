#include "platform/heap.h"

#include <malloc.h>

namespace morvek::platform {

void keep_large_buffers_in_own_mappings() {
  // A fixed threshold also keeps the top of each heap trimmed at the
  // library's default instead of twice the largest buffer freed.
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom)));
}

void return_free_memory() { static_cast<void>(::malloc_trim(0)); }

}  // namespace morvek::platform
