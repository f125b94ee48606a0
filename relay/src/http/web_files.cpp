/*
 * Loads a folder of web files into memory, giving each its content type, entity tag and any
 * precompressed copies, for lookup by relative path. load resolves the root, lets TreeReader list
 * the whole tree and then read the files one by one, and sets .gz and .br files aside until all
 * the originals are in the map. Breaking the file or byte limit throws, so the caller gets no
 * partly filled table.
 */
#include "http/web_files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quill::relay {

namespace fs = std::filesystem;

namespace {

/// A file found in the tree: its name relative to the root and where to read it (a link's real path).
struct FoundFile {
    std::string name;
    fs::path source;
};

// Good for one load: walk gives its list away, and m_total adds up over all reads. The root must
// already be canonical, because inside compares paths as text. The limits are held by reference
// and must outlive the reader.
class TreeReader {
public:
    TreeReader(fs::path root, const WebFileLimits& limits)
        : m_root(std::move(root))
        , m_limits(limits) {}

    std::vector<FoundFile> walk() {
        walk(m_root, "", 0);
        return std::move(m_found);
    }

    /// The whole file, read through a descriptor that refuses links, FIFOs and devices.
    std::string read(const FoundFile& file) {
        // The path was checked during the walk and may have been replaced since. O_NOFOLLOW makes
        // the open fail if its last component is now a link, O_NONBLOCK keeps a FIFO from stalling
        // it, and fstat then judges the very file that was opened. Accepted links still work, as
        // source holds their resolved path.
        const int fd = ::open(file.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot read " + file.source.string() + ": " + std::strerror(errno));
        }
        struct stat info {};
        std::string content;
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (regular) {
            content.resize(budget(static_cast<std::size_t>(info.st_size)));
            std::size_t done = 0;
            // One read may return less than asked, so the loop continues from done. Bytes appended
            // after fstat are not picked up.
            while (done < content.size()) {
                const auto got = ::read(fd, content.data() + done, content.size() - done);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break; // shrunk while being read: keep what there was
                }
                done += static_cast<std::size_t>(got);
            }
            content.resize(done);
        }
        ::close(fd);
        if (!regular) {
            throw std::runtime_error(file.source.string() + " is no longer a regular file");
        }
        return content;
    }

private:
    void walk(const fs::path& folder, const std::string& prefix, int depth) {
        // The root is depth 0, so with a limit of 16 files sixteen folders down are still read.
        // Deeper ones are skipped silently, whereas too many files or bytes throw.
        if (depth > m_limits.maxDepth) {
            return;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with('.')) {
                continue; // hidden: editors' and tools' leftovers, never part of a build
            }
            const auto relative = prefix + name;
            // This describes the link itself, not its target, so a link to a folder fails the
            // directory test below and is never descended into.
            const auto status = entry.symlink_status();
            if (fs::is_directory(status)) {
                walk(entry.path(), relative + '/', depth + 1);
                continue;
            }
            fs::path source = entry.path();
            if (fs::is_symlink(status)) {
                // Followed only to a regular file inside the root; a link to a folder could only repeat files
                // already read or loop.
                std::error_code error;
                // With an error code, a dangling or circular link is skipped instead of failing
                // the whole load.
                source = fs::canonical(entry.path(), error);
                if (error || !inside(source) || !fs::is_regular_file(fs::status(source, error))) {
                    continue;
                }
            } else if (!fs::is_regular_file(status)) {
                continue;
            }
            // Tested before adding, so exactly maxFiles fit and the next one throws. Compressed
            // copies count as files here, even those load later drops.
            if (m_found.size() == m_limits.maxFiles) {
                throw std::runtime_error("more than " + std::to_string(m_limits.maxFiles) + " files");
            }
            m_found.push_back({relative, std::move(source)});
        }
    }

    [[nodiscard]] bool inside(const fs::path& path) const {
        // For root /srv/web, "/srv/web/a.js" gives "a.js" and is inside, while "/srv/web2/a.js"
        // gives "../web2/a.js" and is not. A plain prefix test would accept both.
        const auto relative = path.lexically_relative(m_root);
        return !relative.empty() && *relative.begin() != "..";
    }

    /// Takes a file's size from what the tree may still hold.
    std::size_t budget(std::size_t size) {
        // m_total never passes the maximum, so the subtraction cannot wrap, and comparing with the
        // remainder avoids an overflowing sum. With 30 of 32 MiB taken, a 2 MiB file still fits
        // and one byte more throws.
        if (size > m_limits.maxTotalBytes - m_total) {
            throw std::runtime_error("more than " + std::to_string(m_limits.maxTotalBytes >> 20) + " MiB");
        }
        m_total += size;
        return size;
    }

    fs::path m_root;
    const WebFileLimits& m_limits;
    std::vector<FoundFile> m_found;
    std::size_t m_total = 0;
};

