#include "core/protocol/drive_commands.hpp"

namespace velmora::core {
namespace {

constexpr std::uint8_t byte_at(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

}  // namespace

Payload speed_mode_payload(std::uint8_t direction, std::uint16_t speed,
                           std::uint8_t acceleration, std::uint8_t sync_flag) {
    return {fc::kSpeedMode, direction, byte_at(speed, 8), byte_at(speed, 0),
            acceleration, sync_flag, kCheckByte};
}

PositionPackets position_mode_packets(const PositionCommand& c) {
    return {
        {fc::kPositionMode, c.direction, byte_at(c.speed, 8), byte_at(c.speed, 0), c.acceleration,
         byte_at(c.pulse_count, 24), byte_at(c.pulse_count, 16), byte_at(c.pulse_count, 8)},
        {fc::kPositionMode, byte_at(c.pulse_count, 0), c.position_mode_flag, c.sync_flag,
         kCheckByte},
    };
}

Payload system_params_query_payload() { return {fc::kSystemParamsQuery, kSystemParamsKey, kCheckByte}; }

Payload sync_motion_payload() { return {fc::kSyncMotion, kSyncMotionKey, kCheckByte}; }

Payload gripper_payload(bool on) {
    return {fc::kGripper, static_cast<std::uint8_t>(on ? 1 : 0), kReserved, kCheckByte};
}

Payload servo_gripper_payload(std::uint8_t degree) {
    return {fc::kServoGripper, kServoGripperKey, degree, kCheckByte};
}

Payload immediate_stop_payload(std::uint8_t sync_flag) {
    return {fc::kImmediateStop, kImmediateStopKey, sync_flag, kCheckByte};
}

Payload enable_payload(bool enable) {
    return {fc::kEnable, kEnableKey, static_cast<std::uint8_t>(enable ? 1 : 0), kReserved,
            kCheckByte};
}

Payload position_query_payload() { return {fc::kPositionQuery, kCheckByte}; }

Payload homing_payload(std::uint8_t home_mode, std::uint8_t sync_flag) {
    return {fc::kHoming, home_mode, sync_flag, kCheckByte};
}

Payload homing_status_query_payload() { return {fc::kHomingStatusQuery, kCheckByte}; }

Payload zero_parameters_query_payload() { return {fc::kZeroParametersQuery, kCheckByte}; }

}  // namespace velmora::core
