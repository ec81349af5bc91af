#pragma once

// Link constants of the arm in metres; the forward and inverse kinematics share them.
namespace kinsolve {

inline constexpr double kShoulderHeight = 0.166;  // J2 axis above the base origin
inline constexpr double kShoulderOffset = 0.055;  // J2 axis in front of the J1 axis
inline constexpr double kUpperArm = 0.2;          // J3 axis above the J2 axis
inline constexpr double kElbowRise = 0.056;       // wrist centre above the J3 axis
inline constexpr double kForearm = 0.19199959;    // wrist centre in front of the J3 axis
inline constexpr double kFlangeOffset = 0.055;    // flange origin beyond the wrist centre

inline constexpr int kNumJoints = 6;

}  // namespace kinsolve
