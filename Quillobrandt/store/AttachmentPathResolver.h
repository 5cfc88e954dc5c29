#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillobrandt {

// The attachment's place below the home folder of the device that wrote the database, from the name the database
// stored: a "~/" name without its tilde; an absolute name (older iPhones stored "/var/mobile/Library/SMS/...")
// from its "Library/Messages/Attachments/" or "Library/SMS/Attachments/" component on, for the device's home
// folder is not this machine's; a relative name as it stands. nullopt for "~" alone and for an absolute name
// outside those folders: it could name any file of this machine. The reader and the backup's image extraction
// both place attachments by it, so that an extracted file is found where the reader looks.
std::optional<std::string> attachmentDevicePath(std::string_view storedName);

// Where an attachment's file is expected on this machine, from the file name the database stored
// (a device path such as "~/Library/Messages/Attachments/..." or "~/Library/SMS/Attachments/...").
// Tries the base folder (a copied Messages folder, a backup's extraction folder), then, for a name in the Messages
// app's own folders (Library/Messages, Library/SMS), the home folder; else returns where it would lie: in the home
// folder for those names, in the base folder for any other (the stored name itself when there is no base). A name
// that could climb out of those folders (platform::isConfinedFileName), or an absolute one outside the
// attachment folders (attachmentDevicePath), resolves to an empty path, which names no file; so does a path whose
// links lead out of the base folder and the Messages app's attachment folders (a picked folder is someone else's
// making: a link in it must not show the user's other files). Only looks at the
// file system, never writes; the result may name a file that does not exist.
//
// One resolver serves one load: it remembers folders found missing (a database whose attachments were
// not copied would otherwise cost three failed lookups per attachment) and collects its console
// diagnostics until takeDiagnostics(), so a chat's attachments are reported in one write.
class AttachmentPathResolver {
public:
    // The home folder is looked up here, once: resolving builds every candidate by plain concatenation.
    // `notePaths`: also note where each attachment was looked for and found (those lines name the user's files);
    // a refused name is noted either way.
    explicit AttachmentPathResolver(const std::optional<std::filesystem::path>& base, bool notePaths = true);

    std::string resolve(const std::string& storedName);
    // The diagnostic lines collected since the last call, newline-separated (empty when none).
    std::string takeDiagnostics();

private:
    struct Found {
        std::string path; // empty: no file
        std::string root; // the folder below which the path was made ("" for none)
    };
    Found find(const std::string& storedName);
    bool exists(const std::string& path);
    // Whether `path`, which lies below `root` by name, stays inside the folders the load uses when its links are
    // followed: the base folder and the Messages app's attachment folders in the home folder. A link to nothing
    // does not stay. Folders found to stay, to leave or to be missing are remembered.
    bool staysInside(const std::string& root, const std::string& path);
    bool insideAllowedFolder(const std::string& realPath);
    void note(const std::string& line);
    void notePath(std::string_view what, std::string_view path); // only when notePaths_

    std::optional<std::string> base_; // without trailing slashes; "." for an empty (relative) one
    std::string home_;
    // Looked up by a part of a path, with no text made for it: thousands of attachments ask.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::unordered_map<std::string, bool, PathHash, std::equal_to<>> folderExists_;
    std::vector<std::string> allowedFolders_; // as named and as resolved; made on first use
    enum class Folder { stays, leaves, missing };
    std::unordered_map<std::string, Folder> folderStays_;
    std::string diagnostics_;
    std::string candidate_; // the path being looked for
    std::string part_;      // the part of a path whose links are being checked
    bool notePaths_;
};

// A single resolution; the diagnostics go to the console at once (where it looked only with QB_VERBOSE).
std::string resolveAttachmentPath(const std::string& storedName, const std::optional<std::filesystem::path>& base);

} // namespace quillobrandt
