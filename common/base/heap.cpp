#include "base/heap.hpp"

#include <malloc.h>

namespace velk {

void keepFreedHeap() {
  // Setting either one stops the library from moving both by itself, so both are set.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace velk
