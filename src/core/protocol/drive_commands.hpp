// Payload builders, one per command of the drive protocol.
#pragma once

#include <cstdint>

#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {

// A position command is twelve bytes; it leaves as two frames, the second to
// the drive's address plus one, carrying the function code again.
struct PositionPackets {
    Payload first;
    Payload second;
};

struct PositionCommand {
    std::uint8_t direction = 0;
    std::uint16_t speed = 0;        // rpm
    std::uint8_t acceleration = 0;  // acceleration code
    std::uint32_t pulse_count = 0;  // absolute target, two's complement on the wire
    std::uint8_t position_mode_flag = 0;
    std::uint8_t sync_flag = 0;
};

Payload speed_mode_payload(std::uint8_t direction, std::uint16_t speed, std::uint8_t acceleration,
                           std::uint8_t sync_flag);
PositionPackets position_mode_packets(const PositionCommand& command);
Payload system_params_query_payload();
Payload sync_motion_payload();
Payload gripper_payload(bool on);
Payload servo_gripper_payload(std::uint8_t degree);
Payload immediate_stop_payload(std::uint8_t sync_flag);
Payload enable_payload(bool enable);
Payload position_query_payload();
Payload homing_payload(std::uint8_t home_mode, std::uint8_t sync_flag);
Payload homing_status_query_payload();
Payload zero_parameters_query_payload();

}  // namespace velmora::core
