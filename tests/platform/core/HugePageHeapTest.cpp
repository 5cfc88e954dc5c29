#include "platform/core/HugePageHeap.h"
#include "platform/core/LargeBlocksInHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <vector>

using platform::balloonReportsFreePages;
using platform::hasLibraryHeapHeader;
using platform::prepareForHugePages;
using platform::threadHeapAround;
using platform::withdrawHugePageAdvice;

namespace {

constexpr std::uintptr_t kSpan = std::uintptr_t{64} << 20;
constexpr std::uintptr_t kBase =
    sizeof(void*) == 8 ? static_cast<std::uintptr_t>(0x7f0004000000ULL) : 0x44000000; // aligned to kSpan

std::string row(std::uintptr_t start, std::uintptr_t end, const char* permissions, const char* rest = "00:00 0") {
    std::ostringstream line;
    line << std::hex << start << '-' << end << ' ' << permissions << " 00000000 " << rest << '\n';
    return line.str();
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field /proc/self/smaps gives the mapping that starts at `start`, e.g. "VmFlags:".
std::string fieldOfMappingAt(std::uintptr_t start, std::string_view field) {
    std::istringstream smaps(fileText("/proc/self/smaps"));
    std::ostringstream wanted;
    wanted << std::hex << start << '-';
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find('-') < line.find(' ') && line.find(':') > line.find(' ')) {
            inside = line.starts_with(wanted.str());
        } else if (inside && line.starts_with(field)) {
            return line;
        }
    }
    return {};
}

std::string flagsOfMappingAt(std::uintptr_t start) {
    return fieldOfMappingAt(start, "VmFlags:");
}

long kibibytesOfMappingAt(std::uintptr_t start, std::string_view field) {
    const auto line = fieldOfMappingAt(start, field);
    return line.empty() ? -1 : std::stol(line.substr(field.size()));
}

} // namespace

// Only a worker thread's heap as the C library lays it out is touched: growing into anything else would unprotect a
// stack's guard, or change memory the library does not own.
TEST(HugePageHeap, FindsOnlyAThreadHeapInTheMemoryMap) {
    const auto reserve = row(kBase + 0x200000, kBase + kSpan, "---p");
    const auto heap = row(kBase, kBase + 0x200000, "rw-p") + reserve;
    const std::string before = row(0x55d000000000, 0x55d000021000, "r--p", "08:01 1234 /usr/bin/program");
    struct Case {
        const char* what;
        std::string maps;
        std::uintptr_t address;
        std::optional<std::uintptr_t> writableEnd;
    };
    const std::vector<Case> cases{
        {"a heap part used, part reserved", before + heap, kBase + 0x1000, kBase + 0x200000},
        {"its last usable byte", heap, kBase + 0x1fffff, kBase + 0x200000},
        {"usable part after a full heap it merged with", row(kBase - kSpan, kBase + 0x200000, "rw-p") + reserve,
         kBase + 0x100000, kBase + 0x200000},
        {"usable part split in several mappings",
         row(kBase, kBase + 0x1000, "rw-p") + row(kBase + 0x1000, kBase + 0x200000, "rw-p") + reserve, kBase + 0x10,
         kBase + 0x200000},
        {"a full heap", row(kBase, kBase + kSpan, "rw-p"), kBase + 0x10, kBase + kSpan},
        {"a heap named by the C library",
         row(kBase, kBase + 0x200000, "rw-p", "00:00 0 [anon: glibc: malloc arena]") + reserve, kBase + 0x10,
         kBase + 0x200000},
        {"an address in the reserve", heap, kBase + 0x200000, std::nullopt},
        {"the main heap", row(kBase, kBase + 0x200000, "rw-p", "00:00 0 [heap]") + reserve, kBase + 0x10, std::nullopt},
        {"a file", row(kBase, kBase + 0x200000, "rw-p", "08:01 99 /tmp/file") + reserve, kBase + 0x10, std::nullopt},
        {"a shared mapping", row(kBase, kBase + 0x200000, "rw-s") + reserve, kBase + 0x10, std::nullopt},
        {"a block below a thread's stack and its guard",
         row(kBase, kBase + 0x200000, "rw-p") + row(kBase + 0x200000, kBase + 0x201000, "---p") +
             row(kBase + 0x201000, kBase + kSpan, "rw-p", "00:00 0 [stack:42]"),
         kBase + 0x10, std::nullopt},
        {"a block with another one after its guard",
         row(kBase, kBase + 0x200000, "rw-p") + row(kBase + 0x200000, kBase + 0x201000, "---p") +
             row(kBase + 0x201000, kBase + kSpan, "rw-p"),
         kBase + 0x10, std::nullopt},
        {"a gap before the end", row(kBase, kBase + 0x200000, "rw-p") + row(kBase + 0x200000, kBase + 0x400000, "---p"),
         kBase + 0x10, std::nullopt},
        {"a gap at the start", row(kBase + 0x1000, kBase + 0x200000, "rw-p") + reserve, kBase + 0x1000, std::nullopt},
        {"executable memory", row(kBase, kBase + 0x200000, "rwxp") + reserve, kBase + 0x10, std::nullopt},
        {"nothing mapped", before, kBase + 0x10, std::nullopt},
        {"an unreadable map", "garbage\n" + row(kBase, kBase + 0x200000, "rw"), kBase + 0x10, std::nullopt},
    };
    for (const auto& [what, maps, address, writableEnd] : cases) {
        const auto found = threadHeapAround(maps, address, kSpan);
        ASSERT_EQ(found.has_value(), writableEnd.has_value()) << what;
        if (found) {
            EXPECT_EQ(found->start, kBase) << what;
            EXPECT_EQ(found->writableEnd, *writableEnd) << what;
            EXPECT_EQ(found->end, kBase + kSpan) << what;
        }
    }
}

