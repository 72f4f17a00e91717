#include "base/heap.hpp"

#include <malloc.h>

namespace velk {

void keepFreedHeap() {
  // Setting either fixes both: the library stops moving its thresholds by itself.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace velk
