// How the simulated nodes answer the drive protocol (the rules themselves are listed in
// drive_rules.cpp).
#pragma once

#include <vector>

#include "can/sim/simulated_drive.hpp"

namespace velmora::can {

// Replies in the order they go on the bus.
using Replies = std::vector<Frame>;

// `t` is the time the frame was received, in seconds on the monotonic clock.
void apply_joint_frame(JointDrive& drive, std::uint32_t address, const Frame& frame,
                       bool second_packet, double t, const ArmSettings& settings, Replies& out);
void apply_gripper_frame(GripperNode& gripper, const Frame& frame, const ArmSettings& settings,
                         Replies& out);

// Acceleration of a code in degrees/s² (infinite for code 0).
double acceleration_of_code(std::uint8_t code);
double pulses_to_degrees(std::uint32_t pulses);
std::uint32_t degrees_to_counts(double degrees);

}  // namespace velmora::can
