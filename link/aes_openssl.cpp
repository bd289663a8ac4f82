// AES-128 on single blocks through OpenSSL's EVP interface (ECB, no padding);
// the chaining of the link is ours (secure.cpp).
#include <openssl/evp.h>

#include "link/secure.h"

namespace isp {

namespace {

EVP_CIPHER_CTX* Ctx(void* p) {
    return static_cast<EVP_CIPHER_CTX*>(p);
}

// With padding off, one update yields the whole block, so no final call is needed. With padding
// on, decryption would hold the block back and len would be 0.
bool RunBlock(void* ctx, const AesBlock& in, AesBlock& out) {
    int len = 0;
    return ctx && EVP_CipherUpdate(Ctx(ctx), out.data(), &len, in.data(), 16) == 1 && len == 16;
}

}  // namespace

Aes128::Aes128(const AesKey& key) {
    first_ = EVP_CIPHER_CTX_new();
    second_ = EVP_CIPHER_CTX_new();
    // The last init argument picks the direction: first_ encrypts (1), second_ decrypts (0). The
    // chain stops at the first failure, so a null context is never initialised.
    ok_ =
        first_ && second_ &&
        EVP_CipherInit_ex(Ctx(first_), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 1) == 1 &&
        EVP_CipherInit_ex(Ctx(second_), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(Ctx(first_), 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(Ctx(second_), 0) == 1;
}

Aes128::~Aes128() {
    // Freeing a null context does nothing, so a half-built object can be destroyed.
    EVP_CIPHER_CTX_free(Ctx(first_));
    EVP_CIPHER_CTX_free(Ctx(second_));
}

AesBlock Aes128::Encrypt(const AesBlock& in) {
    AesBlock out{};
    if (ok_ && !RunBlock(first_, in, out)) ok_ = false;
    return out;
}

AesBlock Aes128::Decrypt(const AesBlock& in) {
    AesBlock out{};
    if (ok_ && !RunBlock(second_, in, out)) ok_ = false;
    return out;
}

}  // namespace isp
