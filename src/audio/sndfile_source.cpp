/*
 * Opens a FileInput through libsndfile's virtual I/O and turns its reads into PcmBlocks. open()
 * fills a State with the facts derived from libsndfile's SF_INFO and picks how samples are read.
 * The callbacks below get that State as their user pointer and keep their own read position in it.
 * next() then reads fixed-size blocks into the State's buffers, right-justifies integer samples
 * and counts decoded frames, both for its fault messages and for the final length check. narrow_to
 * may be called after open() to change the shift and the bit depth.
 */
#include "audio/sndfile_source.hpp"

#include <sndfile.h>

#include <cstdio>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/format.hpp"

namespace oskvel {

namespace {

// Deleter for the unique_ptr in State, so the SNDFILE handle is closed when the source is
// destroyed.
struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Which sf_readf_* call next() makes, and so which of the three buffers and span types a block
// uses.
enum class Reading { ints, floats, doubles };

// Frames per call to libsndfile.
constexpr std::size_t BLOCK_FRAMES = 8192;

// Maps the major format bits (info.format & SF_FORMAT_TYPEMASK) to the container name in
// AudioFacts. WAV and WAVEX both give "wav", and any unlisted major format gives "other".
const char* container_name(int major) {
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "wav";
        case SF_FORMAT_RF64: return "rf64";
        case SF_FORMAT_W64: return "w64";
        case SF_FORMAT_AIFF: return "aiff";
        case SF_FORMAT_CAF: return "caf";
        case SF_FORMAT_FLAC: return "flac";
        case SF_FORMAT_OGG: return "ogg";
        case SF_FORMAT_MPEG: return "mpeg";
        case SF_FORMAT_AU: return "au";
        case SF_FORMAT_PAF: return "paf";
        case SF_FORMAT_SVX: return "svx";
        case SF_FORMAT_NIST: return "nist";
        case SF_FORMAT_VOC: return "voc";
        case SF_FORMAT_IRCAM: return "ircam";
        case SF_FORMAT_MAT4: return "mat4";
        case SF_FORMAT_MAT5: return "mat5";
        case SF_FORMAT_PVF: return "pvf";
        case SF_FORMAT_XI: return "xi";
        case SF_FORMAT_HTK: return "htk";
        case SF_FORMAT_SDS: return "sds";
        case SF_FORMAT_AVR: return "avr";
        case SF_FORMAT_SD2: return "sd2";
        case SF_FORMAT_WVE: return "wve";
        case SF_FORMAT_MPC2K: return "mpc2k";
        default: return "other";
    }
}

struct Codec {
    const char* name;
    std::optional<SampleFormat> lossless;  // the decoded sample format, for the lossless codecs
};

// Maps the subtype bits to a codec name and, for PCM, float and ALAC, to the sample format. Signed
// and unsigned 8-bit PCM both count as 8-bit integers, and every lossy or unlisted subtype gets no
// format, which makes it lossy in open().
Codec codec_of(int subtype) {
    const auto integer = [](unsigned bits) { return SampleFormat{SampleKind::integer, bits}; };
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return {"pcm", integer(8)};
        case SF_FORMAT_PCM_16: return {"pcm", integer(16)};
        case SF_FORMAT_PCM_24: return {"pcm", integer(24)};
        case SF_FORMAT_PCM_32: return {"pcm", integer(32)};
        case SF_FORMAT_FLOAT: return {"float", SampleFormat{SampleKind::floating, 32}};
        case SF_FORMAT_DOUBLE: return {"float", SampleFormat{SampleKind::floating, 64}};
        case SF_FORMAT_ALAC_16: return {"alac", integer(16)};
        case SF_FORMAT_ALAC_20: return {"alac", integer(20)};
        case SF_FORMAT_ALAC_24: return {"alac", integer(24)};
        case SF_FORMAT_ALAC_32: return {"alac", integer(32)};
        case SF_FORMAT_ULAW: return {"ulaw", {}};
        case SF_FORMAT_ALAW: return {"alaw", {}};
        case SF_FORMAT_IMA_ADPCM: return {"ima-adpcm", {}};
        case SF_FORMAT_MS_ADPCM: return {"ms-adpcm", {}};
        case SF_FORMAT_GSM610: return {"gsm610", {}};
        case SF_FORMAT_VOX_ADPCM: return {"vox-adpcm", {}};
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32: return {"nms-adpcm", {}};
        case SF_FORMAT_G721_32: return {"g721", {}};
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40: return {"g723", {}};
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_DWVW_N: return {"dwvw", {}};
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16: return {"dpcm", {}};
        case SF_FORMAT_VORBIS: return {"vorbis", {}};
        case SF_FORMAT_OPUS: return {"opus", {}};
        case SF_FORMAT_MPEG_LAYER_I: return {"mp1", {}};
        case SF_FORMAT_MPEG_LAYER_II: return {"mp2", {}};
        case SF_FORMAT_MPEG_LAYER_III: return {"mp3", {}};
        default: return {"other", {}};
    }
}

}  // namespace

