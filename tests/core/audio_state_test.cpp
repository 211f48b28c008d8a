// The audio state kept in the records' own ext objects: what is stored reads back as the facts
// it came from, and turning audio off gives back the records as they were, the user's own ext
// keys and their order untouched.
#include "core/manifest/audio_state.hpp"

#include <gtest/gtest.h>

#include "core/manifest/own_ext.hpp"

namespace oskvel {
namespace {

AudioAnalysis analysed_wav() {
    AudioAnalysis a;
    a.file = FileDigest{std::string(64, 'a'), 288080};
    a.facts = AudioFacts{"wav", "pcm", true, 48000, 2, SampleFormat{SampleKind::integer, 20}, 48000};
    a.essence = EssenceDigest{SampleFormat{SampleKind::integer, 20}, 48000, 2, std::string(64, 'e')};
    a.check = RecordedCheck{RecordedDigest::bwf_md5_chunk, std::string(32, '1'), std::string(32, '1'), true, true};
    return a;
}

TEST(AudioState, StoredFactsReadBackAsAnalysed) {
    Asset asset;
    const AudioAnalysis analysis = analysed_wav();
    record_audio(asset, analysis);
    const auto stored = stored_audio(asset);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->facts, *analysis.facts);
    EXPECT_EQ(stored->essence, "s20le-48000hz-2ch:" + std::string(64, 'e'));
    EXPECT_EQ(stored->check, "bwf-md5-chunk");
    EXPECT_FALSE(stored->fault);
    EXPECT_FALSE(stored->loudness);

    // Lossy audio: facts without a sample format or an essence digest; no audio: no member.
    AudioAnalysis mp3;
    mp3.facts = AudioFacts{"mpeg", "mp3", false, 44100, 2, std::nullopt, std::nullopt};
    record_audio(asset, mp3);
    const auto lossy = stored_audio(asset);
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->facts, *mp3.facts);
    EXPECT_FALSE(lossy->essence);
    record_audio(asset, AudioAnalysis{});
    EXPECT_FALSE(asset.ext) << "a stale member goes, and the ext map with it";
}

TEST(AudioState, LoudnessIsKeptToAHundredthAndSilenceIsNull) {
    const struct {
        Loudness loudness;
        std::optional<double> lufs;
        std::optional<double> peak;
    } cases[] = {
        {{-23.004, 1.234, -20.0}, -23.0, -20.0},
        {{std::nullopt, 0, std::nullopt}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Asset asset;
        asset.ext.emplace();
        set_own_ext(asset.ext, AUDIO_MEMBER, *audio_member(analysed_wav(), c.loudness));
        const auto stored = stored_audio(asset);
        ASSERT_TRUE(stored && stored->loudness);
        EXPECT_EQ(stored->loudness->integrated_lufs, c.lufs);
        EXPECT_EQ(stored->loudness->true_peak_dbtp, c.peak);
    }
}

TEST(AudioState, TurningAudioOffLeavesTheUsersExtAsItWas) {
    Manifest m;
    m.project.ext.emplace();
    m.project.ext->push_back("zeta", json::Object{});
    m.project.ext->push_back("alpha", json::Object{});
    const auto before = m.project.ext;
    EXPECT_FALSE(audio_enabled(m));
    set_audio_enabled(m, true);
    EXPECT_TRUE(audio_enabled(m));
    set_audio_enabled(m, false);
    EXPECT_FALSE(audio_enabled(m));
    EXPECT_EQ(m.project.ext, before);

    Manifest bare;
    set_audio_enabled(bare, true);
    set_audio_enabled(bare, false);
    EXPECT_FALSE(bare.project.ext) << "no ext map is left where there was none";
}

TEST(AudioState, FiguresAsText) {
    EXPECT_EQ(decimal_text(-23.04, 1), "-23.0");
    EXPECT_EQ(decimal_text(-0.04, 1), "0.0");
    EXPECT_EQ(decimal_text(10.0, 3), "10.000");
}

}  // namespace
}  // namespace oskvel
