/*
 * Gives each outgoing frame its verdict and keeps the in-flight count behind priority deferral,
 * all on atomics, so any thread may check while others write.
 */
#include "frame_gate.hpp"

#include "drive_protocol.hpp"

namespace velmora::core {

GateVerdict FrameGate::check(std::uint8_t function_code, Priority priority) const {
    // Deferral comes first: a deferred query stays silent even during a stop.
    if (priority == Priority::Low && high_priority_write()) return GateVerdict::Deferred;
    if (emergency_stop_active() && function_code != fc::kImmediateStop &&
        function_code != fc::kPositionQuery) {
        return GateVerdict::Refused;
    }
    return GateVerdict::Pass;
}

bool FrameGate::high_priority_write() const {
    return hold_.load() || position_writes_in_flight_.load() > 0;
}

// The count rises as a scope opens and falls as it closes, so an exception between a command's two
// frames cannot leave queries deferred.
FrameGate::InFlight::InFlight(FrameGate& gate) : gate_(gate) {
    gate_.position_writes_in_flight_.fetch_add(1);
}

FrameGate::InFlight::~InFlight() { gate_.position_writes_in_flight_.fetch_sub(1); }

}  // namespace velmora::core