// Everything a source owns. It sits behind a unique_ptr, so the address handed to libsndfile as
// its user pointer stays the same when the unique_ptr is moved into the source.
struct SndfileSource::State {
    FileInput& input;
    sf_count_t position = 0;  // where libsndfile reads next
    std::unique_ptr<SNDFILE, SndfileClose> file;
    AudioFacts facts;
    Reading reading = Reading::floats;
    unsigned shift = 0;  // right shift from libsndfile's left-justified integers to the samples
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    // Frames handed out so far: the frame index in fault messages, and the count checked against
    // facts.frames at the end.
    std::uint64_t decoded = 0;

    explicit State(FileInput& in) : input(in) {}
};

namespace {

using State = SndfileSource::State;

sf_count_t file_length(void* user) { return static_cast<sf_count_t>(static_cast<State*>(user)->input.size()); }

// Moves only the position kept in State, with SEEK_SET as the default base. A target before byte 0
// returns -1 and leaves the position unchanged.
sf_count_t seek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<State*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = s.position;
    if (whence == SEEK_END) base = static_cast<sf_count_t>(s.input.size());
    if (base + offset < 0) return -1;
    s.position = base + offset;
    return s.position;
}

// Reads at the kept position and advances it by the bytes actually read, so a short read at the
// end of the file reaches libsndfile as a short count.
sf_count_t read(void* ptr, sf_count_t count, void* user) {
    auto& s = *static_cast<State*>(user);
    if (count <= 0) return 0;
    const std::size_t got = s.input.read(static_cast<std::uint64_t>(s.position),
                                         std::span(static_cast<char*>(ptr), static_cast<std::size_t>(count)));
    s.position += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

// Files are opened with SFM_READ only; a write stores nothing and reports 0 bytes.
sf_count_t write(const void*, sf_count_t, void*) { return 0; }

sf_count_t tell(void* user) { return static_cast<State*>(user)->position; }

// The callback table passed to every sf_open_virtual call; each open's own State arrives as the
// user pointer.
SF_VIRTUAL_IO virtual_io{file_length, seek, read, write, tell};

}  // namespace

SndfileSource::SndfileSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
SndfileSource::~SndfileSource() = default;

std::expected<std::unique_ptr<SndfileSource>, std::variant<NotAudio, AudioFault>> SndfileSource::open(
    FileInput& input) {
    // State is made first because its address is the user pointer that the callbacks read and seek
    // through during the open.
    auto state = std::make_unique<State>(input);
    SF_INFO info{};
    int error = SF_ERR_NO_ERROR;
    {
        // Why an open failed is kept in one variable for the whole process: opens take turns, so
        // that each reads its own.
        static std::mutex open_mutex;
        const std::lock_guard lock(open_mutex);
        state->file.reset(sf_open_virtual(&virtual_io, SFM_READ, &info, state.get()));
        if (!state->file) error = sf_error(nullptr);
    }
    if (!state->file) {
        // An unrecognised format is NotAudio, and so is any failure after a read error of the
        // input, which the caller learns from input.error().
        if (error == SF_ERR_UNRECOGNISED_FORMAT || input.error()) return std::unexpected(NotAudio{});
        return std::unexpected(AudioFault{compose("libsndfile refuses the file: {}", sf_error_number(error))});
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        return std::unexpected(AudioFault{"libsndfile gives no sample rate or no channels"});
    }
    const Codec codec = codec_of(info.format & SF_FORMAT_SUBMASK);
    AudioFacts& facts = state->facts;
    facts.container = container_name(info.format & SF_FORMAT_TYPEMASK);
    facts.codec = codec.name;
    facts.lossless = codec.lossless.has_value();
    facts.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    facts.channels = static_cast<std::uint32_t>(info.channels);
    facts.sample_format = codec.lossless;
    // A negative count or the largest sf_count_t is taken as no frame count, so facts.frames stays
    // empty and next() skips its length check.
    if (info.frames >= 0 && info.frames != std::numeric_limits<sf_count_t>::max()) {
        facts.frames = static_cast<std::uint64_t>(info.frames);
    }
    // Integer lossless audio is read as ints and shifted down: 24-bit PCM gives shift 8, 8-bit
    // gives 24, and 32-bit gives 0. 64-bit floats are read as doubles; 32-bit floats and all lossy
    // codecs keep the default of floats.
    if (codec.lossless && codec.lossless->kind == SampleKind::integer) {
        state->reading = Reading::ints;
        state->shift = 32 - codec.lossless->bits;
    } else if (codec.lossless && codec.lossless->bits == 64) {
        state->reading = Reading::doubles;
    }
    return std::unique_ptr<SndfileSource>(new SndfileSource(std::move(state)));
}

