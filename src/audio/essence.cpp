/*
 * Builds the text forms of essence digests from the sample format, rate, channel count and
 * SHA-256.
 */
#include "audio/essence.hpp"

#include "base/format.hpp"

namespace oskvel {

std::string sample_form_name(const SampleFormat& format) {
    return compose("{}{}le", format.kind == SampleKind::integer ? "s" : "f", format.bits);
}

std::string EssenceDigest::text() const {
    return compose("{}-{}hz-{}ch:{}", sample_form_name(format), sample_rate, channels, sha256);
}

}  // namespace oskvel
