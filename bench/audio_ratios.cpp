// The audio layer's costs beside the work it is held to, on files that sox and flac make:
//
//   wav       file SHA-256 + facts + essence digest of a 24-bit WAV, against the file's SHA-256
//             alone (base/sha256, as `add` takes it today)              target: within 1.3x
//   flac      the same of the FLAC of that WAV, against `flac -t` on it   target: within 1.1x
//   loudness  EBU R 128 of several files at once, against decoding them plus libebur128's own
//             cost, each measured alone on one core                      target: within 1.2x
//
// Usage: audio_ratios [--mib N] [--files K] [--runs R] [--only wav|flac|loudness] [--dir DIR]
//   N MiB for the WAV (default 1024), K files of N/K MiB for loudness (default 4), the best of
//   R runs (default 5) after one unmeasured run that brings the files into the page cache; the
//   files are made in DIR (default: a new directory under $TMPDIR, removed afterwards). --only
//   runs one of the three.
// The signal is pink noise in both channels at -12 dBFS: a FLAC of it is some 80% of the WAV,
// where music is usually 50 to 70%, so FLAC decoding is rather slower than on music.
#include <ebur128.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/file_input.hpp"
#include "audio/loudness.hpp"
#include "audio/open_audio.hpp"
#include "base/fd.hpp"
#include "base/sha256.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using oskvel::Fd;

void run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot run " + argv[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
}

Fd open_file(const fs::path& path) {
    auto file = oskvel::open_regular(path);
    if (!file) throw std::runtime_error("cannot open " + path.string() + ": " + file.error().text());
    return std::move(file->fd);
}

// Processor time of this process and of its children that have ended, in seconds.
double cpu_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Wall-clock and processor seconds of a piece of work: the least of `runs` runs each, after one
// unmeasured run. The least is what the work costs when nothing else gets in its way, which
// other programs on the machine only ever add to; the processor time shows what it costs when
// they share the cores and the wall-clock time says little.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing best_seconds(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        work();
        cpus.push_back(cpu_seconds() - cpu_start);
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return {std::ranges::min(walls), std::ranges::min(cpus)};
}

void make_pink_wav(const fs::path& path, double seconds) {
    run({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "24", path.string(), "synth", std::to_string(seconds),
         "pinknoise", "pinknoise", "vol", "-12dB"});
}

// Every block of the file's samples, decoded and set aside, with the time the decoding took.
struct Decoded {
    std::vector<std::vector<int>> blocks;  // integers left-justified, as libebur128 takes them
    unsigned channels = 0;
    unsigned rate = 0;
};

Decoded decode(const fs::path& path) {
    const Fd fd = open_file(path);
    oskvel::FileInput input(fd.get(), fs::file_size(path));
    oskvel::OpenOutcome opened = oskvel::open_audio(input);
    auto& audio = std::get<oskvel::OpenedAudio>(opened);
    Decoded decoded{{}, audio.facts.channels, audio.facts.sample_rate};
    const unsigned shift = 32 - audio.facts.sample_format.value().bits;
    for (;;) {
        auto block = audio.source->next();
        if (!block || block->frames == 0) break;
        const auto& samples = std::get<std::span<const std::int32_t>>(block->samples);
        std::vector<int>& out = decoded.blocks.emplace_back(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            out[i] = static_cast<int>(static_cast<std::uint32_t>(samples[i]) << shift);
        }
    }
    return decoded;
}

// Decoding alone: the samples go nowhere.
void decode_only(const fs::path& path) {
    const Fd fd = open_file(path);
    oskvel::FileInput input(fd.get(), fs::file_size(path));
    oskvel::OpenOutcome opened = oskvel::open_audio(input);
    auto& audio = std::get<oskvel::OpenedAudio>(opened);
    for (;;) {
        auto block = audio.source->next();
        if (!block || block->frames == 0) break;
    }
}

