#include "core/cartesian/pose_interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace velmora::core {
namespace {

constexpr std::size_t kComponents = 4;
// Below this sine the two rotations are one (angle 0 or a half turn of the
// quaternion), and every pose between them has that rotation.
constexpr double kSameRotationSine = 20 * std::numeric_limits<double>::epsilon();

double dot(const Quaternion& a, const Quaternion& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kComponents; ++i) sum += a[i] * b[i];
    return sum;
}

Quaternion scaled(const Quaternion& q, double factor) {
    Quaternion r{};
    for (std::size_t i = 0; i < kComponents; ++i) r[i] = q[i] * factor;
    return r;
}

// Unit length with a non-negative scalar part.
Quaternion unit(const Quaternion& q) {
    const double length = std::sqrt(dot(q, q));
    Quaternion r{};
    for (std::size_t i = 0; i < kComponents; ++i) r[i] = q[i] / length;
    return r[0] >= 0 ? r : scaled(r, -1.0);
}

}  // namespace

PoseInterpolation::PoseInterpolation(const Pose& start, const Pose& end)
    : start_translation_(start.translation),
      end_translation_(end.translation),
      start_(rotation_to_quaternion(start.rotation)),
      start_near_(start_),
      end_(rotation_to_quaternion(end.rotation)) {
    double cosine = dot(start_, end_);
    if (cosine < 0) {  // q and -q are one rotation; take the shorter way round
        start_near_ = scaled(start_, -1.0);
        cosine = -cosine;
    }
    cosine = std::clamp(cosine, -1.0, 1.0);
    // The sine as the length of the end's part orthogonal to the start keeps its
    // precision near 0 and a half turn, where acos would lose it.
    Quaternion orthogonal{};
    for (std::size_t i = 0; i < kComponents; ++i) orthogonal[i] = end_[i] - cosine * start_near_[i];
    sin_angle_ = std::sqrt(dot(orthogonal, orthogonal));
    angle_ = std::atan2(sin_angle_, cosine);
}

Quaternion PoseInterpolation::rotation_at(double fraction) const {
    if (fraction == 0) return start_;
    if (fraction == 1) return end_;
    if (sin_angle_ <= kSameRotationSine) return start_near_;
    const double w0 = std::sin((1 - fraction) * angle_);
    const double w1 = std::sin(fraction * angle_);
    Quaternion q{};
    for (std::size_t i = 0; i < kComponents; ++i)
        q[i] = (start_near_[i] * w0 + end_[i] * w1) / sin_angle_;
    return q;
}

double PoseInterpolation::turn_degrees() const { return 2 * angle_ * 180.0 / std::numbers::pi; }

Pose PoseInterpolation::at(double fraction) const {
    Pose pose{};
    pose.rotation = quaternion_to_rotation(unit(rotation_at(fraction)));
    for (std::size_t i = 0; i < pose.translation.size(); ++i) {
        pose.translation[i] =
            start_translation_[i] * (1 - fraction) + fraction * end_translation_[i];
    }
    return pose;
}

}  // namespace velmora::core
