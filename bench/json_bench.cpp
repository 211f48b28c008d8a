// Throughput of the JSON reader and writers on a large manifest-like document: one object
// whose "assets" array holds many small records of short strings, digests and integers.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using namespace oskvel::json;

constexpr std::size_t ASSETS = 300000;  // about 85 MB of pretty text

std::string hex_digest(std::uint64_t seed) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s(64, '0');
    for (char& c : s) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        c = HEX[seed >> 60];
    }
    return s;
}

Value make_manifest() {
    Array assets;
    assets.reserve(ASSETS);
    const char* roles[] = {"mix", "stem", "reference", "master"};
    for (std::size_t i = 0; i < ASSETS; ++i) {
        char id[32];
        char path[64];
        char added[32];
        std::snprintf(id, sizeof id, "take-%06zu", i);
        std::snprintf(path, sizeof path, "sessions/s%03zu/stems/take-%06zu/vocals.wav", i % 1000, i);
        std::snprintf(added, sizeof added, "2025-%02zu-%02zuT12:%02zu:%02zuZ", i % 12 + 1, i % 28 + 1, i % 60,
                      (i * 7) % 60);
        Object asset;
        asset.push_back("id", Value(id));
        asset.push_back("path", Value(path));
        asset.push_back("sha256", Value(hex_digest(i)));
        asset.push_back("size", Value(std::uint64_t{1000000 + i * 7919}));
        asset.push_back("role", Value(roles[i % 4]));
        asset.push_back("added_at", Value(added));
        assets.emplace_back(std::move(asset));
    }
    Object project;
    project.push_back("id", Value("01J9Z8Q6V4T3K2M1N0P9R8S7T6"));
    project.push_back("name", Value("bench"));
    project.push_back("created_at", Value("2025-03-01T12:00:00Z"));
    Object manifest;
    manifest.push_back("schema", Value("https://schemas.example/schemas/project/v0/oskvel.project.schema.json"));
    manifest.push_back("project", Value(std::move(project)));
    manifest.push_back("assets", Value(std::move(assets)));
    manifest.push_back("derivations", Value(Array{}));
    manifest.push_back("evaluations", Value(Array{}));
    return Value(std::move(manifest));
}

const Value& manifest() {
    static const Value value = make_manifest();
    return value;
}

const std::string& manifest_text() {
    static const std::string text = to_pretty(manifest());
    return text;
}

// The parsed tree takes about 2.5 times the text's size in small heap blocks. BM_Parse measures
// the reader with a heap that already holds that memory from earlier iterations (the warm-up
// lets malloc settle); BM_ParseFreshMemory hands the memory back to the kernel before each
// iteration, so that it also pays for the first touch of every page, as a new process does.
void parse_manifest(benchmark::State& state, bool fresh_memory) {
    const std::string& text = manifest_text();
    for (auto _ : state) {
        if (fresh_memory) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        auto value = parse(text);
        if (!value) state.SkipWithError(value.error().text().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Parse(benchmark::State& state) { parse_manifest(state, false); }
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(3.0)->MinTime(3.0);

void BM_ParseFreshMemory(benchmark::State& state) { parse_manifest(state, true); }
BENCHMARK(BM_ParseFreshMemory)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WritePretty(benchmark::State& state) {
    const Value& value = manifest();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        write_pretty(out, value);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    const Value& value = manifest();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        write_compact(out, value);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
