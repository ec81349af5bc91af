// Decoding of the drives' reply frames. Multi-byte values come back big-endian
// and unsigned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/arm/motion_units.hpp"
#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {

// Shaft position count of a position reply (any sender), or nothing for another frame.
std::optional<std::uint32_t> position_count(const ReceivedFrame& frame);

// Joint degrees of a position count, rounded to two decimals the way the host
// language rounds (nearest, exact ties to even).
double joint_degrees_from_count(std::uint32_t count, double motor_ratio);

// Homing status reply of the drive at `address`: true when homing has finished.
std::optional<bool> homing_finished(const ReceivedFrame& frame, std::uint32_t address);

// A drive's homing parameters, cut from the tails (bytes 1..7) of its three reply frames.
struct ZeroParameters {
    std::array<std::uint8_t, 1> mode{};
    std::array<std::uint8_t, 1> direction{};
    std::array<std::uint8_t, 2> speed{};
    std::array<std::uint8_t, 4> timeout{};
    std::array<std::uint8_t, 2> collision_speed{};
    std::array<std::uint8_t, 2> collision_current{};
    std::array<std::uint8_t, 2> collision_time{};
    std::array<std::uint8_t, 1> auto_zero{};
};

bool is_zero_parameters_reply(const ReceivedFrame& frame, std::uint32_t address);
ZeroParameters decode_zero_parameters(std::span<const ReceivedFrame, kZeroParameterFrames> frames);

// Bytes as "0x1 0x90": lower-case hexadecimal, no leading zeros, one space apart.
std::string byte_text(std::span<const std::uint8_t> bytes);
// Bytes read as one unsigned big-endian integer.
std::uint64_t big_endian_value(std::span<const std::uint8_t> bytes);

}  // namespace velmora::core
