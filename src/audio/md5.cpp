/*
 * Computes MD5 incrementally through OpenSSL's EVP interface. md5_md fetches the algorithm once
 * per process from a library context of its own. Each Md5 owns an EVP context initialised with
 * that algorithm: update feeds it bytes, and finish, which can be called only on an rvalue, reads
 * the 16-byte digest and releases the context.
 */
#include "audio/md5.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <new>
#include <stdexcept>

namespace oskvel {

namespace {

// As for SHA-256 (base/sha256.cpp): the algorithm comes from a library context of our own with
// OpenSSL's default provider loaded explicitly and no configuration file read, fetched once.
const EVP_MD* md5_md() {
    // The function-local static is initialised only once, even across threads. A null result is
    // kept as well, so every later call throws again without retrying. After a successful fetch,
    // the context and the provider stay loaded for the rest of the process.
    static EVP_MD* const md = []() -> EVP_MD* {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
        if (libctx == nullptr) return nullptr;
        OSSL_PROVIDER* provider = OSSL_PROVIDER_load(libctx, "default");
        EVP_MD* fetched = provider != nullptr ? EVP_MD_fetch(libctx, "MD5", nullptr) : nullptr;
        if (fetched == nullptr) {
            if (provider != nullptr) OSSL_PROVIDER_unload(provider);
            OSSL_LIB_CTX_free(libctx);
        }
        return fetched;
    }();
    if (md == nullptr) throw std::runtime_error("cannot get MD5 from OpenSSL");
    return md;
}

struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Md5::Impl {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {
    const EVP_MD* md = md5_md();
    impl_->ctx.reset(EVP_MD_CTX_new());
    // A failed allocation or a failed initialisation of the context is reported as std::bad_alloc.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
}

Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size) {
    // An empty update returns before OpenSSL is called.
    if (size == 0) return;
    if (EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) throw std::runtime_error("MD5 update failed");
}

std::array<unsigned char, 16> Md5::finish() && {
    // The buffer is as large as any digest EVP can write; a length other than 16 throws, and only
    // the first 16 bytes are copied out.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &len) != 1 || len != 16) {
        throw std::runtime_error("MD5 final failed");
    }
    // The context is freed as soon as the digest has been read, so the object holds no state
    // afterwards.
    impl_.reset();
    std::array<unsigned char, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    return out;
}

}  // namespace oskvel
