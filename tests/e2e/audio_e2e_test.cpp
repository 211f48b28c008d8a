// A project that hears its audio, through the built binary and real files made by sox and flac
// at test time: the switch leaves no trace when turned off, new files get their facts, a
// re-tagged file is told from one whose audio changed, a damaged FLAC is refused, and the
// imported records are held to the audio.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_file;
using testing::run_program;
using testing::run_tool;
using testing::write_file;

// Whether a program of this name is found on PATH.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path dir(dirs.substr(0, colon));
        if (!dir.empty() && ::access((dir / name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

class Audio : public ::testing::Test, protected testing::ScratchProject {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "flac", "metaflac"}) {
            if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages sox, flac)";
        }
        ASSERT_EQ(tool({"init", "--name", "t"}).status, 0);
    }

    testing::RunResult tool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--project", root().string()});
        return run_tool(args, outside());
    }

    // Half a second of a stereo 24-bit sine at 48 kHz (or `rate`), `gain` dB below full scale.
    void sine(const std::string& name, int freq, int gain = 6, int rate = 48000) const {
        auto r = run_program({"sox", "-n", "-r", std::to_string(rate), "-b", "24", "-c", "2", name, "synth", "0.5",
                              "sine", std::to_string(freq), "gain", "-" + std::to_string(gain)},
                             root());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void to_flac(const std::string& wav, const std::string& flac) const {
        auto r = run_program({"flac", "-s", "-f", wav, "-o", flac}, root());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Appends a RIFF chunk to the WAV after its audio and mends the RIFF size.
    void append_chunk(const std::string& name, const std::string& id, std::string payload) const {
        std::string bytes = read_file(root() / name);
        std::string chunk = id;
        for (int shift = 0; shift < 32; shift += 8) chunk += static_cast<char>((payload.size() >> shift) & 0xff);
        if (payload.size() % 2 != 0) payload += '\0';
        bytes += chunk + payload;
        const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
        write_file(root() / name, bytes);
    }

    // Re-tags a WAV by hand: a LIST INFO chunk appended after the audio.
    void add_list_chunk(const std::string& name) const {
        const std::string comment = "re-tagged\0\0"s.substr(0, 10);  // even length, NUL-terminated
        std::string info = "INFOICMT";
        for (int shift = 0; shift < 32; shift += 8) info += static_cast<char>((comment.size() >> shift) & 0xff);
        append_chunk(name, "LIST", info + comment);
    }

    // The bytes of the WAV's `data` chunk, found by walking its chunks.
    std::string data_chunk(const std::string& name) const {
        const std::string bytes = read_file(root() / name);
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            std::uint32_t size = 0;
            for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + 4 + i]);
            if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
            at += 8 + size + size % 2;
        }
        ADD_FAILURE() << name << " has no data chunk";
        return {};
    }

    // Changes one sample: a byte of the last frame, which lies at the end of the data chunk.
    void flip_last_sample(const std::string& name) const {
        std::string bytes = read_file(root() / name);
        bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x10);
        write_file(root() / name, bytes);
    }

    // A job record in runs/take1 for the input `mix.wav`, with stems written there.
    void job(const std::vector<std::string>& stems) const {
        const std::string sha = run_program({"sha256sum", "mix.wav"}, root()).out.substr(0, 64);
        std::string list;
        for (const auto& s : stems) list += (list.empty() ? "\"" : ", \"") + s + "\"";
        write_file(root() / "runs/take1/job.json", "{\"input_path\": \"mix.wav\", \"input_sha256\": \"" + sha +
                                                       "\", \"preset\": \"p\", \"stems\": [" + list +
                                                       "], \"engine_version\": \"1\", \"outcome\": \"success\", "
                                                       "\"finished_at_unix\": 1767225600, \"duration_s\": 1.5}\n");
    }

    std::string sha256_of(const std::string& name) const {
        return run_program({"sha256sum", name}, root()).out.substr(0, 64);
    }
};

