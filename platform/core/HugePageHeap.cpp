#include "platform/core/HugePageHeap.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib> // defines __GLIBC__ with the C library
#include <cstring>
#include <fstream>
#include <string>

#include "platform/core/FileDescriptor.h"
#include "platform/core/LargeBlocksInHeap.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 // Linux 6.1; older kernels refuse it, which costs nothing
#endif
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#define QB_HUGE_PAGE_HEAP 1
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#undef QB_HUGE_PAGE_HEAP
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#undef QB_HUGE_PAGE_HEAP
#endif
#endif

namespace platform {
namespace {

// One line of /proc/self/maps.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string_view permissions;
    bool anonymous = false;
};

std::string_view nextField(std::string_view& line) {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    const auto length = std::min(line.find(' '), line.size());
    const auto field = line.substr(0, length);
    line.remove_prefix(length);
    return field;
}

bool parseHex(std::string_view text, std::uintptr_t& value) {
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && rest == text.data() + text.size();
}

std::optional<Mapping> parseMapping(std::string_view line) {
    Mapping mapping;
    const auto range = nextField(line);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || !parseHex(range.substr(0, dash), mapping.start) ||
        !parseHex(range.substr(dash + 1), mapping.end) || mapping.end <= mapping.start) {
        return std::nullopt;
    }
    mapping.permissions = nextField(line);
    nextField(line); // offset
    nextField(line); // device
    const auto inode = nextField(line);
    const auto name = nextField(line);
    if (mapping.permissions.size() != 4 || inode.empty()) {
        return std::nullopt;
    }
    // No file, and not the main heap nor a stack; a name the C library gives its own memory is allowed.
    mapping.anonymous = inode == "0" && (name.empty() || name.starts_with("[anon:"));
    return mapping;
}

} // namespace

std::optional<ThreadHeapRegion> threadHeapAround(std::string_view maps, std::uintptr_t address, std::uintptr_t span) {
    if (span == 0 || (span & (span - 1)) != 0 || address == 0) {
        return std::nullopt;
    }
    const std::uintptr_t start = address & ~(span - 1);
    if (start > UINTPTR_MAX - span) {
        return std::nullopt;
    }
    const std::uintptr_t end = start + span;
    ThreadHeapRegion heap{start, start, end};
    std::uintptr_t covered = start; // every byte below is part of the heap as expected
    bool reserved = false;          // past the usable part
    while (!maps.empty() && covered < end) {
        const auto newline = std::min(maps.find('\n'), maps.size());
        const auto line = maps.substr(0, newline);
        maps.remove_prefix(std::min(newline + 1, maps.size()));
        const auto mapping = parseMapping(line);
        if (!mapping || mapping->end <= covered) {
            continue;
        }
        if (mapping->start > covered || !mapping->anonymous || mapping->permissions[3] != 'p') {
            return std::nullopt; // a gap, or memory that is not the heap's
        }
        const auto permissions = mapping->permissions.substr(0, 3);
        if (permissions == "rw-" && !reserved) {
            heap.writableEnd = std::min(mapping->end, end);
        } else if (permissions == "---" && heap.writableEnd > start) {
            reserved = true;
        } else {
            return std::nullopt;
        }
        covered = mapping->end;
    }
    if (covered < end || address >= heap.writableEnd) {
        return std::nullopt;
    }
    return heap;
}

bool balloonReportsFreePages(const std::filesystem::path& driverFolder) noexcept {
    // The device's feature bits, one character each from bit 0; bit 5 is free page reporting.
    constexpr std::size_t kFreePageReporting = 5;
    try {
        std::error_code error;
        for (std::filesystem::directory_iterator device(driverFolder, error), end; !error && device != end;
             device.increment(error)) {
            std::ifstream file(device->path() / "features");
            std::string features;
            if (file >> features && features.size() > kFreePageReporting && features[kFreePageReporting] == '1') {
                return true;
            }
        }
    } catch (...) {
        // Out of memory for a path: taken as no balloon, as on most machines.
    }
    return false;
}

