// Loudness as EBU R 128 measures it (ITU-R BS.1770), by libebur128: the integrated loudness, the
// loudness range and the true peak of a file's audio, decoded by the same decoders as the
// essence digest. True peak oversamples four times, which costs far more than decoding; many
// files are measured at once, one per core.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio/facts.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"

namespace oskvel {

struct Loudness {
    // LUFS; none when the whole programme lies below the absolute gate of -70 LUFS (silence).
    std::optional<double> integrated_lufs;
    double range_lu = 0;  // LU; 0 for a programme too short or too even to have a range
    // dBTP, the highest of the channels; none for digital silence.
    std::optional<double> true_peak_dbtp;
};

using LoudnessOutcome = std::variant<NotAudio, AudioFault, Loudness>;

// Measures the audio of the regular file at `fd`, which is read with pread and keeps its offset.
// Channels are weighted as BS.1770 asks for the common layouts: mono, stereo, three channels
// (L R C), quad (L R Ls Rs), 5.0 (L R C Ls Rs) and 5.1 in WAV's order (L R C LFE Ls Rs, the LFE
// left out); further channels of larger layouts count as front channels.
[[nodiscard]] std::expected<LoudnessOutcome, IoError> measure_loudness(const Fd& fd);

// The same for each file, on as many threads as the machine has cores; the outcomes in the order
// of `files`.
[[nodiscard]] std::vector<std::expected<LoudnessOutcome, IoError>> measure_loudness_each(std::span<const Fd> files);

}  // namespace oskvel
