#include "audio/loudness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_files.hpp"
#include "base/fd.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::run_ok;
using testing::TempDir;

class Loudness : public ::testing::Test {
protected:
    void SetUp() override { SKIP_UNLESS_TOOLS("sox", "flac"); }

    // A 1 kHz sine in both channels, at 48 kHz and 24 bits, `seconds` long at each of `levels`
    // (dBFS, the sine's peak), one after the other: the test signals of EBU Tech 3341 and 3342.
    fs::path sine(const std::string& name, double seconds, const std::vector<int>& levels) {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            parts.push_back((dir_ / ("part" + std::to_string(i) + ".wav")).string());
            run_ok({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", parts.back(), "synth", std::to_string(seconds),
                    "sine", "1000", "vol", std::to_string(levels[i]) + "dB"});
        }
        std::vector<std::string> argv = {"sox"};
        argv.insert(argv.end(), parts.begin(), parts.end());
        argv.push_back((dir_ / name).string());
        run_ok(argv);
        return dir_ / name;
    }
    fs::path path(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
};

oskvel::Loudness measured(const LoudnessOutcome& outcome) {
    if (const auto* fault = std::get_if<AudioFault>(&outcome)) ADD_FAILURE() << fault->text;
    const auto* loudness = std::get_if<oskvel::Loudness>(&outcome);
    return loudness != nullptr ? *loudness : oskvel::Loudness{};
}

// EBU Tech 3341, cases 1 and 2: a stereo 1 kHz sine at -23 and at -33 dBFS reads -23.0 and -33.0
// LUFS, and its true peak is the sine's peak. The same audio as FLAC (libFLAC, integers), as
// float WAV and as Ogg Vorbis (libsndfile, floats) reads the same.
TEST_F(Loudness, Tech3341SinesReadTheirLevel) {
    for (const int level : {-23, -33}) {
        SCOPED_TRACE(std::to_string(level) + " dBFS");
        const fs::path wav = sine("s.wav", 20, {level});
        run_ok({"flac", "-s", "-f", wav.string(), "-o", path("s.flac").string()});
        run_ok({"sox", wav.string(), "-e", "floating-point", "-b", "32", path("f.wav").string()});
        run_ok({"sox", wav.string(), path("s.ogg").string()});
        for (const fs::path& file : {wav, path("s.flac"), path("f.wav"), path("s.ogg")}) {
            const oskvel::Loudness l = measured(testing::loudness_of(file));
            ASSERT_TRUE(l.integrated_lufs) << file;
            EXPECT_NEAR(*l.integrated_lufs, level, 0.1) << file;
            ASSERT_TRUE(l.true_peak_dbtp) << file;
            // Vorbis rings: its peaks are its own.
            if (file.extension() != ".ogg") {
                EXPECT_NEAR(*l.true_peak_dbtp, level, 0.2) << file;
            }
        }
    }
}

// EBU Tech 3342, case 1: 20 s at -20 dBFS, then 20 s at -30 dBFS, has a loudness range of 10 LU.
TEST_F(Loudness, Tech3342LoudnessRange) {
    const oskvel::Loudness l = measured(testing::loudness_of(sine("r.wav", 20, {-20, -30})));
    EXPECT_NEAR(l.range_lu, 10, 1);
}

// Many files at once: each outcome in the order given, silence without a reading, and what is
// not audio told apart.
TEST_F(Loudness, ManyFilesEachInItsPlace) {
    const fs::path loud = sine("loud.wav", 5, {-20});
    const fs::path quiet = sine("quiet.wav", 5, {-40});
    // Digital silence: no dither (-D), which would be noise.
    run_ok({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", path("silence.wav").string(), "trim", "0", "2"});
    testing::write_file(path("notes.txt"), "not audio\n");
    std::vector<Fd> files;
    for (const fs::path& file : {loud, path("notes.txt"), quiet, path("silence.wav")}) {
        auto opened = open_regular(file);
        ASSERT_TRUE(opened.has_value()) << file;
        files.push_back(std::move(opened->fd));
    }
    const auto outcomes = measure_loudness_each(files);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& outcome : outcomes) ASSERT_TRUE(outcome.has_value());
    EXPECT_NEAR(measured(*outcomes[0]).integrated_lufs.value_or(0), -20, 0.1);
    EXPECT_TRUE(std::holds_alternative<NotAudio>(*outcomes[1]));
    EXPECT_NEAR(measured(*outcomes[2]).integrated_lufs.value_or(0), -40, 0.1);
    const oskvel::Loudness silence = measured(*outcomes[3]);
    EXPECT_FALSE(silence.integrated_lufs);
    EXPECT_FALSE(silence.true_peak_dbtp);
}

}  // namespace
}  // namespace oskvel
