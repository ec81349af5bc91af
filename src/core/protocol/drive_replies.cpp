/*
 * Decodes a reply frame only when it is long enough for its layout and starts with the expected
 * function code. Homing and zero-parameter replies must also come from the given address, while
 * position replies are accepted from any sender. Position counts become joint degrees through
 * 64-bit scaling and rounding to hundredths.
 */
#include "core/protocol/drive_replies.hpp"

#include <cstdio>

#include "core/arm/arm_constants.hpp"
#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {
namespace {

// A frame too short to hold what its layout reads is not that reply, whatever
// its first byte says: the missing bytes would be read as zeros.
bool is_reply(const ReceivedFrame& frame, std::uint8_t function_code, std::size_t bytes_read) {
    return frame.len >= bytes_read && frame.data[0] == function_code;
}

}  // namespace

std::optional<std::uint32_t> position_count(const ReceivedFrame& frame) {
    if (!is_reply(frame, fc::kPositionQuery, kPositionCountOffset + kPositionCountBytes)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(
        big_endian_value(std::span(frame.data).subspan(kPositionCountOffset, kPositionCountBytes)));
}

double joint_degrees_from_count(std::uint32_t count, double motor_ratio) {
    const std::uint64_t scaled = std::uint64_t{count} * kDegreesPerRevolution;  // exact
    const double motor_degrees = static_cast<double>(scaled) / kPositionCountsPerRevolution;
    return round_to_hundredths(motor_degrees / motor_ratio);
}

std::optional<bool> homing_finished(const ReceivedFrame& frame, std::uint32_t address) {
    if (frame.id != address || !is_reply(frame, fc::kHomingStatusQuery, kHomingStatusOffset + 1)) {
        return std::nullopt;
    }
    // Any status other than exactly ready counts as unfinished, so ready with the running bit
    // added (0x07) reads false.
    return frame.data[kHomingStatusOffset] == kHomingStatusReady;
}

bool is_zero_parameters_reply(const ReceivedFrame& frame, std::uint32_t address) {
    return frame.id == address && is_reply(frame, fc::kZeroParametersQuery, 1 + kZeroParameterTail);
}

ZeroParameters decode_zero_parameters(std::span<const ReceivedFrame, kZeroParameterFrames> frames) {
    std::array<std::uint8_t, kZeroParametersLength> p{};
    std::size_t n = 0;
    for (const ReceivedFrame& frame : frames) {
        // Byte 0 of each frame, the function code, is skipped; the three seven-byte tails fill p
        // in frame order, 21 bytes in all.
        for (std::size_t i = 1; i <= kZeroParameterTail; ++i) p[n++] = frame.data[i];
    }
    ZeroParameters z;
    std::size_t at = 0;
    // take copies the next bytes into a field according to its size, so the call order below fixes
    // the layout: 1+1+2+4+2+2+2+1 = 15 of the 21 bytes.
    auto take = [&](auto& field) {
        for (auto& byte : field) byte = p[at++];
    };
    take(z.mode);
    take(z.direction);
    take(z.speed);
    take(z.timeout);
    take(z.collision_speed);
    take(z.collision_current);
    take(z.collision_time);
    take(z.auto_zero);
    return z;
}

std::string byte_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        char hex[8];
        // "0x%x" of a byte needs at most four characters (0xff), so eight leaves room for the
        // terminator.
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(b));
        text += hex;
    }
    return text;
}

std::uint64_t big_endian_value(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

}  // namespace velmora::core
