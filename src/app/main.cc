#include <malloc.h>

#include "app/run.h"
#include "net/http.h"

namespace {

// Keeps every buffer of 256 KiB or more in its own mapping, which goes back to the system when it is freed.
// The allocator would otherwise raise that bound to the size of each large buffer freed (up to 32 MiB), so
// that the vCenter's answers, read into strings grown by doubling, leave their earlier buffers as resident
// holes in its heap and the peaks of a pass's phases add up.
void ReturnLargeBuffersWhenFreed() {
  constexpr int kLargeBuffer = 256 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBuffersWhenFreed();
  vcharvest::net::CurlGlobal curl;
  return vcharvest::app::Run(argc, argv);
}
