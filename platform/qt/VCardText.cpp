#include "platform/qt/VCardText.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <optional>

#include "platform/core/Utf8Text.h"

namespace platform::vcard {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Converter {
public:
    explicit Converter(const char* from) : handle_(::iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (valid()) {
            ::iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // `unit` is how many input bytes one unconvertible character is skipped by.
    std::string convert(std::string_view bytes, std::size_t unit) {
        std::string out;
        std::string buffer(4096, '\0');
        char* in = const_cast<char*>(bytes.data()); // iconv's interface is not const-correct; it only reads
        std::size_t inLeft = bytes.size();
        while (inLeft > 0) {
            char* outPtr = buffer.data();
            std::size_t outLeft = buffer.size();
            const std::size_t result = ::iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer.data(), buffer.size() - outLeft);
            if (result != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            // An invalid or cut-off character: one replacement, then on from the next unit.
            out.append(kReplacement);
            const std::size_t skip = std::min(unit, inLeft);
            in += skip;
            inLeft -= skip;
            ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t handle_;
};

std::optional<std::string> convert(std::string_view bytes, const std::string& charset, std::size_t unit = 1) {
    Converter converter(charset.c_str());
    if (!converter.valid()) {
        return std::nullopt;
    }
    return converter.convert(bytes, unit);
}

std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

std::string unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string wholeTextAsUtf8(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return convert(bytes.substr(2), "UTF-16BE", 2).value_or(std::string());
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return convert(bytes.substr(2), "UTF-16LE", 2).value_or(std::string());
    }
    // Without a mark, "BEGIN" (or any ASCII) in UTF-16 has a zero byte beside each letter.
    if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] != '\0' && bytes[2] == '\0') {
        return convert(bytes, "UTF-16BE", 2).value_or(std::string());
    }
    if (bytes.size() >= 4 && bytes[0] != '\0' && bytes[1] == '\0' && bytes[3] == '\0') {
        return convert(bytes, "UTF-16LE", 2).value_or(std::string());
    }
    return std::string(bytes);
}

std::string decodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string toUtf8(std::string_view bytes, std::string_view charset) {
    const std::string name = upperAscii(unquoted(charset));
    if (name.empty() || name == "UTF-8" || name == "UTF8" || name == "US-ASCII") {
        if (utf8::isValid(bytes)) {
            return std::string(bytes);
        }
    } else if (auto converted = convert(bytes, name)) {
        return *converted;
    } else if (utf8::isValid(bytes)) {
        return std::string(bytes);
    }
    return convert(bytes, "WINDOWS-1252").value_or(utf8::toValid(bytes));
}

std::string unescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace platform::vcard
