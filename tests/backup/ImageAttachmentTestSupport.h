#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Paths.h"
#include "tests/support/MessagesDatabaseBuilder.h"

// What the picture pass's tests share: the Messages database whose attachments they extract, and what is left.
namespace imagetest {

namespace fs = std::filesystem;

inline const std::string kAttachments = "Library/SMS/Attachments/";

// An sms.db whose attachment table names `filenames` (nullopt stores NULL).
inline fs::path messagesDatabase(const fs::path& file, const std::vector<std::optional<std::string>>& filenames) {
    qbtest::MessagesDatabaseBuilder builder(file);
    const auto chat = builder.addOneToOneChat("+15551234567");
    for (const auto& filename : filenames) {
        qbtest::MessageRow message;
        message.text = "\xEF\xBF\xBC";
        const auto messageId = builder.addMessageToChat(chat.chatId, message);
        qbtest::AttachmentRow attachment;
        attachment.filename = filename;
        builder.addMessageAttachment(messageId, builder.addAttachment(attachment));
    }
    builder.finish();
    return file;
}

inline std::size_t smsCopiesInTemp() {
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(platform::tempDir())) {
        count += item.path().filename().string().starts_with("sms_temp_") ? 1 : 0;
    }
    return count;
}

inline std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            files.push_back(fs::relative(item.path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace imagetest
