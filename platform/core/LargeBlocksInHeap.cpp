#include "platform/core/LargeBlocksInHeap.h"

#include <cstdlib> // defines __GLIBC__ with the C library

#if defined(__GLIBC__)
#include <unistd.h>
#endif

namespace platform {

void takeLargeBlocksFromHeaps() noexcept {
#if defined(__GLIBC__)
    // Freeing a block mapped on its own raises the library's mmap threshold to the block's size, and its trim
    // threshold to twice that, up to the library's ceiling (32 MiB on 64-bit): a block a page under it, never written,
    // takes it there for two system calls, once per process. mallopt would fix the thresholds for good instead.
    static const bool raised = [] {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t ceiling = std::size_t{4} * 1024 * 1024 * sizeof(long);
        void* volatile block = std::malloc(ceiling - 2 * page); // its size word counts a page more
        std::free(block);
        return true;
    }();
    static_cast<void>(raised);
#endif
}

} // namespace platform
