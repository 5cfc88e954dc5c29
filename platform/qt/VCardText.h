#pragma once

#include <string>
#include <string_view>

// The text layer of vCard reading: the file's own encoding, quoted-printable values, CHARSET parameters and
// text-value escapes. Everything comes out as UTF-8. Pure; safe from any thread.
namespace platform::vcard {

// A whole vCard file as UTF-8: a UTF-8 byte order mark is dropped, and UTF-16 (with a byte order mark, or without
// one as older Mac address books wrote it, recognised by the zero bytes of its ASCII) is converted.
std::string wholeTextAsUtf8(std::string_view bytes);

// Quoted-printable "=XX" escapes resolved; soft line breaks are joined before this. A malformed escape stays as
// written.
std::string decodeQuotedPrintable(std::string_view text);

// Bytes written in `charset` (a CHARSET parameter: any IANA name, any case) as UTF-8. Without a charset, or with
// one this system cannot convert, valid UTF-8 stays and other bytes are read as Windows-1252, the 8-bit set
// of the programs that wrote unlabelled 8-bit cards. Bytes invalid in their charset become U+FFFD.
std::string toUtf8(std::string_view bytes, std::string_view charset);

// A text value with its escapes resolved: "\n" and "\N" a line break, "\," "\;" "\\" the character itself.
std::string unescapeText(std::string_view text);

} // namespace platform::vcard
