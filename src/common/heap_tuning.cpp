#include "common/heap_tuning.h"

#if defined(__linux__)
#include <malloc.h>  // also defines __GLIBC__ when the C library is glibc
#endif

namespace corvane {

void TuneHeapForLongRunningProxy() {
#if defined(__GLIBC__)
  constexpr int kKeepFreePerHeap = 8 << 20;
  constexpr int kMapAbove = 4 << 20;  // above the 1 MiB buffering limit and its decoding
  mallopt(M_TRIM_THRESHOLD, kKeepFreePerHeap);
  mallopt(M_MMAP_THRESHOLD, kMapAbove);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace corvane
