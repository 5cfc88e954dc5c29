#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "Quillobrandt/backup/AttachmentPaths.h"
#include "Quillobrandt/backup/BackupExtractor.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/ImageAttachmentTestSupport.h"
#include "tests/support/BackupGenerator.h"
#include "tests/support/TestEnvironment.h"

using namespace quillobrandt;
using qbtest::BackupGenerator;
using Bytes = std::vector<std::uint8_t>;
using namespace imagetest; // the shared database builder, what is left behind, and fs

namespace {

class ImageAttachments : public ::testing::TestWithParam<bool> {
protected:
    BackupGenerator::Options options() const {
        BackupGenerator::Options options;
        options.encrypted = GetParam();
        options.password = "pw";
        return options;
    }
};

} // namespace

TEST(AttachmentPaths, ImageNamesAndSafeDestinations) {
    EXPECT_TRUE(isImageFileName("~/Library/SMS/Attachments/0a/10/X/IMG_1.HEIC"));
    EXPECT_TRUE(isImageFileName("a.b/photo.JpEg"));
    EXPECT_FALSE(isImageFileName("~/Library/SMS/Attachments/0b/11/Y/doc.pdf"));
    EXPECT_FALSE(isImageFileName("IMG_1"));
    EXPECT_FALSE(isImageFileName("IMG_1.jpg "));
    EXPECT_FALSE(isImageFileName("folder.jpg/IMG_1"));
    EXPECT_FALSE(isImageFileName("IMG_1.jpg.mov"));

    const fs::path folder = "/x/extract";
    EXPECT_EQ(attachmentDestination(folder, "Library/SMS/Attachments/a/b.png"),
              fs::path("/x/extract/Library/SMS/Attachments/a/b.png"));
    for (const std::string& bad :
         std::vector<std::string>{"", "../b.png", "Library/../../b.png", "Library//b.png", "Library/./b.png",
                                  "/etc/b.png", "Library/SMS/", std::string("a\0b.png", 7), "..", "."}) {
        EXPECT_FALSE(attachmentDestination(folder, bad)) << bad;
    }
}

