/*
 * Picks a decoder for a file from its first bytes and opens it, giving OpenedAudio, NotAudio or an
 * AudioFault. open_audio skips any leading ID3v2 tags, then tries native FLAC where the audio
 * begins, FLAC in Ogg at offset 0, and an MPEG frame header where the audio begins, and leaves
 * everything else to libsndfile. For WAV, RF64 and W64 it also reads the wave layout and narrows
 * integer samples to the valid bits that the layout declares. recognise_audio does this for a file
 * descriptor and returns only the facts, turning read errors and allocation failures into
 * IoErrors.
 */
#include "audio/open_audio.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "audio/flac_source.hpp"
#include "audio/mpeg_source.hpp"
#include "audio/sndfile_source.hpp"

namespace oskvel {

namespace {

// Caps the number of tags skipped, so a file of chained headers stops after 16.
constexpr int MAX_ID3_TAGS = 16;

// Where the audio begins after the ID3v2 tags a file may start with (each "ID3", version,
// flags, a size in four 7-bit bytes, and a footer of ten bytes when the flags say so).
std::uint64_t skip_id3v2(FileInput& input) {
    std::uint64_t at = 0;
    for (int tags = 0; tags < MAX_ID3_TAGS; ++tags) {
        std::array<unsigned char, 10> header{};
        if (input.read(at, std::span(reinterpret_cast<char*>(header.data()), header.size())) < header.size() ||
            std::memcmp(header.data(), "ID3", 3) != 0) {
            return at;
        }
        std::uint64_t size = 0;
        // The size is four 7-bit groups. For example, bytes 00 00 02 01 give 2 * 128 + 1 = 257, so
        // the next tag or the audio starts 10 + 257 = 267 bytes on, or 277 when bit 0x10 of byte 5
        // announces a footer.
        for (int i = 6; i < 10; ++i) size = size << 7 | (header[i] & 0x7F);
        at += 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
    }
    return at;
}

bool flac_at(FileInput& input, std::uint64_t at) {
    std::array<char, 4> magic{};
    return input.read(at, magic) == magic.size() && std::memcmp(magic.data(), "fLaC", 4) == 0;
}

// An Ogg stream whose first page holds FLAC's mapping header: 0x7F, then "FLAC".
bool ogg_flac(FileInput& input) {
    // The packet is looked for at offset 28: 27 bytes of page header, followed by one byte of
    // segment table.
    std::array<char, 33> page{};
    return input.read(0, page) == page.size() && std::memcmp(page.data(), "OggS", 4) == 0 &&
           std::memcmp(page.data() + 28,
                       "\x7F"
                       "FLAC",
                       5) == 0;
}

OpenOutcome open_flac(FileInput& input, bool ogg) {
    auto source = FlacSource::open(input, ogg);
    if (!source) return source.error();
    OpenedAudio opened;
    opened.facts = (*source)->facts();
    opened.flac_md5 = (*source)->recorded_md5();
    opened.source = std::move(*source);
    return opened;
}

OpenOutcome open_mpeg(FileInput& input) {
    auto source = MpegSource::open(input);
    // Either alternative of the error, NotAudio or AudioFault, becomes the same alternative of the
    // outcome.
    if (!source) return std::visit([](auto& outcome) -> OpenOutcome { return outcome; }, source.error());
    OpenedAudio opened;
    opened.facts = (*source)->facts();
    opened.source = std::move(*source);
    return opened;
}

OpenOutcome open_sndfile(FileInput& input) {
    auto source = SndfileSource::open(input);
    if (!source) return std::visit([](auto& outcome) -> OpenOutcome { return outcome; }, source.error());
    SndfileSource& decoder = **source;
    OpenedAudio opened;
    const std::string& container = decoder.facts().container;
    // The wave layout is read only for the WAV-family containers.
    if (container == "wav" || container == "rf64" || container == "w64") opened.layout = read_wave_layout(input);
    // What the container says of the bits the samples hold, which libsndfile does not tell.
    if (opened.layout && decoder.facts().lossless) {
        const SampleFormat format = *decoder.facts().sample_format;
        const unsigned valid = opened.layout->valid_bits;
        // For example, 24 valid bits in 32-bit integer samples narrows the samples to 24 bits; a
        // valid-bit count of 0, or one equal to the container's width, leaves the samples as they
        // are.
        if (format.kind == SampleKind::integer && valid >= 1 && valid < format.bits) decoder.narrow_to(valid);
    }
    // The facts are copied only after narrowing, so they carry whatever narrow_to changed.
    opened.facts = decoder.facts();
    opened.source = std::move(*source);
    return opened;
}

}  // namespace

OpenOutcome open_audio(FileInput& input) {
    const std::uint64_t start = skip_id3v2(input);
    if (flac_at(input, start)) return open_flac(input, false);
    if (ogg_flac(input)) return open_flac(input, true);
    if (mpeg_frame_at(input, start)) return open_mpeg(input);
    // A read error while probing looks like a short file, so libsndfile is not tried; the caller
    // finds the error in input.error().
    if (input.error()) return NotAudio{};
    return open_sndfile(input);
}

std::expected<Recognition, IoError> recognise_audio(const Fd& fd) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(IoError::from_errno());
    try {
        FileInput input(fd.get(), static_cast<std::uint64_t>(status.st_size));
        OpenOutcome opened = open_audio(input);
        // A read error takes precedence over any outcome the decoders gave for the truncated
        // input.
        if (input.error()) return std::unexpected(*input.error());
        if (auto* audio = std::get_if<OpenedAudio>(&opened)) return audio->facts;
        if (auto* fault = std::get_if<AudioFault>(&opened)) return *fault;
        return NotAudio{};
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError{ENOMEM});
    }
}

}  // namespace oskvel
