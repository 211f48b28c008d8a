#include "audio/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "audio/audio_files.hpp"
#include "audio/canonical.hpp"
#include "audio/md5.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "support/test_support.hpp"

namespace oskvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_ok;
using testing::TempDir;
using testing::write_file;

std::string hex(const std::array<unsigned char, 16>& bytes) {
    std::string out;
    for (const unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
    return out;
}

std::array<unsigned char, 16> md5_of(std::string_view bytes) {
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return std::move(md5).finish();
}

std::string metaflac_md5(const fs::path& flac) {
    std::string out = run_ok({"metaflac", "--show-md5sum", flac.string()});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void flip_byte(const fs::path& path, std::size_t at, unsigned char mask) {
    std::string bytes = read_file(path);
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ mask);
    write_file(path, bytes);
}

// One signal, written by sox and flac into the containers a user meets.
class AudioFiles : public ::testing::Test {
protected:
    void SetUp() override { SKIP_UNLESS_TOOLS("sox", "flac", "metaflac"); }

    fs::path at(const std::string& name) const { return dir_ / name; }

    // Stereo at 48 kHz, deterministic (sox -R): a different tone in each channel, or noise,
    // which no encoder compresses much.
    fs::path signal(const std::string& name, unsigned bits, double seconds, bool floating = false, bool noise = false) {
        const fs::path path = at(name);
        std::vector<std::string> argv = {"sox",
                                         "-R",
                                         "-n",
                                         "-r",
                                         "48000",
                                         "-c",
                                         "2",
                                         "-b",
                                         std::to_string(bits),
                                         "-e",
                                         floating ? "floating-point" : "signed-integer",
                                         path.string(),
                                         "synth",
                                         std::to_string(seconds)};
        for (const char* word : noise ? std::vector{"whitenoise", "whitenoise", "vol", "0.5"}
                                      : std::vector{"sine", "440", "sine", "661", "vol", "0.7"}) {
            argv.emplace_back(word);
        }
        run_ok(argv);
        return path;
    }
    fs::path sox(const fs::path& from, const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {"sox", from.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(at(name).string());
        run_ok(argv);
        return at(name);
    }
    fs::path flac(const fs::path& wav, const std::string& name) {
        run_ok({"flac", "-s", "-f", wav.string(), "-o", at(name).string()});
        return at(name);
    }
    fs::path ogg_flac(const fs::path& wav, const std::string& name) {
        run_ok({"flac", "-s", "-f", "--ogg", wav.string(), "-o", at(name).string()});
        return at(name);
    }
    fs::path rf64(const fs::path& flac_file, const std::string& name) {
        run_ok({"flac", "-s", "-d", "-f", "--force-rf64-format", flac_file.string(), "-o", at(name).string()});
        return at(name);
    }

private:
    TempDir dir_;
};

struct Expected {
    std::string name;
    std::string container;
    std::string codec;
};

// The same samples in every lossless container give one essence digest, which is the SHA-256
// of the raw samples as sox writes them; the facts agree, and header alone gives them too.
TEST_F(AudioFiles, OneSignalOneDigestInEveryContainer) {
    for (const unsigned bits : {16u, 24u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const fs::path wav = signal("s.wav", bits, 0.5);
        const fs::path flac_file = flac(wav, "s.flac");
        const std::vector<std::pair<fs::path, Expected>> files = {
            {wav, {"wav", "wav", "pcm"}},
            {rf64(flac_file, "s.rf64"), {"rf64", "rf64", "pcm"}},
            {sox(wav, "s.w64"), {"w64", "w64", "pcm"}},
            {sox(wav, "s.aiff"), {"aiff", "aiff", "pcm"}},
            {sox(wav, "s.caf"), {"caf", "caf", "pcm"}},
            {flac_file, {"flac", "flac", "flac"}},
            {ogg_flac(wav, "s.oga"), {"ogg flac", "ogg", "flac"}},
        };
        const std::string raw = testing::sox_raw_sha256(wav, bits);
        for (const auto& [path, expected] : files) {
            SCOPED_TRACE(expected.name);
            const AudioAnalysis a = testing::analyse_file(path);
            EXPECT_EQ(a.file.sha256, sha256_hex(read_file(path)));
            EXPECT_FALSE(a.fault) << a.fault->text;
            ASSERT_TRUE(a.facts && a.essence);
            EXPECT_EQ(a.facts->container, expected.container);
            EXPECT_EQ(a.facts->codec, expected.codec);
            EXPECT_TRUE(a.facts->lossless);
            EXPECT_EQ(a.facts->sample_rate, 48000u);
            EXPECT_EQ(a.facts->channels, 2u);
            EXPECT_EQ(a.facts->sample_format, (SampleFormat{SampleKind::integer, bits}));
            EXPECT_EQ(a.facts->frames, 24000u);
            EXPECT_EQ(a.facts->duration_seconds(), 0.5);
            EXPECT_EQ(a.essence->text(), "s" + std::to_string(bits) + "le-48000hz-2ch:" + raw);
            EXPECT_EQ(testing::recognise_file(path), Recognition(*a.facts));
        }
    }
}

TEST_F(AudioFiles, FloatSamplesKeepTheirIeeeBits) {
    const fs::path wav = signal("f.wav", 32, 0.5, true);
    const std::string raw = testing::sox_raw_sha256(wav, 32, true);
    for (const fs::path& path : {wav, sox(wav, "f.w64"), sox(wav, "f.caf")}) {
        SCOPED_TRACE(path.filename().string());
        const AudioAnalysis a = testing::analyse_file(path);
        ASSERT_TRUE(a.facts && a.essence);
        EXPECT_EQ(a.facts->codec, "float");
        EXPECT_EQ(a.facts->sample_format, (SampleFormat{SampleKind::floating, 32}));
        EXPECT_EQ(a.essence->text(), "f32le-48000hz-2ch:" + raw);
    }
}

// A file of some 17 MiB is read ahead by a thread of its own and its audio handled on others:
// the file's digest is still exactly what sha256_fd gives, progress covers every byte in chunks,
// and the essence digest is the same as from the raw samples.
TEST_F(AudioFiles, LargeFilesAreReadOnceBesideTheirAudio) {
    const fs::path wav = signal("big.wav", 24, 70.0, false, true);
    const fs::path flac_file = flac(wav, "big.flac");
    ASSERT_GT(fs::file_size(flac_file), READ_AHEAD_THRESHOLD);
    const std::string raw = testing::sox_raw_sha256(wav, 24);
    for (const fs::path& path : {wav, sox(wav, "big.aiff"), flac_file}) {
        SCOPED_TRACE(path.filename().string());
        std::uint64_t told = 0;
        std::size_t largest = 0;
        const AudioAnalysis a = testing::analyse_file(path, [&](std::size_t bytes) {
            told += bytes;
            largest = std::max(largest, bytes);
        });
        auto expected = sha256_file(path);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(a.file.sha256, expected->sha256);
        EXPECT_EQ(a.file.size, fs::file_size(path));
        EXPECT_EQ(told, fs::file_size(path));
        EXPECT_LE(largest, HASH_BUFFER_SIZE);
        ASSERT_TRUE(a.essence);
        EXPECT_EQ(a.essence->text(), "s24le-48000hz-2ch:" + raw);
        EXPECT_FALSE(a.fault);
    }
    EXPECT_TRUE(testing::analyse_file(flac_file).check.value().matches);
}

// Metadata around the audio (a BWF `bext` chunk, a LIST chunk after the data, Vorbis comments)
// changes the file's digest and never the essence digest.
TEST_F(AudioFiles, RetaggingKeepsTheEssence) {
    const fs::path wav = signal("t.wav", 24, 0.3);
    const fs::path flac_file = flac(wav, "t.flac");
    const AudioAnalysis original = testing::analyse_file(wav);
    ASSERT_TRUE(original.essence);

    const fs::path with_bext = sox(wav, "bext.wav");
    testing::insert_before_data(with_bext, testing::riff_chunk("bext", std::string(602, 'b')));
    const fs::path with_list = sox(wav, "list.wav");
    testing::append_chunk(with_list, testing::riff_chunk("LIST", "INFOICMT\x06\0\0\0hello\0"));
    run_ok(
        {"metaflac", "--set-tag=ARTIST=Someone", "--set-tag=TITLE=Take 2", "--add-padding=8192", flac_file.string()});

    for (const fs::path& path : {with_bext, with_list, flac_file}) {
        SCOPED_TRACE(path.filename().string());
        const AudioAnalysis a = testing::analyse_file(path);
        EXPECT_NE(a.file.sha256, original.file.sha256);
        ASSERT_TRUE(a.essence);
        EXPECT_EQ(*a.essence, *original.essence);
    }
}

// One sample one bit off is other audio, whether the digest is taken from the data chunk in place
// (WAV) or from decoded samples (AIFF).
TEST_F(AudioFiles, OneChangedSampleChangesTheEssence) {
    const fs::path wav = signal("c.wav", 16, 0.3);
    const fs::path aiff = sox(wav, "c.aiff");
    const std::string essence = testing::analyse_file(wav).essence.value().text();
    flip_byte(wav, testing::find_data_chunk(read_file(wav)).offset + 2001, 0x01);
    const std::string aiff_bytes = read_file(aiff);
    flip_byte(aiff, aiff_bytes.find("SSND") + 16 + 2001, 0x01);
    for (const fs::path& path : {wav, aiff}) {
        const AudioAnalysis a = testing::analyse_file(path);
        ASSERT_TRUE(a.essence) << path;
        EXPECT_NE(a.essence->text(), essence) << path;
        EXPECT_FALSE(a.fault) << path;
    }
}

TEST_F(AudioFiles, CorruptFlacFrameIsAFault) {
    const fs::path flac_file = flac(signal("k.wav", 24, 1.0), "k.flac");
    const std::size_t size = fs::file_size(flac_file);
    for (std::size_t at = size / 2; at < size / 2 + 8; ++at) flip_byte(flac_file, at, 0x5A);
    const AudioAnalysis a = testing::analyse_file(flac_file);
    EXPECT_EQ(a.file.sha256, sha256_hex(read_file(flac_file)));
    ASSERT_TRUE(a.facts);
    ASSERT_TRUE(a.fault);
    EXPECT_TRUE(a.fault->text.starts_with("corrupt FLAC frame at sample ")) << a.fault->text;
    EXPECT_FALSE(a.essence);
    EXPECT_FALSE(a.check);
}

// A file cut short is damaged audio, whatever the decoders make of the rest.
TEST_F(AudioFiles, FilesCutShortAreFaults) {
    const fs::path wav = signal("cut.wav", 24, 0.5);
    const fs::path flac_file = flac(wav, "cut.flac");
    const testing::DataChunk data = testing::find_data_chunk(read_file(wav));
    fs::resize_file(wav, data.offset + 100000);
    fs::resize_file(flac_file, fs::file_size(flac_file) / 2);
    // libFLAC finds the cut frame unless the cut falls between two frames.
    const std::vector<std::pair<fs::path, std::vector<std::string>>> cases = {
        {wav, {"the data chunk declares " + std::to_string(data.size) + " bytes, the file holds 100000"}},
        {flac_file, {"corrupt FLAC frame at sample ", "the FLAC stream holds "}},
    };
    for (const auto& [path, words] : cases) {
        const AudioAnalysis a = testing::analyse_file(path);
        EXPECT_EQ(a.file.size, fs::file_size(path));
        ASSERT_TRUE(a.facts) << path;
        ASSERT_TRUE(a.fault) << path;
        EXPECT_TRUE(std::ranges::any_of(words, [&](const std::string& w) { return a.fault->text.starts_with(w); }))
            << a.fault->text;
        EXPECT_FALSE(a.essence) << path;
    }
}

// FLAC records the MD5 of its canonical bytes in STREAMINFO (bytes 26 to 41 of a file that starts
// with it): checked when recorded, a fault when it does not match, skipped when all zeros.
TEST_F(AudioFiles, FlacStreaminfoMd5IsChecked) {
    const fs::path flac_file = flac(signal("m.wav", 24, 0.5), "m.flac");
    const std::string recorded = metaflac_md5(flac_file);
    const AudioAnalysis intact = testing::analyse_file(flac_file);
    ASSERT_TRUE(intact.check && intact.essence);
    EXPECT_EQ(intact.check->kind, RecordedDigest::flac_streaminfo_md5);
    EXPECT_EQ(intact.check->recorded, recorded);
    EXPECT_EQ(intact.check->computed, recorded);
    EXPECT_TRUE(intact.check->matches);

    std::string bytes = read_file(flac_file);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    bytes[26] = static_cast<char>(bytes[26] ^ 0x01);
    write_file(at("wrong.flac"), bytes);
    const std::string wrong = metaflac_md5(at("wrong.flac"));
    const AudioAnalysis mismatch = testing::analyse_file(at("wrong.flac"));
    ASSERT_TRUE(mismatch.check && mismatch.fault);
    EXPECT_FALSE(mismatch.check->matches);
    EXPECT_EQ(mismatch.fault->text,
              "the FLAC STREAMINFO records MD5 " + wrong + ", the decoded audio gives " + recorded);
    EXPECT_FALSE(mismatch.essence);

    bytes.replace(26, 16, std::string(16, '\0'));
    write_file(at("none.flac"), bytes);
    const AudioAnalysis none = testing::analyse_file(at("none.flac"));
    EXPECT_FALSE(none.check);
    EXPECT_FALSE(none.fault);
    ASSERT_TRUE(none.essence);
    EXPECT_EQ(*none.essence, *intact.essence);
}

// Samples of 12 and 20 bits, in WAV slots of 16 and 24 bits as WAVE_FORMAT_EXTENSIBLE declares
// them, and in the FLAC that flac makes of that WAV (which libsndfile would refuse): one essence
// digest over the samples at their true depth, and flac's own MD5 is the MD5 of those bytes.
TEST_F(AudioFiles, TwelveAndTwentyBitAudio) {
    for (const auto& [valid, container] : {std::pair{12u, 16u}, std::pair{20u, 24u}}) {
        SCOPED_TRACE(std::to_string(valid) + " bits");
        const std::int32_t top = (1 << (valid - 1)) - 1;
        std::vector<std::int32_t> samples;
        for (int i = 0; i < 20000; ++i) {
            samples.push_back(static_cast<std::int32_t>(std::lround(top * 0.9 * std::sin(i * 0.031))));
            samples.push_back(i % 997 == 0 ? -top - 1 : (i % 991 == 0 ? top : (i * 7919) % top - top / 2));
        }
        std::vector<char> canonical;
        pack_canonical(samples, valid, canonical);
        const std::string canonical_bytes(canonical.begin(), canonical.end());

        const fs::path wav = at("x.wav");
        testing::write_extensible_wav(wav, samples, 2, 44100, valid, container);
        const fs::path flac_file = flac(wav, "x.flac");
        EXPECT_EQ(metaflac_md5(flac_file), hex(md5_of(canonical_bytes)));

        const std::string expected = "s" + std::to_string(valid) + "le-44100hz-2ch:" + sha256_hex(canonical_bytes);
        for (const fs::path& path : {wav, flac_file}) {
            const AudioAnalysis a = testing::analyse_file(path);
            ASSERT_TRUE(a.facts && a.essence) << path;
            EXPECT_EQ(a.facts->sample_format, (SampleFormat{SampleKind::integer, valid})) << path;
            EXPECT_EQ(a.essence->text(), expected) << path;
        }
        EXPECT_TRUE(testing::analyse_file(flac_file).check.value().matches);

        // The same slots declared to hold fewer bits than they do: the bits below are no noise
        // to be shifted away but a fault of the file.
        testing::write_extensible_wav(wav, samples, 2, 44100, container, container);
        std::string bytes = read_file(wav);
        bytes[38] = static_cast<char>(valid);
        write_file(wav, bytes);
        const AudioAnalysis lying = testing::analyse_file(wav);
        ASSERT_TRUE(lying.fault);
        EXPECT_EQ(lying.fault->text,
                  "sample 1 of channel 1 has bits set below its " + std::to_string(valid) + "-bit depth");
        EXPECT_FALSE(lying.essence);
    }
}

// A BWF `MD5 ` chunk holds the MD5 of the `data` chunk's bytes; writers store it in either byte
// order, before or after the data.
TEST_F(AudioFiles, BwfMd5ChunkIsChecked) {
    const fs::path wav = signal("b.wav", 16, 0.3);
    const std::string bytes = read_file(wav);
    const testing::DataChunk data = testing::find_data_chunk(bytes);
    const std::array<unsigned char, 16> md5 = md5_of(std::string_view(bytes).substr(data.offset, data.size));
    std::array<unsigned char, 16> reversed = md5;
    std::ranges::reverse(reversed);
    std::array<unsigned char, 16> wrong = md5;
    wrong[0] ^= 0xFF;
    const auto chunk = [](const std::array<unsigned char, 16>& digest) {
        return testing::riff_chunk("MD5 ", std::string(digest.begin(), digest.end()));
    };

    write_file(at("before.wav"), bytes);
    testing::insert_before_data(at("before.wav"), chunk(md5));
    write_file(at("after.wav"), bytes);
    testing::append_chunk(at("after.wav"), chunk(reversed));
    write_file(at("wrong.wav"), bytes);
    testing::insert_before_data(at("wrong.wav"), chunk(wrong));

    const AudioAnalysis before = testing::analyse_file(at("before.wav"));
    ASSERT_TRUE(before.check);
    EXPECT_EQ(before.check->kind, RecordedDigest::bwf_md5_chunk);
    EXPECT_TRUE(before.check->matches);
    EXPECT_FALSE(before.check->reversed);
    EXPECT_EQ(before.check->computed, hex(md5));
    EXPECT_TRUE(before.essence);

    const AudioAnalysis after = testing::analyse_file(at("after.wav"));
    ASSERT_TRUE(after.check);
    EXPECT_TRUE(after.check->matches);
    EXPECT_TRUE(after.check->reversed);

    const AudioAnalysis mismatch = testing::analyse_file(at("wrong.wav"));
    ASSERT_TRUE(mismatch.check && mismatch.fault);
    EXPECT_FALSE(mismatch.check->matches);
    EXPECT_EQ(mismatch.fault->text, "the MD5 chunk records " + hex(wrong) + ", the data chunk gives " + hex(md5));
    EXPECT_FALSE(mismatch.essence);
}

// Decoded lossy audio depends on the decoder: facts, but never an essence digest. The Ogg Vorbis
// comes from sox; the MP3 from libsndfile's writer (LAME), since Debian's sox writes none
// without libsox-fmt-mp3.
TEST_F(AudioFiles, LossyAudioHasFactsAndNoEssence) {
    const fs::path ogg = sox(signal("l.wav", 16, 0.5), "l.ogg");
    const fs::path mp3 = testing::write_mp3(at("l.mp3"), 44100, 1.0);
    for (const auto& [path, container, codec, rate] :
         {std::tuple{ogg, "ogg", "vorbis", 48000u}, std::tuple{mp3, "mpeg", "mp3", 44100u}}) {
        SCOPED_TRACE(path.filename().string());
        const AudioAnalysis a = testing::analyse_file(path);
        ASSERT_TRUE(a.facts);
        EXPECT_EQ(a.facts->container, container);
        EXPECT_EQ(a.facts->codec, codec);
        EXPECT_FALSE(a.facts->lossless);
        EXPECT_EQ(a.facts->sample_rate, rate);
        EXPECT_EQ(a.facts->channels, 2u);
        EXPECT_FALSE(a.facts->sample_format);
        EXPECT_FALSE(a.essence);
        EXPECT_FALSE(a.fault);
        EXPECT_EQ(a.file.sha256, sha256_hex(read_file(path)));
    }
}

// A damaged MP3 is read without a word on standard error (libmpg123 would write its complaints
// there unless told to keep quiet).
TEST_F(AudioFiles, DamagedMp3StaysQuiet) {
    const fs::path mp3 = testing::write_mp3(at("d.mp3"), 44100, 1.0);
    std::string bytes = read_file(mp3);
    for (std::size_t i = 2000; i < 5000 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
    write_file(mp3, bytes);
    ::testing::internal::CaptureStderr();
    const AudioAnalysis a = testing::analyse_file(mp3);
    const LoudnessOutcome loudness = testing::loudness_of(mp3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(a.facts);
    EXPECT_EQ(a.facts->codec, "mp3");
    EXPECT_FALSE(std::holds_alternative<NotAudio>(loudness));
}

TEST(AudioRecognition, WhatNoDecoderRecognisesIsNotAudio) {
    TempDir dir;
    std::string noise(100000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const std::string& content : {std::string(), std::string("{\"name\": \"take 1\"}\n"), noise}) {
        write_file(dir / "f", content);
        const AudioAnalysis a = testing::analyse_file(dir / "f");
        EXPECT_EQ(a.file.sha256, sha256_hex(content));
        EXPECT_EQ(a.file.size, content.size());
        EXPECT_FALSE(a.facts);
        EXPECT_FALSE(a.fault) << a.fault->text;
        EXPECT_EQ(testing::recognise_file(dir / "f"), Recognition(NotAudio{}));
    }
}

// A header that a decoder recognises but refuses is audio that cannot be decoded: a fault, in the
// decoder's words.
TEST(AudioRecognition, RecognisedButUndecodableIsAFault) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("fLaC\x84\0\0\x05garbage-and-more", 24), "FLAC stream without a valid STREAMINFO"},
        {std::string("RIFF\x04\0\0\0WAVE", 12), "libsndfile refuses the file: "},
    };
    for (const auto& [content, words] : cases) {
        write_file(dir / "f", content);
        const AudioAnalysis a = testing::analyse_file(dir / "f");
        EXPECT_FALSE(a.facts);
        ASSERT_TRUE(a.fault);
        EXPECT_TRUE(a.fault->text.starts_with(words)) << a.fault->text;
        EXPECT_EQ(a.file.sha256, sha256_hex(content));
        EXPECT_EQ(testing::recognise_file(dir / "f"), Recognition(*a.fault));
    }
}

}  // namespace
}  // namespace oskvel
