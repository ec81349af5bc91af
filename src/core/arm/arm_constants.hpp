// Fixed configuration of the arm: bus addresses, gear ratios, speed caps and
// joint ranges. Every other file takes these numbers from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::core {

inline constexpr std::size_t kJointCount = 6;

// One number per joint, joint 1 first: angles, targets, speed caps, ratios.
using JointValues = std::array<double, kJointCount>;

// The drive of each joint, by CAN identifier. A host may renumber its drives,
// so the controller's algorithms take the addresses of the moment from their
// caller; these are the ones the controller starts with.
using JointAddresses = std::array<std::uint32_t, kJointCount>;

// Joint drives 1..6; a position command's second packet goes to the address plus one.
inline constexpr JointAddresses kMotorAddress = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600};
inline constexpr std::uint32_t kSecondPacketOffset = 1;
inline constexpr std::uint32_t kGripperAddress = 0x700;

// The arm's links in metres: the kinematics library solves the arm with them, and the
// straight-line planner tells its solution branches apart by them. Header-only and here alone,
// so that the library, which links nothing of the core, reckons with the very same arm.
inline constexpr double kShoulderHeight = 0.166;  // joint 2's axis above the base origin
inline constexpr double kShoulderOffset = 0.055;  // joint 2's axis in front of joint 1's
inline constexpr double kUpperArm = 0.2;          // joint 3's axis above joint 2's
inline constexpr double kElbowRise = 0.056;       // wrist centre above joint 3's axis
inline constexpr double kForearm = 0.19199959;    // wrist centre in front of joint 3's axis
inline constexpr double kFlangeOffset = 0.055;    // flange origin beyond the wrist centre

// The joints that the kinematics and the straight-line planner single out, by index (0-based):
// joint 2 lifts the upper arm, joint 3 bends the elbow, joint 5 bends the wrist; joints 4 and 6
// roll the wrist and the tool, about one axis when the wrist is straight.
inline constexpr std::size_t kShoulderJoint = 1;
inline constexpr std::size_t kElbowJoint = 2;
inline constexpr std::size_t kWristRoll = 3;
inline constexpr std::size_t kWristBend = 4;
inline constexpr std::size_t kToolRoll = 5;

// Motor degrees per joint degree.
inline constexpr std::array<int, kJointCount> kMotorRatios = {25, 20, 25, 10, 4, 1};
// The same as the algorithms take them from their caller: a host's ratios need
// not be whole.
using JointRatios = JointValues;
inline constexpr JointRatios kJointRatios = [] {
    JointRatios ratios{};
    for (std::size_t i = 0; i < kJointCount; ++i) ratios[i] = kMotorRatios[i];
    return ratios;
}();

// The direction byte of each joint's position commands: the drives of joints 2
// and 6 are mounted to count the other way.
inline constexpr std::array<std::uint8_t, kJointCount> kMotorDirections = {0, 1, 0, 0, 0, 1};
constexpr std::uint8_t direction_of(std::size_t motor_id) {
    return motor_id < kJointCount ? kMotorDirections[motor_id] : 0;
}

// Speed caps in rpm: point-to-point moves, and one step of a linear move.
inline constexpr std::array<int, kJointCount> kMotorsMaxSpeed = {90, 45, 200, 200, 200, 100};
inline constexpr double kLinearStepBaseSpeed = 20.0;
inline constexpr double kLinearStepSpeedFactor = 1.5;
inline constexpr double kMotorsMaxLinearSpeed = kLinearStepBaseSpeed * kLinearStepSpeedFactor;

// Acceleration code of point-to-point moves.
inline constexpr int kAccFake = 10;
// A drive gains 1 rpm every (kAccelerationCodeSteps - code) x kAccelerationTickUs microseconds.
inline constexpr double kAccelerationCodeSteps = 256;
inline constexpr double kAccelerationTickUs = 50;

struct JointRange {
    int minimum;
    int maximum;
};
// Inclusive joint ranges in joint degrees.
inline constexpr std::array<JointRange, kJointCount> kDegreeLimits = {
    JointRange{0, 340}, JointRange{0, 180}, JointRange{0, 163},
    JointRange{0, 335}, JointRange{0, 220}, JointRange{0, 335}};

// A commanded position counts 3200 pulses per motor revolution; a drive reports
// its shaft position with 65536 counts per revolution.
inline constexpr int kPulsesPerRevolution = 3200;
inline constexpr int kPositionCountsPerRevolution = 65536;
inline constexpr int kDegreesPerRevolution = 360;

// Joint degrees of the kinematics solver's zero pose: joint degrees = solver
// degrees + offset.
inline constexpr std::array<int, kJointCount> kJointOffsetsDeg{180, 90, 83, 30, 110, 30};

// The fixed angle map from the solver's angles to motor angles: offset, plus or
// minus the angle.
inline constexpr std::array<int, kJointCount> kAngleMapOffsets = {180, 180, 83, 30, 110, 30};
inline constexpr std::array<bool, kJointCount> kAngleMapNegated = {false, true, true,
                                                                   false, true, false};

// Joint index (0-based) of the first joint at `address`, or -1 for any other node.
constexpr int joint_index_of(const JointAddresses& addresses, std::uint32_t address) {
    for (std::size_t i = 0; i < kJointCount; ++i) {
        if (addresses[i] == address) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace velmora::core
