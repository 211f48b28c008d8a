/*
 * Holds the comparison-record schema as text, compiles it into a validator on first use, and
 * defines the decoders for the few fields that evaluation import needs. The call order is:
 * validate a parsed record with compare_validator(), then decode it with decode_compare_record().
 * The decoders ignore unknown members and enforce no ranges themselves, so they rely on validation
 * having run first. Any failure to parse or compile the embedded text aborts the process rather
 * than returning an error.
 */
#include "core/imports/compare_schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/imports/import.hpp"
#include "core/manifest/record_decoder.hpp"
#include "json/reader.hpp"

namespace oskvel {
namespace {

// The schema is strict: top-level records and most nested objects reject unknown members, there
// must be at least two candidates and at most one loop, and digests must be 64 lowercase hex
// characters. Two conditional rules apply. First, loudness_match with enabled true must carry
// method and candidates, while {"enabled": false, "method": "x"} is rejected. Second, a string
// preference such as "A" requires a confidence from 1 to 5, and a null preference forbids
// confidence.
constexpr std::string_view TEXT = R"schema({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json",
  "title": "oskvel comparison record (v0)",
  "type": "object",
  "required": [
    "schema",
    "id",
    "created_at",
    "completed_at",
    "candidates",
    "mode",
    "playback",
    "observations",
    "result"
  ],
  "additionalProperties": false,
  "properties": {
    "schema": {
      "const": "https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json",
      "description": "This schema's $id — pinned so a record can only claim the version it was validated against"
    },
    "id": {
      "type": "string",
      "description": "ULID"
    },
    "created_at": {
      "type": "string",
      "format": "date-time"
    },
    "completed_at": {
      "type": "string",
      "format": "date-time"
    },
    "candidates": {
      "type": "array",
      "minItems": 2,
      "items": { "$ref": "#/$defs/candidate" }
    },
    "mode": {
      "enum": ["ab", "ab-blind", "ab-blind-randomized"]
    },
    "playback": {
      "type": "object",
      "required": ["loudness_match"],
      "additionalProperties": false,
      "properties": {
        "loudness_match": { "$ref": "#/$defs/loudness_match" }
      },
      "description": "Playback configuration incl. any loudness adjustment applied. Shape owned by oskvel#66."
    },
    "loops": {
      "type": "array",
      "maxItems": 1,
      "items": { "$ref": "#/$defs/loop" },
      "description": "The listener's region. v0.1 records at most one; multiple simultaneous loop regions are out of scope"
    },
    "observations": {
      "type": "array",
      "items": { "$ref": "#/$defs/observation" },
      "description": "Append-only; array order is the order observations were made"
    },
    "result": { "$ref": "#/$defs/result" },
    "context": {
      "type": "string",
      "description": "Listener-provided intent, free text"
    },
    "ext": { "$ref": "#/$defs/ext" }
  },
  "$defs": {
    "sha256": {
      "type": "string",
      "pattern": "^[0-9a-f]{64}$"
    },
    "loudness_match": {
      "type": "object",
      "required": ["enabled"],
      "additionalProperties": false,
      "properties": {
        "enabled": { "type": "boolean" },
        "method": {
          "type": "string",
          "description": "Measurement method; \"bs1770-integrated\" in v0.1"
        },
        "candidates": {
          "type": "object",
          "additionalProperties": { "$ref": "#/$defs/loudness_candidate" },
          "description": "Keyed by candidate label"
        }
      },
      "allOf": [
        {
          "description": "method and candidates are present exactly when matching is enabled.",
          "if": {
            "required": ["enabled"],
            "properties": { "enabled": { "const": true } }
          },
          "then": { "required": ["method", "candidates"] },
          "else": {
            "not": {
              "anyOf": [
                { "required": ["method"] },
                { "required": ["candidates"] }
              ]
            }
          }
        }
      ],
      "description": "Loudness matching state (oskvel#66). Off: {\"enabled\": false}. On: enabled true plus method and a per-label map of measured LUFS and applied (non-positive) gain."
    },
    "loudness_candidate": {
      "type": "object",
      "required": ["measured_lufs", "gain_db"],
      "additionalProperties": false,
      "properties": {
        "measured_lufs": {
          "type": ["number", "null"],
          "description": "Measured integrated loudness, LUFS; null when the lane fell below the integrated gate and has no reading"
        },
        "gain_db": {
          "type": "number",
          "maximum": 0,
          "description": "Applied gain, dB; always ≤ 0 (attenuate to quietest, never boost)"
        }
      }
    },
    "ext": {
      "type": "object",
      "propertyNames": { "pattern": "^[a-z0-9][a-z0-9._-]*$" },
      "additionalProperties": { "type": "object" }
    },
    "candidate": {
      "type": "object",
      "required": ["label", "path", "sha256", "size"],
      "additionalProperties": false,
      "properties": {
        "label": {
          "type": "string",
          "description": "What the listener saw (e.g. \"A\"); the reference key everywhere in this record"
        },
        "path": { "type": "string" },
        "sha256": { "$ref": "#/$defs/sha256" },
        "size": {
          "type": "integer",
          "minimum": 0
        },
        "asset": {
          "type": "string",
          "description": "Manifest asset id, when project-launched"
        },
        "project": {
          "type": "string",
          "description": "Project ULID, when project-launched"
        },
        "ext": { "$ref": "#/$defs/ext" }
      }
    },
    "loop": {
      "type": "object",
      "required": ["start_ms", "end_ms"],
      "additionalProperties": false,
      "properties": {
        "start_ms": {
          "type": "integer",
          "minimum": 0
        },
        "end_ms": {
          "type": "integer",
          "minimum": 0
        },
        "label": { "type": "string" }
      }
    },
    "observation": {
      "type": "object",
      "required": ["at", "text"],
      "additionalProperties": false,
      "properties": {
        "at": {
          "type": "string",
          "format": "date-time"
        },
        "position_ms": {
          "type": "integer",
          "minimum": 0
        },
        "loop": {
          "type": "integer",
          "minimum": 0,
          "description": "Index into loops[]"
        },
        "candidate": {
          "type": "string",
          "description": "Candidate label; absent = the comparison generally"
        },
        "text": { "type": "string" },
        "ext": { "$ref": "#/$defs/ext" }
      }
    },
    "result": {
      "type": "object",
      "required": ["preference"],
      "additionalProperties": false,
      "properties": {
        "preference": {
          "type": ["string", "null"],
          "description": "Candidate label, or null = no preference"
        },
        "confidence": {
          "type": "integer",
          "minimum": 1,
          "maximum": 5,
          "description": "Required when preference is non-null, absent otherwise"
        },
        "criterion": { "type": "string" },
        "summary": { "type": "string" }
      },
      "allOf": [
        {
          "description": "Confidence is required exactly when a preference is chosen (oskvel#65): a non-null preference must carry a 1-5 confidence, and no preference must omit it.",
          "if": {
            "properties": { "preference": { "type": "string" } }
          },
          "then": { "required": ["confidence"] },
          "else": {
            "not": { "required": ["confidence"] }
          }
        }
      ]
    }
  }
})schema";

