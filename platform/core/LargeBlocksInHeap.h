#pragma once

namespace platform {

// From the first call on, the C library takes blocks up to 32 MiB from its heaps instead of mapping each on its own,
// and gives back the free memory at a heap's top only once 64 MiB of it is free: a structure built in huge pages (see
// HugePageHeap) then keeps its large blocks there too (a list of 50,000 chats is 4 MiB), and a buffer freed at the
// top does not split the huge page it lies in. The library is brought there as it brings itself once a block that
// large is freed, so its thresholds stay adaptive; fixed ones would map, fault in and unmap every block above 128 KiB
// for the rest of the process (a PDF export after a load took nearly four times the page faults). They stay there
// afterwards, as in any process that once freed such a block; a trim (releaseFreeMemory) gives back what a build left
// free. Changes nothing where the user set the thresholds, or with another C library or allocator.
void takeLargeBlocksFromHeaps() noexcept;

} // namespace platform
