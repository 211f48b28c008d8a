#include "core/manifest/stored_files.hpp"

#include "base/overloaded.hpp"
#include "base/parallel.hpp"

namespace oskvel {

Evaluation job_record_file(const Derivation& derivation) {
    Evaluation file;
    file.id = derivation.id;
    if (derivation.job) file.record = {derivation.job->path, derivation.job->sha256, std::nullopt};
    return file;
}

std::expected<std::vector<Status>, Error> check_recorded(const VerifyRoot& root, std::span<const RecordedFile> files) {
    std::vector<VerifyEntry> entries(files.size());
    for_each_index_in_parallel(files.size(), [&](std::size_t i) {
        entries[i] = std::visit(overloaded{
                                    [&](const Asset* asset) { return check_asset(root, *asset); },
                                    [&](const Evaluation& record) { return check_record(root, record); },
                                },
                                files[i]);
        // An unreadable file ends the check: no further file is started, and every file before
        // the last one started has been checked, so the first unreadable one is found below.
        return entries[i].status != Status::Unreadable;
    });
    std::vector<Status> statuses;
    statuses.reserve(entries.size());
    for (const VerifyEntry& entry : entries) {
        if (entry.status == Status::Unreadable) return std::unexpected(unreadable_error(root, entry));
        statuses.push_back(entry.status);
    }
    return statuses;
}

}  // namespace oskvel