bool hasLibraryHeapHeader(const ThreadHeapRegion& heap) noexcept {
    // The first fields of the library's heap record, the same in every version with such heaps.
    struct Header {
        std::uintptr_t arena;
        std::uintptr_t previous;
        std::size_t size;
        std::size_t usable;
    };
    constexpr std::size_t kSmallestPage = 4096; // the library makes whole pages usable, of 4 KiB or a multiple
    const auto span = heap.end - heap.start;
    const auto writable = heap.writableEnd - heap.start;
    if (heap.start >= heap.end || heap.writableEnd > heap.end || heap.writableEnd < heap.start + sizeof(Header)) {
        return false;
    }
    Header header{};
    std::memcpy(&header, reinterpret_cast<const void*>(heap.start), sizeof header);
    const auto aligned = [](std::uintptr_t value, std::uintptr_t to) { return value % to == 0; };
    // Another thread of the same arena may have grown the heap since the map was read, never shrunk it (the library
    // unmaps only under strict overcommit, where nothing is prepared).
    return header.arena != 0 && aligned(header.arena, sizeof(void*)) && aligned(header.previous, span) &&
           header.size != 0 && header.size <= header.usable && header.usable <= span &&
           aligned(header.usable, kSmallestPage) && (header.usable >= writable || writable == span);
}

#if defined(__linux__)

bool prepareForHugePages(const ThreadHeapRegion& heap, std::uintptr_t hugePageSize) noexcept {
    if (heap.start >= heap.end || heap.writableEnd <= heap.start || heap.writableEnd > heap.end || hugePageSize == 0 ||
        (hugePageSize & (hugePageSize - 1)) != 0) {
        return false;
    }
    ::madvise(reinterpret_cast<void*>(heap.start), heap.end - heap.start, MADV_HUGEPAGE);
    if (heap.writableEnd == heap.end) {
        return true;
    }
    if (::mprotect(reinterpret_cast<void*>(heap.writableEnd), heap.end - heap.writableEnd, PROT_READ | PROT_WRITE) !=
        0) {
        return false;
    }
    // The huge page the heap grows into next was begun in small pages: made whole now, the rest of it costs no
    // fault either.
    const auto frontier = std::max(heap.start, (heap.writableEnd - 1) & ~(hugePageSize - 1));
    if (frontier + hugePageSize <= heap.end) {
        ::madvise(reinterpret_cast<void*>(frontier), hugePageSize, MADV_COLLAPSE);
    }
    return true;
}

void withdrawHugePageAdvice(const ThreadHeapRegion& heap) noexcept {
    if (heap.start < heap.end) {
        ::madvise(reinterpret_cast<void*>(heap.start), heap.end - heap.start, MADV_NOHUGEPAGE);
    }
}

#else

bool prepareForHugePages(const ThreadHeapRegion&, std::uintptr_t) noexcept {
    return false;
}

void withdrawHugePageAdvice(const ThreadHeapRegion&) noexcept {}

#endif

