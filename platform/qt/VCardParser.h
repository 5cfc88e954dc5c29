#pragma once

#include <string_view>
#include <vector>

#include "platform/qt/ContactStore.h"

namespace platform {

// Reads every card of a vCard text (versions 2.1, 3.0 and 4.0) in UTF-8 or UTF-16: folded lines,
// quoted-printable values, CHARSET parameters, group prefixes ("item1.TEL"), property and parameter names in
// any case, "tel:" URIs (cut at their first ";"). Given and family name come from `N`; a card whose `N` names
// neither carries its formatted name (`FN`, unescaped and trimmed) as its given name. Numbers come from `TEL`.
// Malformed lines are skipped; a card cut off by the end of the text still counts.
std::vector<ContactRecord> parseVCards(std::string_view text);

} // namespace platform
