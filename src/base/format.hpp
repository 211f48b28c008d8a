// Messages built from a pattern and its values: each "{}" in the pattern takes the next value.
// A value is text (anything that converts to std::string_view) or an integer in decimal. The
// number of "{}" must match the number of values; a pattern that does not is a compile error.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace oskvel {

namespace format_detail {

consteval std::size_t count_placeholders(std::string_view pattern) {
    std::size_t n = 0;
    for (std::size_t at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", at + 2)) ++n;
    return n;
}

template <class T>
concept Text = std::convertible_to<const T&, std::string_view>;

template <class T>
concept Number = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

inline std::string_view as_text(std::string_view text) { return text; }
template <Number T>
std::string as_text(T number) {
    return std::to_string(number);
}

// Fills the pattern's "{}" with `values` in order.
[[nodiscard]] std::string substitute(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace format_detail

// A pattern with `Count` placeholders, checked at compile time.
template <std::size_t Count>
class Pattern {
public:
    template <format_detail::Text S>
    consteval Pattern(const S& text) : text_(text) {  // NOLINT: implicit, as a literal is written
        // Not a constant expression, and so a compile error, whenever it is reached.
        if (format_detail::count_placeholders(text_) != Count) throw "pattern and values differ in number";
    }

    [[nodiscard]] constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// compose("cannot read {}: {}", path, reason)
template <class... Args>
requires((format_detail::Text<Args> || format_detail::Number<Args>)&&...) [[nodiscard]] std::string
    compose(Pattern<sizeof...(Args)> pattern, const Args&... values) {
    // The texts of numbers are temporaries that live until the end of this full expression.
    return format_detail::substitute(pattern.text(), {std::string_view(format_detail::as_text(values))...});
}

}  // namespace oskvel
