/*
 * Builds each drive command's payload as function code, big-endian parameters and check byte, and
 * checks every byte count against the protocol length at compile time. The command template takes
 * a braced byte list as an array whose size N must equal the length, so adding or dropping a field
 * fails to compile. Multi-byte values are split with byte_at, most significant byte first, and
 * flag maps true to the protocol value and false to 0.
 */
#include "core/protocol/drive_commands.hpp"

namespace velmora::core {
namespace {

// Byte at bit offset shift: for 500 rpm (0x01F4), byte_at(speed, 8) is 0x01 and byte_at(speed, 0)
// is 0xF4.
constexpr std::uint8_t byte_at(std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

constexpr std::uint8_t flag(bool set, std::uint8_t value) { return set ? value : 0; }

// A command of the protocol's length for it: a byte too many or too few would
// make the drive ignore the command, so the count is checked at compile time.
template <std::size_t Length, std::size_t N>
Payload command(const std::uint8_t (&bytes)[N]) {
    static_assert(N == Length, "a command's bytes must make up its protocol length");
    return Payload(bytes);
}

}  // namespace

Payload speed_mode_payload(std::uint8_t direction, std::uint16_t speed, std::uint8_t acceleration,
                           std::uint8_t sync_flag) {
    return command<kSpeedModeLength>({fc::kSpeedMode, direction, byte_at(speed, 8),
                                      byte_at(speed, 0), acceleration, sync_flag, kCheckByte});
}

// The 32-bit target is split across both frames: its top three bytes close the eight-byte first
// frame, and its low byte opens the second after the repeated function code, followed by the
// position mode flag, the sync flag and the check byte.
PositionPackets position_mode_packets(const PositionCommand& c) {
    return {
        command<kPositionFirstLength>({fc::kPositionMode, c.direction, byte_at(c.speed, 8),
                                       byte_at(c.speed, 0), c.acceleration,
                                       byte_at(c.pulse_count, 24), byte_at(c.pulse_count, 16),
                                       byte_at(c.pulse_count, 8)}),
        command<kPositionSecondLength>({fc::kPositionMode, byte_at(c.pulse_count, 0),
                                        c.position_mode_flag, c.sync_flag, kCheckByte}),
    };
}

Payload system_params_query_payload() {
    return command<kSystemParamsLength>({fc::kSystemParamsQuery, kSystemParamsKey, kCheckByte});
}

Payload sync_motion_payload() {
    return command<kSyncMotionLength>({fc::kSyncMotion, kSyncMotionKey, kCheckByte});
}

// Off sends 0 in the flag byte, followed by a reserved zero byte.
Payload gripper_payload(bool on) {
    return command<kGripperLength>({fc::kGripper, flag(on, kGripperOn), kReserved, kCheckByte});
}

Payload servo_gripper_payload(std::uint8_t degree) {
    return command<kGripperLength>({fc::kServoGripper, kServoGripperKey, degree, kCheckByte});
}

Payload immediate_stop_payload(std::uint8_t sync_flag) {
    return command<kImmediateStopLength>(
        {fc::kImmediateStop, kImmediateStopKey, sync_flag, kCheckByte});
}

Payload enable_payload(bool enable) {
    return command<kEnableLength>(
        {fc::kEnable, kEnableKey, flag(enable, kEnableOn), kReserved, kCheckByte});
}

Payload position_query_payload() { return command<kQueryLength>({fc::kPositionQuery, kCheckByte}); }

Payload homing_payload(std::uint8_t home_mode, std::uint8_t sync_flag) {
    return command<kHomingLength>({fc::kHoming, home_mode, sync_flag, kCheckByte});
}

Payload homing_status_query_payload() {
    return command<kQueryLength>({fc::kHomingStatusQuery, kCheckByte});
}

Payload zero_parameters_query_payload() {
    return command<kQueryLength>({fc::kZeroParametersQuery, kCheckByte});
}

}  // namespace velmora::core