#if defined(QB_HUGE_PAGE_HEAP)
namespace {

// The C library's heaps for threads other than the first: each reserves this much, aligned to it (64-bit).
constexpr std::uintptr_t kThreadHeapSpan = std::uintptr_t{64} << 20;

std::string readWhole(const char* path) {
    std::string text;
    const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        return text;
    }
    char buffer[16384];
    for (;;) {
        const auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Whether the system gives huge pages only to memory advised for them.
bool hugePagesOnRequestOnly() {
    static const bool onRequest =
        readWhole("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos;
    return onRequest;
}

// The size of a huge page when the system gives them on request and lets a heap's reserve become usable without
// charging it up front (no strict overcommit, no limit on data memory), and its free memory stays its own; else 0.
std::uintptr_t usableHugePageSize() {
    static const std::uintptr_t size = [] {
        const auto enabled = readWhole("/sys/kernel/mm/transparent_hugepage/enabled");
        rlimit data{};
        if ((enabled.find("[always]") == std::string::npos && enabled.find("[madvise]") == std::string::npos) ||
            balloonReportsFreePages("/sys/bus/virtio/drivers/virtio_balloon") ||
            readWhole("/proc/sys/vm/overcommit_memory").starts_with('2') || ::getrlimit(RLIMIT_DATA, &data) != 0 ||
            data.rlim_cur != RLIM_INFINITY) {
            return std::uintptr_t{0};
        }
        std::uintptr_t bytes = 0;
        const auto text = readWhole("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
        std::from_chars(text.data(), text.data() + text.size(), bytes);
        return bytes != 0 && (bytes & (bytes - 1)) == 0 && bytes <= kThreadHeapSpan ? bytes : std::uintptr_t{0};
    }();
    return size;
}

} // namespace

bool inThreadHeap(const void* allocated) noexcept {
    if (allocated == nullptr) {
        return false;
    }
    // The size word before each block: its low bits say whether the block is mapped on its own and whether it lies
    // outside the main heap.
    constexpr std::size_t kMappedOnItsOwn = 0x2;
    constexpr std::size_t kNotInTheMainHeap = 0x4;
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const char*>(allocated) - sizeof size, sizeof size);
    return (size & kNotInTheMainHeap) != 0 && (size & kMappedOnItsOwn) == 0;
}

bool HugePageHeap::available() {
    return sizeof(void*) == 8 && usableHugePageSize() != 0;
}

HugePageHeap::HugePageHeap() : enabled_(available()) {
    if (enabled_) {
        takeLargeBlocksFromHeaps();
        void* probe = std::malloc(64);
        cover(probe);
        std::free(probe);
    }
}

HugePageHeap::~HugePageHeap() {
    if (preparedCount_ == 0 || !hugePagesOnRequestOnly()) {
        return;
    }
    try {
        const auto maps = readWhole("/proc/self/maps");
        for (std::size_t index = 0; index < preparedCount_; ++index) {
            // Only a heap still as it was left: one freed meanwhile may be another's memory now.
            const auto heap = threadHeapAround(maps, prepared_[index], kThreadHeapSpan);
            if (heap && heap->writableEnd == heap->end) {
                withdrawHugePageAdvice(*heap);
            }
        }
    } catch (...) {
        // Out of memory for the map's text: the advice stays.
    }
}

void HugePageHeap::cover(const void* allocated) noexcept {
    if (!enabled_ || allocated == nullptr) {
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(allocated);
    const auto page = usableHugePageSize();
    if (const auto size = ::malloc_usable_size(const_cast<void*>(allocated)); size >= page) {
        // A block this large has a mapping of its own (or lies in a heap, where the advice changes nothing).
        const auto small = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto first = address & ~(small - 1);
        const auto last = (address + size + small - 1) & ~(small - 1);
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    const auto start = address & ~(kThreadHeapSpan - 1);
    const auto seen = seen_.begin() + static_cast<std::ptrdiff_t>(seenCount_);
    if (seenCount_ == seen_.size() || std::find(seen_.begin(), seen, start) != seen) {
        return;
    }
    seen_[seenCount_++] = start;
    try {
        // The block's size word is read only once the map shows it readable: another allocator's block may begin
        // a mapping.
        if (const auto heap = threadHeapAround(readWhole("/proc/self/maps"), address, kThreadHeapSpan);
            heap && address - sizeof(std::size_t) >= heap->start && inThreadHeap(allocated) &&
            hasLibraryHeapHeader(*heap) && prepareForHugePages(*heap, page)) {
            prepared_[preparedCount_++] = heap->start;
        }
    } catch (...) {
        // Out of memory for the map's text: the heap stays as it is.
    }
}

#else

bool inThreadHeap(const void*) noexcept {
    return false;
}

bool HugePageHeap::available() {
    return false;
}

HugePageHeap::HugePageHeap() = default;

HugePageHeap::~HugePageHeap() = default;

void HugePageHeap::cover(const void*) noexcept {}

#endif

} // namespace platform
