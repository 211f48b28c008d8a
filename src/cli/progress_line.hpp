// The progress of long hashing work as one line on a terminal: shown once the work has run
// for about a second, redrawn in place a few times a second, erased when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/progress.hpp"

namespace oskvel {

// How far a run has got, as the line shows it.
struct ProgressState {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::chrono::duration<double> elapsed{};
};

// "3 of 10 files, 1.5 MiB of 12.0 MiB, 750.0 KiB/s, 15 s left", cut to `width` characters.
[[nodiscard]] std::string progress_text(const ProgressState& state, std::size_t width);

// "512 B", "1.5 KiB", "12.0 MiB", ... (binary units).
[[nodiscard]] std::string human_bytes(std::uint64_t bytes);

// The progress a command gets: the line on standard error when that is a terminal, and
// no_progress() otherwise, so that pipes, files and scripts see nothing of it. The line is
// gone once the command's run has ended, and at the latest when this is destroyed.
class StderrProgress {
public:
    StderrProgress();
    StderrProgress(const StderrProgress&) = delete;
    StderrProgress& operator=(const StderrProgress&) = delete;
    ~StderrProgress();

    [[nodiscard]] Progress& get() { return line_ ? *line_ : no_progress(); }

private:
    std::unique_ptr<Progress> line_;
};

}  // namespace oskvel
