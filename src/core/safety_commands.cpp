/*
 * Sends stop and enable commands to each joint drive address in turn, pausing for the safety
 * spacing after each frame. Raising the stop sets the gate first, then announces it and sends;
 * releasing clears the gate, announces it and reads the angles back.
 */
#include "safety_commands.hpp"

#include <exception>

#include "readback.hpp"

namespace velmora::core {

std::vector<std::uint32_t> emergency_stop(DriveLink& link, std::uint8_t sync_flag) {
    const Payload payload = immediate_stop_payload(sync_flag);
    std::vector<std::uint32_t> missed;
    std::exception_ptr first_error;
    // Every drive gets the stop even if an earlier write failed or threw; the failed addresses are
    // returned, and the first exception is rethrown after the loop.
    for (std::uint32_t address : kMotorAddress) {
        try {
            if (!link.write(address, payload)) missed.push_back(address);
        } catch (...) {
            missed.push_back(address);
            if (!first_error) first_error = std::current_exception();
        }
        link.pause().pause(kSafetyFrameSpacing);
    }
    if (first_error) std::rethrow_exception(first_error);
    return missed;
}

std::vector<std::uint32_t> raise_emergency_stop(DriveLink& link) {
    link.gate().raise_emergency_stop(kStopDrainLimit);
    link.sink().say(MessageKey::kEmergencyOn, {});
    return emergency_stop(link, 0);
}

std::optional<JointAngles> release_emergency_stop(DriveLink& link) {
    link.gate().set_emergency_stop_active(false);
    link.sink().say(MessageKey::kEmergencyOff, {});
    return read_motor_angles(link, kReleaseReadTimeout);
}

void enable_motors(DriveLink& link, bool enable) {
    const Payload payload = enable_payload(enable);
    for (std::uint32_t address : kMotorAddress) {
        link.write(address, payload);
        link.pause().pause(kSafetyFrameSpacing);
    }
    link.pause().pause(kSafetyFrameSpacing);
}

}  // namespace velmora::core
