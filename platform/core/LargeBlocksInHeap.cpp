#include "platform/core/LargeBlocksInHeap.h"

#include <cstdlib> // defines __GLIBC__ with the C library
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {
namespace {

#if defined(__GLIBC__)
// The largest threshold the library accepts on 64-bit (half its 64 MiB thread heap), and a trim threshold above any
// top a build leaves; then the library's own starting values.
constexpr int kLargeMmapThreshold = 32 << 20;
constexpr int kLargeTrimThreshold = 64 << 20;
constexpr int kDefaultMmapThreshold = 128 << 10;
constexpr int kDefaultTrimThreshold = 128 << 10;

std::mutex buildsMutex;
int builds = 0; // alive, on every thread
#endif

} // namespace

LargeBlocksInHeap::LargeBlocksInHeap() {
#if defined(__GLIBC__)
    const std::lock_guard lock(buildsMutex);
    if (builds++ == 0) {
        ::mallopt(M_MMAP_THRESHOLD, kLargeMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kLargeTrimThreshold);
    }
#endif
}

LargeBlocksInHeap::~LargeBlocksInHeap() {
#if defined(__GLIBC__)
    const std::lock_guard lock(buildsMutex);
    if (--builds == 0) {
        ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    }
#endif
}

} // namespace platform
