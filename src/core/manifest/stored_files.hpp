// The files that a manifest records, re-hashed beneath the project root with verify's own
// check of one entry, for the commands that look without stamping: trace --verify and export.
#pragma once

#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/commands/commands.hpp"

namespace oskvel {

// A recorded file: an asset's, or a record file with its digest. A job record is checked as the
// record of an evaluation is (a path and the digest of its exact bytes), so it is given as one.
using RecordedFile = std::variant<const Asset*, Evaluation>;

// The record-file form of a derivation's job record.
[[nodiscard]] Evaluation job_record_file(const Derivation& derivation);

// Every file checked on all cores; Verified, Modified or Missing for each, in the order of
// `files`. A file that cannot be read ends the check with the error of the first such file in
// that order, as verify without --keep-going does.
[[nodiscard]] std::expected<std::vector<Status>, Error> check_recorded(const VerifyRoot& root,
                                                                       std::span<const RecordedFile> files);

}  // namespace oskvel
