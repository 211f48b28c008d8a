/*
 * Decodes FLAC, native or in Ogg, by driving libFLAC's stream decoder over a FileInput. open
 * builds a State, registers the callbacks below with that State as client data, and decodes up to
 * the end of the metadata, so that STREAMINFO fills in the facts and the MD5 before any audio is
 * read. Each call to next then has libFLAC process single frames until one arrives: read_bytes
 * feeds libFLAC from the input at State::position, write_frame interleaves the frame into
 * State::samples, and note_error or a mismatched frame records the first fault. The callbacks and
 * next all share the State, and the block that next returns points into samples, so it stays valid
 * only until the following call.
 */
#include "audio/flac_source.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/format.hpp"

namespace oskvel {

namespace {

// Finishes the decoder before deleting it, so the unique_ptr can own a decoder whether or not it
// was ever initialised.
struct DecoderDelete {
    void operator()(FLAC__StreamDecoder* decoder) const {
        FLAC__stream_decoder_finish(decoder);
        FLAC__stream_decoder_delete(decoder);
    }
};

// Turns libFLAC's error status into words for a fault message; any status not named here reads as
// bad metadata.
const char* error_words(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable stream";
        default: return "bad metadata";
    }
}

}  // namespace

// Lives on the heap and is handed over by unique_ptr, so the address that open registers with
// libFLAC as client data stays the same after the State moves into the FlacSource.
struct FlacSource::State {
    FileInput& input;
    std::uint64_t position = 0;  // where libFLAC reads next
    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder;
    AudioFacts facts;
    bool have_streaminfo = false;
    std::uint64_t declared_frames = 0;  // 0: unknown
    std::optional<std::array<unsigned char, 16>> md5;
    std::vector<std::int32_t> samples;  // the last frame, interleaved
    std::size_t frames = 0;             // in `samples`
    std::uint64_t decoded = 0;          // frames handed out so far
    std::optional<AudioFault> fault;    // the first one
    bool ogg = false;

    explicit State(FileInput& in, bool in_ogg) : input(in), ogg(in_ogg) {}

    // Only the first fault is kept, and later calls leave it untouched, so the reported cause is
    // the earliest one.
    void fail(std::string text) {
        if (!fault) fault = AudioFault{std::move(text)};
    }
};

namespace {

using State = FlacSource::State;

// Reads at the State's own position and advances it by the bytes that came. Zero bytes mean end of
// stream, unless the input has recorded a read error; in that case libFLAC is told to abort, and
// the error stays in the input for the caller.
FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto& s = *static_cast<State*>(client);
    const std::size_t got = s.input.read(s.position, std::span(reinterpret_cast<char*>(buffer), *bytes));
    s.position += got;
    *bytes = got;
    if (got > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    return s.input.error() ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus write_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* client) {
    auto& s = *static_cast<State*>(client);
    const unsigned channels = frame->header.channels;
    const std::size_t frames = frame->header.blocksize;
    // Every frame must match STREAMINFO's channel count and bit depth, because the facts and the
    // integer scaling done by later readers rely on them. A frame that differs is a fault and
    // aborts decoding.
    if (channels != s.facts.channels || frame->header.bits_per_sample != s.facts.sample_format->bits) {
        s.fail(compose("FLAC frame at sample {} has {} channels of {} bits, the stream {} of {}", s.decoded, channels,
                       frame->header.bits_per_sample, s.facts.channels, s.facts.sample_format->bits));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // libFLAC hands over one array per channel; sample i of channel c goes to index i * channels +
    // c. With 2 channels and a blocksize of 3, the layout is L0 R0 L1 R1 L2 R2.
    s.samples.resize(frames * channels);
    for (unsigned c = 0; c < channels; ++c) {
        const FLAC__int32* in = buffer[c];
        std::int32_t* out = s.samples.data() + c;
        for (std::size_t i = 0; i < frames; ++i, out += channels) *out = in[i];
    }
    // A nonzero count tells the loop in next that this call produced audio.
    s.frames = frames;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    auto& s = *static_cast<State*>(client);
    // Only the first STREAMINFO is used; every other metadata block is ignored.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || s.have_streaminfo) return;
    const auto& info = metadata->data.stream_info;
    s.have_streaminfo = true;
    s.facts.container = s.ogg ? "ogg" : "flac";
    s.facts.codec = "flac";
    s.facts.lossless = true;
    s.facts.sample_rate = info.sample_rate;
    s.facts.channels = info.channels;
    s.facts.sample_format = SampleFormat{SampleKind::integer, info.bits_per_sample};
    // A total of 0 means the length was not recorded: facts.frames stays unset, and next skips its
    // length check.
    s.declared_frames = info.total_samples;
    if (info.total_samples != 0) s.facts.frames = info.total_samples;
    std::array<unsigned char, 16> md5{};
    std::copy(std::begin(info.md5sum), std::end(info.md5sum), md5.begin());
    if (std::ranges::any_of(md5, [](unsigned char b) { return b != 0; })) s.md5 = md5;
}

// libFLAC reports corruption here and may carry on decoding; the recorded fault is what stops the
// loop in next.
void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto& s = *static_cast<State*>(client);
    s.fail(compose("corrupt FLAC frame at sample {}: {}", s.decoded, error_words(status)));
}

}  // namespace

