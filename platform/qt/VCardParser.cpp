#include "platform/qt/VCardParser.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/Utf8Text.h"
#include "platform/qt/VCardText.h"

namespace platform {
namespace {

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string_view> physicalLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Splits at `separator` outside double quotes.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

struct ContentLine {
    std::string name; // upper case, group removed
    // Upper-case parameter names with their values as written, quotes removed; a vCard 2.1 bare parameter
    // ("CELL", "QUOTED-PRINTABLE") has an empty name and itself, in upper case, as the value.
    std::vector<std::pair<std::string, std::string>> params;
    std::string value; // raw

    std::optional<std::string> param(std::string_view wanted) const {
        for (const auto& [name, value] : params) {
            if (name == wanted) {
                return value;
            }
        }
        return std::nullopt;
    }
};

std::pair<std::string, std::string> parseParameter(std::string_view text) {
    text = trim(text);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        return {std::string(), upper(text)};
    }
    std::string_view value = trim(text.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return {upper(trim(text.substr(0, equals))), std::string(value)};
}

std::optional<ContentLine> parseContentLine(std::string_view line) {
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto head = splitOutsideQuotes(line.substr(0, colon), ';');
    std::string_view name = trim(head.front());
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
    }
    if (name.empty()) {
        return std::nullopt;
    }
    ContentLine result;
    result.name = upper(name);
    for (std::size_t i = 1; i < head.size(); ++i) {
        result.params.push_back(parseParameter(head[i]));
    }
    result.value = std::string(line.substr(colon + 1));
    return result;
}

bool isQuotedPrintable(const ContentLine& line) {
    const auto encoding = line.param("ENCODING");
    return (encoding && upper(*encoding) == "QUOTED-PRINTABLE") ||
           std::any_of(line.params.begin(), line.params.end(),
                       [](const auto& p) { return p.first.empty() && p.second == "QUOTED-PRINTABLE"; });
}

// True for a quoted-printable line whose value ends in a soft line break.
bool continuesQuotedPrintable(const std::string& line) {
    if (line.empty() || line.back() != '=') {
        return false;
    }
    auto parsed = parseContentLine(line);
    return parsed && isQuotedPrintable(*parsed);
}

std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::optional<std::string> current;
    for (std::string_view line : physicalLines(text)) {
        if (current && continuesQuotedPrintable(*current)) {
            current->pop_back();
            current->append(line);
            continue;
        }
        if (current && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            current->append(line.substr(1));
            continue;
        }
        if (current) {
            lines.push_back(std::move(*current));
        }
        current = std::string(line);
    }
    if (current) {
        lines.push_back(std::move(*current));
    }
    return lines;
}

std::string decodedValue(const ContentLine& line) {
    const std::string value = isQuotedPrintable(line) ? vcard::decodeQuotedPrintable(line.value) : line.value;
    return vcard::toUtf8(value, line.param("CHARSET").value_or(std::string()));
}

// Structured value components split at unescaped ';', with vCard escapes resolved.
std::vector<std::string> structuredComponents(std::string_view value) {
    std::vector<std::string> components(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            components.back().push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else if (c == ';') {
            components.emplace_back();
        } else {
            components.back().push_back(c);
        }
    }
    return components;
}

// A "tel:" URI (RFC 3966) ends its number at the first ";": what follows are parameters such as ";ext=102"
// or ";phone-context=", whose digits are no part of the number. A number typed as text ends where an extension or a
// dialling suffix begins: ";ext=", "x", "ext.", a pause (",", "p", "w") or "#". Digits spelled as letters
// (1-800-FLOWERS) end there too; no such number matches a conversation's digits anyway.
std::string phoneNumberText(std::string_view value) {
    value = trim(value);
    if (value.size() >= 4 && upper(value.substr(0, 4)) == "TEL:") {
        value.remove_prefix(4);
    }
    bool digitSeen = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (c == ';' || c == ',' || c == '#' || (letter && digitSeen)) {
            value = value.substr(0, i);
            break;
        }
        digitSeen = digitSeen || (c >= '0' && c <= '9');
    }
    return std::string(trim(value));
}

// The preference of a property among its repeats: PREF=1 (most preferred) to 100; none counts after them all.
int preference(const ContentLine& line) {
    const auto pref = line.param("PREF");
    if (pref && !pref->empty() && pref->size() <= 3 &&
        std::all_of(pref->begin(), pref->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::stoi(*pref);
    }
    return 101;
}

struct CardInProgress {
    ContactRecord record;
    std::string formattedName;
    int formattedNamePreference = 1000;

    // The name is N's given and family names; a card that names neither goes by its formatted name, the one
    // name every vCard 3.0 and 4.0 card must carry (a company, or a person entered as one line).
    ContactRecord finished() && {
        if (record.givenName.empty() && record.familyName.empty()) {
            record.givenName = formattedName;
        }
        return std::move(record);
    }
};

} // namespace

std::vector<ContactRecord> parseVCards(std::string_view text) {
    const std::string utf8Text = vcard::wholeTextAsUtf8(text);
    std::vector<ContactRecord> cards;
    std::optional<CardInProgress> card;
    int nestedDepth = 0; // cards embedded in a card (2.1 AGENT) are not contacts of their own
    for (const std::string& rawLine : logicalLines(utf8Text)) {
        auto line = parseContentLine(rawLine);
        if (!line) {
            continue;
        }
        const std::string value = upper(trim(line->value));
        if (line->name == "BEGIN" && value == "VCARD") {
            if (card) {
                ++nestedDepth;
            } else {
                card.emplace();
            }
            continue;
        }
        if (line->name == "END" && value == "VCARD") {
            if (nestedDepth > 0) {
                --nestedDepth;
            } else if (card) {
                cards.push_back(std::move(*card).finished());
                card.reset();
            }
            continue;
        }
        if (!card || nestedDepth > 0) {
            continue;
        }
        if (line->name == "N") {
            const auto components = structuredComponents(decodedValue(*line));
            card->record.familyName = std::string(utf8::trimWhitespace(components[0]));
            card->record.givenName =
                components.size() > 1 ? std::string(utf8::trimWhitespace(components[1])) : std::string();
        } else if (line->name == "FN") {
            const int rank = preference(*line);
            const std::string name = vcard::unescapeText(decodedValue(*line));
            if (rank < card->formattedNamePreference && !utf8::trimWhitespace(name).empty()) {
                card->formattedName = std::string(utf8::trimWhitespace(name));
                card->formattedNamePreference = rank;
            }
        } else if (line->name == "TEL") {
            std::string number = phoneNumberText(decodedValue(*line));
            if (!number.empty()) {
                card->record.phoneNumbers.push_back(std::move(number));
            }
        }
    }
    if (card) {
        cards.push_back(std::move(*card).finished());
    }
    return cards;
}

} // namespace platform
