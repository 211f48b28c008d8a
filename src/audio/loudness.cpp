/*
 * Measures the integrated loudness, the loudness range and the true peak of one file. It opens the
 * file's audio with open_audio, feeds every decoded block to a libebur128 state, and reads the
 * three measures once the source returns an empty block. measure returns NotAudio, faults and read
 * errors as outcomes. measure_loudness turns any std::bad_alloc thrown along the way into an
 * ENOMEM error, and measure_loudness_each runs it over many files in parallel, each writing its
 * own slot. Read errors that the FileInput recorded are checked after opening and after each
 * block, and they take precedence over whatever the decoders made of the truncated input.
 */
#include "audio/loudness.hpp"

#include <ebur128.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "audio/file_input.hpp"
#include "audio/open_audio.hpp"
#include "base/format.hpp"
#include "base/parallel.hpp"

namespace oskvel {

namespace {

// ebur128_destroy takes a pointer to the pointer, so the deleter passes the address of its own
// copy.
struct StateDestroy {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

// The rates libebur128 accepts.
constexpr std::uint32_t MIN_RATE = 16;
constexpr std::uint32_t MAX_RATE = 2822400;

// libebur128's own map (L R C, then LFE left out, Ls Rs) fits mono, stereo, three channels and
// 5.1; quad and 5.0 have their surrounds elsewhere, and channels past the sixth weigh as front
// ones.
void map_channels(ebur128_state* state, std::uint32_t channels) {
    // In the default map, index 3 is the LFE, which carries no weight. Quad therefore sets
    // channels 2 and 3 as surrounds, and 5.0 sets channels 3 and 4.
    if (channels == 4) {
        ebur128_set_channel(state, 2, EBUR128_LEFT_SURROUND);
        ebur128_set_channel(state, 3, EBUR128_RIGHT_SURROUND);
    } else if (channels == 5) {
        ebur128_set_channel(state, 3, EBUR128_LEFT_SURROUND);
        ebur128_set_channel(state, 4, EBUR128_RIGHT_SURROUND);
    }
    for (std::uint32_t c = 6; c < channels; ++c) ebur128_set_channel(state, c, EBUR128_CENTER);
}

std::expected<LoudnessOutcome, IoError> measure(const Fd& fd) {
    struct stat status {};
    // The file's size comes from fstat and is fixed for the FileInput's lifetime.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(IoError::from_errno());
    FileInput input(fd.get(), static_cast<std::uint64_t>(status.st_size));
    OpenOutcome opened = open_audio(input);
    // A read error is checked first: the decoders saw it as the end of the file, and their
    // NotAudio or fault would hide it.
    if (input.error()) return std::unexpected(*input.error());
    if (auto* fault = std::get_if<AudioFault>(&opened)) return *fault;
    auto* audio = std::get_if<OpenedAudio>(&opened);
    if (audio == nullptr) return NotAudio{};

    const AudioFacts& facts = audio->facts;
    // A rate outside libebur128's range is a fault of this file, not an I/O error.
    if (facts.sample_rate < MIN_RATE || facts.sample_rate > MAX_RATE) {
        return AudioFault{compose("loudness cannot be measured at {} Hz", facts.sample_rate)};
    }
    const std::unique_ptr<ebur128_state, StateDestroy> state(
        ebur128_init(facts.channels, facts.sample_rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
    // libebur128 gives null when it cannot set up, which is treated as running out of memory.
    if (!state) throw std::bad_alloc();
    map_channels(state.get(), facts.channels);

    // For integer samples of b bits, a shift of 32 - b moves the top bit to bit 31. At 24 bits the
    // shift is 8, so 0x7FFFFF becomes 0x7FFFFF00, just below full scale. Float sources have no
    // integer format, which gives a shift of 0.
    const unsigned shift = facts.sample_format ? 32 - facts.sample_format->bits : 0;
    std::vector<int> full_scale;
    for (;;) {
        auto block = audio->source->next();
        if (input.error()) return std::unexpected(*input.error());
        if (!block) return block.error();
        if (block->frames == 0) break;
        const int added = std::visit(
            [&](auto samples) {
                using Samples = decltype(samples);
                if constexpr (std::is_same_v<Samples, std::span<const std::int32_t>>) {
                    // libebur128 takes integers as fractions of 2^31.
                    full_scale.resize(samples.size());
                    for (std::size_t i = 0; i < samples.size(); ++i) {
                        // The shift is done on the unsigned value, where shifting bits out is well
                        // defined, and only then converted back to int.
                        full_scale[i] = static_cast<int>(static_cast<std::uint32_t>(samples[i]) << shift);
                    }
                    return ebur128_add_frames_int(state.get(), full_scale.data(), block->frames);
                } else if constexpr (std::is_same_v<Samples, std::span<const float>>) {
                    return ebur128_add_frames_float(state.get(), samples.data(), block->frames);
                } else {
                    return ebur128_add_frames_double(state.get(), samples.data(), block->frames);
                }
            },
            block->samples);
        // Running out of memory is thrown, to be caught by measure_loudness.
        if (added == EBUR128_ERROR_NOMEM) throw std::bad_alloc();
    }

    Loudness loudness;
    double value = 0;
    // A programme lying wholly below the gate gives a value that is not finite, so the loudness is
    // left as none.
    if (ebur128_loudness_global(state.get(), &value) == EBUR128_SUCCESS && std::isfinite(value)) {
        loudness.integrated_lufs = value;
    }
    if (ebur128_loudness_range(state.get(), &value) == EBUR128_SUCCESS && std::isfinite(value)) {
        loudness.range_lu = value;
    }
    double peak = 0;
    for (std::uint32_t c = 0; c < facts.channels; ++c) {
        if (ebur128_true_peak(state.get(), c, &value) == EBUR128_SUCCESS) peak = std::max(peak, value);
    }
    // Each channel's true peak is a ratio of full scale, and the highest one is converted to dB. A
    // peak of 0.5 gives about -6.02 dBTP; a peak of 0 (digital silence) leaves it as none.
    if (peak > 0) loudness.true_peak_dbtp = 20 * std::log10(peak);
    return loudness;
}

}  // namespace

std::expected<LoudnessOutcome, IoError> measure_loudness(const Fd& fd) {
    try {
        return measure(fd);
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError{ENOMEM});
    }
}

std::vector<std::expected<LoudnessOutcome, IoError>> measure_loudness_each(std::span<const Fd> files) {
    // The vector is sized up front, so each index writes only its own slot.
    std::vector<std::expected<LoudnessOutcome, IoError>> outcomes(files.size());
    for_each_index_in_parallel(files.size(), [&](std::size_t i) {
        outcomes[i] = measure_loudness(files[i]);
        return true;
    });
    return outcomes;
}

}  // namespace oskvel
