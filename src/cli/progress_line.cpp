#include "cli/progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/file.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace oskvel {

namespace {

// Nothing is drawn for work that ends sooner: a quick command leaves the terminal as it was.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
// Often enough to look alive, seldom enough to cost nothing and not to flicker.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);
// Carriage return, then erase to the end of the line.
constexpr std::string_view ERASE = "\r\x1b[K";

std::string one_decimal(double value) {
    const auto tenths = static_cast<std::uint64_t>(std::llround(value * 10));
    return compose("{}.{}", tenths / 10, tenths % 10);
}

std::string human_duration(double seconds) {
    const auto s = static_cast<std::uint64_t>(std::ceil(seconds));
    if (s < 60) return compose("{} s", s);
    if (s < 3600) return compose("{} min {} s", s / 60, s % 60);
    return compose("{} h {} min", s / 3600, s % 3600 / 60);
}

// The width of the terminal on `fd`, less one column: a line that filled it would wrap on
// some terminals, and the carriage return would then no longer reach its start.
std::size_t usable_width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
    return 79;
}

class TerminalProgress final : public Progress {
public:
    explicit TerminalProgress(int fd) : fd_(fd) {}
    ~TerminalProgress() override { end(); }

    void begin(std::uint64_t files, std::uint64_t bytes) override {
        end();
        files_done_ = 0;
        bytes_done_ = 0;
        files_total_ = files;
        bytes_total_ = bytes;
        started_ = std::chrono::steady_clock::now();
        drawn_ = false;
        try {
            drawer_ = std::jthread([this](std::stop_token stop) { draw_until(stop); });
        } catch (const std::system_error&) {
            // No thread for the line: the work goes on without it.
        }
    }

    void advance(std::uint64_t files, std::uint64_t bytes) override {
        files_done_.fetch_add(files, std::memory_order_relaxed);
        bytes_done_.fetch_add(bytes, std::memory_order_relaxed);
    }

    void end() override {
        if (!drawer_.joinable()) return;
        {
            std::lock_guard guard(mutex_);
            drawer_.request_stop();
        }
        wake_.notify_all();
        drawer_.join();
        // A terminal that cannot be written to is no reason to stop the work.
        if (drawn_) (void)write_all(fd_, ERASE);
    }

private:
    void draw_until(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, stop, started_ + SHOW_AFTER, [] { return false; });
        while (!stop.stop_requested()) {
            const ProgressState state{files_done_.load(std::memory_order_relaxed), files_total_,
                                      bytes_done_.load(std::memory_order_relaxed), bytes_total_,
                                      std::chrono::steady_clock::now() - started_};
            std::string line(ERASE);
            line += progress_text(state, usable_width(fd_));
            (void)write_all(fd_, line);
            drawn_ = true;
            wake_.wait_for(lock, stop, REDRAW_EVERY, [] { return false; });
        }
    }

    const int fd_;
    std::atomic<std::uint64_t> files_done_{0};
    std::atomic<std::uint64_t> bytes_done_{0};
    std::uint64_t files_total_ = 0;
    std::uint64_t bytes_total_ = 0;
    std::chrono::steady_clock::time_point started_{};
    bool drawn_ = false;  // written by the drawing thread, read after it was joined
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread drawer_;
};

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
    if (bytes < 1024) return compose("{} B", bytes);
    constexpr std::string_view UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Rounded as shown: 1023.96 KiB reads "1.0 MiB", not "1024.0 KiB".
    while (value >= 1023.95 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    return one_decimal(value) + " " + std::string(UNITS[unit]);
}

std::string progress_text(const ProgressState& state, std::size_t width) {
    // The byte total is what the files' metadata said beforehand; files that grew meanwhile
    // must not make the line say more was done than there is.
    const std::uint64_t bytes_total = std::max(state.bytes_total, state.bytes_done);
    const std::uint64_t files_total = std::max(state.files_total, state.files_done);
    std::string text = compose("{} of {} files, {} of {}", state.files_done, files_total, human_bytes(state.bytes_done),
                               human_bytes(bytes_total));
    const double seconds = state.elapsed.count();
    if (seconds > 0 && state.bytes_done > 0) {
        const double rate = static_cast<double>(state.bytes_done) / seconds;
        text += ", " + human_bytes(static_cast<std::uint64_t>(rate)) + "/s";
        text += ", " + human_duration(static_cast<double>(bytes_total - state.bytes_done) / rate) + " left";
    } else if (seconds > 0 && state.files_done > 0) {
        // Empty files only so far: the time left follows the files.
        const double per_file = seconds / static_cast<double>(state.files_done);
        text += ", " + human_duration(per_file * static_cast<double>(files_total - state.files_done)) + " left";
    }
    if (text.size() > width) text.resize(width);  // ASCII only: any cut is a whole character
    return text;
}

StderrProgress::StderrProgress() {
    if (::isatty(STDERR_FILENO) == 1) line_ = std::make_unique<TerminalProgress>(STDERR_FILENO);
}

StderrProgress::~StderrProgress() = default;

}  // namespace oskvel
