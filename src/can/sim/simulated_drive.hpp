// The state of the simulated bus nodes: six joint drives and the gripper.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "can/pcan_api.hpp"
#include "can/sim/motion_profile.hpp"
#include "core/arm/arm_constants.hpp"
#include "core/protocol/drive_protocol.hpp"

namespace velmora::can {

// A motion command as decoded from its frame(s), kept aside while it waits for the sync command.
struct MotionCommand {
    enum class Kind { Position, Speed, Homing, Stop };
    Kind kind = Kind::Stop;
    bool negative = false;  // direction byte 1
    std::uint16_t rpm = 0;
    std::uint8_t accel_code = 0;
    std::uint32_t pulses = 0;  // absolute target magnitude, position mode
};

struct JointDrive {
    bool enabled = true;
    bool silent = false;
    bool homing_run = false;  // `motion` is a homing run
    Motion motion;
    std::optional<double> target;       // motor degrees
    std::optional<Frame> first_packet;  // first half of a position command
    std::optional<MotionCommand> held;  // waits for the sync command

    ShaftState at(double t) const { return motion.at(t); }
    bool homing(double t) const { return homing_run && motion.moving(t); }
};

struct GripperNode {
    bool silent = false;
    std::optional<bool> on;
    std::optional<std::uint8_t> degree;
};

using ZeroParameters = std::array<std::uint8_t, core::kZeroParametersLength>;

// Mode 2, direction 0, speed 30, time-out 10000, collision speed 100, current 400, time 200,
// homing at power-on; the last six bytes are unused.
inline constexpr ZeroParameters kDefaultZeroParameters{0x02, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x27,
                                                       0x10, 0x00, 0x64, 0x01, 0x90, 0x00, 0xC8,
                                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the rules need to know besides the node itself.
struct ArmSettings {
    double homing_duration_s = 2.0;
    bool acknowledge = true;
    ZeroParameters zero_parameters = kDefaultZeroParameters;
};

}  // namespace velmora::can
