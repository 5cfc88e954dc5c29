#include "platform/qt/VCardParser.h"

#include <gtest/gtest.h>

namespace {

using platform::ContactRecord;
using platform::parseVCards;

TEST(VCardParser, Version30WithFoldedLinesEscapesAndGroups) {
    const auto cards = parseVCards("BEGIN:VCARD\r\n"
                                   "VERSION:3.0\r\n"
                                   "N:O'Brien\\;Smith;Mar\r\n"
                                   " y Ann;;;\r\n"
                                   "FN:Should Not Matter\r\n"
                                   "item1.TEL;type=CELL;type=pref:+1 (555) 123-4567\r\n"
                                   "TEL;TYPE=HOME:555.987\r\n"
                                   "\t.6543\r\n"
                                   "END:VCARD\r\n");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].familyName, "O'Brien;Smith");
    EXPECT_EQ(cards[0].givenName, "Mary Ann");
    EXPECT_EQ(cards[0].phoneNumbers, (std::vector<std::string>{"+1 (555) 123-4567", "555.987.6543"}));
}

TEST(VCardParser, Version21QuotedPrintableWithSoftBreaksAndCharsets) {
    const auto cards = parseVCards("BEGIN:VCARD\n"
                                   "VERSION:2.1\n"
                                   "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCr=\n"
                                   "gen;;;\n"
                                   "TEL;CELL;PREF:0176 1234567\n"
                                   "TEL;HOME;QUOTED-PRINTABLE:+49=2030=20=\n"
                                   "1234=205678\n"
                                   "END:VCARD\n"
                                   "BEGIN:VCARD\n"
                                   "VERSION:2.1\n"
                                   "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Gar=E7on;Ren=E9\n"
                                   "END:VCARD\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].familyName, "Müller");
    EXPECT_EQ(cards[0].givenName, "Jürgen");
    EXPECT_EQ(cards[0].phoneNumbers, (std::vector<std::string>{"0176 1234567", "+49 30 1234 5678"}));
    EXPECT_EQ(cards[1].familyName, "Garçon");
    EXPECT_EQ(cards[1].givenName, "René");
    EXPECT_TRUE(cards[1].phoneNumbers.empty());
}

TEST(VCardParser, TelUrisExtensionsAndQuotedParameters) {
    const auto cards =
        parseVCards("BEGIN:VCARD\nVERSION:4.0\n"
                    "N:Stevenson;John;Philip,Paul;Dr.;Jr.,M.D.\n"
                    "TEL;VALUE=uri;PREF=1;TYPE=\"voice,home\";LABEL=\"a:b\":tel:+1-555-555-5555;ext=5555\n"
                    "TEL;VALUE=uri;TYPE=cell:TEL:+44 20 7946 0958\n"
                    "END:VCARD\n");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].givenName, "John");
    EXPECT_EQ(cards[0].familyName, "Stevenson");
    EXPECT_EQ(cards[0].phoneNumbers, (std::vector<std::string>{"+1-555-555-5555", "+44 20 7946 0958"}))
        << "a tel: URI's parameters (;ext=) are no part of the number";

    // A text value written with an extension or a dialling suffix, as address books type them in.
    const auto typed = parseVCards("BEGIN:VCARD\nVERSION:3.0\nN:Ext;Bob;;;\n"
                                   "TEL:+1 754 227 6288;ext=102\nTEL:+1 754 227 6289 x103\n"
                                   "TEL:(754) 227-6290 ext. 104\nTEL:+17542276291,,105\nTEL:7542276292#106\n"
                                   "TEL:+1 754 227 6293p107\nTEL:1-800-FLOWERS\nEND:VCARD\n");
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].phoneNumbers,
              (std::vector<std::string>{"+1 754 227 6288", "+1 754 227 6289", "(754) 227-6290", "+17542276291",
                                        "7542276292", "+1 754 227 6293", "1-800-"}))
        << "an extension's digits are no part of the number";
}

TEST(VCardParser, SeveralCardsNestedAgentsAndTruncation) {
    const auto cards = parseVCards("\xEF\xBB\xBF"
                                   "BEGIN:VCARD\nN:One;A\nTEL:111\n"
                                   "AGENT:\nBEGIN:VCARD\nN:Agent;Secret\nTEL:999\nEND:VCARD\n"
                                   "TEL:112\nEND:VCARD\n"
                                   "begin:vcard\nn:Two;B\ntel:222\nend:vcard\n"
                                   "BEGIN:VCARD\nN:Three;C\nTEL:333\n");
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0], (ContactRecord{"A", "One", {"111", "112"}}));
    EXPECT_EQ(cards[1], (ContactRecord{"B", "Two", {"222"}}));
    EXPECT_EQ(cards[2], (ContactRecord{"C", "Three", {"333"}}));
}

