// The drive protocol as the simulated nodes see it: addresses, function codes, fixed bytes,
// reply codes and units.
#pragma once

#include <cstdint>

#include "core/arm/arm_constants.hpp"
#include "core/protocol/drive_protocol.hpp"
#include "core/arm/motion_units.hpp"

namespace velmora::can::protocol {

// Nodes and codes are the controller's own definitions; the simulated nodes answer the same
// protocol, so they never keep a second copy of a number.
// Joint drive n (1..6) listens at n * kJointAddressStep; a position command's second packet
// goes to that address + 1.
inline constexpr std::uint32_t kJointAddressStep = core::kMotorAddress[0];
inline constexpr int kJointCount = static_cast<int>(core::kJointCount);
inline constexpr std::uint32_t kSecondPacketOffset = core::kSecondPacketOffset;
inline constexpr std::uint32_t kGripperAddress = core::kGripperAddress;

// Function codes (byte 0 of a command and of its reply).
inline constexpr std::uint8_t kSpeedMode = core::fc::kSpeedMode;
inline constexpr std::uint8_t kPositionMode = core::fc::kPositionMode;
inline constexpr std::uint8_t kImmediateStop = core::fc::kImmediateStop;
inline constexpr std::uint8_t kEnable = core::fc::kEnable;
inline constexpr std::uint8_t kSyncMotion = core::fc::kSyncMotion;
inline constexpr std::uint8_t kPositionQuery = core::fc::kPositionQuery;
inline constexpr std::uint8_t kHoming = core::fc::kHoming;
inline constexpr std::uint8_t kHomingStatusQuery = core::fc::kHomingStatusQuery;
inline constexpr std::uint8_t kZeroParametersQuery = core::fc::kZeroParametersQuery;
inline constexpr std::uint8_t kSystemParametersQuery = core::fc::kSystemParamsQuery;
inline constexpr std::uint8_t kGripperSwitch = core::fc::kGripper;
inline constexpr std::uint8_t kGripperServo = core::fc::kServoGripper;

// Fixed bytes.
inline constexpr std::uint8_t kCheckByte = core::kCheckByte;
inline constexpr std::uint8_t kStopKey = core::kImmediateStopKey;
inline constexpr std::uint8_t kEnableKey = core::kEnableKey;
inline constexpr std::uint8_t kSyncKey = core::kSyncMotionKey;
inline constexpr std::uint8_t kSystemParametersKey = core::kSystemParamsKey;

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
inline constexpr std::uint8_t kPositionAbsolute = 1;  // position mode flag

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
inline constexpr double kDegreesPerRevolution = core::kDegreesPerRevolution;
inline constexpr double kPulsesPerRevolution = core::kPulsesPerRevolution;  // commanded positions
inline constexpr double kCountsPerRevolution = core::kPositionCountsPerRevolution;  // reported
inline constexpr double kDegreesPerSecondPerRpm = core::kDegreesPerSecondPerRpm;
// Acceleration code c: the drive gains 1 rpm every (kAccelerationBase - c) * kAccelerationTickUs.
inline constexpr double kAccelerationBase = core::kAccelerationCodeSteps;
inline constexpr double kAccelerationTickUs = core::kAccelerationTickUs;

}  // namespace velmora::can::protocol
