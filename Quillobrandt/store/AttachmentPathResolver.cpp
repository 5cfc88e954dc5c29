#include "Quillobrandt/store/AttachmentPathResolver.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "Quillobrandt/store/StoreLog.h"
#include "platform/core/Console.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace quillobrandt {
namespace {

constexpr std::string_view kMessagesAttachments = "Library/Messages/Attachments/";
constexpr std::string_view kSmsAttachments = "Library/SMS/Attachments/";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A folder name as a prefix for plain concatenation: trailing slashes gone, except for the root itself; the
// current folder for an empty one (a database opened by a relative name), never the root.
std::string folderPrefix(std::string folder) {
    if (folder.empty()) {
        return ".";
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The folder with a relative, slash-separated path added (a leading slash adds no extra level), into `result`:
// a buffer used again keeps its room.
void appendToFolderInto(std::string& result, std::string_view folder, std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') {
        relative.remove_prefix(1);
    }
    result.clear();
    result.reserve(folder.size() + 1 + relative.size());
    result += folder;
    if (folder != "/") {
        result += '/';
    }
    result += relative;
}

std::string appendToFolder(const std::string& folder, std::string_view relative) {
    std::string result;
    appendToFolderInto(result, folder, relative);
    return result;
}

bool existsOnDisk(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The folder two levels above a path ("a/b/c/d" gives "a/b"); empty when there is none.
std::string_view grandparentOf(std::string_view path) {
    for (int level = 0; level < 2; ++level) {
        const auto slash = path.find_last_of('/');
        if (slash == std::string_view::npos || slash == 0) {
            return {};
        }
        path = path.substr(0, slash);
    }
    return path;
}

} // namespace

bool AttachmentPathResolver::exists(const std::string& path) {
    const std::string_view grandparent = grandparentOf(path);
    const auto known = grandparent.empty() ? folderExists_.end() : folderExists_.find(grandparent);
    if (known != folderExists_.end() && !known->second) {
        return false;
    }
    if (existsOnDisk(path)) {
        return true;
    }
    if (!grandparent.empty() && known == folderExists_.end()) {
        std::string folder(grandparent);
        const bool there = existsOnDisk(folder);
        folderExists_.emplace(std::move(folder), there);
    }
    return false;
}

bool AttachmentPathResolver::insideAllowedFolder(const std::string& realPath) {
    if (allowedFolders_.empty()) {
        std::vector<std::string> named = {home_ + "/Library/Messages", home_ + "/Library/SMS"};
        if (base_) {
            named.push_back(*base_);
        }
        for (const auto& folder : named) {
            allowedFolders_.push_back(folder);
            if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
                allowedFolders_.emplace_back(resolved);
                std::free(resolved);
            }
        }
    }
    for (const auto& folder : allowedFolders_) {
        if (realPath == folder || (startsWith(realPath, folder) && (folder == "/" || realPath[folder.size()] == '/'))) {
            return true;
        }
    }
    return false;
}

bool AttachmentPathResolver::staysInside(const std::string& root, const std::string& path) {
    if (root.empty() || !startsWith(path, root) || path.size() <= root.size()) {
        return true; // not below the root by name: nothing of it is the picked folder's making
    }
    // Each component below the root in turn: a link is followed to where it leads, which must be an allowed folder.
    for (auto end = path.find('/', root.size() + 1);; end = path.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        part_.assign(path, 0, last ? path.size() : end); // a buffer used again: no text per attachment
        const std::string& part = part_;
        if (!last) {
            if (const auto known = folderStays_.find(part); known != folderStays_.end()) {
                if (known->second == Folder::leaves) {
                    return false;
                }
                if (known->second == Folder::missing) {
                    return true;
                }
                continue;
            }
        }
        struct stat info {};
        if (::lstat(part.c_str(), &info) != 0) {
            if (!last) {
                // Remembered, as missing folders are: attachments that were never copied share their folders,
                // and each would otherwise cost a lookup.
                folderStays_.emplace(part, Folder::missing);
            }
            return true; // nothing there: no link further down either
        }
        bool stays = true;
        if (S_ISLNK(info.st_mode)) {
            char* resolved = ::realpath(part.c_str(), nullptr);
            stays = resolved != nullptr && insideAllowedFolder(resolved);
            std::free(resolved);
        }
        if (last) {
            return stays;
        }
        folderStays_.emplace(part, stays ? Folder::stays : Folder::leaves);
        if (!stays) {
            return false;
        }
    }
}

void AttachmentPathResolver::note(const std::string& line) {
    if (!diagnostics_.empty()) {
        diagnostics_ += '\n';
    }
    diagnostics_ += line;
}

void AttachmentPathResolver::notePath(std::string_view what, std::string_view path) {
    if (notePaths_) {
        note(std::string(what).append(path));
    }
}

std::string AttachmentPathResolver::takeDiagnostics() {
    return std::exchange(diagnostics_, {});
}

AttachmentPathResolver::AttachmentPathResolver(const std::optional<fs::path>& base, bool notePaths)
    : home_(folderPrefix(platform::homeDir().string())), notePaths_(notePaths) {
    if (base) {
        base_ = folderPrefix(base->string());
    }
}

std::optional<std::string> attachmentDevicePath(std::string_view storedName) {
    if (startsWith(storedName, "~/")) {
        return std::string(storedName.substr(2));
    }
    if (storedName == "~") {
        return std::nullopt;
    }
    if (!startsWith(storedName, "/")) {
        return std::string(storedName);
    }
    for (const std::string_view folder : {kMessagesAttachments, kSmsAttachments}) {
        for (auto at = storedName.find(folder); at != std::string_view::npos; at = storedName.find(folder, at + 1)) {
            if (storedName[at - 1] == '/') { // a whole component, not ".../MyLibrary/SMS/..."
                return std::string(storedName.substr(at));
            }
        }
    }
    return std::nullopt;
}

std::string resolveAttachmentPath(const std::string& storedName, const std::optional<fs::path>& base) {
    AttachmentPathResolver resolver(base, platform::consoleIsVerbose());
    auto path = resolver.resolve(storedName);
    storeConsole(resolver.takeDiagnostics());
    return path;
}

std::string AttachmentPathResolver::resolve(const std::string& storedName) {
    auto found = find(storedName);
    if (!found.path.empty() && !staysInside(found.root, found.path)) {
        note("  📎 Attachment refused, a link leads out of the folders the load uses: " + storedName);
        return {};
    }
    return std::move(found.path);
}

AttachmentPathResolver::Found AttachmentPathResolver::find(const std::string& storedName) {
    const auto devicePath = platform::isConfinedFileName(storedName) ? attachmentDevicePath(storedName) : std::nullopt;
    if (!devicePath) {
        note("  📎 Attachment name refused, it leads out of its folder: " + storedName);
        return {};
    }
    // Only the Messages app's own folders are looked for in the home folder: a database someone handed over must
    // not show the user's other files ("~/Pictures/...").
    const bool homeRelative = storedName.front() == '/' || storedName.front() == '~';
    const bool messagesFolder =
        homeRelative && (startsWith(*devicePath, "Library/Messages/") || startsWith(*devicePath, "Library/SMS/"));
    std::optional<std::string_view> inBase; // the name below the base folder
    if (base_) {
        std::string_view relative = *devicePath;
        if (startsWith(relative, "Library/Messages/")) {
            relative.remove_prefix(std::string_view("Library/Messages/").size());
        }
        // The candidates are made in one buffer: only the path found becomes a text of its own.
        inBase = relative;
        appendToFolderInto(candidate_, *base_, relative);
        if (exists(candidate_)) {
            notePath("  📎 Attachment found in base folder: ", candidate_);
            return {candidate_, *base_};
        }
        notePath("  📎 Attachment not found at ", candidate_);
        for (const std::string_view prefix :
             {std::string_view("Library/SMS/Attachments/"), std::string_view("Attachments/")}) {
            if (startsWith(relative, prefix)) {
                appendToFolderInto(candidate_, *base_, relative.substr(prefix.size()));
                if (exists(candidate_)) {
                    notePath("  📎 Attachment found in attachments folder: ", candidate_);
                    return {candidate_, *base_};
                }
                break;
            }
        }
    }
    if (messagesFolder) {
        auto inHome = appendToFolder(home_, *devicePath);
        notePath(exists(inHome) ? "  📎 Attachment found in home folder: " : "  📎 Attachment path fallback: ", inHome);
        // Links in the user's own Messages folders are the user's; below them they must stay inside.
        const auto app = devicePath->substr(0, devicePath->find('/', std::string_view("Library/").size()));
        return {std::move(inHome), appendToFolder(home_, app)};
    }
    if (inBase || !homeRelative) {
        // A relative name without a base folder stands as it is.
        std::string fallback = inBase ? appendToFolder(*base_, *inBase) : storedName;
        notePath("  📎 Attachment path fallback: ", fallback);
        return {std::move(fallback), inBase ? *base_ : std::string()};
    }
    note("  📎 Attachment name refused, it names no folder of the Messages app: " + storedName);
    return {};
}

} // namespace quillobrandt
