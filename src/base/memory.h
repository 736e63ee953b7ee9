// The process's use of glibc's allocator, in one place.
//
// A pass reads answers of tens of megabytes and builds inventories of many small records, phase after
// phase. Left to itself, glibc raises its mapping threshold to the size of each large buffer freed (up to
// 32 MiB), so that later answers land in its heap and leave resident holes there, and pages freed inside the
// heap stay with the process; the phases' peaks then add up instead of following one another. So buffers of
// 256 KiB or more get mappings of their own, which go back to the system when freed, and the freed pages
// inside the heap are handed back between phases. Within a phase an arena keeps up to 1 MiB free at its top
// (glibc's default is 128 KiB) rather than handing it back on each free and faulting it in again on the
// next allocation.
#pragma once

namespace vcharvest {

// Whether the address sanitizer's allocator runs in place of glibc's (its builds are also slow ones).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Call once at start, before any thread exists.
void TuneAllocator();

// Hands the freed pages inside the heap back to the system; safe from any thread.
void ReturnFreedMemory();

}  // namespace vcharvest
