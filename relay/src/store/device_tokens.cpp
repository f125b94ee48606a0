/*
 * Makes the random UID and token of a device, and turns a token into the SHA-256 hash by which the
 * stores look it up. hashToken works on the text it is given, so a token has to be hashed in its
 * final Base64url form, not as raw bytes.
 */
#include "store/device_tokens.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace quill::relay {

// Each thread has its own generator, so concurrent calls share no state.
std::string newDeviceUid() {
    // random_generator draws from the operating system's entropy source and sets the version 4 bits.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string newDeviceToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a device token");
    }
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero: 32
    // bytes need 4 * 11 + 1 = 45.
    std::array<unsigned char, 4 * ((bytes.size() + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
    std::string token(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    // 32 bytes end in a single '=', so 44 characters become 43.
    token.erase(token.find_last_not_of('=') + 1);
    return token;
}

TokenHash hashToken(std::string_view token) {
    TokenHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

} // namespace quill::relay
