#pragma once

namespace platform {

// While one is alive, on any thread, the C library takes blocks up to 32 MiB from its heaps instead of mapping each
// on its own, and gives back no free memory at a heap's top: a structure being built in huge pages (see HugePageHeap)
// then keeps its large blocks there too (a list of 50,000 chats is 4 MiB), and a buffer freed at the top does not
// split the huge page it lies in. When the last one goes, the library's defaults are put back, fixed rather than
// adapting as before; a trim (releaseFreeMemory) gives back what the build left free. Does nothing with another C
// library or allocator.
class LargeBlocksInHeap {
public:
    LargeBlocksInHeap();
    ~LargeBlocksInHeap();
    LargeBlocksInHeap(const LargeBlocksInHeap&) = delete;
    LargeBlocksInHeap& operator=(const LargeBlocksInHeap&) = delete;
};

} // namespace platform
