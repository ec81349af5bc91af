#include "core/motion/motion_wait.hpp"

#include <thread>

namespace velmora::core {
namespace {

// Short enough that Ctrl-C feels immediate, long enough to cost nothing.
constexpr auto kSlice = std::chrono::milliseconds(20);

}  // namespace

void wait_until(Pause& pause, Clock::time_point deadline) {
    const PreciseTimer precise;
    for (;;) {
        const auto now = Clock::now();
        if (deadline - now <= kSlice) {
            sleep_until_precisely(deadline);
            return;
        }
        std::this_thread::sleep_until(now + kSlice);
        pause.interruption_point();
    }
}

bool wait_until(Pause& pause, FrameGate& gate, Clock::time_point deadline, StopTicket ticket) {
    const PreciseTimer precise;
    for (;;) {
        const auto now = Clock::now();
        const bool last = deadline - now <= kSlice;
        if (!gate.wait_until(last ? deadline : now + kSlice, ticket, last)) return false;
        if (last) return true;
        pause.interruption_point();
    }
}

}  // namespace velmora::core
