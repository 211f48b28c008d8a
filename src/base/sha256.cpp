#include "base/sha256.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace oskvel {

namespace {

// The algorithm comes from a library context of our own into which OpenSSL's built-in default
// provider is loaded explicitly. No configuration file is read, neither for that context nor
// for OpenSSL's global one: OPENSSL_CONF or a system openssl.cnf that activates other providers
// cannot take SHA-256 away or swap its implementation. The context and the provider live as
// long as the process.
//
// Looked up once: an implicit fetch on every EVP_DigestInit_ex would search the provider
// tables for each small digest (each record file, each manifest). Null when unavailable.
const EVP_MD* fetch_sha256() {
    static EVP_MD* const md = []() -> EVP_MD* {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
        if (libctx == nullptr) return nullptr;
        OSSL_PROVIDER* provider = OSSL_PROVIDER_load(libctx, "default");
        EVP_MD* fetched = provider != nullptr ? EVP_MD_fetch(libctx, "SHA2-256", nullptr) : nullptr;
        if (fetched == nullptr) {
            if (provider != nullptr) OSSL_PROVIDER_unload(provider);
            OSSL_LIB_CTX_free(libctx);
        }
        return fetched;
    }();
    return md;
}

const EVP_MD* sha256_md() {
    const EVP_MD* md = fetch_sha256();
    if (md == nullptr) throw std::runtime_error("cannot get SHA-256 from OpenSSL");
    return md;
}

struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Sha256::Impl {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
};

bool sha256_available() { return fetch_sha256() != nullptr; }

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    const EVP_MD* md = sha256_md();
    impl_->ctx.reset(EVP_MD_CTX_new());
    // With the algorithm at hand, starting a digest fails only for want of memory.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0) return;
    if (EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::finish_hex() && {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &len) != 1 || len != 32) {
        throw std::runtime_error("SHA-256 final failed");
    }
    impl_.reset();

    std::string out(2 * len, '\0');
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0F];
    }
    return out;
}

namespace {

// Reads a file front to back in its own thread into a small ring of slots; the consumer takes
// the filled slots in order with `next`. The reader stays at most SLOTS slots ahead, so memory
// is fixed whatever the size of the file.
class ReadAhead {
public:
    // Starts the reader; nothing when its thread or its slots cannot be had (a limit on threads
    // or on address space), in which case the caller reads on its own.
    static std::unique_ptr<ReadAhead> start(int fd) {
        try {
            return std::unique_ptr<ReadAhead>(new ReadAhead(fd));
        } catch (const std::system_error&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk of the file, empty at its end. It stays valid until the next call.
    std::expected<std::span<const char>, IoError> next() {
        std::unique_lock lock(mutex_);
        if (holding_) {
            ++released_;
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return filled_ > released_ || finished_; });
        if (filled_ > released_) {
            holding_ = true;
            const std::size_t slot = released_ % SLOTS;
            return std::span<const char>(slot_data(slot), sizes_[slot]);
        }
        if (error_) return std::unexpected(*error_);
        return std::span<const char>{};
    }

private:
    static constexpr std::size_t SLOTS = 4;

    explicit ReadAhead(int fd)
        : fd_(fd),
          storage_(std::make_unique<char[]>(SLOTS * HASH_BUFFER_SIZE)),
          reader_([this](std::stop_token stop) { run(stop); }) {}

    char* slot_data(std::size_t slot) const { return storage_.get() + slot * HASH_BUFFER_SIZE; }

    void run(const std::stop_token& stop) {
        for (std::size_t chunk = 0;; ++chunk) {
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait(lock, stop, [&] { return chunk - released_ < SLOTS; })) return;
            }
            const std::size_t slot = chunk % SLOTS;
            auto got = read_full(fd_, std::span(slot_data(slot), HASH_BUFFER_SIZE));
            std::lock_guard lock(mutex_);
            if (got && *got > 0) {
                sizes_[slot] = *got;
                ++filled_;
            }
            if (!got) error_ = got.error();
            const bool at_end = !got || *got < HASH_BUFFER_SIZE;
            if (at_end) finished_ = true;
            changed_.notify_all();
            if (at_end) return;
        }
    }

    const int fd_;
    const std::unique_ptr<char[]> storage_;
    std::array<std::size_t, SLOTS> sizes_{};

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t filled_ = 0;    // chunks the reader has completed
    std::size_t released_ = 0;  // chunks the consumer has finished with
    bool holding_ = false;      // the consumer is working on chunk `released_`
    bool finished_ = false;     // the reader reached the end of the file or an error
    std::optional<IoError> error_;

    // Declared last: on destruction it is asked to stop and joined before anything it uses goes.
    std::jthread reader_;
};

// Continues `state`, which has been fed the first `size` bytes of the file, with the rest.
std::expected<FileDigest, IoError> hash_read_ahead(ReadAhead& chunks, Sha256&& state, std::uint64_t size,
                                                   const ChunkHashed& on_chunk) {
    for (;;) {
        TRY_ASSIGN(const std::span<const char> chunk, chunks.next());
        if (chunk.empty()) break;
        state.update(chunk.data(), chunk.size());
        size += chunk.size();
        if (on_chunk) on_chunk(chunk.size());
    }
    return FileDigest{hex_digest(std::move(state)), size};
}

bool worth_reading_ahead(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) >= READ_AHEAD_THRESHOLD;
}

std::expected<FileDigest, IoError> hash_fd(const Fd& fd, const ChunkHashed& on_chunk) {
    // One buffer per thread, reused from file to file.
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(HASH_BUFFER_SIZE);
    Sha256 state;
    std::uint64_t size = 0;
    for (;;) {
        TRY_ASSIGN(const std::size_t got, read_full(fd.get(), std::span(buffer.get(), HASH_BUFFER_SIZE)));
        state.update(buffer.get(), got);
        size += got;
        if (on_chunk && got > 0) on_chunk(got);
        if (got < HASH_BUFFER_SIZE) break;
        // Most files end within the first buffer and are never looked at further. Only one
        // that fills it is asked for its size, to decide whether reading ahead pays.
        if (size == HASH_BUFFER_SIZE && worth_reading_ahead(fd.get())) {
            // Only a hint for the kernel's own readahead; a failure changes nothing.
            (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            // Without a second thread the loop simply goes on here: the digest is the same.
            if (auto chunks = ReadAhead::start(fd.get())) {
                return hash_read_ahead(*chunks, std::move(state), size, on_chunk);
            }
        }
    }
    return FileDigest{hex_digest(std::move(state)), size};
}

}  // namespace

std::expected<FileDigest, IoError> sha256_fd(const Fd& fd, const ChunkHashed& on_chunk) {
    // The buffer and the digest state are memory the read needs: without them the file cannot
    // be read, and the caller hears ENOMEM as from a read that failed for want of memory.
    try {
        return hash_fd(fd, on_chunk);
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError{ENOMEM});
    }
}

std::expected<FileDigest, IoError> sha256_file(const std::filesystem::path& path) {
    TRY_ASSIGN(const OpenFile file, open_regular(path));
    return sha256_fd(file.fd);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 state;
    state.update(bytes);
    return hex_digest(std::move(state));
}

}  // namespace oskvel
