#pragma once

#include "server/relay_options.h"

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace quill::relay {

/// The server's TLS settings with the operator's certificate chain and key. Throws std::runtime_error naming
/// the file that does not load, or a key that does not belong to the certificate.
[[nodiscard]] std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const RelayOptions& options);

/// The SHA-256 fingerprint of the context's certificate in hex (for the log); empty if it has none.
[[nodiscard]] std::string certificateFingerprint(boost::asio::ssl::context& tls);

} // namespace quill::relay