TEST_P(ImageAttachments, ExtractsOnlyImagesToTheirDevicePaths) {
    const std::string heic = kAttachments + "0a/10/X/IMG_1.HEIC";
    const std::string pdf = kAttachments + "0b/11/Y/doc.pdf";
    const std::string escape = kAttachments + "../../../../../escape.jpg";
    const Bytes heicBytes = BackupGenerator::randomBytes(5000);
    BackupGenerator generator(options());
    generator.addFile("MediaDomain", heic, heicBytes);
    generator.addFile("MediaDomain", pdf, "pdf");
    generator.addFile("MediaDomain", escape, "must stay in the backup");
    generator.addFile("MediaDomain", "Library/SMS/Attachments/0c/Z/plain.png", "no tilde");
    generator.addFile("MediaDomain", "Library/SMS/Attachments/ab/absolute.png", "absolute");
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const auto before = qbtest::snapshotFolder(backup);

    const fs::path extraction = backuptest::freshFolder("Quillobrandt_X");
    const fs::path sms =
        messagesDatabase(extraction / "sms.db",
                         {"~/" + heic, "~/" + heic, "~/" + pdf, std::nullopt, "~/" + escape,
                          "~/" + kAttachments + "0c//Z/empty-component.png",
                          "~/" + kAttachments + "0d/13/W/missing.jpg", "Library/SMS/Attachments/0c/Z/plain.png",
                          "/var/mobile/Library/SMS/Attachments/ab/absolute.png", "~/" + kAttachments + "noextension"});
    // Stale companions of the source are removed first.
    std::FILE* stale = std::fopen((extraction / "sms.db-wal").c_str(), "wb");
    std::fclose(stale);

    BackupExtractor extractor(backup, "pw");
    extractor.initialize();
    std::vector<std::string> messages;
    extractor.extractImageAttachments(sms, extraction, [&](const std::string& message, double, const std::string&) {
        if (messages.empty() || messages.back() != message) {
            messages.push_back(message);
        }
    });

    EXPECT_EQ(qbtest::readWholeFile(extraction / heic), std::string(heicBytes.begin(), heicBytes.end()));
    EXPECT_EQ(qbtest::readWholeFile(extraction / "Library/SMS/Attachments/0c/Z/plain.png"), "no tilde");
    // An absolute device name lands where the reader looks for it, as a "~/" name does.
    EXPECT_EQ(qbtest::readWholeFile(extraction / "Library/SMS/Attachments/ab/absolute.png"), "absolute");
    EXPECT_EQ(filesBelow(extraction), (std::vector<std::string>{heic, "Library/SMS/Attachments/0c/Z/plain.png",
                                                                "Library/SMS/Attachments/ab/absolute.png", "sms.db"}));
    EXPECT_FALSE(fs::exists(qbtest::IsolatedHome::root() / "escape.jpg"));
    EXPECT_FALSE(fs::exists(extraction / "sms.db-wal"));
    // Images: HEIC (once), the traversal, the empty component, the missing one, plain.png, absolute.png.
    // The unsafe paths are refused before any lookup; the missing one is looked up and not found.
    EXPECT_EQ(messages, (std::vector<std::string>{"Extracting image 1 of 6...", "Extracting image 4 of 6...",
                                                  "Extracting image 5 of 6...", "Extracting image 6 of 6..."}));
    EXPECT_EQ(fs::status(extraction / "Library/SMS/Attachments/0a").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(smsCopiesInTemp(), 0u);
    EXPECT_EQ(qbtest::snapshotFolder(backup), before);
}

TEST_P(ImageAttachments, ReportsProgressPerImageShare) {
    BackupGenerator generator(options());
    std::vector<std::optional<std::string>> names;
    for (int i = 0; i < 25; ++i) {
        const std::string path = kAttachments + std::to_string(i) + "/IMG_" + std::to_string(i) + ".jpg";
        generator.addFile("MediaDomain", path, "image " + std::to_string(i));
        names.emplace_back("~/" + path);
    }
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const fs::path extraction = backuptest::freshFolder("extraction");
    const fs::path sms = messagesDatabase(backuptest::freshFolder("source") / "sms.db", names);

    BackupExtractor extractor(backup, "pw");
    extractor.initialize();
    std::vector<double> third;
    double last = 0;
    bool monotonic = true;
    testing::internal::CaptureStdout();
    extractor.extractImageAttachments(sms, extraction,
                                      [&](const std::string& message, double fraction, const std::string&) {
                                          if (message == "Extracting image 3 of 25...") {
                                              third.push_back(fraction);
                                          }
                                          monotonic = monotonic && fraction >= last;
                                          last = fraction;
                                      });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(monotonic);
    EXPECT_DOUBLE_EQ(last, 1.0);
    ASSERT_FALSE(third.empty());
    EXPECT_GT(third.front(), 2.0 / 25);
    EXPECT_DOUBLE_EQ(third.back(), 3.0 / 25);
    EXPECT_NE(out.find("📎 Extracted 10/25 images\n"), std::string::npos);
    EXPECT_NE(out.find("📎 Extracted 20/25 images\n"), std::string::npos);
    EXPECT_EQ(out.find("📎 Extracted 25/25 images"), std::string::npos);
    EXPECT_NE(out.find("📎 Found 25 total attachments, 25 are images to extract\n"), std::string::npos);
    EXPECT_EQ(filesBelow(extraction).size(), 25u);
}

TEST_P(ImageAttachments, StopFlagEndsTheLoopBeforeTheNextImage) {
    BackupGenerator generator(options());
    std::vector<std::optional<std::string>> names;
    for (int i = 0; i < 10; ++i) {
        const std::string path = kAttachments + std::to_string(i) + "/IMG_" + std::to_string(i) + ".jpg";
        generator.addFile("MediaDomain", path, "image " + std::to_string(i));
        names.emplace_back("~/" + path);
    }
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const fs::path extraction = backuptest::freshFolder("extraction");
    const fs::path sms = messagesDatabase(backuptest::freshFolder("source") / "sms.db", names);

    BackupExtractor extractor(backup, "pw");
    extractor.initialize();
    std::atomic<bool> stop{false};
    // Asked to stop while the third image is being written.
    extractor.extractImageAttachments(
        sms, extraction,
        [&stop](const std::string& message, double, const std::string&) {
            if (message == "Extracting image 3 of 10...") {
                stop = true;
            }
        },
        &stop);
    EXPECT_EQ(filesBelow(extraction).size(), 3u);
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

TEST(AttachmentPaths, ADotDotComponentIsRefusedEvenWhenThePathStaysInside) {
    // "a/../b.png" ends inside the folder on paper, but "a" may be a link planted by an earlier file: a
    // destination never climbs, wherever it would end.
    const fs::path folder = "/x/extract";
    for (const std::string climbing : {"a/../b.png", "Library/SMS/../SMS/b.png", "Library/SMS/Attachments/..",
                                       "Library/SMS/Attachments/0a/../../../b.png"}) {
        EXPECT_EQ(attachmentDestination(folder, climbing), std::nullopt) << climbing;
    }
    // Names that only start or end with dots are ordinary names.
    EXPECT_EQ(attachmentDestination(folder, "a/..b.png"), fs::path("/x/extract/a/..b.png"));
    EXPECT_EQ(attachmentDestination(folder, "a/.../b.png"), fs::path("/x/extract/a/.../b.png"));
    EXPECT_EQ(attachmentDestination(folder, "a/b.png.."), fs::path("/x/extract/a/b.png.."));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, ImageAttachments, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });
