#include "core/progress.hpp"

namespace oskvel {

namespace {

class NoProgress final : public Progress {
public:
    void begin(std::uint64_t, std::uint64_t) override {}
    void advance(std::uint64_t, std::uint64_t) override {}
    void end() override {}
};

}  // namespace

Progress& no_progress() {
    // Stateless, so sharing it between threads and commands is safe.
    static NoProgress none;
    return none;
}

}  // namespace oskvel