const AudioFacts& SndfileSource::facts() const { return state_->facts; }

// Writes through sample_format, so it needs integer lossless audio. With 20 valid bits in 24-bit
// slots, the shift goes from 8 to 12, and next() then faults on any sample with a bit set in its
// low 12 bits.
void SndfileSource::narrow_to(unsigned bits) {
    state_->shift = 32 - bits;
    state_->facts.sample_format->bits = bits;
}

// The buffers are reused from call to call, which is why a block stays valid only until the next
// call.
std::expected<PcmBlock, AudioFault> SndfileSource::next() {
    State& s = *state_;
    SNDFILE* file = s.file.get();
    // Room for BLOCK_FRAMES interleaved frames: 16384 values for stereo.
    const std::size_t samples = BLOCK_FRAMES * s.facts.channels;
    sf_count_t got = 0;
    PcmSamples block;
    switch (s.reading) {
        case Reading::ints: {
            s.ints.resize(samples);
            got = sf_readf_int(file, s.ints.data(), BLOCK_FRAMES);
            const std::span<std::int32_t> values(s.ints.data(), static_cast<std::size_t>(got) * s.facts.channels);
            // Mask of the bits below the sample: shift 8 gives 0xFF and shift 0 gives 0, so 32-bit
            // audio never trips the check.
            const std::uint32_t below = (std::uint32_t{1} << s.shift) - 1;
            for (std::size_t i = 0; i < values.size(); ++i) {
                // libsndfile left-justifies integers to 32 bits, so a 24-bit sample 0x123456
                // arrives as 0x12345600, with its low byte zero. A value with any of those bits
                // set holds more than the declared depth.
                if ((static_cast<std::uint32_t>(values[i]) & below) != 0) {
                    return std::unexpected(AudioFault{compose(
                        "sample {} of channel {} has bits set below its {}-bit depth", s.decoded + i / s.facts.channels,
                        i % s.facts.channels + 1, s.facts.sample_format->bits)});
                }
                // Right shift of a negative int32_t is arithmetic in C++20, so negative samples
                // come out sign-extended.
                values[i] >>= s.shift;
            }
            block = std::span<const std::int32_t>(values);
            break;
        }
        case Reading::floats:
            s.floats.resize(samples);
            got = sf_readf_float(file, s.floats.data(), BLOCK_FRAMES);
            block = std::span<const float>(s.floats.data(), static_cast<std::size_t>(got) * s.facts.channels);
            break;
        case Reading::doubles:
            s.doubles.resize(samples);
            got = sf_readf_double(file, s.doubles.data(), BLOCK_FRAMES);
            block = std::span<const double>(s.doubles.data(), static_cast<std::size_t>(got) * s.facts.channels);
            break;
    }
    // A negative return is counted as no frames, so the end-of-audio checks below run.
    if (got < 0) got = 0;
    if (got == 0) {
        // libsndfile's error state tells a failed read apart from the end of the audio when a read
        // returns nothing.
        if (const int error = sf_error(file); error != SF_ERR_NO_ERROR) {
            return std::unexpected(
                AudioFault{compose("libsndfile stopped at frame {}: {}", s.decoded, sf_strerror(file))});
        }
        // Only lossless audio is held to the header's frame count; a lossy stream that ends early
        // ends without a fault.
        if (s.facts.frames && s.decoded != *s.facts.frames && s.facts.lossless) {
            return std::unexpected(AudioFault{
                compose("the audio ends after {} of the {} frames its header declares", s.decoded, *s.facts.frames)});
        }
    }
    // Counted after the block, so s.decoded is the index of the next block's first frame in later
    // fault messages.
    s.decoded += static_cast<std::uint64_t>(got);
    return PcmBlock{block, static_cast<std::size_t>(got)};
}

}  // namespace oskvel
