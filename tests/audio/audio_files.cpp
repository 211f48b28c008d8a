/*
 * Test helpers that make audio files and read them through the layer. Three wrappers open a path,
 * call the layer and turn its error into an exception that names the path. A few functions build
 * or patch WAV files byte by byte: `le` encodes fields, `riff_chunk` frames chunks, and
 * `find_data_chunk` walks them. Every edit ends with `set_riff_size`, so the RIFF header stays
 * consistent. `missing_tool` and `run_ok` find and run external tools; `write_mp3` and
 * `sox_raw_sha256` make and hash files with libsndfile and sox.
 */
#include "audio/audio_files.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/fd.hpp"
#include "base/sha256.hpp"
#include "support/test_support.hpp"

namespace oskvel::testing {

namespace fs = std::filesystem;

namespace {

// Keeps only the lowest `bytes` bytes of `value`, least significant first; e.g. le(0x1234, 2)
// gives bytes 34 12 and drops anything higher.
std::string le(std::uint64_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

OpenFile open_or_throw(const fs::path& path) {
    auto file = open_regular(path);
    if (!file) throw std::runtime_error("cannot open " + path.string() + ": " + file.error().text());
    return std::move(*file);
}

// Bytes 4..7 of a RIFF file count everything after themselves, so 8 is subtracted for "RIFF" and
// the size field; a 44-byte file gets 36.
void set_riff_size(std::string& wav) { wav.replace(4, 4, le(wav.size() - 8, 4)); }

}  // namespace

// An unset PATH counts as empty, so the first tool is reported missing. An empty entry, as in
// "a::b", joins to the bare tool name and is tested relative to the current directory.
std::string missing_tool(std::initializer_list<std::string_view> tools) {
    const char* path = std::getenv("PATH");
    for (const std::string_view tool : tools) {
        bool found = false;
        std::string_view dirs = path != nullptr ? path : "";
        while (!found && !dirs.empty()) {
            const std::size_t colon = dirs.find(':');
            const fs::path candidate = fs::path(dirs.substr(0, colon)) / tool;
            found = ::access(candidate.c_str(), X_OK) == 0;
            // With no colon left, the entry just tested was the last, so the list ends.
            dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
        }
        if (!found) return std::string(tool);
    }
    return {};
}

std::string run_ok(const std::vector<std::string>& argv) {
    const RunResult r = run_program(argv);
    if (r.status != 0) {
        std::string shown;
        // The joined command line is built only for the error message.
        for (const auto& arg : argv) shown += (shown.empty() ? "" : " ") + arg;
        throw std::runtime_error(shown + ": status " + std::to_string(r.status) + ": " + r.err);
    }
    return r.out;
}

// Hands the opened descriptor to analyse_audio; recognise_file and loudness_of below follow the
// same steps with their own calls.
AudioAnalysis analyse_file(const fs::path& path, const ChunkHashed& on_chunk) {
    const OpenFile file = open_or_throw(path);
    auto analysis = analyse_audio(file.fd, on_chunk);
    if (!analysis) throw std::runtime_error("cannot read " + path.string() + ": " + analysis.error().text());
    return std::move(*analysis);
}

Recognition recognise_file(const fs::path& path) {
    const OpenFile file = open_or_throw(path);
    auto recognition = recognise_audio(file.fd);
    if (!recognition) throw std::runtime_error("cannot read " + path.string() + ": " + recognition.error().text());
    return std::move(*recognition);
}

LoudnessOutcome loudness_of(const fs::path& path) {
    const OpenFile file = open_or_throw(path);
    auto outcome = measure_loudness(file.fd);
    if (!outcome) throw std::runtime_error("cannot read " + path.string() + ": " + outcome.error().text());
    return std::move(*outcome);
}

// Eight header bytes are an id and a little-endian payload size. An odd payload gets one pad byte
// that the size leaves out: a 3-byte payload records 3 but takes 12 bytes in all.
std::string riff_chunk(std::string_view id, std::string_view payload) {
    std::string chunk = std::string(id) + le(payload.size(), 4) + std::string(payload);
    if (payload.size() % 2 != 0) chunk += '\0';
    return chunk;
}

// Starts past the 12 bytes of "RIFF", size and "WAVE", and skips each chunk's header, payload and
// pad byte. A 16-byte fmt chunk at 12 puts the next header at 36 and its payload at 44. The search
// throws when no "data" header fits.
DataChunk find_data_chunk(const std::string& wav) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        // The top byte is widened to size_t before the 24-bit shift, so it does not land in int's
        // sign bit.
        const std::size_t size = static_cast<unsigned char>(wav[at + 4]) |
                                 static_cast<unsigned char>(wav[at + 5]) << 8 |
                                 static_cast<unsigned char>(wav[at + 6]) << 16 |
                                 static_cast<std::size_t>(static_cast<unsigned char>(wav[at + 7])) << 24;
        if (wav.compare(at, 4, "data") == 0) return DataChunk{at + 8, size};
        at += 8 + size + size % 2;
    }
    throw std::runtime_error("no data chunk");
}

void insert_before_data(const fs::path& path, std::string_view chunk) {
    std::string wav = read_file(path);
    // offset - 8 is the start of the data chunk's header, so `chunk` lands between the previous
    // chunk and "data".
    wav.insert(find_data_chunk(wav).offset - 8, chunk);
    set_riff_size(wav);
    write_file(path, wav);
}

void append_chunk(const fs::path& path, std::string_view chunk) {
    std::string wav = read_file(path);
    wav += chunk;
    set_riff_size(wav);
    write_file(path, wav);
}

void write_extensible_wav(const fs::path& path, const std::vector<std::int32_t>& samples, unsigned channels,
                          unsigned rate, unsigned valid, unsigned container) {
    const unsigned bytes = container / 8;
    std::string data;
    for (const std::int32_t s : samples) {
        // The sample is left-justified in its slot: with valid 20 and container 24, sample 1
        // becomes 0x10, stored as 10 00 00.
        data += le(static_cast<std::uint32_t>(s) << (container - valid), bytes);
    }
    // KSDATAFORMAT_SUBTYPE_PCM
    const std::string pcm_guid = le(1, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    // The 22 is the extension's length: 2 bytes of valid bits, a 4-byte field and the 16-byte
    // GUID.
    const std::string fmt = le(0xFFFE, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bytes, 4) +
                            le(channels * bytes, 2) + le(container, 2) + le(22, 2) + le(valid, 2) +
                            le(channels == 2 ? 3 : 4, 4) + pcm_guid;
    // The RIFF size starts as zero and is set once the whole file is assembled.
    std::string wav = "RIFF" + le(0, 4) + "WAVE" + riff_chunk("fmt ", fmt) + riff_chunk("data", data);
    set_riff_size(wav);
    write_file(path, wav);
}

fs::path write_mp3(const fs::path& path, unsigned rate, double seconds) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Passing nullptr to sf_strerror gives the error of the failed open.
    if (file == nullptr) throw std::runtime_error(std::string("cannot write an MP3: ") + sf_strerror(nullptr));
    // The frame count truncates rate * seconds; both channels get the same 0.3-amplitude sine.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = 0.3f * std::sin(i * 0.05f);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return path;
}

// "-" sends sox's raw output to standard output, and -L forces little-endian. run_ok throws when
// sox fails, so the hash always covers a complete output.
std::string sox_raw_sha256(const fs::path& path, unsigned bits, bool floating) {
    return sha256_hex(run_ok({"sox", path.string(), "-t", "raw", "-e", floating ? "floating-point" : "signed-integer",
                              "-b", std::to_string(bits), "-L", "-"}));
}

}  // namespace oskvel::testing
