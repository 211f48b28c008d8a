// One read of a file that gives all that the tool learns of it: the SHA-256 of its bytes, and
// when it is audio, its facts, its essence digest and the check of the digest it records of its
// own audio.
//
// The file is read once, front to back, and its SHA-256, size and progress (in the same chunks)
// are exactly what sha256_fd (base/sha256) gives. A large file is read ahead by a thread of its
// own and its chunks go both to the file's SHA-256 on the calling thread and to the audio on
// another: where the samples are stored as their canonical bytes already (little-endian integer
// PCM of 16, 24 or 32 bits and float PCM in WAV, RF64 and W64) the essence digest is taken over
// the `data` chunk straight from those chunks; otherwise the decoder reads them, and the
// canonical bytes go on to the essence SHA-256 (and for FLAC its MD5), each on a thread of its
// own. Only the header is read apart, before.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/essence.hpp"
#include "audio/facts.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"

namespace oskvel {

enum class RecordedDigest {
    flac_streaminfo_md5,  // over the canonical bytes of the decoded samples
    bwf_md5_chunk,        // over the bytes of the WAV `data` chunk, as stored
};

// The MD5 that a file records of its audio, against the one its audio gives.
struct RecordedCheck {
    RecordedDigest kind = RecordedDigest::flac_streaminfo_md5;
    std::string recorded;  // the 16 bytes as stored, in hexadecimal
    std::string computed;  // the audio's, in hexadecimal
    bool matches = false;
    // Writers disagree on the byte order of a BWF MD5 chunk: most store the digest as it is, some
    // as a little-endian 128-bit number, its bytes reversed. Both match; this says it was the
    // second.
    bool reversed = false;
};

struct AudioAnalysis {
    FileDigest file;  // as sha256_fd gives it
    // None when the file is not audio, or is audio that no decoder could open (`fault` says why).
    std::optional<AudioFacts> facts;
    // Lossless audio decoded without a fault.
    std::optional<EssenceDigest> essence;
    // A FLAC's STREAMINFO MD5 (unless all zeros: none recorded) or a BWF `MD5 ` chunk, checked
    // when the audio decoded without a fault.
    std::optional<RecordedCheck> check;
    // The first fault found in the audio, a recorded digest that does not match among them.
    std::optional<AudioFault> fault;
};

// Reads the file at `fd`, a regular file whose offset is at its start. A read error comes back
// as it is; no memory for the buffers is ENOMEM. Faults of the audio are no error: the file's
// digest stands, and `fault` tells them. Safe to call from several threads at once.
[[nodiscard]] std::expected<AudioAnalysis, IoError> analyse_audio(const Fd& fd, const ChunkHashed& on_chunk = {});

}  // namespace oskvel
