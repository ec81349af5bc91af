#pragma once

// Link constants of the arm in metres; the forward and inverse kinematics share them. They are
// the core's header-only ones, which the controller's straight-line planner reckons with too.
#include "core/arm/arm_constants.hpp"

namespace kinsolve {

using velmora::core::kElbowRise;
using velmora::core::kFlangeOffset;
using velmora::core::kForearm;
using velmora::core::kShoulderHeight;
using velmora::core::kShoulderOffset;
using velmora::core::kUpperArm;

inline constexpr int kNumJoints = 6;

// The wrist's joints by index into the solver's joint arrays: the core's.
inline constexpr int kJ4 = static_cast<int>(velmora::core::kWristRoll);
inline constexpr int kJ5 = static_cast<int>(velmora::core::kWristBend);
inline constexpr int kJ6 = static_cast<int>(velmora::core::kToolRoll);

}  // namespace kinsolve
