// The drive bus protocol, for both ends: function codes, fixed key bytes, payload
// lengths, flag values, acknowledgement codes and reply layouts. A payload is
// function code, big-endian parameters, check byte; replies repeat the function
// code as their first data byte. The simulated drives answer from these same
// numbers, so a number of the protocol is written here and nowhere else.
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
// The last byte of every command and of most replies.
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

// Second bytes that the drives expect after some function codes; a command
// whose key is wrong is ignored as noise.
inline constexpr std::uint8_t kSystemParamsKey = 0x7A;
inline constexpr std::uint8_t kSyncMotionKey = 0x66;
inline constexpr std::uint8_t kImmediateStopKey = 0x98;
inline constexpr std::uint8_t kEnableKey = 0xAB;
inline constexpr std::uint8_t kServoGripperKey = 0x01;
inline constexpr std::uint8_t kReserved = 0x00;

// Payload lengths of the commands, check byte included. A drive ignores a
// command of another length.
inline constexpr std::size_t kSpeedModeLength = 7;
// A position command is twelve bytes: eight at the drive's address, then four
// more after the repeated function code at the address plus one.
inline constexpr std::size_t kPositionFirstLength = 8;
inline constexpr std::size_t kPositionSecondLength = 5;
inline constexpr std::size_t kImmediateStopLength = 4;
inline constexpr std::size_t kEnableLength = 5;
inline constexpr std::size_t kSyncMotionLength = 3;
inline constexpr std::size_t kSystemParamsLength = 3;
inline constexpr std::size_t kGripperLength = 4;  // both gripper commands
inline constexpr std::size_t kHomingLength = 4;
// Position, homing status and zero parameters queries: the code and the check byte.
inline constexpr std::size_t kQueryLength = 2;

// Flag values; the other value of each flag is 0.
inline constexpr std::uint8_t kDirectionNegative = 1;  // speed and position commands
inline constexpr std::uint8_t kPositionAbsolute = 1;   // position mode flag: absolute target
inline constexpr std::uint8_t kSyncHold = 1;           // wait for the synchronous motion command
inline constexpr std::uint8_t kSyncImmediate = 0;      // run at once
inline constexpr std::uint8_t kEnableOn = 1;
inline constexpr std::uint8_t kGripperOn = 1;
inline constexpr std::uint8_t kSignNegative = 1;  // position reply: below zero
// Acceleration code of speed and position commands that changes speed at once.
inline constexpr std::uint8_t kNoRamp = 0;

// Acknowledgement of a command: [code, status, check byte].
inline constexpr std::uint8_t kAckDone = 0x02;
inline constexpr std::uint8_t kAckConditionNotMet = 0xE2;

// Position reply: [code, sign, count big-endian in four bytes, check byte];
// the count is the magnitude of the shaft position.
inline constexpr std::size_t kPositionSignOffset = 1;
inline constexpr std::size_t kPositionCountOffset = 2;
inline constexpr std::size_t kPositionCountBytes = 4;

// Homing status reply: [code, status, check byte]. The status of a drive that
// has finished is exactly "encoder ready and calibrated"; the running bit is
// added while it homes.
inline constexpr std::size_t kHomingStatusOffset = 1;
inline constexpr std::uint8_t kHomingStatusReady = 0x03;
inline constexpr std::uint8_t kHomingStatusRunning = 0x04;

// System parameters reply: [code, key, state bits, check byte].
inline constexpr std::uint8_t kStateEnabledBit = 0x01;
inline constexpr std::uint8_t kStateMovingBit = 0x02;

// Zero parameters reply: three frames [code, 7 bytes], the tails making one
// 21-byte parameter string.
inline constexpr std::size_t kZeroParameterFrames = 3;
inline constexpr std::size_t kZeroParameterTail = 7;
inline constexpr std::size_t kZeroParametersLength = kZeroParameterFrames * kZeroParameterTail;

// Up to eight payload bytes of one frame.
class Payload {
public:
    Payload() = default;
    Payload(std::initializer_list<std::uint8_t> bytes);
    // A payload whose length is known when compiling: no check per byte.
    template <std::size_t N>
    explicit Payload(const std::uint8_t (&bytes)[N]) : size_(N) {
        static_assert(N <= kMaxPayload, "a CAN payload holds at most eight bytes");
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
    }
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

// A frame as a drive's reply arrives: its identifier and up to eight data bytes.
struct ReceivedFrame {
    std::uint32_t id = 0;
    std::array<std::uint8_t, kMaxPayload> data{};
    std::uint8_t len = kMaxPayload;  // bytes of `data` the frame carried
};

}  // namespace velmora::core
