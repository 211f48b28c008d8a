#include "audio/analysis.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/canonical.hpp"
#include "audio/chunk_source.hpp"
#include "audio/essence_hashing.hpp"
#include "audio/file_input.hpp"
#include "audio/open_audio.hpp"
#include "base/file.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

namespace oskvel {

namespace {

// Two hashers take every slot the reader fills; with slots of sha256_fd's 256 KiB the hand-overs
// cost as much as the copy (a 1 GiB WAV: 1.01 s against 0.84 s with 1 MiB slots, where the file's
// SHA-256 alone takes 0.74 s). Eight slots of 1 MiB still stay within the caches the two share.
constexpr std::size_t RING_SLOTS = 8;
constexpr std::size_t RING_SLOT_SIZE = 4 * HASH_BUFFER_SIZE;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

using Md5Bytes = std::array<unsigned char, 16>;

std::string hex(const Md5Bytes& bytes) {
    std::string out;
    for (const unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
    return out;
}

// What the audio side of the read found.
struct AudioOutcome {
    std::optional<EssenceHashing::Digests> digests;  // none after a fault
    std::optional<AudioFault> fault;
    std::uint64_t frames = 0;
};

// The audio side: takes the file's chunks from `chunks` as far as it needs them.
using AudioWork = std::function<AudioOutcome(ChunkSource& chunks)>;

// The bytes of the `data` chunk that are the canonical bytes already: little-endian samples that
// fill their slots exactly, integers of 16, 24 or 32 bits or floats.
std::optional<ByteRange> canonical_in_place(const OpenedAudio& audio) {
    if (!audio.layout || !audio.facts.lossless || !audio.facts.frames) return std::nullopt;
    const WaveLayout& layout = *audio.layout;
    const SampleFormat format = *audio.facts.sample_format;
    const bool integer = layout.format_tag == WAVE_FORMAT_PCM && format.kind == SampleKind::integer &&
                         (format.bits == 16 || format.bits == 24 || format.bits == 32);
    const bool floating = layout.format_tag == WAVE_FORMAT_IEEE_FLOAT && format.kind == SampleKind::floating;
    if (!(integer || floating) || layout.container_bits != format.bits || layout.valid_bits != format.bits ||
        layout.channels != audio.facts.channels) {
        return std::nullopt;
    }
    const std::uint64_t frame_bytes = layout.block_align;
    if (*audio.facts.frames > layout.data.size / frame_bytes) return std::nullopt;
    return ByteRange{layout.data.offset, *audio.facts.frames * frame_bytes};
}

AudioOutcome hash_in_place(FileInput& input, ChunkSource& chunks, ByteRange range, std::uint64_t frames) {
    input.follow(chunks);
    EssenceHashing hashing(false, false);
    std::uint64_t at = range.offset;
    const std::uint64_t end = range.offset + range.size;
    while (at < end) {
        const std::span<const char> view = input.view(at);
        if (view.empty()) break;
        const std::size_t n = std::min<std::uint64_t>(view.size(), end - at);
        hashing.write(view.first(n));
        at += n;
    }
    AudioOutcome outcome;
    if (at < end) {
        // The file ended early (it shrank while it was read), unless a read failed, which the
        // caller reports instead.
        outcome.fault = AudioFault{
            compose("the audio data ends after {} of its {} bytes", at - range.offset, range.size)};
        return outcome;
    }
    outcome.digests = hashing.finish();
    outcome.frames = frames;
    return outcome;
}

AudioOutcome decode_and_hash(FileInput& input, ChunkSource& chunks, OpenedAudio& audio, bool threads) {
    input.follow(chunks);
    EssenceHashing hashing(audio.flac_md5.has_value(), threads);
    const unsigned bits = audio.facts.sample_format->bits;
    std::vector<char> bytes;
    AudioOutcome outcome;
    for (;;) {
        auto block = audio.source->next();
        if (!block) {
            outcome.fault = block.error();
            return outcome;
        }
        if (block->frames == 0) break;
        std::visit(
            [&](auto samples) {
                if constexpr (std::is_same_v<decltype(samples), std::span<const std::int32_t>>) {
                    pack_canonical(samples, bits, bytes);
                } else {
                    pack_canonical(samples, bytes);
                }
            },
            block->samples);
        hashing.write(bytes);
        outcome.frames += block->frames;
    }
    outcome.digests = hashing.finish();
    return outcome;
}

struct PassResult {
    FileHashing::Digests file;
    std::optional<AudioOutcome> audio;
};

std::expected<PassResult, IoError> inline_pass(const Fd& fd, const ChunkHashed& on_chunk,
                                               std::optional<ByteRange> md5_range, const AudioWork& work) {
    FileHashing hashing(on_chunk, md5_range);
    InlineChunks chunks(fd.get(), hashing);
    std::optional<AudioOutcome> audio;
    if (work) audio = work(chunks);
    TRY(chunks.drain());
    return PassResult{std::move(hashing).finish(), std::move(audio)};
}

// Fills the ring with the file's chunks, front to back, until its end, a read error, or nobody
// reads any more.
void read_into(ByteRing& ring, int fd) {
    for (;;) {
        const std::span<char> slot = ring.acquire();
        if (slot.empty()) break;
        auto got = read_full(fd, slot);
        if (!got) return ring.finish(got.error());
        if (*got > 0) ring.publish(*got);
        if (*got < slot.size()) break;
    }
    ring.finish();
}

// The read with a reader thread and the audio on a thread of its own; nothing when a thread
// could not be started, before any byte was read.
std::optional<std::expected<PassResult, IoError>> threaded_pass(const Fd& fd, const ChunkHashed& on_chunk,
                                                                std::optional<ByteRange> md5_range,
                                                                const AudioWork& work) {
    ByteRing ring(RING_SLOTS, RING_SLOT_SIZE, work ? 2 : 1);
    std::optional<AudioOutcome> audio;
    std::exception_ptr failure;
    std::jthread audio_thread;
    std::jthread reader;
    // Destroyed before the threads are joined: whatever happens, no thread waits for ever.
    struct CancelOnExit {
        ByteRing& ring;
        ~CancelOnExit() { ring.cancel(); }
    } cancel_on_exit{ring};
    try {
        // The audio thread first: it only waits for chunks until the reader starts.
        if (work) {
            audio_thread = std::jthread([&] {
                try {
                    RingChunks chunks(ring, 1);
                    audio = work(chunks);
                } catch (...) {
                    failure = std::current_exception();
                }
                ring.leave(1);
            });
        }
        reader = std::jthread([&] { read_into(ring, fd.get()); });
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    FileHashing hashing(on_chunk, md5_range);
    std::optional<IoError> error;
    for (;;) {
        auto chunk = ring.next(0);
        if (!chunk) {
            error = chunk.error();
            break;
        }
        if (chunk->empty()) break;
        // In sha256_fd's chunks, so that progress moves as it does for any other file.
        for (std::size_t at = 0; at < chunk->size(); at += HASH_BUFFER_SIZE) {
            hashing.feed(chunk->subspan(at, std::min(HASH_BUFFER_SIZE, chunk->size() - at)));
        }
    }
    ring.leave(0);
    if (error) ring.cancel();
    if (audio_thread.joinable()) audio_thread.join();
    reader.join();
    if (failure) std::rethrow_exception(failure);
    if (error) return std::unexpected(*error);
    return PassResult{std::move(hashing).finish(), std::move(audio)};
}

// Completes `analysis` with what the read found of the audio.
void conclude(AudioAnalysis& analysis, const OpenedAudio& audio, const PassResult& pass) {
    const auto fail = [&](std::string text) {
        if (!analysis.fault) analysis.fault = AudioFault{std::move(text)};
    };
    const std::optional<AudioOutcome>& outcome = pass.audio;
    if (outcome && outcome->fault) fail(outcome->fault->text);
    const bool clean = outcome && outcome->digests && !outcome->fault;
    if (clean && !analysis.facts->frames) analysis.facts->frames = outcome->frames;

    if (clean && audio.flac_md5 && outcome->digests->md5) {
        RecordedCheck check{RecordedDigest::flac_streaminfo_md5, hex(*audio.flac_md5), hex(*outcome->digests->md5)};
        check.matches = check.recorded == check.computed;
        if (!check.matches) {
            fail(compose("the FLAC STREAMINFO records MD5 {}, the decoded audio gives {}", check.recorded,
                         check.computed));
        }
        analysis.check = check;
    }
    if (pass.file.range_md5 && (clean || !outcome)) {
        const Md5Bytes& recorded = *audio.layout->md5;
        Md5Bytes reversed = recorded;
        std::ranges::reverse(reversed);
        RecordedCheck check{RecordedDigest::bwf_md5_chunk, hex(recorded), hex(*pass.file.range_md5)};
        check.matches = check.recorded == check.computed;
        if (!check.matches && reversed == *pass.file.range_md5) check.matches = check.reversed = true;
        if (!check.matches) {
            fail(compose("the MD5 chunk records {}, the data chunk gives {}", check.recorded, check.computed));
        }
        analysis.check = check;
    }
    if (clean && !analysis.fault) {
        analysis.essence = EssenceDigest{*analysis.facts->sample_format, analysis.facts->sample_rate,
                                         analysis.facts->channels, outcome->digests->sha256};
    }
}

std::expected<AudioAnalysis, IoError> analyse(const Fd& fd, const ChunkHashed& on_chunk, bool threads) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(IoError::from_errno());
    const auto size = static_cast<std::uint64_t>(status.st_size);
    FileInput input(fd.get(), size);
    OpenOutcome opened = open_audio(input);
    if (input.error()) return std::unexpected(*input.error());

    AudioAnalysis analysis;
    if (auto* fault = std::get_if<AudioFault>(&opened)) analysis.fault = *fault;
    OpenedAudio* audio = std::get_if<OpenedAudio>(&opened);
    std::optional<ByteRange> md5_range;
    AudioWork work;
    const bool big = size >= READ_AHEAD_THRESHOLD;
    if (audio) {
        analysis.facts = audio->facts;
        if (audio->layout && audio->layout->md5) md5_range = audio->layout->data;
        if (audio->layout && audio->layout->declared_data_size > audio->layout->data.size) {
            analysis.fault = AudioFault{compose("the data chunk declares {} bytes, the file holds {}",
                                                audio->layout->declared_data_size, audio->layout->data.size)};
        }
        if (audio->facts.lossless && !analysis.fault) {
            if (const auto range = canonical_in_place(*audio)) {
                work = [&input, range = *range, frames = *audio->facts.frames](ChunkSource& chunks) {
                    return hash_in_place(input, chunks, range, frames);
                };
            } else {
                work = [&input, audio, hash_threads = threads && big](ChunkSource& chunks) {
                    return decode_and_hash(input, chunks, *audio, hash_threads);
                };
            }
        }
    }
    if (!work && !md5_range) {
        // Nothing to read of the audio: the file's digest alone, by the one way to take it.
        TRY_ASSIGN(analysis.file, sha256_fd(fd, on_chunk));
        return analysis;
    }

    std::expected<PassResult, IoError> pass = std::unexpected(IoError{});
    if (threads && big) {
        // The kernel's own readahead, as sha256_fd asks for it; only a hint.
        (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        auto threaded = threaded_pass(fd, on_chunk, md5_range, work);
        // A thread could not be started: the same work, all of it on this thread.
        if (!threaded) return analyse(fd, on_chunk, false);
        pass = std::move(*threaded);
    } else {
        pass = inline_pass(fd, on_chunk, md5_range, work);
    }
    if (!pass) return std::unexpected(pass.error());
    if (input.error()) return std::unexpected(*input.error());
    analysis.file = pass->file.file;
    conclude(analysis, *audio, *pass);
    return analysis;
}

}  // namespace

std::expected<AudioAnalysis, IoError> analyse_audio(const Fd& fd, const ChunkHashed& on_chunk) {
    // As for sha256_fd: without memory for the buffers the file cannot be read.
    try {
        return analyse(fd, on_chunk, true);
    } catch (const std::bad_alloc&) {
        return std::unexpected(IoError{ENOMEM});
    }
}

}  // namespace oskvel
