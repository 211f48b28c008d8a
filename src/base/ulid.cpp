/*
 * Builds ULID text. encode_ulid packs a millisecond time and 10 random bytes into 16 big-endian
 * bytes and spells them out five bits at a time. new_ulid supplies the wall-clock time and bytes
 * from getrandom. is_ulid checks text against the shape encode_ulid writes.
 */
#include "base/ulid.hpp"

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <stdexcept>

namespace oskvel {

namespace {

constexpr char CROCKFORD[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t ULID_LEN = 26;

}  // namespace

std::string encode_ulid(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random) {
    // 128 bits, big-endian: 48 bits of milliseconds, then the 80 random bits.
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 6; ++i) {
        // Byte i takes bits 47-8i down to 40-8i of the time, so only the low 48 bits of unix_ms
        // survive the cast.
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
    }
    for (std::size_t i = 0; i < random.size(); ++i) bytes[6 + i] = random[i];

    // 26 characters carry 130 bits: the value is read as if preceded by two zero bits, so the
    // first character only ever takes values 0 to 7.
    std::string out(ULID_LEN, '0');
    for (std::size_t c = 0; c < ULID_LEN; ++c) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t bit = c * 5 + k;  // position in the 130-bit string
            unsigned b = 0;
            if (bit >= 2) {
                const std::size_t pos = bit - 2;
                // For example, character 1 covers string bits 5 to 9, which are pos 3 to 7: the
                // lower five bits of byte 0, most significant first.
                b = (bytes[pos / 8] >> (7 - pos % 8)) & 1U;
            }
            value = (value << 1) | b;
        }
        out[c] = CROCKFORD[value];
    }
    return out;
}

bool is_ulid(std::string_view text) {
    return text.size() == ULID_LEN && text[0] <= '7' &&
           text.find_first_not_of(std::string_view(CROCKFORD, sizeof CROCKFORD - 1)) == std::string_view::npos;
}

std::string new_ulid() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A clock before the epoch counts as time zero.
    const std::uint64_t ms = ts.tv_sec < 0 ? 0
                                           : static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                                 static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;

    std::array<std::uint8_t, 10> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        // getrandom may fill fewer bytes than asked, so the loop asks again for the rest; an
        // interrupted call retries.
        const ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<std::size_t>(n);
    }
    return encode_ulid(ms, random);
}

}  // namespace oskvel