TEST(VCardParser, GarbageAndPartialInputGiveNoCrash) {
    EXPECT_TRUE(parseVCards("").empty());
    EXPECT_TRUE(parseVCards("not a vcard at all\n:::\n;;;").empty());
    EXPECT_TRUE(parseVCards("TEL:123\nN:Outside;Card\n").empty());
    // The last line's soft break swallows END:VCARD; the cut-off card still counts.
    const auto cards = parseVCards("BEGIN:VCARD\nN\nTEL;QUOTED-PRINTABLE:=4\nTEL:\nN:\\\n"
                                   "N;ENCODING=QUOTED-PRINTABLE:=\nEND:VCARD");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].phoneNumbers, (std::vector<std::string>{"=4"}));
}

TEST(VCardParser, OnlyFamilyOrOnlyGivenNameOrOnlyFormattedName) {
    const auto cards = parseVCards("BEGIN:VCARD\nN:Plumber;;;;\nFN:Joe the Plumber\nTEL:1\nEND:VCARD\n"
                                   "BEGIN:VCARD\nN:;Cher\nTEL:2\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN: Doe\\, Jane\\; \\\\ Co. \nTEL:3\nEND:VCARD\n"
                                   "BEGIN:VCARD\nN:;;;Dr.;\nFN;LANGUAGE=fr:Ville de Qu\xC3\xA9"
                                   "bec\nFN;PREF=1:Quebec City\nEND:VCARD\n"
                                   "BEGIN:VCARD\nN:;;;;\nFN:  \nTEL:5\nEND:VCARD\n");
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[0], (ContactRecord{"", "Plumber", {"1"}})) << "N's names come before FN";
    EXPECT_EQ(cards[1], (ContactRecord{"Cher", "", {"2"}}));
    EXPECT_EQ(cards[2], (ContactRecord{"Doe, Jane; \\ Co.", "", {"3"}})) << "FN unescaped and trimmed";
    EXPECT_EQ(cards[3].givenName, "Quebec City") << "the preferred of several FN";
    EXPECT_EQ(cards[4], (ContactRecord{"", "", {"5"}}));
}

TEST(VCardParser, CharsetsAndUnlabelledEightBitText) {
    const auto cards = parseVCards("BEGIN:VCARD\nN;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:=A3ukasz;=A9tefan\n"
                                   "END:VCARD\n"
                                   "BEGIN:VCARD\nN;charset=\"koi8-r\":\xE9\xD7\xC1\xCE\xCF\xD7;\xE9\xD7\xC1\xCE\n"
                                   "END:VCARD\n"
                                   "BEGIN:VCARD\nFN;CHARSET=X-UNHEARD-OF:Fran\x9Aoise \x80\nEND:VCARD\n"
                                   "BEGIN:VCARD\nFN:Ren\xE9 \xC3\nEND:VCARD\n");
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].familyName, "Łukasz");
    EXPECT_EQ(cards[0].givenName, "Štefan");
    EXPECT_EQ(cards[1].familyName, "Иванов");
    EXPECT_EQ(cards[1].givenName, "Иван");
    EXPECT_EQ(cards[2].givenName, "Franšoise €") << "an unknown charset's 8-bit text read as Windows-1252";
    EXPECT_EQ(cards[3].givenName, "René Ã") << "unlabelled bytes that are not UTF-8 read as Windows-1252";
}

TEST(VCardParser, Utf16TextWithAndWithoutByteOrderMark) {
    const std::u16string card = u"BEGIN:VCARD\r\nN:\u00D8deg\u00E5rd;St\u00E5le\r\nTEL:+47 5550 0106\r\nEND:VCARD\r\n";
    for (bool bigEndian : {true, false}) {
        for (bool mark : {true, false}) {
            std::string bytes;
            for (char16_t unit : std::u16string(mark ? u"\uFEFF" : u"") + card) {
                const char high = static_cast<char>(unit >> 8);
                const char low = static_cast<char>(unit & 0xFF);
                bytes += bigEndian ? std::string{high, low} : std::string{low, high};
            }
            const auto cards = parseVCards(bytes);
            ASSERT_EQ(cards.size(), 1u) << bigEndian << mark;
            EXPECT_EQ(cards[0], (ContactRecord{"Ståle", "Ødegård", {"+47 5550 0106"}})) << bigEndian << mark;
        }
    }
}

} // namespace
