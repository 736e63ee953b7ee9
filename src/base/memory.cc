#include "base/memory.h"

#include <malloc.h>

namespace vcharvest {
namespace {

// The sanitizers bring allocators of their own; glibc's arenas are then unused, and trimming them from
// several threads at once breaks glibc's own bookkeeping of the threads attached to them.
constexpr bool kGlibcAllocates = !kAddressSanitizer;

}  // namespace

void TuneAllocator() {
  constexpr int kLargeBuffer = 256 * 1024;
  constexpr int kKeptTop = 1024 * 1024;
  if (!kGlibcAllocates) return;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  mallopt(M_TRIM_THRESHOLD, kKeptTop);
}

void ReturnFreedMemory() {
  if (kGlibcAllocates) malloc_trim(0);
}

}  // namespace vcharvest
