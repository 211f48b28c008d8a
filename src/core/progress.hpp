// How far long hashing work has got, told to whoever shows it. The core reports; the front end
// decides whether anything is drawn (only on a terminal), so a command without a display pays
// for nothing but a few calls that do nothing.
#pragma once

#include <cstdint>

namespace oskvel {

class Progress {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress() = default;

    // A run of work starts: this many files of this many bytes in all. The byte total is what
    // the metadata said before reading; the files may turn out larger or smaller. One command
    // may start several runs one after another, each closed by end().
    virtual void begin(std::uint64_t files, std::uint64_t bytes) = 0;
    // Some work is done: `files` finished, `bytes` more read. Called from the hashing threads,
    // at once from several of them, also within one large file.
    virtual void advance(std::uint64_t files, std::uint64_t bytes) = 0;
    // The run is over, whether it succeeded or not.
    virtual void end() = 0;
};

// The progress that nobody watches.
[[nodiscard]] Progress& no_progress();

// One run of `progress`, begun at construction and ended on every way out of the scope.
class ProgressRun {
public:
    ProgressRun(Progress& progress, std::uint64_t files, std::uint64_t bytes) : progress_(progress) {
        progress_.begin(files, bytes);
    }
    ProgressRun(const ProgressRun&) = delete;
    ProgressRun& operator=(const ProgressRun&) = delete;
    ~ProgressRun() { progress_.end(); }

private:
    Progress& progress_;
};

}  // namespace oskvel
