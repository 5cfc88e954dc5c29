// Every script people write, printed: one sample a script as a message and as a group sender's name, in every font
// style. The same table runs twice: with the fonts the package brings, and (a ctest entry of its own) with a private
// fontconfig that knows only DejaVu, where most of these scripts have no font at all and must still print.
#include <gtest/gtest.h>

#include <ostream>

#include "ConversationTestSupport.h"
#include "Quillobrandt/conversation/export/PDFGenerator.h"
#include "tests/support/TestEnvironment.h"

using namespace quillobrandt;

namespace {

struct ScriptSample {
    const char* name; // a test name: letters and digits only
    const char* text;
};

void PrintTo(const ScriptSample& sample, std::ostream* out) {
    *out << sample.name;
}

const ScriptSample kSamples[] = {
    {"Latin", "Grüße aus Köln, ça va"},
    {"Vietnamese", "Tiếng Việt có dấu"},
    {"Greek", "Καλημέρα κόσμε"},
    {"Cyrillic", "Привет, как дела?"},
    {"Armenian", "Բարեւ ձեզ"},
    {"Georgian", "გამარჯობა"},
    {"Hebrew", "שָׁלוֹם עוֹלָם"},
    {"Arabic", "مرحبا بالعالم"},
    {"Persian", "سلام دنیا، چطوری؟"},
    {"Urdu", "اردو زبان ٹھیک ہے"},
    {"Syriac", "ܫܠܡܐ ܥܠܡܐ"},
    {"Thaana", "ދިވެހި ބަސް"},
    {"NKo", "ߒߞߏ ߞߊ߲"},
    {"Devanagari", "नमस्ते दुनिया"},
    {"Bengali", "ওহে বিশ্ব"},
    {"Gurmukhi", "ਸਤ ਸ੍ਰੀ ਅਕਾਲ"},
    {"Gujarati", "નમસ્તે દુનિયા"},
    {"Odia", "ନମସ୍କାର"},
    {"Tamil", "வணக்கம் உலகம்"},
    {"Telugu", "నమస్కారం ప్రపంచం"},
    {"Kannada", "ನಮಸ್ಕಾರ ಜಗತ್ತು"},
    {"Malayalam", "നമസ്കാരം ലോകം"},
    {"Sinhala", "ආයුබෝවන් ලෝකය"},
    {"Thai", "สวัสดีชาวโลก"},
    {"Lao", "ສະບາຍດີ ໂລກ"},
    {"Tibetan", "བཀྲ་ཤིས་བདེ་ལེགས།"},
    {"Myanmar", "မင်္ဂလာပါ ကမ္ဘာ"},
    {"Khmer", "សួស្តី ពិភពលោក"},
    {"Mongolian", "ᠮᠣᠩᠭᠣᠯ ᠬᠡᠯᠡ"},
    {"Ethiopic", "ሰላም ለዓለም"},
    {"Cherokee", "ᎣᏏᏲ ᏣᎳᎩ"},
    {"CanadianSyllabics", "ᐊᐃᓐᖓᐃ ᐃᓄᒃᑎᑐᑦ"},
    {"Hangul", "안녕하세요 세계"},
    {"Kana", "こんにちは カタカナ ｶﾀｶﾅ"},
    {"HanSimplified", "你好，世界"},
    {"HanTraditional", "說話 龍 鬱"},
    {"Tifinagh", "ⴰⵣⵓⵍ ⴼⵍⵍⴰⵡⵏ"},
    {"Javanese", "ꦲꦏ꧀ꦱꦫꦗꦮ"},
    {"Adlam", "𞤀𞤣𞤤𞤢𞤥 𞤆𞤵𞤤𞤢𞤪"},
    {"Yi", "ꆈꌠꁱꂷ"},
    {"Vai", "ꕙꔤ ꕞꕌꔳ"},
    {"OlChiki", "ᱥᱟᱱᱛᱟᱲᱤ"},
    {"EmojiSequences", "👩‍👩‍👧‍👦 🏳️‍🌈 👍🏽 🇯🇵 1️⃣ 🧑🏿‍🚀"},
    {"CombiningMarks", "e\u0301 n\u0303 Z\u0324\u0354\u0367\u0311 a\u20DD"},
    {"MixedDirections", "Hello שלום مرحبا 123 world"},
    {"RightToLeftWithNumbers", "السعر 25.50 ₪ היום"},
    {"NoFontAnywhere", "\U000F0041 \U0010FF00 \u0FFF"},
};

// The sample as a received message from a sender named in it, in a group, followed by a line every PDF reader can
// find: the document went on past the sample.
class PdfScripts : public testing::TestWithParam<ScriptSample> {};

TEST_P(PdfScripts, PrintAsMessageAndAsSenderInEveryFontStyle) {
    qbtest::ScopedTimeZone zone("UTC");
    const QDate day(2024, 6, 1);
    const std::vector<Message> messages{
        qbtest::makeMessage(day, QTime(9, 0), GetParam().text, false, "+15550001111"),
        qbtest::makeMessage(day, QTime(9, 1), GetParam().text, true),
        qbtest::makeMessage(day, QTime(9, 2), "printed to the end", false, "+15550002222"),
    };
    const QString name = QString::fromUtf8(GetParam().text);
    const ParticipantNamer namer = [&name](const QString& handle) { return handle == "+15550001111" ? name : handle; };
    for (PDFFontStyle style :
         {PDFFontStyle::system, PDFFontStyle::helvetica, PDFFontStyle::times, PDFFontStyle::courier}) {
        PDFSettings settings;
        settings.fontStyle = style;
        const QString path = QString::fromStdString((qbtest::IsolatedHome::root() / "script.pdf").string());
        const auto result = PDFGenerator::generatePDF(messages, {"a", "b", "c"}, settings, namer, path);
        ASSERT_TRUE(result.written) << "font style " << static_cast<int>(style) << ": " << result.error.toStdString();
        EXPECT_EQ(result.printedMessages, 3);
        EXPECT_TRUE(qbtest::pdfText(path).contains(QLatin1String("printed to the end")))
            << "font style " << static_cast<int>(style);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PdfScripts, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<ScriptSample>& info) { return info.param.name; });

} // namespace
