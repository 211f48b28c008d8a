// The manifest's records, held by value, and their conversion to and from JSON values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace oskvel {

inline constexpr std::string_view MANIFEST_FILE = "oskvel.project.json";
inline constexpr std::string_view SCHEMA_HOST = "oskvel.dev";
inline constexpr std::string_view PROJECT_SCHEMA = "https://oskvel.dev/schemas/project/v0/oskvel.project.schema.json";
// Every schema identifier of the system names the one host.
static_assert(PROJECT_SCHEMA.substr(8, SCHEMA_HOST.size()) == SCHEMA_HOST);

// An extension map: slug keys (checked on load), free values kept as read.
using ExtMap = json::Object;

struct Project {
    std::string id;
    std::string name;
    std::string created_at;
    std::optional<ExtMap> ext;
    friend bool operator==(const Project&, const Project&) = default;
};

struct Asset {
    std::string id;
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::string role;
    std::string added_at;
    std::optional<std::string> last_verified;
    std::optional<ExtMap> ext;
    friend bool operator==(const Asset&, const Asset&) = default;
};

struct Job {
    std::string path;
    std::string sha256;
    std::optional<ExtMap> ext;
    friend bool operator==(const Job&, const Job&) = default;
};

struct Derivation {
    std::string id;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string tool;
    std::optional<std::string> tool_version;
    std::optional<json::Object> params;
    std::string created_at;
    std::optional<Job> job;
    std::optional<ExtMap> ext;
    friend bool operator==(const Derivation&, const Derivation&) = default;

    // The separation preset among the params, or null when none was recorded.
    [[nodiscard]] const json::Value* preset() const { return params ? params->find("preset") : nullptr; }
};

struct EvalRecord {
    std::string path;
    std::string sha256;
    std::optional<ExtMap> ext;
    friend bool operator==(const EvalRecord&, const EvalRecord&) = default;
};

struct Evaluation {
    std::string id;
    std::vector<std::string> candidates;
    std::optional<std::string> preference;  // always written, as null when absent
    std::optional<json::Value> confidence;
    std::string created_at;
    EvalRecord record;
    std::optional<ExtMap> ext;
    friend bool operator==(const Evaluation&, const Evaluation&) = default;
};

struct Manifest {
    std::string schema;
    Project project;
    std::vector<Asset> assets;
    std::vector<Derivation> derivations;
    std::vector<Evaluation> evaluations;
    std::optional<ExtMap> ext;

    // The exact text of the manifest file: pretty layout, ending with one line feed.
    [[nodiscard]] std::string to_canonical_json() const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Decoding checks structure and JSON types only; the error is one line such as
// "missing field `sha256`" or "invalid type: integer `5`, expected a string".
[[nodiscard]] std::expected<Manifest, std::string> decode_manifest(const json::Value& value);
// The same, moving strings and maps out of the value instead of copying them.
[[nodiscard]] std::expected<Manifest, std::string> decode_manifest(json::Value&& value);

// Decodes the record lists (assets, derivations, evaluations) while the manifest text is being
// parsed: each record is decoded as soon as it has been read and its parsed value dropped at
// once, so a large manifest never exists twice over, as values and as records. A decoding
// error is held until decode_manifest reaches that list, so errors come in the same order as
// when a whole parsed value is decoded.
class StreamedLists final : public json::ElementSink {
public:
    [[nodiscard]] bool streams(std::string_view key) const override;
    void begin(std::string_view key, std::size_t bytes_left) override;
    void element(json::Value&& value) override;

    // Moves out the records of one list, or gives the error of its first record that failed.
    [[nodiscard]] std::expected<void, std::string> take(std::vector<Asset>& out);
    [[nodiscard]] std::expected<void, std::string> take(std::vector<Derivation>& out);
    [[nodiscard]] std::expected<void, std::string> take(std::vector<Evaluation>& out);

private:
    template <class T>
    struct List {
        std::vector<T> items;
        std::optional<std::string> error;  // the first element that failed; later ones are skipped
    };
    template <class T>
    static std::expected<void, std::string> take(List<T>& list, std::vector<T>& out);

    enum class Which { Assets, Derivations, Evaluations };
    Which current_ = Which::Assets;
    List<Asset> assets_;
    List<Derivation> derivations_;
    List<Evaluation> evaluations_;
};

// One record as the manifest holds it, as a JSON object with its members in the canonical order;
// and back, as strictly as on load. For records kept outside their lists (a merge's other side).
[[nodiscard]] json::Value record_value(const Project& project);
[[nodiscard]] json::Value record_value(const Asset& asset);
[[nodiscard]] json::Value record_value(const Derivation& derivation);
[[nodiscard]] json::Value record_value(const Evaluation& evaluation);
[[nodiscard]] std::expected<void, std::string> decode_record(Project& out, json::Value&& value);
[[nodiscard]] std::expected<void, std::string> decode_record(Asset& out, json::Value&& value);
[[nodiscard]] std::expected<void, std::string> decode_record(Derivation& out, json::Value&& value);
[[nodiscard]] std::expected<void, std::string> decode_record(Evaluation& out, json::Value&& value);

// Decodes a top-level value parsed with `lists` as its sink: its record lists are the empty
// placeholders the parser left, and their contents come from `lists`.
[[nodiscard]] std::expected<Manifest, std::string> decode_manifest(json::Value&& value, StreamedLists&& lists);

}  // namespace oskvel
