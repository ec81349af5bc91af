// Poses between two ends of a straight-line move: the translation moves linearly,
// the rotation follows the shorter great-circle arc between the two unit
// quaternions (slerp). Fraction 0 is the start pose and 1 the end pose, up to
// the rounding of the quaternion round trip.
#pragma once

#include <array>

#include "core/cartesian/pose_math.hpp"
#include "core/cartesian/quaternion.hpp"

namespace velmora::core {

class PoseInterpolation {
public:
    PoseInterpolation(const Pose& start, const Pose& end);

    // `fraction` in [0, 1].
    Pose at(double fraction) const;

    // The angle the rotation turns through from start to end, in degrees; between two
    // fractions it turns through their difference times this.
    double turn_degrees() const;

private:
    Quaternion rotation_at(double fraction) const;

    Vector3 start_translation_;
    Vector3 end_translation_;
    Quaternion start_;       // as converted, returned unchanged at fraction 0
    Quaternion start_near_;  // start_ or its negative, on the end's side of the sphere
    Quaternion end_;
    double sin_angle_ = 0.0;
    double angle_ = 0.0;  // on the unit sphere of quaternions: half the rotation's angle
};

}  // namespace velmora::core
