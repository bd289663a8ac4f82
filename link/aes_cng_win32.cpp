// AES-128 on single blocks through Windows CNG (bcrypt), ECB chaining mode
// and no padding; the chaining of the link is ours (secure.cpp).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "link/secure.h"

namespace isp {

namespace {

// The class keeps its handles as untyped pointers: first_ holds the algorithm provider, second_
// the key made from it. These casts give them their types back.
BCRYPT_ALG_HANDLE Alg(void* p) {
    return static_cast<BCRYPT_ALG_HANDLE>(p);
}
BCRYPT_KEY_HANDLE Key(void* p) {
    return static_cast<BCRYPT_KEY_HANDLE>(p);
}
// Success and informational codes are zero or positive; warnings and errors have the top bit set
// and so are negative.
bool Succeeded(NTSTATUS s) {
    return s >= 0;
}

}  // namespace

Aes128::Aes128(const AesKey& key) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0))) return;
    // Stored before the next step, so the destructor closes the provider even when a later call
    // fails.
    first_ = alg;
    wchar_t ecb[] = BCRYPT_CHAIN_MODE_ECB;
    // Must come before the key is generated, because the key takes its chaining mode from the
    // provider.
    if (!Succeeded(BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(ecb),
                                     sizeof(ecb), 0)))
        return;
    AesKey secret = key;  // the API takes a non-const pointer
    BCRYPT_KEY_HANDLE k = nullptr;
    if (!Succeeded(BCryptGenerateSymmetricKey(alg, &k, nullptr, 0, secret.data(),
                                              static_cast<ULONG>(secret.size()), 0)))
        return;
    second_ = k;
    ok_ = true;
}

Aes128::~Aes128() {
    // The key goes before the provider it was made from.
    if (second_) BCryptDestroyKey(Key(second_));
    if (first_) BCryptCloseAlgorithmProvider(Alg(first_), 0);
}

AesBlock Aes128::Encrypt(const AesBlock& in) {
    AesBlock block = in;
    AesBlock out{};
    ULONG done = 0;
    // A failed or short call clears ok_, and later calls then skip the cipher and return zeros.
    if (ok_ && !(Succeeded(BCryptEncrypt(Key(second_), block.data(), 16, nullptr, nullptr, 0,
                                         out.data(), 16, &done, 0)) &&
                 done == 16))
        ok_ = false;
    return ok_ ? out : AesBlock{};
}

AesBlock Aes128::Decrypt(const AesBlock& in) {
    AesBlock block = in;
    AesBlock out{};
    ULONG done = 0;
    if (ok_ && !(Succeeded(BCryptDecrypt(Key(second_), block.data(), 16, nullptr, nullptr, 0,
                                         out.data(), 16, &done, 0)) &&
                 done == 16))
        ok_ = false;
    return ok_ ? out : AesBlock{};
}

}  // namespace isp
