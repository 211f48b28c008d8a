// What the tool keeps of the audio of a project that turned audio on: the switch in the project
// record's own ext object (`"audio": {"enabled": true}`), and for each asset whose file is audio
// its facts, essence digest, self-check and loudness in the asset's own ext object under
// "audio". A project that never turned audio on carries none of it.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "audio/analysis.hpp"
#include "audio/facts.hpp"
#include "audio/loudness.hpp"
#include "base/error.hpp"
#include "base/io_error.hpp"
#include "base/sha256.hpp"
#include "core/manifest/paths.hpp"
#include "core/manifest/records.hpp"
#include "json/value.hpp"

namespace oskvel {

inline constexpr std::string_view AUDIO_MEMBER = "audio";

// Whether the project turned audio on.
[[nodiscard]] bool audio_enabled(const Manifest& manifest);
void set_audio_enabled(Manifest& manifest, bool enabled);

// What an asset's record says of its audio, as stored.
struct StoredAudio {
    AudioFacts facts;
    std::optional<std::string> essence;  // the text form, "s24le-48000hz-2ch:<hex>"
    std::optional<std::string> check;    // "flac-streaminfo-md5" or "bwf-md5-chunk": checked and matched
    std::optional<std::string> fault;    // what was wrong with the audio when it was read
    std::optional<Loudness> loudness;
};

// The asset's stored audio; none when it has none or the member is not of the tool's form.
[[nodiscard]] std::optional<StoredAudio> stored_audio(const Asset& asset);

// The essence digest of stored_audio(asset), without copying the rest: a view into the asset's
// record, valid while it is unchanged.
[[nodiscard]] std::optional<std::string_view> stored_essence(const Asset& asset);

// The member for an analysed file; none when the file is not audio.
[[nodiscard]] std::optional<json::Value> audio_member(const AudioAnalysis& analysis,
                                                      const std::optional<Loudness>& loudness = std::nullopt);

// Records the analysis on the asset (or removes a stale member when the file is not audio).
void record_audio(Asset& asset, const AudioAnalysis& analysis);

// The analysis of a new file: refused (as a one-line error naming `shown`, the file as messages
// show it: display_path, or a stored path escaped) when the file is
// audio that does not decode as it claims, a FLAC whose STREAMINFO MD5 or frames are wrong
// among them.
[[nodiscard]] std::expected<void, Error> check_registrable_audio(const AudioAnalysis& analysis, std::string_view shown);

// "flac-streaminfo-md5", "bwf-md5-chunk"
[[nodiscard]] std::string_view recorded_digest_name(RecordedDigest kind);

// The file at a confined place read once: its digest, and its audio.
[[nodiscard]] std::expected<AudioAnalysis, IoError> analyse_confined(const ResolvedPath& where,
                                                                     const ChunkHashed& on_chunk = {});

// A figure as text with `digits` decimals ("-23.0"), for the report lines.
[[nodiscard]] std::string decimal_text(double value, int digits);

// The JSON object of stored audio, for the JSON outputs: the member as stored.
[[nodiscard]] const json::Value* audio_json(const Asset& asset);

}  // namespace oskvel
