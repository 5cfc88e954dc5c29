#include "Quillobrandt/store/PlacedMessages.h"

#include <algorithm>
#include <bit>

namespace quillobrandt {
namespace {

// 8 MiB of bits at most: a history's ids span a few million at most; a wider span is a crafted file.
constexpr std::uint64_t kMostBits = std::uint64_t{1} << 26;

} // namespace

void PlacedMessages::expect(std::int64_t lowest, std::int64_t highest) {
    clear();
    lowest_ = lowest;
    if (highest >= lowest) {
        // Computed unsigned: the span of two extreme ids does not fit a signed number.
        const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
        if (span < kMostBits) {
            bits_.assign(static_cast<std::size_t>(span / 64 + 1), 0);
        }
    }
}

void PlacedMessages::mark(std::int64_t id) {
    const auto offset = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(lowest_);
    if (!bits_.empty() && id >= lowest_ && offset / 64 < bits_.size()) {
        bits_[offset / 64] |= std::uint64_t{1} << (offset % 64);
        return;
    }
    // Outside the expected range (the file has no such row, or ids too far apart for bits).
    ids_.push_back(id);
    settled_ = false;
}

void PlacedMessages::settle() {
    if (!settled_) {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
        settled_ = true;
    }
}

std::uint64_t PlacedMessages::count() {
    settle();
    std::uint64_t count = ids_.size();
    for (const auto word : bits_) {
        count += static_cast<std::uint64_t>(std::popcount(word));
    }
    return count;
}

bool PlacedMessages::contains(std::int64_t id) {
    const auto offset = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(lowest_);
    if (!bits_.empty() && id >= lowest_ && offset / 64 < bits_.size() &&
        (bits_[offset / 64] & (std::uint64_t{1} << (offset % 64))) != 0) {
        return true;
    }
    settle();
    return std::binary_search(ids_.begin(), ids_.end(), id);
}

void PlacedMessages::clear() {
    bits_ = {};
    ids_ = {};
    lowest_ = 0;
    settled_ = true;
}

} // namespace quillobrandt
