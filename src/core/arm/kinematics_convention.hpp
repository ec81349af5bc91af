#pragma once
// The robot's joint convention laid over the kinematics library's: the controller speaks joint
// degrees (each joint's range starts at 0), the library speaks radians about its own zero pose.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "core/arm/arm_constants.hpp"

namespace velmora::kinematics {

using core::JointValues;
using core::kJointOffsetsDeg;

// Joint degrees to solver radians; no wrap and no range test, out-of-range input converts as is.
JointValues joint_degrees_to_solver_radians(const JointValues& joint_degrees);

// Brings a joint angle into [0, 360) by whole turns.
double wrap_joint_degrees(double degrees);

// Solver radians to joint degrees by the offsets alone: no wrap and no range test. The one
// conversion from the solver's angles; every other reading of them goes through it.
JointValues solver_radians_to_joint_angles(std::span<const double, core::kJointCount> radians);

// Solver radians to joint degrees wrapped into [0, 360); empty when a joint lies outside its range
// or is not a finite number.
std::optional<JointValues> solver_radians_to_joint_degrees(
    std::span<const double, core::kJointCount> radians);

// The first `count` solver rows (six radians each, `rows` laid out row after row) that convert,
// in their order, as joint degrees into `kept`; gives how many were kept. `kept` holds at least
// `count` entries. Inline: it sits on the per-pose path of both callers.
inline std::size_t keep_joint_degrees(std::span<const double> rows, std::size_t count,
                                      std::span<JointValues> kept) {
    std::size_t num_kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const double, core::kJointCount> radians(
            rows.data() + i * core::kJointCount, core::kJointCount);
        if (const auto degrees = solver_radians_to_joint_degrees(radians))
            kept[num_kept++] = *degrees;
    }
    return num_kept;
}

}  // namespace velmora::kinematics