// libebur128 alone, on samples already decoded: the measurement `audio measure` makes.
void ebur128_only(const Decoded& decoded) {
    ebur128_state* state = ebur128_init(decoded.channels, decoded.rate,
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (const auto& block : decoded.blocks)
        ebur128_add_frames_int(state, block.data(), block.size() / decoded.channels);
    double value = 0;
    ebur128_loudness_global(state, &value);
    ebur128_loudness_range(state, &value);
    for (unsigned c = 0; c < decoded.channels; ++c) ebur128_true_peak(state, c, &value);
    ebur128_destroy(&state);
}

void show(const char* what, Timing t) { std::printf("  %-58s %8.3f s  (cpu %7.3f s)\n", what, t.wall, t.cpu); }

void report(const char* what, Timing t, Timing against, double target) {
    std::printf("  %-58s %8.3f s  (cpu %7.3f s)  %.2fx (target %.1fx)\n", what, t.wall, t.cpu, t.wall / against.wall,
                target);
}

void analyse(const fs::path& path) {
    const Fd fd = open_file(path);
    auto analysis = oskvel::analyse_audio(fd);
    if (!analysis || !analysis->essence) throw std::runtime_error("no essence digest of " + path.string());
}

void wav_section(const fs::path& wav, int runs) {
    const Timing sha = best_seconds(runs, [&] {
        const Fd fd = open_file(wav);
        if (!oskvel::sha256_fd(fd)) throw std::runtime_error("cannot hash the WAV");
    });
    show("WAV: file SHA-256 alone (sha256_fd)", sha);
    report("WAV: file SHA-256 + facts + essence digest (analyse_audio)", best_seconds(runs, [&] { analyse(wav); }), sha,
           1.3);
}

void flac_section(const fs::path& flac, int runs) {
    const Timing flac_t = best_seconds(runs, [&] { run({"flac", "-t", "-s", flac.string()}); });
    show("FLAC: flac -t", flac_t);
    report("FLAC: file SHA-256 + facts + essence + MD5 check", best_seconds(runs, [&] { analyse(flac); }), flac_t, 1.1);
}

void loudness_section(const std::vector<fs::path>& stems, int runs) {
    Timing alone;
    for (const fs::path& stem : stems) {
        const Decoded decoded = decode(stem);
        for (const Timing t :
             {best_seconds(runs, [&] { decode_only(stem); }), best_seconds(runs, [&] { ebur128_only(decoded); })}) {
            alone.wall += t.wall;
            alone.cpu += t.cpu;
        }
    }
    show("loudness: decoding + libebur128 alone, summed over files", alone);
    const auto expect_loudness = [](const std::expected<oskvel::LoudnessOutcome, oskvel::IoError>& outcome) {
        if (!outcome || !std::holds_alternative<oskvel::Loudness>(*outcome)) throw std::runtime_error("no loudness");
    };
    const auto one_by_one = [&] {
        for (const fs::path& stem : stems) expect_loudness(oskvel::measure_loudness(open_file(stem)));
    };
    const auto in_parallel = [&] {
        std::vector<Fd> fds;
        for (const fs::path& stem : stems) fds.push_back(open_file(stem));
        for (const auto& outcome : oskvel::measure_loudness_each(fds)) expect_loudness(outcome);
    };
    report("loudness: measure_loudness, one file after the other", best_seconds(runs, one_by_one), alone, 1.2);
    report("loudness: measure_loudness_each, files in parallel", best_seconds(runs, in_parallel), alone, 1.2);
}

int bench(int mib, int files, int runs, const std::string& only, const fs::path& dir) {
    const double seconds = mib * 1048576.0 / (48000 * 6);
    const bool all = only.empty();
    const fs::path wav = dir / "large.wav";
    const fs::path flac = dir / "large.flac";
    std::vector<fs::path> stems;
    std::string made = "a " + std::to_string(mib) + " MiB 24-bit stereo 48 kHz WAV of pink noise";
    if (all || only != "loudness") make_pink_wav(wav, seconds);
    if (all || only == "flac") {
        run({"flac", "-s", "-f", wav.string(), "-o", flac.string()});
        made += ", its FLAC (" + std::to_string(fs::file_size(flac) / 1048576) + " MiB)";
    }
    if (all || only == "loudness") {
        for (int i = 0; i < files; ++i) {
            stems.push_back(dir / ("stem" + std::to_string(i) + ".wav"));
            make_pink_wav(stems.back(), seconds / files);
        }
        made += ", " + std::to_string(files) + " such WAVs of " + std::to_string(mib / files) + " MiB for loudness";
    }
    std::printf("audio layer, best of %d runs: %s\n", runs, made.c_str());
    if (all || only == "wav") wav_section(wav, runs);
    if (all || only == "flac") flac_section(flac, runs);
    if (all || only == "loudness") loudness_section(stems, runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int mib = 1024;
    int files = 4;
    int runs = 5;
    std::string only;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib")
            mib = std::atoi(argv[i + 1]);
        else if (option == "--files")
            files = std::atoi(argv[i + 1]);
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
        else if (option == "--dir")
            dir = argv[i + 1];
    }
    if (mib < 1 || files < 1 || runs < 1 || !(only.empty() || only == "wav" || only == "flac" || only == "loudness")) {
        std::fprintf(stderr,
                     "usage: audio_ratios [--mib N] [--files K] [--runs R] [--only wav|flac|loudness] [--dir DIR]\n");
        return 2;
    }
    const bool own_dir = dir.empty();
    if (own_dir) {
        std::string pattern = (fs::temp_directory_path() / "oskvel-audio-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
    }
    int status = 1;
    try {
        status = bench(mib, files, runs, only, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audio_ratios: %s\n", e.what());
    }
    if (own_dir) fs::remove_all(dir);
    return status;
}
