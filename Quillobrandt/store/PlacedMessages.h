#pragma once

#include <cstdint>
#include <vector>

namespace quillobrandt {

// The message row ids a load has put into a conversation, so that the messages no chat lists can be found without
// asking SQLite to look each message up in the join table (seconds for a large history). A bit per row id when the
// file's ids lie close together, as SQLite gives them out; a sorted list of the ids otherwise (a crafted file).
// Used by the loading thread only.
class PlacedMessages {
public:
    // Starts over for a file whose message row ids lie in [lowest, highest] (none when highest < lowest).
    void expect(std::int64_t lowest, std::int64_t highest);
    void mark(std::int64_t id);
    // How many different ids were marked.
    std::uint64_t count();
    bool contains(std::int64_t id);
    // Gives back the memory.
    void clear();

private:
    void settle();

    std::int64_t lowest_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::int64_t> ids_; // when the ids are too far apart for bits
    bool settled_ = true;
};

} // namespace quillobrandt
