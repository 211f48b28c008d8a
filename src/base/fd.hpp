// A move-only owner of a file descriptor; closes it when it goes out of scope.
#pragma once

#include <unistd.h>

#include <expected>
#include <string_view>
#include <utility>

#include "base/io_error.hpp"

namespace oskvel {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Writes every byte, retrying interrupted and partial writes; a write that accepts nothing is
// the write-zero error.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view bytes);

}  // namespace oskvel
