/*
 * Loads the web form's folder into a read-only WebFiles set, once for the start and again for each
 * reload. Both entry points share load() and differ in the event they log and in what a failure
 * does: the start rethrows it with the option's name in front, while the reload logs it and
 * returns null.
 */
#include "server/web_root.h"

#include <filesystem>
#include <stdexcept>

namespace quill::relay {

namespace {

/// The files, or an empty set when the default folder is missing (a relay installed without the web form).
std::shared_ptr<const WebFiles> load(const RelayOptions& options, RelayLog& log, std::string_view event) {
    std::error_code error;
    // Only the default folder may be absent. A lookup that fails counts as absent too, because
    // this overload returns false instead of throwing.
    if (!options.webRootGiven && !std::filesystem::exists(options.webRoot, error)) {
        log.info("web_root_missing", {{"root", options.webRoot.string()},
                                      {"reason", "the default folder does not exist, so /app/ answers 404; "
                                                 "name the built web form with --web-root"}});
        return std::make_shared<const WebFiles>();
    }
    auto files = WebFiles::load(options.webRoot);
    log.info(event, {{"root", options.webRoot.string()},
                     {"files", files->fileCount()},
                     {"bytes", files->totalBytes()},
                     {"index", files->find("index.html") != nullptr}});
    return files;
}

} // namespace

std::shared_ptr<const WebFiles> loadWebRoot(const RelayOptions& options, RelayLog& log) {
    try {
        return load(options, log, "web_loaded");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("--web-root ") + e.what());
    }
}

std::shared_ptr<const WebFiles> reloadWebRoot(const RelayOptions& options, RelayLog& log) {
    try {
        return load(options, log, "web_reloaded");
    } catch (const std::exception& e) {
        log.error("web_reload_failed", {{"reason", e.what()}});
        return nullptr;
    }
}

} // namespace quill::relay
