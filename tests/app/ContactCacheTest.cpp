#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <fstream>
#include <thread>

#include "Quillobrandt/app/PermissionManager.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/qt/FakePlatform.h"
#include "platform/qt/LinuxContactStore.h"
#include "platform/qt/PlatformServices.h"
#include "tests/support/EvolutionFixture.h"

namespace {

using platform::ContactAuthorizationStatus;
using platform::ContactRecord;
using quillobrandt::PermissionManager;

class ContactCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        PermissionManager::resetContactCache();
        fake.contacts->setStatus(ContactAuthorizationStatus::authorized);
    }
    void TearDown() override { PermissionManager::resetContactCache(); }

    platform::FakePlatform fake;
};

TEST(ContactKey, EveryWayOfWritingOneNumberGivesOneKey) {
    for (const char* form : {"+1 (555) 123-4567", "(555) 123-4567", "555.123.4567", "15551234567", "+15551234567",
                             "001 555 123 4567", "tel:+1-555-123-4567", "5551234567"}) {
        EXPECT_EQ(PermissionManager::contactKey(form), "5551234567") << form;
    }
    EXPECT_EQ(PermissionManager::contactKey("+44 20 7946 0958"), "2079460958");
    EXPECT_EQ(PermissionManager::contactKey("+49 (0)30 1234 5678"), "3012345678");
}

