#include "core/arm/kinematics_convention.hpp"

#include <cmath>
#include <numbers>

#include "core/arm/motion_units.hpp"

namespace velmora::kinematics {
namespace {

// Same factors as numpy's deg2rad / rad2deg, so results match the array arithmetic bit for bit.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Beyond this many degrees, stepping by whole turns could stall on rounding; reduce exactly first.
constexpr double kStepwiseWrapBoundDeg = 1024 * core::kDegreesPerRevolutionD;

}  // namespace

JointValues joint_degrees_to_solver_radians(const JointValues& joint_degrees) {
    JointValues radians{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        radians[i] = (joint_degrees[i] - kJointOffsetsDeg[i]) * kRadiansPerDegree;
    }
    return radians;
}

double wrap_joint_degrees(double degrees) {
    if (std::fabs(degrees) > kStepwiseWrapBoundDeg) {
        degrees = std::fmod(degrees, core::kDegreesPerRevolutionD);
    }
    // Turn-by-turn, in this order: a hair below 0 becomes 360.0 after rounding and then 0.0.
    while (degrees < 0) {
        degrees += core::kDegreesPerRevolutionD;
    }
    while (degrees >= core::kDegreesPerRevolutionD) {
        degrees -= core::kDegreesPerRevolutionD;
    }
    return degrees;
}

JointValues solver_radians_to_joint_angles(std::span<const double, core::kJointCount> radians) {
    JointValues degrees{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        degrees[i] = radians[i] * kDegreesPerRadian + kJointOffsetsDeg[i];
    }
    return degrees;
}

std::optional<JointValues> solver_radians_to_joint_degrees(
    std::span<const double, core::kJointCount> radians) {
    JointValues degrees = solver_radians_to_joint_angles(radians);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        if (!std::isfinite(degrees[i])) {
            return std::nullopt;
        }
        degrees[i] = wrap_joint_degrees(degrees[i]);
        if (degrees[i] < core::kDegreeLimits[i].minimum ||
            degrees[i] > core::kDegreeLimits[i].maximum) {
            return std::nullopt;
        }
    }
    return degrees;
}

}  // namespace velmora::kinematics
