#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// While a large structure is built on one thread, backs the memory that thread allocates with huge pages: a history
// of a million messages otherwise takes a page fault for every 4 KiB it keeps, tens of thousands of them.
//
// The C library gives a worker thread heaps of its own, each a reserved region that becomes usable from its start
// as it grows, a few KiB at a time. A heap this finds is advised as huge-page memory and made usable to its end at
// once (pages are still only taken when first written), so that its growth meets whole huge pages rather than a
// boundary that never quite covers one. Does nothing where it cannot apply: another C library or allocator
// (a sanitizer's included; the record the library keeps at a heap's start must agree), a thread allocating from the
// main heap, huge pages switched off, a system that charges usable memory up front, a virtual machine whose host takes
// freed memory back.
//
// Use it on one thread, for the duration of the build. The heaps it prepared stay usable to their end after it is gone;
// where huge pages are given only on request, its advice goes with it (see withdrawHugePageAdvice). From the first
// one on, large blocks come from the heaps too (see takeLargeBlocksFromHeaps).
class HugePageHeap {
public:
    // Prepares the heap the calling thread allocates from now.
    HugePageHeap();
    ~HugePageHeap();
    // Whether this process's heaps can be backed with huge pages (see above): else the class does nothing.
    static bool available();
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

    // `allocated`: a block the calling thread has just had from malloc or new. Prepares the heap it lies in when
    // that is one not seen before (the last one filled and the library began another), or advises the block itself
    // when it has a mapping of its own; else costs a few comparisons.
    void cover(const void* allocated) noexcept;

private:
    bool enabled_ = false;
    std::array<std::uintptr_t, 32> seen_{}; // regions looked at once, heaps or not
    std::size_t seenCount_ = 0;
    std::array<std::uintptr_t, 32> prepared_{}; // heaps made usable to their end and advised
    std::size_t preparedCount_ = 0;
};

// A worker thread's heap as the process's memory map shows it: [start, writableEnd) usable, [writableEnd, end)
// reserved for its growth.
struct ThreadHeapRegion {
    std::uintptr_t start = 0;
    std::uintptr_t writableEnd = 0;
    std::uintptr_t end = 0;
};

// Whether `allocated`, a block just had from malloc, lies in one of the C library's heaps for threads: not in the
// main heap, nor in a mapping of its own (whose neighbours could look like a heap's reserve). Reads the word before
// the block, which must be readable: with another allocator, only a block known to lie in readable memory past its
// start may be asked about. False with another C library.
bool inThreadHeap(const void* allocated) noexcept;

// The heap of `span` bytes (aligned to `span`) that holds `address`, from the text of /proc/self/maps: private
// anonymous memory, readable and writable from its start up to past `address`, then reserved with no access to its
// end. Nothing for anything else (the main heap, a file, a thread's stack and its guard, a gap).
std::optional<ThreadHeapRegion> threadHeapAround(std::string_view maps, std::uintptr_t address, std::uintptr_t span);

// Whether a virtual machine's memory balloon in `driverFolder` (sysfs's virtio_balloon driver) reports the memory the
// system frees to its host, which takes it back: a huge page is then backed afresh by the host each time it is taken,
// and a load measured 7-16 % slower in them than in small pages, which the system reuses while they are still
// backed.
bool balloonReportsFreePages(const std::filesystem::path& driverFolder) noexcept;

// Whether the record the C library keeps at the start of each of its heaps for threads agrees with `heap` as the map
// showed it: its arena, the heap before it, the size in use within the size made usable, whole pages, and at least
// what the map showed usable (the heap may have grown since; or all of it usable, as preparing leaves it). Another
// allocator's memory (a sanitizer's, one preloaded) can look like a heap in the map; its first bytes are then someone's
// data. `heap` must be readable from its start.
bool hasLibraryHeapHeader(const ThreadHeapRegion& heap) noexcept;

// Advises `heap` as huge-page memory, makes its reserve usable and turns the huge page it grows into next into one.
// False when the reserve could not be made usable (the heap then grows as before).
bool prepareForHugePages(const ThreadHeapRegion& heap, std::uintptr_t hugePageSize) noexcept;

// Withdraws that advice once the build is over: the huge pages `heap` has keep what they hold, but what a trim leaves
// of it once the structure is freed stays in small pages, rather than being gathered back into whole huge pages in the
// background, taking again the memory the trim returned. Only for a system that gives huge pages on request: one that
// gives them always would have gathered them without the advice.
void withdrawHugePageAdvice(const ThreadHeapRegion& heap) noexcept;

} // namespace platform
