#include "server/tls_context.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace quill::relay {

namespace ssl = boost::asio::ssl;

std::string certificateFingerprint(ssl::context& tls) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    const X509* certificate = SSL_CTX_get0_certificate(tls.native_handle());
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

std::shared_ptr<ssl::context> makeTlsContext(const RelayOptions& options) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    auto& tls = *context;
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                    ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    // TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 suites are all fine.
    SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    // Idle connections give their TLS buffers back; thousands of waiting receivers are the normal case.
    // Writes may be partial and retried from a moved buffer, as a non-blocking stream needs.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
    // Read whole bursts of records per system call.
    SSL_CTX_set_read_ahead(tls.native_handle(), 1);
    boost::system::error_code error;
    tls.use_certificate_chain_file(options.certificateFile.string(), error);
    if (error) {
        throw std::runtime_error("cannot load certificate " + options.certificateFile.string() + ": " +
                                 error.message());
    }
    tls.use_private_key_file(options.keyFile.string(), ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("cannot load key " + options.keyFile.string() + ": " + error.message());
    }
    if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
        throw std::runtime_error("key " + options.keyFile.string() + " does not belong to certificate " +
                                 options.certificateFile.string());
    }
    return context;
}

} // namespace quill::relay
