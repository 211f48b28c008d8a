// Audio decoded by libsndfile: the PCM and float containers (WAV, RF64, W64, AIFF, CAF, AU and
// the older ones), ALAC in CAF, and the lossy codecs it reads (MP3, Ogg Vorbis, Opus, ADPCM, ...).
#pragma once

#include <expected>
#include <memory>
#include <variant>

#include "audio/facts.hpp"
#include "audio/file_input.hpp"
#include "audio/pcm_source.hpp"

namespace oskvel {

class SndfileSource final : public PcmSource {
public:
    // Reads the header from `input` (which must outlive the source): NotAudio when libsndfile
    // recognises no format, a fault when it recognises one but refuses the file.
    [[nodiscard]] static std::expected<std::unique_ptr<SndfileSource>, std::variant<NotAudio, AudioFault>> open(
        FileInput& input);
    ~SndfileSource() override;

    [[nodiscard]] const AudioFacts& facts() const;
    // The samples hold only `bits` of their integer slots, as the container declares (a WAV
    // with 20 valid bits in 24-bit slots): they are taken as `bits`-bit samples, and a sample
    // with any bit set below those is a fault. Integer lossless audio only.
    void narrow_to(unsigned bits);

    // Lossless audio comes as it is stored: integers (right-justified to their bit depth),
    // floats or doubles; lossy audio as floats.
    [[nodiscard]] std::expected<PcmBlock, AudioFault> next() override;

    struct State;

private:
    explicit SndfileSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace oskvel
