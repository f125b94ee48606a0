#pragma once

#include "base/relay_log.h"
#include "http/web_files.h"
#include "server/relay_options.h"

#include <memory>

namespace quill::relay {

/// The web form's files from --web-root for the start. The packaged default folder may be missing (no web
/// form: /app/ answers 404, and the log says so once); a folder the operator named must load, or this throws
/// std::runtime_error naming it.
[[nodiscard]] std::shared_ptr<const WebFiles> loadWebRoot(const RelayOptions& options, RelayLog& log);

/// The files read again on SIGHUP, by the same rules; null (logged) when they do not load, so the ones in use
/// stay.
[[nodiscard]] std::shared_ptr<const WebFiles> reloadWebRoot(const RelayOptions& options, RelayLog& log);

} // namespace quill::relay
