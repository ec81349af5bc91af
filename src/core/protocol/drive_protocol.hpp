// The drive bus protocol: function codes, the check byte and the payload type.
// A payload is function code, big-endian parameters, check byte; replies repeat
// the function code as their first data byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace velmora::core {

inline constexpr std::size_t kMaxPayload = 8;
// Frames carry extended (29-bit) identifiers.
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr std::uint8_t kCheckByte = 0x6B;

namespace fc {
inline constexpr std::uint8_t kSpeedMode = 0xF6;
inline constexpr std::uint8_t kPositionMode = 0xFD;
inline constexpr std::uint8_t kSystemParamsQuery = 0x43;
inline constexpr std::uint8_t kSyncMotion = 0xFF;
inline constexpr std::uint8_t kGripper = 0xAD;
inline constexpr std::uint8_t kServoGripper = 0xAE;
inline constexpr std::uint8_t kImmediateStop = 0xFE;
inline constexpr std::uint8_t kEnable = 0xF3;
inline constexpr std::uint8_t kPositionQuery = 0x36;
inline constexpr std::uint8_t kHoming = 0x9A;
inline constexpr std::uint8_t kHomingStatusQuery = 0x3B;
inline constexpr std::uint8_t kZeroParametersQuery = 0x22;
}  // namespace fc

// Second bytes that the drives expect after some function codes.
inline constexpr std::uint8_t kSystemParamsKey = 0x7A;
inline constexpr std::uint8_t kSyncMotionKey = 0x66;
inline constexpr std::uint8_t kImmediateStopKey = 0x98;
inline constexpr std::uint8_t kEnableKey = 0xAB;
inline constexpr std::uint8_t kServoGripperKey = 0x01;
inline constexpr std::uint8_t kReserved = 0x00;

// Up to eight payload bytes of one frame.
class Payload {
public:
    Payload() = default;
    Payload(std::initializer_list<std::uint8_t> bytes);
    void push_back(std::uint8_t byte);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    bool operator==(const Payload& other) const;

private:
    std::array<std::uint8_t, kMaxPayload> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace velmora::core