TEST_F(Audio, TurningAudioOffGivesBackTheManifestOfBefore) {
    sine("mix.wav", 440);
    write_file(root() / "notes.txt", "not audio\n");
    ASSERT_EQ(tool({"add", "mix.wav", "notes.txt"}).status, 0);
    const std::string before = manifest_text();

    auto on = tool({"audio", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "Audio on: 1 of 2 assets are audio\n");
    EXPECT_NE(manifest_text(), before);
    auto listed = tool({"audio", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\"id\":\"mix\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"essence\":\"s24le-48000hz-2ch:"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("notes"), std::string::npos) << "the listing of all shows the audio files only";
    auto named = tool({"audio", "notes.txt"});
    EXPECT_EQ(named.out, "notes  notes.txt  not audio\n");

    auto off = tool({"audio", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "Audio off: audio facts removed from 1 asset\n");
    EXPECT_EQ(manifest_text(), before);
    EXPECT_EQ(tool({"audio", "off"}).out, "Audio already off; nothing to do\n");
    auto refused = tool({"audio", "measure"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: audio is off in this project; turn it on with 'oskvel-project audio on'\n");
}

TEST_F(Audio, AProjectWithoutAudioKeepsItsBytesAndTexts) {
    sine("mix.wav", 440);
    ASSERT_EQ(tool({"add", "mix.wav"}).status, 0);
    const std::string registered = manifest_text();
    EXPECT_EQ(registered.find("\"oskvel\""), std::string::npos);
    add_list_chunk("mix.wav");
    auto verified = tool({"verify", "--no-stamp"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err,
              "warning: mix.wav modified (contents changed)\nerror: verification failed: 1 modified, 0 missing\n");
    auto status = tool({"status"});
    EXPECT_EQ(status.out, "M  mix.wav\n");
    EXPECT_EQ(manifest_text(), registered);
}

TEST_F(Audio, ARetaggedFileIsMetadataOnlyAndAChangedSampleIsNot) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("tagged.wav", 440);
    sine("flipped.wav", 440);
    sine("tagged-source.wav", 330);
    to_flac("tagged-source.wav", "tagged.flac");
    fs::remove(root() / "tagged-source.wav");
    ASSERT_EQ(tool({"add", "tagged.wav", "flipped.wav", "tagged.flac"}).status, 0);
    const Manifest m = manifest();
    ASSERT_EQ(m.assets.size(), 3U);

    add_list_chunk("tagged.wav");
    flip_last_sample("flipped.wav");
    ASSERT_EQ(run_program({"metaflac", "--set-tag=ARTIST=someone", "tagged.flac"}, root()).status, 0);

    auto verified = tool({"verify", "--no-stamp"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err,
              "warning: tagged.wav modified (metadata only changed, audio identical)\n"
              "warning: flipped.wav modified (audio changed)\n"
              "warning: tagged.flac modified (metadata only changed, audio identical)\n"
              "error: verification failed: 3 modified, 0 missing\n");
    auto json = tool({"verify", "--no-stamp", "--json", "tagged.wav"});
    EXPECT_NE(json.out.find("\"status\":\"modified\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"audio\":\"identical\""), std::string::npos) << json.out;
    // status sees the re-tagged WAV by its size, and reads it to tell what changed.
    EXPECT_EQ(tool({"status"}).out, "M  tagged.wav (metadata only changed, audio identical)\n");
}

TEST_F(Audio, UpdateOfADerivedFileIsAllowedOnlyWhileItsAudioIsIdentical) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("mix.wav", 220);
    fs::create_directories(root() / "runs/take1");
    sine("runs/take1/vocals.wav", 440);
    sine("runs/take1/bass.wav", 110);
    job({"vocals", "bass"});
    auto imported = tool({"import", "runs/take1/job.json"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string essence = manifest().assets.at(1).ext.has_value() ? "set" : "";
    EXPECT_EQ(essence, "set") << "the stems were imported with their facts";

    add_list_chunk("runs/take1/vocals.wav");
    auto updated = tool({"update", "vocals"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, "Updated asset 'vocals' (runs/take1/vocals.wav, " +
                               std::to_string(fs::file_size(root() / "runs/take1/vocals.wav")) + " bytes, sha256 " +
                               sha256_of("runs/take1/vocals.wav") + "; metadata only, audio identical)\n");
    EXPECT_EQ(tool({"verify", "--no-stamp"}).status, 0);

    flip_last_sample("runs/take1/bass.wav");
    auto refused = tool({"update", "bass"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "error: asset 'bass' is an output of derivation 'take1'; record the new file with update --supersede\n");

    // Recorded as a new version: the new asset has the facts of its file, and the old one is
    // history, which turning audio on again or measuring never reads.
    auto superseded = tool({"update", "--supersede", "bass"});
    ASSERT_EQ(superseded.status, 0) << superseded.err;
    const Manifest m = manifest();
    ASSERT_EQ(m.assets.size(), 4u);
    EXPECT_EQ(m.assets.at(3).id, "bass-2");
    EXPECT_TRUE(m.assets.at(3).ext.has_value()) << "the new version has its facts";
    // The listing keeps the old facts, marked as the history they are.
    EXPECT_TRUE(tool({"audio", "list", "bass"}).out.starts_with("bass  runs/take1/bass.wav  [superseded by bass-2]\n"));
    const std::string listed = tool({"audio", "list", "--json", "bass"}).out;
    EXPECT_NE(listed.find(R"("path":"runs/take1/bass.wav","superseded":{"by":"bass-2","at":")"), std::string::npos)
        << listed;
    ASSERT_EQ(tool({"audio", "off"}).status, 0);
    auto on = tool({"audio", "on"});
    EXPECT_EQ(on.err, "");
    EXPECT_EQ(on.out, "Audio on: 3 of 4 assets are audio\n");
    const auto history = manifest().assets.at(2).ext;  // the facts went with audio off
    auto measured = tool({"audio", "measure", "bass", "bass-2"});
    EXPECT_EQ(measured.err, "warning: runs/take1/bass.wav superseded; not measured\n");
    EXPECT_EQ(manifest().assets.at(2).ext, history) << "history is never measured";
    EXPECT_NE(manifest().assets.at(3).ext, m.assets.at(3).ext) << "the current version is";
    EXPECT_EQ(tool({"verify", "--no-stamp"}).status, 0);
}

// A separation run again in place: its new stems are registered with their facts, as any new
// file is once audio is on.
TEST_F(Audio, ARerunRecordsTheFactsOfItsNewStems) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("mix.wav", 220);
    fs::create_directories(root() / "runs/take1");
    sine("runs/take1/vocals.wav", 440);
    job({"vocals"});
    ASSERT_EQ(tool({"import", "runs/take1/job.json"}).status, 0);
    sine("runs/take1/vocals.wav", 660);
    write_file(root() / "runs/take1/job.json", read_file(root() / "runs/take1/job.json") + "\n");
    auto rerun = tool({"import", "--rerun", "runs/take1/job.json"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    const Manifest m = manifest();
    ASSERT_EQ(m.assets.size(), 3u);
    EXPECT_EQ(m.assets.at(2).id, "vocals-2");
    EXPECT_TRUE(m.assets.at(2).ext.has_value()) << "the new stem has its facts";
    EXPECT_NE(tool({"audio", "list", "vocals-2"}).out.find("essence  s24le-48000hz-2ch:"), std::string::npos);
}

// A FLAC of a registered WAV, or a re-tagged copy, is registered as the file it is, and add
// says whose audio it holds; other audio and a project's first file get the plain report.
TEST_F(Audio, AddTellsWhenANewFileHoldsTheAudioOfARegisteredOne) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("mix.wav", 440);
    to_flac("mix.wav", "mix.flac");
    fs::copy_file(root() / "mix.wav", root() / "copy.wav");
    add_list_chunk("copy.wav");
    sine("other.wav", 330);
    to_flac("other.wav", "other.flac");
    const auto added = [&](const std::string& id, const std::string& path) {
        return "Added asset '" + id + "' (" + path + ", " + std::to_string(fs::file_size(root() / path)) +
               " bytes, role mix)\n";
    };

    EXPECT_EQ(tool({"add", "mix.wav"}).out, added("mix", "mix.wav"));
    EXPECT_EQ(tool({"add", "mix.flac"}).out,
              added("mix-2", "mix.flac") + "Asset 'mix-2' has the same audio as asset 'mix' (mix.wav)\n");
    // In one go: a match with a file registered before, and with one added just before it.
    auto many = tool({"add", "copy.wav", "other.wav", "other.flac"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, added("copy", "copy.wav") + "Asset 'copy' has the same audio as asset 'mix' (mix.wav)\n" +
                            added("other", "other.wav") + added("other-2", "other.flac") +
                            "Asset 'other-2' has the same audio as asset 'other' (other.wav)\n" +
                            "Added 3 assets (0 already registered)\n");
    EXPECT_EQ(many.err, "");
}

// A WAV may carry a BWF `MD5 ` chunk over its `data` chunk, stored as it is or with its bytes
// reversed: either is checked against the audio (md5sum's digest of the data chunk here), and a
// digest that does not match is damaged audio.
TEST_F(Audio, AWavsOwnMd5ChunkIsCheckedAtAdd) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("plain.wav", 440);
    write_file(root() / "data.raw", data_chunk("plain.wav"));
    const std::string md5_hex = run_program({"md5sum", "data.raw"}, root()).out.substr(0, 32);
    fs::remove(root() / "data.raw");
    std::string md5;
    for (std::size_t i = 0; i < md5_hex.size(); i += 2) {
        md5 += static_cast<char>(std::stoi(md5_hex.substr(i, 2), nullptr, 16));
    }
    std::string wrong = md5;
    wrong[0] = static_cast<char>(wrong[0] ^ 0xff);
    const auto hex_of = [](const std::string& bytes) {
        std::string out;
        for (const char c : bytes) {
            out += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
            out += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xf];
        }
        return out;
    };
    const std::string reversed(md5.rbegin(), md5.rend());
    for (const auto& [name, digest] : {std::pair{"bwf.wav", md5}, {"reversed.wav", reversed}, {"wrong.wav", wrong}}) {
        fs::copy_file(root() / "plain.wav", root() / name);
        append_chunk(name, "MD5 ", digest);
    }

    auto added = tool({"add", "bwf.wav", "reversed.wav"});
    ASSERT_EQ(added.status, 0) << added.err;
    for (const char* id : {"bwf", "reversed"}) {
        const std::string listed = tool({"audio", "list", "--json", id}).out;
        EXPECT_NE(listed.find("\"check\":\"bwf-md5-chunk\""), std::string::npos) << listed;
    }
    auto refused = tool({"add", "wrong.wav"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: wrong.wav is damaged audio: the MD5 chunk records " + hex_of(wrong) +
                               ", the data chunk gives " + md5_hex + "\n");
}

TEST_F(Audio, DamagedFlacIsRefusedByAddAndFoundByVerify) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("source.wav", 440);
    to_flac("source.wav", "wrong-md5.flac");
    // Another signal's MD5 in the STREAMINFO: the frames decode, the digest does not match.
    ASSERT_EQ(run_program({"metaflac", "--remove-all", "wrong-md5.flac"}, root()).status, 0);
    std::string bytes = read_file(root() / "wrong-md5.flac");
    // The MD5 is the last 16 bytes of the 34-byte STREAMINFO, which follows "fLaC" and a
    // 4-byte block header.
    bytes[8 + 18] = static_cast<char>(bytes[8 + 18] ^ 0xff);
    write_file(root() / "wrong-md5.flac", bytes);
    to_flac("source.wav", "broken-frame.flac");
    std::string frames = read_file(root() / "broken-frame.flac");
    frames[frames.size() / 2] = static_cast<char>(frames[frames.size() / 2] ^ 0x55);
    write_file(root() / "broken-frame.flac", frames);
    const std::string before = manifest_text();
    for (const char* name : {"wrong-md5.flac", "broken-frame.flac"}) {
        auto r = tool({"add", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(r.err.starts_with("error: "s + name + " is damaged audio: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    EXPECT_NE(tool({"add", "wrong-md5.flac"}).err.find("STREAMINFO"), std::string::npos);
    EXPECT_EQ(manifest_text(), before);

    // Registered while audio was off, the damaged file is found by audio on and by verify.
    ASSERT_EQ(tool({"audio", "off"}).status, 0);
    ASSERT_EQ(tool({"add", "wrong-md5.flac"}).status, 0);
    auto on = tool({"audio", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_TRUE(on.err.starts_with("warning: wrong-md5.flac audio damaged (the FLAC STREAMINFO records MD5 "))
        << on.err;
    auto verified = tool({"verify", "--no-stamp"});
    EXPECT_EQ(verified.status, 0) << "the bytes are those registered";
    EXPECT_EQ(verified.err, on.err);
    EXPECT_EQ(verified.out, "verified  wrong-md5.flac\n");
}

TEST_F(Audio, ChecksComparisonsAndDerivationsAgainstTheAudio) {
    ASSERT_EQ(tool({"audio", "on"}).status, 0);
    sine("a.wav", 1000, 23);
    sine("b.wav", 1000, 20);
    sine("mix.wav", 220);
    fs::create_directories(root() / "runs/take1");
    sine("runs/take1/vocals.wav", 440, 6, 44100);  // not the mix's rate
    job({"vocals"});
    ASSERT_EQ(tool({"add", "a.wav", "b.wav"}).status, 0);
    ASSERT_EQ(tool({"import", "runs/take1/job.json"}).status, 0);
    ASSERT_EQ(tool({"audio", "measure", "a", "b"}).status, 0);
    // A heard as its registered bytes, B as other bytes; A's loudness claimed 3 LU off; the
    // gains (0 and -3 dB) bring the two to one level by the tool's measurement.
    const std::string a = sha256_of("a.wav");
    write_file(root() / "cmp.json",
               R"({"schema": "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json",
  "id": "c1", "created_at": "2026-01-02T10:00:00Z", "completed_at": "2026-01-02T10:12:30Z",
  "candidates": [
    {"label": "A", "path": "a.wav", "sha256": ")" +
                   a + R"(", "size": 1, "asset": "a"},
    {"label": "B", "path": "b.wav", "sha256": ")" +
                   std::string(64, '0') + R"(", "size": 1, "asset": "b"}],
  "mode": "ab",
  "playback": {"loudness_match": {"enabled": true, "method": "bs1770-integrated",
    "candidates": {"A": {"measured_lufs": -23.0, "gain_db": 0}, "B": {"measured_lufs": -20.0, "gain_db": -3}}}},
  "observations": [], "result": {"preference": "A", "confidence": 3}})");
    auto imported = tool({"import", "cmp.json"});
    ASSERT_EQ(imported.status, 0) << imported.err;

    auto clean = tool({"audio", "check"});
    EXPECT_EQ(clean.status, 1);
    const std::string heard = "warning: evaluation 'a-vs-b': candidate 'B' was heard as sha256 " +
                              std::string(64, '0') + ", but asset 'b' is registered as " + sha256_of("b.wav") + "\n";
    const std::string derivation =
        "warning: derivation 'take1': output 'vocals' is at 44100 Hz, input 'mix' at 48000 Hz\n";
    EXPECT_EQ(clean.err,
              heard + derivation + "error: audio check failed: 2 findings in 1 evaluation and 1 derivation\n");

    // The claimed loudness of A 3 LU off its measurement, and gains that no longer match.
    std::string record = read_file(root() / "cmp.json");
    record.replace(record.find("\"measured_lufs\": -23.0"), 22, "\"measured_lufs\": -26.0");
    record.replace(record.find("\"gain_db\": -3"), 13, "\"gain_db\": -9");
    write_file(root() / "cmp2.json", record);
    ASSERT_EQ(tool({"import", "cmp2.json"}).status, 0);
    auto off = tool({"audio", "check"});
    EXPECT_EQ(off.status, 1);
    const std::string claim = "': candidate 'A' claims -26.0 LUFS, asset 'a' measures -23.0 LUFS\n";
    const std::string gains = "': the gains applied leave the candidates 6.0 LU apart by the measured loudness\n";
    for (const std::string& finding : {claim, gains}) {
        const auto at = off.err.find(finding);
        EXPECT_NE(at, std::string::npos) << finding << " in " << off.err;
        EXPECT_EQ(off.err.find(finding, at + 1), std::string::npos) << "the first record is in order: " << off.err;
    }
    EXPECT_NE(off.err.find("error: audio check failed: 5 findings in 2 evaluations and 1 derivation\n"),
              std::string::npos)
        << off.err;
}

}  // namespace
}  // namespace oskvel
