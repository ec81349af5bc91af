// The drive protocol as the simulated nodes see it: addresses, function codes, fixed bytes,
// reply codes and units.
#pragma once

#include <cstdint>

namespace velmora::can::protocol {

// Nodes. Joint drive n (1..6) listens at n * kJointAddressStep; a position command's second
// packet goes to that address + 1.
inline constexpr std::uint32_t kJointAddressStep = 0x100;
inline constexpr int kJointCount = 6;
inline constexpr std::uint32_t kSecondPacketOffset = 1;
inline constexpr std::uint32_t kGripperAddress = 0x700;

// Function codes (byte 0 of a command and of its reply).
inline constexpr std::uint8_t kSpeedMode = 0xF6;
inline constexpr std::uint8_t kPositionMode = 0xFD;
inline constexpr std::uint8_t kImmediateStop = 0xFE;
inline constexpr std::uint8_t kEnable = 0xF3;
inline constexpr std::uint8_t kSyncMotion = 0xFF;
inline constexpr std::uint8_t kPositionQuery = 0x36;
inline constexpr std::uint8_t kHoming = 0x9A;
inline constexpr std::uint8_t kHomingStatusQuery = 0x3B;
inline constexpr std::uint8_t kZeroParametersQuery = 0x22;
inline constexpr std::uint8_t kSystemParametersQuery = 0x43;
inline constexpr std::uint8_t kGripperSwitch = 0xAD;
inline constexpr std::uint8_t kGripperServo = 0xAE;

// Fixed bytes.
inline constexpr std::uint8_t kCheckByte = 0x6B;
inline constexpr std::uint8_t kStopKey = 0x98;
inline constexpr std::uint8_t kEnableKey = 0xAB;
inline constexpr std::uint8_t kSyncKey = 0x66;
inline constexpr std::uint8_t kSystemParametersKey = 0x7A;

// Payload lengths of the commands.
inline constexpr std::uint8_t kSpeedModeLength = 7;
inline constexpr std::uint8_t kPositionFirstLength = 8;
inline constexpr std::uint8_t kPositionSecondLength = 5;
inline constexpr std::uint8_t kImmediateStopLength = 4;
inline constexpr std::uint8_t kEnableLength = 5;
inline constexpr std::uint8_t kSyncMotionLength = 3;
inline constexpr std::uint8_t kQueryLength = 2;
inline constexpr std::uint8_t kHomingLength = 4;
inline constexpr std::uint8_t kSystemParametersLength = 3;
inline constexpr std::uint8_t kGripperLength = 4;

// Flag values.
inline constexpr std::uint8_t kDirectionNegative = 1;
inline constexpr std::uint8_t kSyncHold = 1;
inline constexpr std::uint8_t kEnableOn = 1;
inline constexpr std::uint8_t kSignNegative = 1;

// Acknowledgement: [code, status, check byte].
inline constexpr std::uint8_t kAckDone = 0x02;
inline constexpr std::uint8_t kAckConditionNotMet = 0xE2;

// Homing status byte: encoder ready and calibrated; the running bit is set while homing.
inline constexpr std::uint8_t kHomingStatusReady = 0x03;
inline constexpr std::uint8_t kHomingStatusRunning = 0x04;

// System parameters reply: [code, key, state bits, check byte].
inline constexpr std::uint8_t kStateEnabledBit = 0x01;
inline constexpr std::uint8_t kStateMovingBit = 0x02;

// Zero parameters: a 21-byte string carried in the 7-byte tails of three reply frames.
inline constexpr int kZeroParametersLength = 21;
inline constexpr int kZeroParametersTail = 7;

// Units.
inline constexpr double kDegreesPerRevolution = 360.0;
inline constexpr double kPulsesPerRevolution = 3200.0;   // commanded positions
inline constexpr double kCountsPerRevolution = 65536.0;  // reported positions
inline constexpr double kDegreesPerSecondPerRpm = 6.0;
// Acceleration code c: the drive gains 1 rpm every (kAccelerationBase - c) * kAccelerationTickUs.
inline constexpr double kAccelerationBase = 256.0;
inline constexpr double kAccelerationTickUs = 50.0;

}  // namespace velmora::can::protocol
