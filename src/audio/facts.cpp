/*
 * Computes the duration of the audio: 96000 frames at 48000 Hz give 2.0 seconds.
 */
#include "audio/facts.hpp"

namespace oskvel {

std::optional<double> AudioFacts::duration_seconds() const {
    if (!frames || sample_rate == 0) return std::nullopt;
    return static_cast<double>(*frames) / sample_rate;
}

}  // namespace oskvel