// Each search starts one character past the previous match's start, so overlapping matches count:
// "aaa" contains "aa" twice.
constexpr std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The identifier is written out in the text (a raw string cannot splice the constant in): once
// as $id and once as the `const` of the record's "schema" member.
static_assert(occurrences(TEXT, COMPARE_SCHEMA) == 2);
// This pins the exact text of the $id member. Together with the count above, an edit that rewrites
// the identifier in one place but not the others fails to compile.
static_assert(occurrences(TEXT, "\"$id\": \"https://oskvel.dev/schemas/compare/v0/oskvel.compare.schema.json\"") == 1);

// Being noreturn lets build_validator call this on failure paths without returning a value from
// them.
[[noreturn]] void internal_error(const std::string& what) {
    std::fprintf(stderr, "internal error: %s\n", what.c_str());
    std::abort();
}

// Parse first, then compile, and abort on either failure. The text is a constant, so a failure
// here means the program itself is broken, not the input.
jsonschema::Validator build_validator() {
    auto document = json::parse(TEXT);
    if (!document) internal_error("the built-in comparison schema is not JSON: " + document.error().text());
    auto validator = jsonschema::Validator::compile(*document);
    if (!validator) internal_error("the built-in comparison schema does not compile: " + validator.error());
    return std::move(*validator);
}

using decode::into;
using decode::OPTIONAL;
using decode::REQUIRED;
using decode::Unknown;

// The view reads a few fields and ignores every other member.
constexpr auto CANDIDATE = decode::record<CompareCandidate>("struct CompareCandidate", Unknown::Ignore,
                                                            {
                                                                {"label", REQUIRED, into<&CompareCandidate::label>},
                                                                {"asset", OPTIONAL, into<&CompareCandidate::asset>},
                                                            });

// Both fields are OPTIONAL, so a record with neither still decodes. Confidence is kept as a raw
// json::Value, and its 1–5 range comes only from the schema.
constexpr auto RESULT = decode::record<CompareResult>("struct CompareResult", Unknown::Ignore,
                                                      {
                                                          {"preference", OPTIONAL, into<&CompareResult::preference>},
                                                          {"confidence", OPTIONAL, into<&CompareResult::confidence>},
                                                      });

// Candidates and result are read through the nested descriptors so that their own unknown members
// are ignored too. Each of the three fields is REQUIRED, and a missing one is reported by the
// decoder.
constexpr auto RECORD = decode::record<CompareRecord>(
    "struct CompareRecord", Unknown::Ignore,
    {
        {"candidates", REQUIRED,
         [](CompareRecord& r, json::Value& v) { return decode::read<CANDIDATE>(r.candidates, v); }},
        {"completed_at", REQUIRED, into<&CompareRecord::completed_at>},
        {"result", REQUIRED, [](CompareRecord& r, json::Value& v) { return decode::read<RESULT>(r.result, v); }},
    });

}  // namespace

// The definition sits outside the anonymous namespace so the name declared in the header refers to
// the same text that the validator compiles.
extern const std::string_view COMPARE_SCHEMA_TEXT = TEXT;

// build_validator aborts instead of returning on failure, so any reference handed back here refers
// to a compiled validator.
const jsonschema::Validator& compare_validator() {
    // Initialised once, under the guard the language gives function-local statics.
    static const jsonschema::Validator VALIDATOR = build_validator();
    return VALIDATOR;
}

// This does not validate; it expects a record that compare_validator() has already accepted.
std::expected<CompareRecord, std::string> decode_compare_record(const json::Value& value) {
    return decode::decode_record<RECORD>(value);
}

}  // namespace oskvel
