/*
 * Reads and writes the "audio" member kept in the ext objects of the project record and of asset
 * records. The project's member holds only the enabled switch. An asset's member is built by
 * audio_member from an AudioAnalysis and read back by stored_audio, which accepts it only after
 * audio_object's shape check. Loudness figures are rounded to hundredths when written. Small
 * helpers turn analysis results into words for messages and reports, and analyse_confined opens a
 * confined file and analyses it.
 */
#include "core/manifest/audio_state.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "core/manifest/own_ext.hpp"

namespace oskvel {

namespace {

constexpr std::string_view ENABLED = "enabled";

// Loudness figures are kept to a hundredth: finer digits are below what the measurement means.
double hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// Accepts a kind letter, a decimal bit count, then "le": 's' gives integer samples and 'f'
// floating ones; anything shorter than four characters leaves no room for a digit and is refused.
std::optional<SampleFormat> parse_sample_form(std::string_view text) {
    if (text.size() < 4 || !text.ends_with("le")) return std::nullopt;
    SampleFormat format;
    if (text[0] == 's') {
        format.kind = SampleKind::integer;
    } else if (text[0] == 'f') {
        format.kind = SampleKind::floating;
    } else {
        return std::nullopt;
    }
    // Example: "s24le" has size 5, so the digits are substr(1, 2) = "24" and bits is 24; "s0le",
    // "sxle" and a count that overflows bits are all refused.
    const std::string_view digits = text.substr(1, text.size() - 3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), format.bits);
    if (ec != std::errc{} || end != digits.data() + digits.size() || format.bits == 0) return std::nullopt;
    return format;
}

const json::Value* member(const json::Object& o, std::string_view key) { return o.find(key); }

// Only values the JSON layer holds as unsigned integers count; a negative or fractional number
// gives none, just as a missing key does.
std::optional<std::uint64_t> u64_of(const json::Object& o, std::string_view key) {
    const json::Value* v = member(o, key);
    if (v == nullptr || !v->is_u64()) return std::nullopt;
    return v->as_u64();
}

// Any numeric kind is accepted and widened to double; a string or any other kind gives none, the
// same as absence.
std::optional<double> number_of(const json::Object& o, std::string_view key) {
    const json::Value* v = member(o, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_double()) return v->as_double();
    if (v->is_u64()) return static_cast<double>(v->as_u64());
    if (v->is_i64()) return static_cast<double>(v->as_i64());
    return std::nullopt;
}

std::optional<std::string> string_of(const json::Object& o, std::string_view key) {
    const json::Value* v = member(o, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// The asset's audio member when it is of the tool's form: an object with at least the
// container, codec, rate and channels.
const json::Object* audio_object(const Asset& asset) {
    const json::Value* value = own_ext(asset.ext, AUDIO_MEMBER);
    if (value == nullptr || !value->is_object()) return nullptr;
    const json::Object& o = value->as_object();
    const auto is_string = [&](std::string_view key) {
        const json::Value* v = member(o, key);
        return v != nullptr && v->is_string();
    };
    // sample_rate and channels must be unsigned integers; anything else makes the whole member
    // unreadable, so stored_audio reports none rather than partial facts.
    if (!is_string("container") || !is_string("codec") || !u64_of(o, "sample_rate") || !u64_of(o, "channels")) {
        return nullptr;
    }
    return &o;
}

// An absent figure is written as JSON null, which keeps the key present; a present one is rounded
// to hundredths.
json::Value number_or_null(const std::optional<double>& value) {
    if (!value) return json::Value{};
    return json::Value(hundredths(*value));
}

}  // namespace

bool audio_enabled(const Manifest& manifest) {
    const json::Value* audio = own_ext(manifest.project.ext, AUDIO_MEMBER);
    if (audio == nullptr || !audio->is_object()) return false;
    const json::Value* enabled = audio->as_object().find(ENABLED);
    // Only a literal true turns audio on; a missing member, a non-object, or an enabled of another
    // type all read as off.
    return enabled != nullptr && enabled->is_bool() && enabled->as_bool();
}

void set_audio_enabled(Manifest& manifest, bool enabled) {
    // Turning audio off removes the whole member rather than writing false.
    if (!enabled) {
        erase_own_ext(manifest.project.ext, AUDIO_MEMBER);
        return;
    }
    // The member is written as a new object whose only key is enabled.
    json::Object audio;
    audio.push_back(std::string(ENABLED), true);
    set_own_ext(manifest.project.ext, AUDIO_MEMBER, std::move(audio));
}

std::string_view recorded_digest_name(RecordedDigest kind) {
    switch (kind) {
        case RecordedDigest::flac_streaminfo_md5: return "flac-streaminfo-md5";
        case RecordedDigest::bwf_md5_chunk: return "bwf-md5-chunk";
    }
    // Reached only for a value outside the two named enumerators, since the switch returns for
    // both of them.
    return "unknown";
}

std::optional<StoredAudio> stored_audio(const Asset& asset) {
    const json::Object* found = audio_object(asset);
    if (found == nullptr) return std::nullopt;
    const json::Object& o = *found;
    StoredAudio out;
    // These finds cannot miss: audio_object already required these four keys with these types.
    out.facts.container = o.find("container")->as_string();
    out.facts.codec = o.find("codec")->as_string();
    out.facts.sample_rate = static_cast<std::uint32_t>(o.find("sample_rate")->as_u64());
    out.facts.channels = static_cast<std::uint32_t>(o.find("channels")->as_u64());
    // lossless is set only when a sample_format string is present, and then follows whether it
    // parsed; without one it keeps AudioFacts' default.
    if (auto form = string_of(o, "sample_format")) {
        out.facts.sample_format = parse_sample_form(*form);
        out.facts.lossless = out.facts.sample_format.has_value();
    }
    out.facts.frames = u64_of(o, "frames");
    out.essence = string_of(o, "essence");
    out.check = string_of(o, "check");
    out.fault = string_of(o, "fault");
    // A loudness object yields a Loudness even when its members are missing: a missing range_lu
    // becomes 0.0, while the other two stay empty.
    if (const json::Value* l = member(o, "loudness"); l != nullptr && l->is_object()) {
        Loudness loudness;
        loudness.integrated_lufs = number_of(l->as_object(), "integrated_lufs");
        loudness.range_lu = number_of(l->as_object(), "range_lu").value_or(0.0);
        loudness.true_peak_dbtp = number_of(l->as_object(), "true_peak_dbtp");
        out.loudness = loudness;
    }
    return out;
}

// Uses the same shape check as stored_audio, so the two agree on whether an asset has an essence.
std::optional<std::string_view> stored_essence(const Asset& asset) {
    const json::Object* o = audio_object(asset);
    if (o == nullptr) return std::nullopt;
    const json::Value* essence = o->find("essence");
    if (essence == nullptr || !essence->is_string()) return std::nullopt;
    return essence->as_string();
}

std::optional<json::Value> audio_member(const AudioAnalysis& analysis, const std::optional<Loudness>& loudness) {
    // No facts means the file is not audio; record_audio then erases any earlier member.
    if (!analysis.facts) return std::nullopt;
    const AudioFacts& facts = *analysis.facts;
    json::Object o;
    o.push_back("container", facts.container);
    o.push_back("codec", facts.codec);
    // Casting to uint64 stores rate and channels as unsigned JSON integers, the kind u64_of
    // demands when they are read back.
    o.push_back("sample_rate", static_cast<std::uint64_t>(facts.sample_rate));
    o.push_back("channels", static_cast<std::uint64_t>(facts.channels));
    if (facts.sample_format) o.push_back("sample_format", sample_form_name(*facts.sample_format));
    if (facts.frames) o.push_back("frames", *facts.frames);
    // Duration is rounded to milliseconds: 12.34567 s becomes 12.346.
    if (auto seconds = facts.duration_seconds())
        o.push_back("duration_seconds", std::round(*seconds * 1000.0) / 1000.0);
    if (analysis.essence) o.push_back("essence", analysis.essence->text());
    // check is written only when the recorded digest matched; a mismatch leaves no check key at
    // all.
    if (analysis.check && analysis.check->matches) o.push_back("check", recorded_digest_name(analysis.check->kind));
    if (analysis.fault) o.push_back("fault", analysis.fault->text);
    if (loudness) {
        json::Object l;
        l.push_back("integrated_lufs", number_or_null(loudness->integrated_lufs));
        l.push_back("range_lu", json::Value(hundredths(loudness->range_lu)));
        l.push_back("true_peak_dbtp", number_or_null(loudness->true_peak_dbtp));
        o.push_back("loudness", std::move(l));
    }
    return json::Value(std::move(o));
}

void record_audio(Asset& asset, const AudioAnalysis& analysis) {
    // audio_member is called without loudness here, so a member written by record_audio carries no
    // loudness object.
    if (auto value = audio_member(analysis)) {
        set_own_ext(asset.ext, AUDIO_MEMBER, std::move(*value));
    } else {
        erase_own_ext(asset.ext, AUDIO_MEMBER);
    }
}

std::expected<void, Error> check_registrable_audio(const AudioAnalysis& analysis, std::string_view shown) {
    // Only a fault refuses registration; non-audio files and clean audio both pass.
    if (!analysis.fault) return {};
    // The fault text is escaped so that control characters in it cannot break the one-line error.
    return fail("{} is damaged audio: {}", shown, escape_controls(analysis.fault->text));
}

std::expected<AudioAnalysis, IoError> analyse_confined(const ResolvedPath& where, const ChunkHashed& on_chunk) {
    // An open failure is returned as that IoError; otherwise the analysis reads from the opened
    // descriptor.
    TRY_ASSIGN(const OpenFile file, open_confined(where));
    return analyse_audio(file.fd, on_chunk);
}

std::string decimal_text(double value, int digits) {
    char buffer[64];
    // Uses printf's fixed notation. Example: -0.004 with two digits gives "-0.00", which holds
    // only '-', '0' and '.', so the sign is dropped and "0.00" returned; "-23.0" keeps its sign
    // because '2' is outside that set.
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    // A negative snprintf result gives an empty string.
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.starts_with("-") && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);  // no "-0.0"
    return text;
}

// Unlike stored_audio, this passes through any object member without the shape check.
const json::Value* audio_json(const Asset& asset) {
    const json::Value* value = own_ext(asset.ext, AUDIO_MEMBER);
    return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace oskvel
