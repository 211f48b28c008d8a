/*
 * Decodes MPEG audio of layers 1 to 3 through libmpg123, which reads the FileInput through
 * replaced reader callbacks. open sets the handle to quiet, gapless decoding with 32-bit float
 * output only, opens it on the State and reads the first format, which fills in the facts. next
 * then asks mpg123_read for up to 64 KiB of floats at a time into State::samples. The read and
 * seek callbacks share State::position with libmpg123, and mpeg_frame_at checks a single frame
 * header without decoding anything.
 */
#include "audio/mpeg_source.hpp"

#include <mpg123.h>

#include <array>
#include <cstdio>
#include <new>
#include <span>
#include <vector>

#include "base/format.hpp"

namespace oskvel {

namespace {

struct HandleDelete {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

// Bytes of decoded floats per call.
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

}  // namespace

// Fewer than three readable bytes give false. As a worked case, FF FB 90 passes: the version bits
// are 3, the layer bits 1, the bitrate index 9 and the sample-rate index 0.
bool mpeg_frame_at(FileInput& input, std::uint64_t at) {
    std::array<unsigned char, 3> h{};
    if (input.read(at, std::span(reinterpret_cast<char*>(h.data()), h.size())) < h.size()) return false;
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
           (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

struct MpegSource::State {
    FileInput& input;
    std::uint64_t position = 0;  // where libmpg123 reads next
    std::unique_ptr<mpg123_handle, HandleDelete> handle;
    AudioFacts facts;
    std::vector<float> samples;
    std::uint64_t decoded = 0;

    explicit State(FileInput& in) : input(in) {}
};

namespace {

using State = MpegSource::State;

// Returning -1 on a recorded read error makes libmpg123 treat the read as failed, whereas a short
// count without an error is the end of the data.
mpg123_ssize_t read_bytes(void* user, void* buffer, size_t bytes) {
    auto& s = *static_cast<State*>(user);
    const std::size_t got = s.input.read(s.position, std::span(static_cast<char*>(buffer), bytes));
    s.position += got;
    return s.input.error() ? -1 : static_cast<mpg123_ssize_t>(got);
}

// A seek only moves the shared position, and the next read_bytes reads from there. SEEK_END counts
// from the size the file had when it was opened, and a target before 0 is refused with -1.
off_t seek(void* user, off_t offset, int whence) {
    auto& s = *static_cast<State*>(user);
    off_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<off_t>(s.position);
    if (whence == SEEK_END) base = static_cast<off_t>(s.input.size());
    if (base + offset < 0) return -1;
    s.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

const char* layer_name(int layer) {
    switch (layer) {
        case 1: return "mp1";
        case 2: return "mp2";
        default: return "mp3";
    }
}

}  // namespace

MpegSource::MpegSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
MpegSource::~MpegSource() = default;

std::expected<std::unique_ptr<MpegSource>, std::variant<NotAudio, AudioFault>> MpegSource::open(FileInput& input) {
    // The static's one-time initialisation makes mpg123_init run once per process.
    static const int initialised = mpg123_init();
    (void)initialised;
    auto state = std::make_unique<State>(input);
    int error = MPG123_OK;
    state->handle.reset(mpg123_new(nullptr, &error));
    if (!state->handle) throw std::bad_alloc();
    mpg123_handle* h = state->handle.get();
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // format_none clears every accepted format; format2 with a rate of 0 then accepts any rate in
    // mono or stereo, but only as 32-bit floats.
    mpg123_format_none(h);
    mpg123_format2(h, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // If the reader cannot be set, the stream cannot be opened or no format is found, the input is
    // treated as not MPEG audio at all.
    if (mpg123_replace_reader_handle(h, read_bytes, seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, state.get()) != MPG123_OK ||
        mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        return std::unexpected(NotAudio{});
    }
    if (encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels <= 0) {
        return std::unexpected(AudioFault{"libmpg123 cannot decode this stream to floats"});
    }
    mpg123_frameinfo2 info{};
    mpg123_info2(h, &info);
    AudioFacts& facts = state->facts;
    facts.container = "mpeg";
    facts.codec = layer_name(info.layer);
    facts.sample_rate = static_cast<std::uint32_t>(rate);
    facts.channels = static_cast<std::uint32_t>(channels);
    // A negative length means libmpg123 does not know it, and facts.frames stays unset.
    if (const off_t length = mpg123_length(h); length >= 0) facts.frames = static_cast<std::uint64_t>(length);
    return std::unique_ptr<MpegSource>(new MpegSource(std::move(state)));
}

const AudioFacts& MpegSource::facts() const { return state_->facts; }

std::expected<PcmBlock, AudioFault> MpegSource::next() {
    State& s = *state_;
    // 64 KiB gives room for 16384 floats.
    s.samples.resize(BLOCK_BYTES / sizeof(float));
    for (;;) {
        std::size_t done = 0;
        const int status = mpg123_read(s.handle.get(), s.samples.data(), BLOCK_BYTES, &done);
        if (status == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(s.handle.get(), &rate, &channels, &encoding);
            // A new format mid-stream is accepted only when its rate and channel count equal those
            // in the facts; the bytes decoded in that call are still returned.
            if (rate != s.facts.sample_rate || channels != static_cast<int>(s.facts.channels)) {
                return std::unexpected(
                    AudioFault{compose("the MPEG stream changes its format at frame {}", s.decoded)});
            }
        } else if (status != MPG123_OK && status != MPG123_DONE) {
            return std::unexpected(
                AudioFault{compose("libmpg123 stopped at frame {}: {}", s.decoded, mpg123_strerror(s.handle.get()))});
        }
        // For example, 16384 bytes of stereo floats make 4096 floats, which is 2048 frames.
        const std::size_t frames = done / sizeof(float) / s.facts.channels;
        // A call that yields no frames before the end is repeated. At MPG123_DONE the block is
        // returned even when it is empty, and an empty block marks the end for the caller.
        if (frames == 0 && status != MPG123_DONE) continue;
        s.decoded += frames;
        return PcmBlock{std::span<const float>(s.samples.data(), frames * s.facts.channels), frames};
    }
}

}  // namespace oskvel
