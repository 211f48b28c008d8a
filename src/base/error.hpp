// The failures that core operations report: each is put into words where it is found, and
// travels up as that one line of text. A caller that must decide on a failure gets a typed
// error instead (an IoError, a ResolveError); everything else is an Error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/io_error.hpp"
#include "base/try.hpp"

namespace oskvel {

class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}

    // The message, as it follows "error: ".
    [[nodiscard]] const std::string& text() const { return text_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string text_;
};

[[nodiscard]] inline const std::string& error_text(const Error& e) { return e.text(); }

// make_error("no such file: {}", display_path(path))
template <class... Args>
[[nodiscard]] Error make_error(Pattern<sizeof...(Args)> pattern, const Args&... values) {
    return Error(compose(pattern, values...));
}

// return fail("no such file: {}", display_path(path));
template <class... Args>
[[nodiscard]] std::unexpected<Error> fail(Pattern<sizeof...(Args)> pattern, const Args&... values) {
    return std::unexpected(Error(compose(pattern, values...)));
}

// "cannot read <path>: <the system's words>"
[[nodiscard]] Error read_error(const std::filesystem::path& path, const IoError& error);

}  // namespace oskvel
