#include "safety_commands.hpp"

#include "arm_constants.hpp"

namespace velmora::core {

void emergency_stop(DriveLink& link, std::uint8_t sync_flag) {
    const Payload payload = immediate_stop_payload(sync_flag);
    for (std::uint32_t address : kMotorAddress) {
        link.write(address, payload);
        link.pause().pause(kSafetyFrameSpacing);
    }
}

void set_emergency_stop(DriveLink& link, bool active) {
    link.gate().set_emergency_stop_active(active);
    if (active) {
        link.sink().say(MessageKey::kEmergencyOn, {});
        emergency_stop(link, 0);
    } else {
        link.sink().say(MessageKey::kEmergencyOff, {});
    }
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
