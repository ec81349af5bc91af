// Emergency stop and drive enable, sent to the six joint drives (never the gripper).
#pragma once

#include <cstdint>

#include "drive_link.hpp"

namespace velmora::core {

// Drives are given 10 ms between these frames, the last one included.
inline constexpr Seconds kSafetyFrameSpacing{0.01};

void emergency_stop(DriveLink& link, std::uint8_t sync_flag);
// Raising sets the flag before anything is said or sent, so every other command
// is refused from that moment; releasing sends nothing.
void set_emergency_stop(DriveLink& link, bool active);
void enable_motors(DriveLink& link, bool enable);

}  // namespace velmora::core
