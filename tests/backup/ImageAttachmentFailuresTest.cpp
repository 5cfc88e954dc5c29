// The picture pass against what a backup or its database may hold: hostile views, damaged lists, files larger
// than their extraction, a stop while the database is copied, links.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Quillobrandt/backup/AttachmentPaths.h"
#include "Quillobrandt/backup/BackupExtractor.h"
#include "platform/core/Paths.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/ImageAttachmentTestSupport.h"
#include "tests/support/BackupGenerator.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnvironment.h"

using namespace quillobrandt;
using backuptest::errorOf;
using qbtest::BackupGenerator;
using namespace imagetest; // the shared database builder, what is left behind, and fs

// A phone's database is as untrusted as any other: its attachment table made a view over an endless recursion
// must not hang the extraction past its stop, and its views may call only harmless functions.
TEST(ImageAttachmentFailures, AnEndlessAttachmentViewEndsAtTheStopAndUnsafeFunctionsAreRefused) {
    BackupGenerator generator;
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    const fs::path folder = backuptest::freshFolder("source");
    const auto replacedAttachments = [&folder](const std::string& name, const std::string& view) {
        const fs::path sms = messagesDatabase(folder / name, {"~/" + kAttachments + "a/IMG.png"});
        platform::SqliteDatabase::open(sms, SQLITE_OPEN_READWRITE)
            .exec("PRAGMA legacy_alter_table=ON; ALTER TABLE attachment RENAME TO attachment_rows; " + view);
        return sms;
    };
    const fs::path endless = replacedAttachments(
        "endless.db", "CREATE VIEW attachment AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                      "SELECT 'IMG.png' AS filename FROM n");
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    EXPECT_EQ(errorOf([&] { extractor.extractImageAttachments(endless, folder, {}, &stop); }),
              BackupError::Code::stopped);
    stopper.join();

    // A function only trusted code may call, and one whose one call can run for hours between two asks of the stop.
    for (const auto& [function, refusal] : {std::pair{"json('\"a.png\"')", "unsafe use of json()"},
                                            std::pair{"replace(filename, 'a', filename)", "calls replace()"}}) {
        const fs::path unsafe =
            replacedAttachments("unsafe.db", "CREATE VIEW attachment AS SELECT " + std::string(function) +
                                                 " AS filename FROM attachment_rows");
        try {
            extractor.extractImageAttachments(unsafe, folder);
            ADD_FAILURE() << "a view of the database called " << function;
        } catch (const BackupError& error) {
            EXPECT_EQ(error.code(), BackupError::Code::queryFailed);
            EXPECT_NE(error.text().find(refusal), std::string::npos) << error.text();
        }
        fs::remove(unsafe);
    }
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

TEST(ImageAttachmentFailures, UninitializedExtractorSkipsEveryImage) {
    BackupGenerator generator;
    generator.addFile("MediaDomain", kAttachments + "a/IMG.png", "png");
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const fs::path extraction = backuptest::freshFolder("extraction");
    const fs::path sms =
        messagesDatabase(backuptest::freshFolder("source") / "sms.db", {"~/" + kAttachments + "a/IMG.png"});
    BackupExtractor extractor(backup, "");
    testing::internal::CaptureStdout();
    extractor.extractImageAttachments(sms, extraction);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("⚠️ Could not extract attachment: " + kAttachments +
                       "a/IMG.png - Backup extractor not initialized. Call initialize() first.\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(extraction / kAttachments / "a/IMG.png"));
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

TEST(ImageAttachmentFailures, UnreadableDatabases) {
    BackupGenerator generator;
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    const fs::path folder = backuptest::freshFolder("source");

    std::FILE* file = std::fopen((folder / "garbage.db").c_str(), "wb");
    std::fputs("This is not a database file, it is a text file of some length.", file);
    std::fclose(file);
    try {
        extractor.extractImageAttachments(folder / "garbage.db", folder);
        FAIL();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.code(), BackupError::Code::queryFailed);
        EXPECT_TRUE(error.text().starts_with("Could not prepare attachment query: ")) << error.text();
    }

    {
        auto db = platform::SqliteDatabase::open(folder / "other.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY)");
    }
    EXPECT_EQ(errorOf([&] { extractor.extractImageAttachments(folder / "other.db", folder); }),
              BackupError::Code::queryFailed);
    EXPECT_THROW(extractor.extractImageAttachments(folder / "missing.db", folder), fs::filesystem_error);
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

TEST(ImageAttachmentFailures, NoPrivateTemporaryFolderFailsInsteadOfCopyingIntoTheCurrentDirectory) {
    BackupGenerator generator;
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const fs::path extraction = backuptest::freshFolder("extraction");
    const fs::path sms = messagesDatabase(backuptest::freshFolder("source") / "sms.db", {"a.png"});
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    // A file where the temporary folder should be: no private folder can be made below it.
    const fs::path blocked = backuptest::freshFolder("blocked") / "not-a-folder";
    std::FILE* file = std::fopen(blocked.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ::setenv("TMPDIR", blocked.c_str(), 1);
    ASSERT_TRUE(platform::privateTempDir().empty());
    EXPECT_THROW(extractor.extractImageAttachments(sms, extraction), fs::filesystem_error);
}

TEST(ImageAttachmentFailures, ADamagedAttachmentListFailsInsteadOfEndingEarly) {
    BackupGenerator generator;
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    std::vector<std::optional<std::string>> names;
    for (int i = 0; i < 3000; ++i) {
        names.emplace_back("~/" + kAttachments + "0a/IMG_" + std::to_string(i) + "_" + std::string(40, 'p') + ".png");
    }
    const fs::path sms = messagesDatabase(backuptest::freshFolder("source") / "sms.db", names);

    // Every page holding a row from the middle of the list gets an impossible page type.
    std::string bytes = qbtest::readWholeFile(sms);
    const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const std::string marker = "IMG_1500_";
    for (auto at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
        bytes[at / pageSize * pageSize] = '\x7F';
    }
    std::ofstream(sms, std::ios::binary | std::ios::trunc) << bytes;

    const fs::path extraction = backuptest::freshFolder("extraction");
    try {
        extractor.extractImageAttachments(sms, extraction);
        FAIL() << "a damaged list was taken as complete";
    } catch (const BackupError& error) {
        EXPECT_EQ(error.code(), BackupError::Code::queryFailed);
        EXPECT_TRUE(error.text().starts_with("Could not read the attachment list: ")) << error.text();
    }
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

// The database is copied before its pictures are read. A copy writes every byte the file claims: a file with holes
// (which no extraction writes) or one grown since its extraction is refused before anything is written.
TEST(ImageAttachmentFailures, ADatabaseLargerThanItsExtractionIsRefusedBeforeItsCopy) {
    const auto database = qbtest::readWholeFile(
        messagesDatabase(backuptest::freshFolder("made") / "sms.db", {"~/" + kAttachments + "a.png"}));
    BackupGenerator generator;
    generator.addFile("HomeDomain", "Library/SMS/sms.db", database);
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    const auto refusal = [&](const fs::path& sms) {
        try {
            extractor.extractImageAttachments(sms, backuptest::freshFolder("extraction"));
        } catch (const BackupError& error) {
            return error.text();
        }
        return std::string("no refusal");
    };
    const fs::path sparse = backuptest::freshFolder("sparse") / "sms.db";
    std::ofstream(sparse, std::ios::binary) << database;
    fs::resize_file(sparse, database.size() + (std::uintmax_t{256} << 20)); // a hole of 256 MiB
    EXPECT_TRUE(refusal(sparse).starts_with("The message database is larger than the extraction that made it"));

    const fs::path grown = backuptest::freshFolder("grown") / "sms.db";
    extractor.extractFile("Library/SMS/sms.db", grown);
    EXPECT_EQ(refusal(grown), "no refusal");
    std::ofstream(grown, std::ios::binary | std::ios::app) << std::string(std::size_t{1} << 20, 'x');
    EXPECT_TRUE(refusal(grown).starts_with("The message database is larger than the extraction that made it"));
    EXPECT_EQ(smsCopiesInTemp(), 0u);

    // The room is looked at first: a temporary folder too small for the copy gets nothing written to it.
    const fs::path large = backuptest::freshFolder("large") / "sms.db";
    platform::SqliteDatabase::open(large, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        .exec("CREATE TABLE attachment (filename TEXT); CREATE TABLE padding (bytes BLOB);"
              "INSERT INTO padding VALUES (zeroblob(2000000))");
    const fs::path temporary = platform::privateTempDir();
    const auto answer = qbtest::inOwnMountNamespace([&] {
        qbtest::mountTmpfs(temporary, "size=1m,mode=0700");
        try {
            extractor.extractImageAttachments(large, backuptest::freshFolder("extraction"));
        } catch (const fs::filesystem_error& error) {
            return std::string(error.what()) + (fs::is_empty(temporary) ? " (nothing written)" : " (written)");
        }
        return std::string("copied");
    });
    if (answer) {
        EXPECT_NE(answer->find("copy the message database"), std::string::npos) << *answer;
        EXPECT_NE(answer->find("No space left on device"), std::string::npos) << *answer;
        EXPECT_NE(answer->find("(nothing written)"), std::string::npos) << *answer;
    }
}

// A stop while the database is copied ends the copy, not only the reading of its attachment list after it.
TEST(ImageAttachmentFailures, AStopEndsTheDatabaseCopy) {
    BackupGenerator generator;
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    // A database that arrives slowly: a pipe the test writes into.
    const fs::path fifo = backuptest::freshFolder("slow") / "sms.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    constexpr std::size_t kOffered = std::size_t{64} << 20;
    std::size_t written = 0;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(std::size_t{1} << 16, '\0');
        while (fd >= 0 && written < kOffered) {
            const ssize_t put = ::write(fd, chunk.data(), chunk.size());
            if (put <= 0) {
                break; // the reader has gone
            }
            written += static_cast<std::size_t>(put);
            if (written >= (std::size_t{1} << 20)) {
                stop = true;
            }
        }
        ::close(fd);
    });
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(
        errorOf([&] { extractor.extractImageAttachments(fifo, backuptest::freshFolder("extraction"), {}, &stop); }),
        BackupError::Code::stopped);
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_LT(written, kOffered) << "the whole database was copied after the stop";
    EXPECT_EQ(smsCopiesInTemp(), 0u);
}

TEST(ImageAttachmentFailures, AFolderThatIsALinkToAnotherFolderIsNotGoneThrough) {
    // An earlier file of the extraction, or whoever can write there, made "Library/SMS" a link to a folder
    // elsewhere: pictures must not be written through it, even though the link names a real folder.
    BackupGenerator generator;
    generator.addFile("MediaDomain", kAttachments + "a/IMG.png", "png");
    const fs::path backup = generator.write(backuptest::freshFolder("backup"));
    const fs::path extraction = backuptest::freshFolder("linked-extraction");
    const fs::path elsewhere = backuptest::freshFolder("elsewhere");
    fs::create_directories(extraction / "Library");
    fs::create_directory_symlink(elsewhere, extraction / "Library" / "SMS");
    EXPECT_THROW(createFoldersBelow(extraction, extraction / kAttachments / "a"), fs::filesystem_error);
    EXPECT_THROW(createFoldersBelow(extraction, extraction / "Library" / "SMS"), fs::filesystem_error);

    const fs::path sms =
        messagesDatabase(backuptest::freshFolder("source") / "sms.db", {"~/" + kAttachments + "a/IMG.png"});
    BackupExtractor extractor(backup, "");
    extractor.initialize();
    extractor.extractImageAttachments(sms, extraction);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(extraction / "Library" / "SMS"));
}