// A heap laid out as the C library lays out a thread's: found in this process's own map, then usable to its end and
// advised for huge pages, its first huge page whole.
TEST(HugePageHeap, PreparesAThreadHeapLaidOutAsTheLibraryDoes) {
    void* reserved = ::mmap(nullptr, 2 * kSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const auto start = (reinterpret_cast<std::uintptr_t>(reserved) + kSpan - 1) & ~(kSpan - 1);
    auto* heap = reinterpret_cast<char*>(start);
    constexpr std::uintptr_t kUsed = 256 * 1024;
    ASSERT_EQ(::mprotect(heap, kUsed, PROT_READ | PROT_WRITE), 0);
    heap[4096] = 1;

    const auto found = threadHeapAround(fileText("/proc/self/maps"), start + 100, kSpan);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, start);
    EXPECT_EQ(found->writableEnd, start + kUsed);
    EXPECT_EQ(found->end, start + kSpan);
    // The library's record at the heap's start (its arena, the heap before it, the size in use, the size made usable)
    // must agree with the map: another allocator's memory (a sanitizer's, one preloaded) can have the same shape.
    struct Header {
        std::uintptr_t arena, previous;
        std::size_t size, usable;
    };
    const auto withHeader = [&](Header header) {
        std::memcpy(heap, &header, sizeof header);
        return hasLibraryHeapHeader(*found);
    };
    const auto arena = start + sizeof(Header);
    EXPECT_FALSE(withHeader({0, 0, 0, 0})) << "no record";
    EXPECT_TRUE(withHeader({arena, 0, 4096, kUsed + 4096})) << "grown by another thread since the map was read";
    EXPECT_FALSE(withHeader({arena, 0, 4096, kUsed + 100})) << "a usable size not in whole pages";
    EXPECT_FALSE(withHeader({arena, 0, 4096, kSpan + 4096})) << "more usable than the heap's span";
    EXPECT_FALSE(withHeader({arena, 0, 4096, kUsed - 4096})) << "less usable than the map shows";
    EXPECT_FALSE(withHeader({arena, 0, kUsed + 4096, kUsed})) << "more in use than usable";
    EXPECT_FALSE(withHeader({0, 0, 4096, kUsed})) << "no arena";
    EXPECT_FALSE(withHeader({arena + 1, 0, 4096, kUsed})) << "an arena nowhere a record can be";
    EXPECT_FALSE(withHeader({arena, start - 4096, 4096, kUsed})) << "a previous heap nowhere a heap can be";
    EXPECT_TRUE(withHeader({arena, start - kSpan, 4096, kUsed})) << "a later heap of an arena";
    EXPECT_TRUE(withHeader({arena, 0, 4096, kUsed})) << "an arena's first heap";

    constexpr std::uintptr_t kHugePage = 2 << 20;
    EXPECT_FALSE(prepareForHugePages({start, start, start + kSpan}, kHugePage)) << "nothing usable: not a heap";
    EXPECT_FALSE(prepareForHugePages(*found, 3 << 20)) << "a page size that is no power of two";
    ASSERT_TRUE(prepareForHugePages(*found, kHugePage));

    heap[kSpan - 1] = 1; // usable to its end
    const auto after = threadHeapAround(fileText("/proc/self/maps"), start + 100, kSpan);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->writableEnd, start + kSpan);
    EXPECT_TRUE(hasLibraryHeapHeader(*after)) << "prepared before: all of it usable, more than the record says";
    if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(flagsOfMappingAt(start).find(" hg"), std::string::npos) << flagsOfMappingAt(start);
    }
    EXPECT_EQ(heap[4096], 1) << "what it held is kept";

    // The build over, the advice goes (where huge pages are only given on request): once the structure is freed and
    // the heap trimmed, the few pages left are not gathered back into whole huge pages, taking the memory again.
    const auto hugeBefore = kibibytesOfMappingAt(start, "AnonHugePages:");
    withdrawHugePageAdvice(*after);
    if (fileText("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos) {
        EXPECT_EQ(flagsOfMappingAt(start).find(" hg"), std::string::npos) << flagsOfMappingAt(start);
    }
    EXPECT_EQ(kibibytesOfMappingAt(start, "AnonHugePages:"), hugeBefore) << "the huge pages it has are kept";
    EXPECT_EQ(heap[4096], 1);
    ::munmap(reserved, 2 * kSpan);
}

// While a structure is built in huge pages, a block of a few MiB (the list of chats) comes from the building thread's
// heap, not from a mapping of its own in small pages.
TEST(HugePageHeap, TakesLargeBlocksFromTheHeapDuringABuild) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__) || UINTPTR_MAX == 0xffffffffU
    GTEST_SKIP() << "only the 64-bit GNU C library lays out such heaps";
#else
    constexpr std::size_t kLarge = std::size_t{4} << 20;
    bool inHeap = false;
    std::thread([&] {
        platform::takeLargeBlocksFromHeaps();
        void* volatile block = std::malloc(kLarge);
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        inHeap = threadHeapAround(fileText("/proc/self/maps"), address, kSpan).has_value();
        std::free(block);
    }).join();
    EXPECT_TRUE(inHeap) << "during a build";
    // After the build the library goes on adapting as it does by default: a block of a few MiB freed and had again (an
    // image, a page being exported) comes from the heap, not from a mapping made, faulted in and unmade each time.
    const auto hadAgainFromHeap = [] {
        bool again = false;
        std::thread([&] {
            void* volatile first = std::malloc(kLarge);
            std::free(first);
            void* volatile second = std::malloc(kLarge);
            again = platform::inThreadHeap(second);
            std::free(second);
        }).join();
        return again;
    };
    EXPECT_TRUE(hadAgainFromHeap()) << "after a build";

    // Only a block in a thread's heap leads to a heap: not one of the main heap's, nor one mapped on its own, whose
    // neighbours (a thread's stack and its guard) may look like a heap's reserve.
    const auto onAThread = [](std::size_t size) {
        bool kind = false;
        std::thread([&] {
            void* volatile block = std::malloc(size);
            kind = platform::inThreadHeap(block);
            std::free(block);
        }).join();
        return kind;
    };
    EXPECT_TRUE(onAThread(64));
    bool recordAgrees = false;
    std::thread([&] {
        void* volatile block = std::malloc(64);
        const auto heap = threadHeapAround(fileText("/proc/self/maps"), reinterpret_cast<std::uintptr_t>(block), kSpan);
        recordAgrees = heap && hasLibraryHeapHeader(*heap);
        std::free(block);
    }).join();
    EXPECT_TRUE(recordAgrees) << "the library's own record of a thread's heap";
    EXPECT_FALSE(onAThread(std::size_t{40} << 20)) << "mapped on its own";
    void* volatile mainHeap = std::malloc(64);
    EXPECT_FALSE(platform::inThreadHeap(mainHeap));
    std::free(mainHeap);
#endif
}

// A virtual machine whose host takes freed memory back hands out every huge page freshly backed: slower than small
// pages there, so they are used only where the machine's memory stays its own.
TEST(HugePageHeap, KnowsAHostThatTakesFreedMemoryBack) {
    const auto driver = std::filesystem::path(::testing::TempDir()) / "virtio_balloon";
    std::filesystem::remove_all(driver);
    EXPECT_FALSE(balloonReportsFreePages(driver)) << "no balloon";
    const auto device = [&driver](const char* name, const char* features) {
        std::filesystem::create_directories(driver / name);
        std::ofstream(driver / name / "features") << features << '\n';
    };
    std::filesystem::create_directories(driver);
    std::ofstream(driver / "uevent") << "DRIVER=virtio_balloon\n";
    device("virtio0", "0110000000000000000000000000000010000000");
    EXPECT_FALSE(balloonReportsFreePages(driver)) << "statistics and deflate on OOM only";
    device("virtio1", "0110");
    EXPECT_FALSE(balloonReportsFreePages(driver)) << "too few bits to say";
    device("virtio2", "0110011100000000000000000000000010000000");
    EXPECT_TRUE(balloonReportsFreePages(driver)) << "free page reporting";
    std::filesystem::remove_all(driver);
}
