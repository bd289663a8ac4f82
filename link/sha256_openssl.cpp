// SHA-256 through OpenSSL's one-shot EVP digest.
#include <openssl/evp.h>

#include "link/sha256.h"

namespace isp {

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest d{};
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr) != 1 ||
        n != d.size())
        return std::nullopt;
    return d;
}

}  // namespace isp
