#include "Corvantesk/core/QueueLaunchJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Corvantesk/core/QueueJournal.h"
#include "Corvantesk/core/QueueOwnership.h"
#include "platform/core/WriteAll.h"

namespace corvantesk {

std::uint64_t QueueLaunchJournal::knownBytes() {
    if (knownBytes_) {
        return *knownBytes_;
    }
    knownBytes_ = 0;
    const platform::FileDescriptor fd = openRegularFile(path_, O_RDONLY);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size == 0) {
        return 0;
    }
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    if (text.empty() || !queue_journal::isLaunchJournal(text)) {
        startAnew_ = true;
        return 0;
    }
    // This process's drops count positions after the events the earlier records leave.
    nlohmann::json earlier = nlohmann::json::array();
    queue_journal::replay(earlier, text);
    earlierEvents_ = earlier.size();
    endsMidLine_ = text.back() != '\n';
    knownBytes_ = static_cast<std::uint64_t>(text.size());
    return *knownBytes_;
}

bool QueueLaunchJournal::open() {
    if (file_) {
        return true;
    }
    const bool keep = knownBytes() > 0;
    file_ = openRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND | (keep ? 0 : O_TRUNC));
    if (!file_) {
        return false;
    }
    // Records start on a line of their own, after what an earlier process left.
    const std::string start = keep ? (endsMidLine_ ? "\n" : "") : queue_journal::launchHeader();
    if (!platform::writeAll(file_.get(), start)) {
        file_.close();
        return false;
    }
    endsMidLine_ = false;
    startAnew_ = false;
    written_ = true;
    return true;
}

bool QueueLaunchJournal::append(std::string_view records, bool sync) {
    if (!open() || !platform::writeAll(file_.get(), records)) {
        return false;
    }
    return !sync || ::fdatasync(file_.get()) == 0;
}

bool QueueLaunchJournal::mayExist() {
    return written_ || knownBytes() > 0 || startAnew_;
}

void QueueLaunchJournal::remove() {
    file_.close();
    ::unlink(path_.c_str());
    written_ = false;
    startAnew_ = false;
    knownBytes_ = 0;
    earlierEvents_ = 0;
}

} // namespace corvantesk