TEST(ContactKey, ShortCodesAndAddressesHaveNoKey) {
    EXPECT_EQ(PermissionManager::contactKey("12345"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactKey("555-1234"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactKey("jane.doe@example.com"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactKey("user123456789@example.com"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactKey("user1234567890@example.com"), "1234567890")
        << "ten digits make a key wherever they stand";
    EXPECT_EQ(PermissionManager::contactKey(""), std::nullopt);
}

TEST(ContactKey, NonLatinDecimalDigitsStayInTheKey) {
    // Arabic-Indic ٠١٢٣٤٥٦٧٨٩ (U+0660..U+0669) with a country code in front.
    const std::string arabic = "+١ ٥٥٥ ١٢٣ ٤٥٦٧";
    EXPECT_EQ(PermissionManager::contactKey(arabic), "٥٥٥١٢٣٤٥٦٧");
    EXPECT_NE(PermissionManager::contactKey(arabic), PermissionManager::contactKey("5551234567"));
    // Devanagari and full-width digits are decimal digits too; superscripts are not.
    EXPECT_EQ(PermissionManager::contactKey("९८७६५४३२१०"), "९८७६५४३२१०");
    EXPECT_EQ(PermissionManager::contactKey("０１２３４５６７８９"), "０１２３４５６７８９");
    EXPECT_EQ(PermissionManager::contactKey("¹²³⁴⁵⁶⁷⁸⁹⁰"), std::nullopt);
}

TEST(ContactDisplayName, GivenFamilyOrEither) {
    EXPECT_EQ(PermissionManager::displayName({"Jane", "Doe", {}}), "Jane Doe");
    EXPECT_EQ(PermissionManager::displayName({"", "Plumber", {}}), "Plumber");
    EXPECT_EQ(PermissionManager::displayName({"Cher", "", {}}), "Cher");
    EXPECT_EQ(PermissionManager::displayName({"", "", {}}), std::nullopt);
}

TEST_F(ContactCacheTest, NamesResolveForEveryFormOfTheNumber) {
    fake.contacts->setContacts({{"Jane", "Doe", {"+1 (555) 123-4567", "jane@example.com"}},
                                {"", "Plumber", {"555.987.6543"}},
                                {"", "", {"+1 555 000 0000"}},
                                {"Shorty", "", {"12345"}}});
    EXPECT_EQ(PermissionManager::contactName("+15551234567"), "Jane Doe");
    EXPECT_EQ(PermissionManager::contactName("555.123.4567"), "Jane Doe");
    EXPECT_EQ(PermissionManager::contactName("15551234567"), "Jane Doe");
    EXPECT_EQ(PermissionManager::contactName("(555) 987-6543"), "Plumber");
    EXPECT_EQ(PermissionManager::contactName("5550000000"), std::nullopt) << "a contact without a name is not cached";
    EXPECT_EQ(PermissionManager::contactName("12345"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactName("jane@example.com"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactCacheCount(), 2u);
    EXPECT_EQ(fake.contacts->enumerationCount(), 1);
}

TEST_F(ContactCacheTest, LastContactWins) {
    fake.contacts->setContacts({{"First", "Owner", {"5551234567"}}, {"Second", "Owner", {"+1 555 123 4567"}}});
    EXPECT_EQ(PermissionManager::contactName("5551234567"), "Second Owner");
}

TEST_F(ContactCacheTest, WithoutAccessNothingIsBuiltOrFound) {
    fake.contacts->setContacts({{"Jane", "Doe", {"5551234567"}}});
    for (auto status : {ContactAuthorizationStatus::notDetermined, ContactAuthorizationStatus::restricted,
                        ContactAuthorizationStatus::denied}) {
        fake.contacts->setStatus(status);
        EXPECT_EQ(PermissionManager::contactName("5551234567"), std::nullopt);
        PermissionManager::buildContactCache();
    }
    EXPECT_EQ(fake.contacts->enumerationCount(), 0);
    EXPECT_FALSE(PermissionManager::isContactCacheBuilt());

    // Access withdrawn after a build: the cache stays, lookups stop.
    fake.contacts->setStatus(ContactAuthorizationStatus::authorized);
    EXPECT_EQ(PermissionManager::contactName("5551234567"), "Jane Doe");
    fake.contacts->setStatus(ContactAuthorizationStatus::denied);
    EXPECT_EQ(PermissionManager::contactName("5551234567"), std::nullopt);
    EXPECT_EQ(PermissionManager::contactCacheCount(), 1u);
}

TEST_F(ContactCacheTest, BuiltOnceThenSkipped) {
    fake.contacts->setContacts({{"Jane", "Doe", {"5551234567"}}});
    testing::internal::CaptureStdout();
    PermissionManager::buildContactCache();
    PermissionManager::buildContactCache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "🔨 Building contact cache...\n"
                                                      "📇 Contact cache already built, skipping rebuild\n");
    EXPECT_TRUE(PermissionManager::isContactCacheBuilt());
    fake.contacts->setContacts({{"New", "Person", {"5550001111"}}});
    EXPECT_EQ(PermissionManager::contactName("5550001111"), std::nullopt) << "later changes wait for the next launch";
    EXPECT_EQ(fake.contacts->enumerationCount(), 1);
}

TEST_F(ContactCacheTest, FailedBuildIsRetriedAndKeepsWhatItStored) {
    fake.contacts->setContacts({{"Jane", "Doe", {"5551234567"}}});
    fake.contacts->setEnumerationError(platform::ContactStoreError("IOError", 5, "address book locked"));
    testing::internal::CaptureStdout();
    PermissionManager::buildContactCache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "🔨 Building contact cache...\n"
                                                      "❌ Error building contact cache: address book locked\n");
    EXPECT_FALSE(PermissionManager::isContactCacheBuilt());
    EXPECT_EQ(PermissionManager::contactCacheCount(), 1u);

    fake.contacts->setEnumerationError(std::nullopt);
    fake.contacts->setContacts({{"Jane", "Doe", {"5551234567"}}, {"Bob", "Roe", {"5559998888"}}});
    EXPECT_EQ(PermissionManager::contactName("5559998888"), "Bob Roe");
    EXPECT_TRUE(PermissionManager::isContactCacheBuilt());
    EXPECT_EQ(fake.contacts->enumerationCount(), 2);
}

TEST_F(ContactCacheTest, ToleratedErrorsCountAsBuilt) {
    for (int code : {1006, 604}) {
        PermissionManager::resetContactCache();
        fake.contacts->setContacts({{"Jane", "Doe", {"5551234567"}}});
        fake.contacts->setEnumerationError(
            platform::ContactStoreError(platform::kContactStoreErrorDomain, code, "change history unavailable"));
        testing::internal::CaptureStdout();
        PermissionManager::buildContactCache();
        EXPECT_EQ(
            testing::internal::GetCapturedStdout(),
            "🔨 Building contact cache...\n⚠️ Contact cache built with warnings (change history unavailable)\n");
        EXPECT_TRUE(PermissionManager::isContactCacheBuilt());
    }
    // The same codes in another domain are real failures.
    PermissionManager::resetContactCache();
    fake.contacts->setEnumerationError(platform::ContactStoreError("OtherDomain", 1006, "boom"));
    PermissionManager::buildContactCache();
    EXPECT_FALSE(PermissionManager::isContactCacheBuilt());
}

TEST_F(ContactCacheTest, LookupsFromManyThreadsWhileBuilding) {
    std::vector<ContactRecord> contacts;
    for (int i = 0; i < 2000; ++i) {
        contacts.push_back({"Person", std::to_string(i), {"+1 555 " + std::to_string(1000000 + i)}});
    }
    fake.contacts->setContacts(contacts);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < 2000; i += 4) {
                if (PermissionManager::contactName("555" + std::to_string(1000000 + i)) ==
                    "Person " + std::to_string(i)) {
                    ++found;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(found.load(), 2000);
    EXPECT_EQ(fake.contacts->enumerationCount(), 1) << "concurrent first lookups share one build";
    EXPECT_EQ(PermissionManager::contactCacheCount(), 2000u);
}

// The text as UTF-16 big-endian bytes, as older Mac address books wrote their exports.
std::string utf16BigEndian(const std::string& text, bool byteOrderMark) {
    std::string bytes = byteOrderMark ? std::string("\xFE\xFF") : std::string();
    for (char16_t unit : QString::fromStdString(text).toStdU16String()) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

struct ProducerCard {
    const char* producer;
    std::string text;     // one card as that program writes it
    bool inEvolutionBook; // in Evolution's contacts.db rather than a .vcf file
    const char* handle;   // how Messages stores one of its numbers
    std::optional<std::string> name;
};

// Cards shaped as the common address-book programs write them, read from the desktop's address books.
TEST_F(ContactCacheTest, CardsFromEveryCommonAddressBookGiveTheirNames) {
    const std::vector<ProducerCard> cards = {
        {"iPhone",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.5//EN\r\n"
         "N:Appleseed;Johnny;;;\r\nFN:Johnny Appleseed\r\n"
         "TEL;type=CELL;type=VOICE;type=pref:+1 (408) 555-0101\r\nitem1.TEL:(408) 555-0102\r\n"
         "item1.X-ABLabel:_$!<Other>!$_\r\nREV:2024-05-01T10:00:00Z\r\nEND:VCARD\r\n",
         false, "+14085550102", "Johnny Appleseed"},
        {"iPhone company",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.5//EN\r\nN:;;;;\r\n"
         "FN:Blue Sky Bakery\r\nORG:Blue Sky Bakery;\r\nX-ABShowAs:COMPANY\r\n"
         "item1.TEL;type=pref:(212) 555-0103\r\nitem1.X-ABLabel:_$!<Main>!$_\r\nEND:VCARD\r\n",
         false, "2125550103", "Blue Sky Bakery"},
        {"macOS Contacts",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.4//EN\r\n"
         "N:García Márquez;Gabriel;;;\r\nFN:Gabriel García Márquez\r\n"
         "TEL;type=IPHONE;type=CELL;type=VOICE;type=pref:+57 601 555 0104\r\n"
         "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsL\r\n"
         " DBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/2wBDAQkJCQwLDBgN\r\n"
         "X-ABUID:0D5C1B0E-3C0A-4F8E-9C55-1B2E3A4B5C6D:ABPerson\r\nEND:VCARD\r\n",
         false, "6015550104", "Gabriel García Márquez"},
        {"Mac OS X Address Book (UTF-16 with BOM)",
         utf16BigEndian("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nakamura;Aiko;;;\r\nFN:Aiko Nakamura\r\n"
                        "TEL;type=WORK;type=pref:+81 3-5555-0105\r\nEND:VCARD\r\n",
                        true),
         false, "+81355550105", "Aiko Nakamura"},
        {"Mac OS X Address Book (UTF-16, no BOM)",
         utf16BigEndian("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ødegård;Ståle;;;\r\nFN:Ståle Ødegård\r\n"
                        "TEL;type=CELL:+47 5550 0106\r\nEND:VCARD\r\n",
                        false),
         false, "+4755500106", "Ståle Ødegård"},
        {"Android",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C5=A0imi=C4=87;Zo=C3=AB;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Zo=C3=AB=20=C5=A0imi=C4=87\r\n"
         "TEL;CELL:+385-91-555-0107\r\nTEL;HOME:01 555 0100\r\nEND:VCARD\r\n",
         false, "+385915550107", "Zoë Šimić"},
        {"Android, display name only",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=90=D0=B2=D1=82=D0=BE=D0=B1=D1=83=D1=81=20=D0=9C=D0=BE=D1=81="
         "\r\n"
         "=D0=BA=D0=B2=D0=B0=\r\n\r\nTEL;CELL:+7 495 555-01-08\r\nEND:VCARD\r\n",
         false, "84955550108", "Автобус Москва"},
        {"Google Contacts",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Priya Raman\r\nN:Raman;Priya;;;\r\n"
         "TEL;TYPE=CELL:+91 98450 55509\r\nitem1.TEL:+1 650-555-0109\r\nitem1.X-ABLabel:Work\r\n"
         "CATEGORIES:myContacts\r\nEND:VCARD\r\n",
         false, "6505550109", "Priya Raman"},
        {"Google Contacts company",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Northwind Plumbing\r\nORG:Northwind Plumbing\r\n"
         "TEL;TYPE=WORK:(617) 555-0110\r\nCATEGORIES:myContacts\r\nEND:VCARD\r\n",
         false, "+1 617 555 0110", "Northwind Plumbing"},
        {"Outlook",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=de;CHARSET=Windows-1252:M\xFCller;J\xFCrgen\r\n"
         "FN;CHARSET=Windows-1252:J\xFCrgen M\xFCller\r\nORG:Contoso GmbH\r\n"
         "TEL;WORK;VOICE:+49 (30) 555-0111\r\nADR;WORK;PREF:;;Hauptstra\xDF"
         "e 1;Berlin;;10115;Deutschland\r\n"
         "LABEL;WORK;PREF;ENCODING=QUOTED-PRINTABLE:Hauptstra=DFe 1=0D=0A=\r\n10115 Berlin\r\n"
         "X-MS-OL-DEFAULT-POSTAL-ADDRESS:2\r\nEMAIL;PREF;INTERNET:j.mueller@example.com\r\n"
         "REV:20240501T100000Z\r\nEND:VCARD\r\n",
         false, "+49305550111", "Jürgen Müller"},
        {"Outlook, quoted-printable",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:Nov=E1kov=E1;=8A=E1rka\r\n"
         "FN;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:=8A=E1rka Nov=E1kov=E1\r\n"
         "TEL;CELL;VOICE:+420 601 555 0112\r\nEND:VCARD\r\n",
         false, "6015550112", "Šárka Nováková"},
        {"Evolution",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:pas-id-65F1A2B300000001\r\n"
         "X-EVOLUTION-FILE-AS:Tanaka\\, Yuki\r\nFN:Yuki Tanaka\r\nN:Tanaka;Yuki;;;\r\n"
         "TEL;X-EVOLUTION-UI-SLOT=1;TYPE=CELL:+81 90-5555-0113\r\n"
         "NOTE:Met at the conference in Kyoto\\, talked about the address-book import and\r\n"
         "  the phone numbers\r\nREV:2024-05-01T10:00:00Z\r\nEND:VCARD",
         true, "09055550113", "Yuki Tanaka"},
        {"Evolution company",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:pas-id-65F1A2B300000002\r\n"
         "X-EVOLUTION-FILE-AS:Contoso Support\r\nFN:Contoso Support\r\nN:;;;;\r\n"
         "ORG:Contoso;\r\nTEL;X-EVOLUTION-UI-SLOT=1;TYPE=WORK,VOICE:+1 800 555 0114\r\nEND:VCARD",
         true, "18005550114", "Contoso Support"},
        {"Lotus Notes",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:O'Neil;Siobhan;;;\r\nFN:Siobhan O'Neil\r\n"
         "ORG:Renovations Ltd.;Sales and Marketing\r\nTEL;TYPE=\"WORK,VOICE\":+353 1 555 0115\r\n"
         "EMAIL;TYPE=INTERNET:siobhan.oneil@example.ie\r\nEND:VCARD\r\n",
         false, "35315550115", "Siobhan O'Neil"},
        {"BlackBerry",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kowalski;Jan\r\nFN:Jan Kowalski\r\n"
         "TEL;CELL:+48 601 555 116\r\nTEL;WORK:+48 22 555 01 16\r\nEND:VCARD\r\n",
         false, "+48601555116", "Jan Kowalski"},
        {"Thunderbird",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\n"
         "EMAIL;PREF=1:ada@example.org\r\nTEL;TYPE=cell;VALUE=TEXT:+44 7700 900117\r\n"
         "UID:6f2c1b9e-1d2a-4c55-9a47-3b8f0d2e1a17\r\nEND:VCARD\r\n",
         false, "07700900117", "Ada Lovelace"},
        {"Thunderbird, display name only",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Reception Desk\r\n"
         "TEL;VALUE=TEXT:+44 20 7946 0118\r\nUID:reception-desk\r\nEND:VCARD\r\n",
         false, "02079460118", "Reception Desk"},
        {"Thunderbird (older)",
         "begin:vcard\r\nfn;quoted-printable:Ren=C3=A9e Dupont\r\n"
         "n;quoted-printable:Dupont;Ren=C3=A9e\r\ntel;cell:+33 6 55 50 01 19\r\nversion:2.1\r\n"
         "end:vcard\r\n",
         false, "+33655500119", "Renée Dupont"},
        {"RFC 2426 (first)",
         "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Frank Dawson\r\nORG:Lotus Development Corporation\r\n"
         "ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive\r\n ;Raleigh;NC;27613-3502;U.S.A.\r\n"
         "TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\nTEL;TYPE=FAX,WORK:+1-919-676-9564\r\n"
         "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\nEND:vCard\r\n",
         false, "9196769515", "Frank Dawson"},
        {"RFC 2426 (second)",
         "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Tim Howes\r\nORG:Netscape Communications Corp.\r\n"
         "TEL;TYPE=VOICE,MSG,WORK:+1-415-937-3419\r\nTEL;TYPE=FAX,WORK:+1-415-528-4164\r\n"
         "EMAIL;TYPE=INTERNET:howes@netscape.com\r\nEND:vCard\r\n",
         false, "+14159373419", "Tim Howes"},
        {"RFC 6350",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Simon Perreault\r\nN:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
         "ORG;TYPE=work:Viagenie\r\n"
         "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
         "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
         "KEY;TYPE=work;VALUE=uri:\r\n http://www.viagenie.ca/simon.perreault/simon.asc\r\nEND:VCARD\r\n",
         false, "+14186569254", "Simon Perreault"},
        {"RFC 6350 (second number)", "", false, "418-262-6501", "Simon Perreault"},
    };
    platform::UserDefaults defaults{platform::configDir() / "Quillobrandt" / "defaults.json"};
    platform::setContactStore(std::make_shared<platform::LinuxContactStore>(defaults));
    defaults.setInteger(platform::LinuxContactStore::authorizationKey, 3);
    std::vector<std::pair<std::string, std::string>> evolutionCards;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].inEvolutionBook) {
            evolutionCards.emplace_back("pas-id-" + std::to_string(i), cards[i].text);
        } else if (!cards[i].text.empty()) {
            const auto file = platform::appSupportDir() / "contacts" / (std::to_string(i) + ".vcf");
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << cards[i].text;
        }
    }
    qbtest::writeEvolutionAddressBook(
        platform::appSupportDir() / "evolution" / "addressbook" / "system" / "contacts.db", evolutionCards);

    for (const auto& card : cards) {
        EXPECT_EQ(PermissionManager::contactName(card.handle), card.name) << card.producer;
    }
    EXPECT_EQ(PermissionManager::contactName("4186569254102"), std::nullopt) << "an extension is no part of the key";
}

} // namespace
