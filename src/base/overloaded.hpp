// The usual visitor helper: overloaded{[](A){...}, [](B){...}} for std::visit.
#pragma once

namespace oskvel {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang before 17).
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace oskvel
