// The manifest's records as text for a person: the forms that show's overview and trace's
// report share (a derivation's heading and fields, an evaluation's block), and the graph's
// labels. Every value from the manifest has its control characters escaped; the labels
// around them are our own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/records.hpp"
#include "core/manifest/stored_files.hpp"
#include "json/value.hpp"

namespace oskvel {

// A JSON string as its bare text; any other value as compact JSON.
[[nodiscard]] std::string render_scalar(const json::Value& value);

// "  [verified]" after a file that was checked; nothing for one that was not.
void append_status_mark(std::string& out, const std::optional<Status>& status);

// "<id>  (<tool> v<version>)\n": a derivation's heading, after whatever leads it.
void append_derivation_heading(std::string& out, const Derivation& d);

// What a derivation's fields show beyond those every report gives (created, preset, job).
struct DerivationFields {
    bool inputs_and_outputs = false;     // first, by id: where no tree of the chain shows them
    std::optional<Status> job_status{};  // "  [status]" after the job record, when it was checked
};

// The fields below a derivation's heading, one line each, each line led by `indent`.
void append_derivation_fields(std::string& out, const Derivation& d, std::string_view indent,
                              const DerivationFields& fields = {});

// What an evaluation's block shows beyond the fields every report gives.
struct EvaluationFields {
    bool created = false;                   // when it was made, before the record
    std::optional<Status> record_status{};  // "  [status]" after the record, when it was checked
};

// "  <id>\n", then the evaluation's fields indented by four: candidates, preference, confidence
// when there is one, and the comparison record.
void append_evaluation(std::string& out, const Evaluation& e, const EvaluationFields& fields = {});

}  // namespace oskvel