FlacSource::FlacSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlacSource::~FlacSource() = default;

std::expected<std::unique_ptr<FlacSource>, AudioFault> FlacSource::open(FileInput& input, bool ogg) {
    auto state = std::make_unique<State>(input, ogg);
    state->decoder.reset(FLAC__stream_decoder_new());
    if (!state->decoder) throw std::bad_alloc();
    // The same callbacks serve both containers, and only the init function differs. The seek,
    // tell, length and eof callbacks are null, so libFLAC reads the input front to back.
    const auto init = (ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream)(
        state->decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr, write_frame, read_metadata, note_error,
        state.get());
    // Running out of memory throws, so that callers catching std::bad_alloc report ENOMEM; any
    // other failure to start becomes a fault.
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::unexpected(AudioFault{"libFLAC cannot start decoding"});
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(state->decoder.get());
    // A fault recorded while the metadata was read takes precedence over the general STREAMINFO
    // message.
    if (state->fault) return std::unexpected(*state->fault);
    if (!read || !state->have_streaminfo) return std::unexpected(AudioFault{"FLAC stream without a valid STREAMINFO"});
    if (state->facts.sample_rate == 0) return std::unexpected(AudioFault{"FLAC STREAMINFO gives a sample rate of 0"});
    return std::unique_ptr<FlacSource>(new FlacSource(std::move(state)));
}

const AudioFacts& FlacSource::facts() const { return state_->facts; }

const std::optional<std::array<unsigned char, 16>>& FlacSource::recorded_md5() const { return state_->md5; }

std::expected<PcmBlock, AudioFault> FlacSource::next() {
    State& s = *state_;
    // The previous block counts as handed out only now, so while a frame is being decoded, decoded
    // holds its first sample's index for the fault messages.
    s.decoded += s.frames;
    s.frames = 0;
    // process_single can succeed without writing a frame, for example on a metadata block, so the
    // loop runs until a frame arrives, a fault is recorded or the stream ends.
    while (s.frames == 0 && !s.fault) {
        // At the end of the stream, frames stays 0, and the empty block tells the caller that the
        // audio is over.
        if (FLAC__stream_decoder_get_state(s.decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        if (!FLAC__stream_decoder_process_single(s.decoder.get())) {
            if (FLAC__stream_decoder_get_state(s.decoder.get()) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
                throw std::bad_alloc();
            }
            // A read error (which the input keeps for the caller) or a frame refused above.
            s.fail(compose("FLAC decoding stopped at sample {}", s.decoded));
        }
    }
    if (s.fault) return std::unexpected(*s.fault);
    // Once the stream has ended, a declared length must equal what was decoded. For example, a
    // STREAMINFO declaring 44100 frames over a stream that yields 44000 gives a fault rather than
    // a quiet short end.
    if (s.frames == 0 && s.declared_frames != 0 && s.decoded != s.declared_frames) {
        s.fail(
            compose("the FLAC stream holds {} of the {} frames its STREAMINFO declares", s.decoded, s.declared_frames));
        return std::unexpected(*s.fault);
    }
    // The span points into samples, which the next call overwrites.
    return PcmBlock{std::span<const std::int32_t>(s.samples.data(), s.frames * s.facts.channels), s.frames};
}

}  // namespace oskvel
