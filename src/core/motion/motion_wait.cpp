/*
 * Each overload hands wait_in_slices a callback for every slice: nullopt goes on to the next slice
 * and a value ends the wait, so only the slice that holds the deadline waits to it exactly.
 */
#include "core/motion/motion_wait.hpp"

#include <optional>
#include <thread>

namespace velmora::core {

void wait_until(Pause& pause, Clock::time_point deadline) {
    const PreciseTimer precise;
    wait_in_slices(pause, [&](Clock::time_point until) -> std::optional<bool> {
        if (deadline <= until) {
            sleep_until_precisely(deadline);
            return true;
        }
        std::this_thread::sleep_until(until);
        return std::nullopt;
    });
}

bool wait_until(Pause& pause, FrameGate& gate, Clock::time_point deadline, StopTicket ticket) {
    const PreciseTimer precise;
    return wait_in_slices(pause, [&](Clock::time_point until) -> std::optional<bool> {
        const bool last = deadline <= until;
        // A false from the gate, meaning the ticket was cancelled, ends the whole wait at once
        // with false.
        if (!gate.wait_until(last ? deadline : until, ticket, last)) return false;
        if (last) return true;
        return std::nullopt;
    });
}

}  // namespace velmora::core
