// `audio`: a project's opt-in to hearing its files. Turned on, every registered file that is
// audio has its facts and essence digest recorded (and new files get theirs as they are
// hashed); turned off, all of it goes and the manifest is as it was. Besides: the facts listed,
// loudness measured, and the imported records checked against the audio.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/manifest/audio_state.hpp"
#include "core/manifest/records.hpp"
#include "core/progress.hpp"

namespace oskvel {

// An asset that a run left as it was, and why.
struct AudioSkip {
    std::string id;
    std::string path;
    std::string reason;  // "missing", "modified", "unreadable: <the system's words>", "not audio"
};

struct AudioOnReport {
    bool was_enabled = false;
    std::size_t assets = 0;  // in the manifest
    std::size_t audio = 0;   // whose facts are recorded now
    std::vector<AudioSkip> skipped;
    // Assets whose audio is damaged (a recorded digest that does not match, a frame that does
    // not decode): their facts are recorded with the fault.
    std::vector<AudioSkip> damaged;
};

// Turns audio on and records the facts of every asset that has none yet, its file read once
// beneath the root as verify reads it, before the lock. A file that no longer holds its
// recorded bytes, or is missing, gets no facts.
[[nodiscard]] std::expected<AudioOnReport, Error> audio_on(const std::filesystem::path& root,
                                                           Progress& progress = no_progress());

struct AudioOffReport {
    bool was_enabled = false;
    std::size_t cleared = 0;  // assets whose audio state went
};

// Removes every trace of the tool's audio state: the switch and each asset's audio member.
[[nodiscard]] std::expected<AudioOffReport, Error> audio_off(const std::filesystem::path& root);

struct AudioListed {
    Asset asset;
    std::optional<StoredAudio> audio;
};

// The named assets (all, when none is named) with what is stored of their audio. Refused when
// audio is off.
[[nodiscard]] std::expected<std::vector<AudioListed>, Error> audio_list(const std::filesystem::path& root,
                                                                        const std::vector<std::string>& assets);

struct AudioMeasureReport {
    std::vector<AudioListed> measured;
    std::vector<AudioSkip> skipped;
};

// Measures the loudness of the named assets (all that are audio, when none is named), files
// in parallel, and stores it with their facts. Refused when audio is off. A file whose size is
// no longer the recorded one is not measured (the file is not hashed again).
[[nodiscard]] std::expected<AudioMeasureReport, Error> audio_measure(const std::filesystem::path& root,
                                                                     const std::vector<std::string>& assets);

// How far the loudness a comparison record claims may lie from the tool's own measurement.
inline constexpr double LOUDNESS_TOLERANCE_LU = 0.5;

struct AudioCheckReport {
    std::size_t evaluations = 0;
    std::size_t derivations = 0;
    std::vector<std::string> findings;  // one line each, values escaped
};

// Checks the imported records against the audio: each comparison record's candidates against
// the registered assets (the bytes heard, and the loudness claimed, when measured), and each
// derivation's outputs against its first input (sample rate and length). Refused when audio is
// off.
[[nodiscard]] std::expected<AudioCheckReport, Error> audio_check(const std::filesystem::path& root);

}  // namespace oskvel
