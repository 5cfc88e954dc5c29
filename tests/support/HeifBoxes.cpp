#include "tests/support/HeifBoxes.h"

namespace qbtest::heifbox {

namespace {

std::uint64_t readNumber(const Bytes& data, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | data.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

} // namespace

std::vector<Box> childBoxes(const Bytes& data, std::size_t from, std::size_t to) {
    std::vector<Box> boxes;
    while (from + 8 <= to) {
        Box box;
        box.start = from;
        std::uint64_t size = readNumber(data, from, 4);
        box.type.assign(reinterpret_cast<const char*>(data.data() + from + 4), 4);
        box.content = from + 8;
        if (size == 1) {
            size = readNumber(data, from + 8, 8);
            box.content += 8;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < 8 || from + size > to) {
            break;
        }
        box.end = from + size;
        boxes.push_back(box);
        from = box.end;
    }
    return boxes;
}

std::optional<Box> findBox(const std::vector<Box>& boxes, const std::string& type) {
    for (const Box& box : boxes) {
        if (box.type == type) {
            return box;
        }
    }
    return std::nullopt;
}

std::map<std::uint32_t, EncodedItem> readItems(const Bytes& file) {
    std::map<std::uint32_t, EncodedItem> items;
    const auto top = childBoxes(file, 0, file.size());
    const auto meta = findBox(top, "meta");
    if (!meta) {
        return {};
    }
    const auto metaChildren = childBoxes(file, meta->content + 4, meta->end);
    const auto iloc = findBox(metaChildren, "iloc");
    const auto iprp = findBox(metaChildren, "iprp");
    if (!iloc || !iprp) {
        return {};
    }
    // iloc: where each item's data lies in the file.
    std::size_t at = iloc->content;
    const int version = file.at(at);
    at += 4;
    const int offsetSize = file.at(at) >> 4;
    const int lengthSize = file.at(at) & 15;
    const int baseOffsetSize = file.at(at + 1) >> 4;
    const int indexSize = version >= 1 ? (file.at(at + 1) & 15) : 0;
    at += 2;
    const int idSize = version < 2 ? 2 : 4;
    const auto itemCount = readNumber(file, at, idSize);
    at += static_cast<std::size_t>(idSize);
    for (std::uint64_t i = 0; i < itemCount; ++i) {
        const auto id = static_cast<std::uint32_t>(readNumber(file, at, idSize));
        at += static_cast<std::size_t>(idSize);
        if (version >= 1) {
            at += 2; // construction method: libheif puts coded pictures in the file itself
        }
        at += 2; // data reference index
        const auto base = readNumber(file, at, baseOffsetSize);
        at += static_cast<std::size_t>(baseOffsetSize);
        const auto extents = readNumber(file, at, 2);
        at += 2;
        EncodedItem& item = items[id];
        for (std::uint64_t e = 0; e < extents; ++e) {
            at += static_cast<std::size_t>(indexSize);
            const auto offset = base + readNumber(file, at, offsetSize);
            at += static_cast<std::size_t>(offsetSize);
            const auto length = readNumber(file, at, lengthSize);
            at += static_cast<std::size_t>(lengthSize);
            if (offset + length > file.size()) {
                return {};
            }
            item.data.insert(item.data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                             file.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
    }
    // ipco holds the properties, ipma says which belong to which item.
    const auto properties = childBoxes(file, iprp->content, iprp->end);
    const auto ipco = findBox(properties, "ipco");
    const auto ipma = findBox(properties, "ipma");
    if (!ipco || !ipma) {
        return {};
    }
    const auto listed = childBoxes(file, ipco->content, ipco->end);
    at = ipma->content;
    const int ipmaVersion = file.at(at);
    const bool wideIndex = file.at(at + 3) & 1;
    at += 4;
    const auto entries = readNumber(file, at, 4);
    at += 4;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const auto id = static_cast<std::uint32_t>(readNumber(file, at, ipmaVersion < 1 ? 2 : 4));
        at += ipmaVersion < 1 ? 2 : 4;
        const int associations = file.at(at++);
        for (int a = 0; a < associations; ++a) {
            const auto index = wideIndex ? (readNumber(file, at, 2) & 0x7FFF) : (file.at(at) & 0x7F);
            at += wideIndex ? 2 : 1;
            if (index == 0 || index > listed.size()) {
                continue;
            }
            const Box& box = listed[index - 1];
            items[id].properties.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(box.start),
                                              file.begin() + static_cast<std::ptrdiff_t>(box.end));
        }
    }
    return items;
}

void put(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void putType(Bytes& out, const char* type) {
    out.insert(out.end(), type, type + 4);
}

Bytes box(const char* type, const Bytes& content) {
    Bytes out;
    put(out, content.size() + 8, 4);
    putType(out, type);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes fullBox(const char* type, int version, std::uint32_t flags, const Bytes& content) {
    Bytes body;
    put(body, (static_cast<std::uint32_t>(version) << 24) | flags, 4);
    body.insert(body.end(), content.begin(), content.end());
    return box(type, body);
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

std::string boxType(const Bytes& whole) {
    return whole.size() >= 8 ? std::string(reinterpret_cast<const char*>(whole.data() + 4), 4) : std::string();
}

} // namespace qbtest::heifbox
