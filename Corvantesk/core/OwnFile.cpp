#include "Corvantesk/core/OwnFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/FileDescriptor.h"

namespace corvantesk {

OwnFile readOwnFile(const std::filesystem::path& path, std::size_t maxBytes) {
    OwnFile file;
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        file.state = errno == ENOENT ? OwnFile::State::missing : OwnFile::State::unusable;
        return file;
    }
    file.state = OwnFile::State::unusable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return file;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || content.size() + static_cast<std::size_t>(n) > maxBytes) {
            return file;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    file.state = OwnFile::State::read;
    file.bytes = std::move(content);
    return file;
}

} // namespace corvantesk