std::string entityTagOf(std::string_view content) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // Half of SHA-256 tells the files of one site apart and keeps the header short.
    constexpr std::size_t tagBytes = 16;
    constexpr std::string_view hex = "0123456789abcdef";
    // The tag is 34 characters: 32 hex digits between two quotes. The closing quote must stay
    // last, because answerFile in web_routes.cpp inserts "-br" or "-gz" just before it.
    std::string tag = "\"";
    for (std::size_t i = 0; i < tagBytes; ++i) {
        tag += hex[digest[i] >> 4];
        tag += hex[digest[i] & 0xf];
    }
    return tag + '"';
}

} // namespace

std::string_view webContentType(std::string_view name) {
    // The array size must match the rows: a spare one would hold an empty extension, which every
    // name ends with. Matching is case-sensitive, so "A.PNG" gets the fallback type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [extension, type] : types) {
        if (name.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::shared_ptr<const WebFiles> WebFiles::load(const fs::path& root, const WebFileLimits& limits) {
    std::error_code error;
    const auto realRoot = fs::canonical(root, error);
    if (error) {
        throw std::runtime_error(root.string() + ": " + error.message());
    }
    if (!fs::is_directory(realRoot, error)) {
        throw std::runtime_error(root.string() + " is not a folder");
    }
    auto files = std::make_shared<WebFiles>();
    try {
        TreeReader reader(realRoot, limits);
        auto found = reader.walk();
        // Directory order is unspecified, so "x.js.br" may turn up before "x.js"; copies wait here
        // until all originals are known.
        std::map<std::string, std::string, std::less<>> compressed; // "x.js.br" -> its bytes
        for (const auto& file : found) {
            auto content = reader.read(file);
            if (file.name.ends_with(".gz") || file.name.ends_with(".br")) {
                compressed.emplace(file.name, std::move(content));
                continue;
            }
            WebFile entry;
            // The hash must be taken before content is moved into the entry below.
            entry.entityTag = entityTagOf(content);
            entry.contentType = webContentType(file.name);
            entry.content = std::move(content);
            files->m_files.emplace(file.name, std::move(entry));
        }
        // A copy is served only in place of the file it was made from; one without it is left out.
        for (auto& [name, content] : compressed) {
            // Both suffixes are three characters long, so "app.js.br" looks up "app.js".
            const auto original = files->m_files.find(std::string_view(name).substr(0, name.size() - 3));
            if (original != files->m_files.end()) {
                (name.ends_with(".br") ? original->second.brotli : original->second.gzip) =
                    std::move(content);
            }
        }
        // Summed after the copies are attached, so dropped ones are not counted, though they did
        // use up the reader's budget.
        for (const auto& [name, file] : files->m_files) {
            files->m_totalBytes += file.content.size() + file.gzip.size() + file.brotli.size();
        }
    } catch (const std::runtime_error& e) { // fs::filesystem_error included
        throw std::runtime_error(root.string() + ": " + e.what());
    }
    return files;
}

// The pointer leads into the map, so the caller must keep its shared_ptr to the WebFiles for as
// long as it uses the file.
const WebFile* WebFiles::find(std::string_view path) const {
    const auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : &it->second;
}

} // namespace quill::relay
