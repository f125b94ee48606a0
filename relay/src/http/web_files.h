#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quill::relay {

/// One file of the web form, with the copies its build compressed ahead of time.
struct WebFile {
    std::string content;
    std::string gzip;   // empty when the build wrote no .gz beside it
    std::string brotli; // empty when the build wrote no .br beside it
    std::string contentType;
    /// A strong ETag of the content, quoted; each compressed copy is told apart by a suffix inside the
    /// quotes.
    std::string entityTag;
};

/// What one web root may hold; a tree beyond them is refused as a whole.
struct WebFileLimits {
    std::size_t maxFiles = 512;
    std::size_t maxTotalBytes = std::size_t{32} << 20;
    /// Deeper folders are not read (they would only come from a mistake, or a loop).
    int maxDepth = 16;
};

/// The web form's files, read into memory as a whole at start and on reload, so that a request only looks a
/// path up here and never reaches the file system. Immutable once loaded; shared by every connection.
class WebFiles {
public:
    /// Reads every regular file under root, following a symbolic link only to a regular file whose real path
    /// stays inside root. Hidden files, orphaned .gz/.br copies and anything else are left out. Throws
    /// std::runtime_error when root is not a readable folder or the tree is over the limits.
    [[nodiscard]] static std::shared_ptr<const WebFiles> load(const std::filesystem::path& root,
                                                              const WebFileLimits& limits = {});

    /// The file at this path relative to the root, '/' between folders ("assets/app.js"); null if none.
    [[nodiscard]] const WebFile* find(std::string_view path) const;
    [[nodiscard]] std::size_t fileCount() const { return m_files.size(); }
    /// Every byte held, compressed copies included.
    [[nodiscard]] std::size_t totalBytes() const { return m_totalBytes; }

private:
    std::map<std::string, WebFile, std::less<>> m_files;
    std::size_t m_totalBytes = 0;
};

/// The Content-Type the web form's files are sent with, by their name's extension.
[[nodiscard]] std::string_view webContentType(std::string_view name);

} // namespace quill::relay
