// The usual visitor helper: overloaded{[](A){...}, [](B){...}} for std::visit.
#pragma once

namespace oskvel {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace oskvel
