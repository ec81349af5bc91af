#include "core/motion/move_time.hpp"

#include <cmath>
#include <stdexcept>

#include "core/arm/motion_units.hpp"

namespace velmora::core {
namespace {

constexpr double kMicrosecondsPerSecond = 1000000;

}  // namespace

double acceleration_of_code(double acc_code) {
    return 1 / ((kAccelerationCodeSteps - acc_code) * kAccelerationTickUs / kMicrosecondsPerSecond);
}

double move_time(double degree, double acc_code, double v_rpm) {
    if (!(degree > 0)) throw std::domain_error("the distance of a timed move must be positive");
    if (!(acc_code < kAccelerationCodeSteps))
        throw std::domain_error("acceleration codes end at 255");
    if (!(v_rpm > 0)) throw std::domain_error("the speed cap of a timed move must be positive");
    const double a = acceleration_of_code(acc_code);
    const double v_degree = v_rpm * kDegreesPerRevolutionD / kSecondsPerMinute;
    // The switch between the profiles sits at the whole-degree ramp distance,
    // so a distance just short of the exact one is still timed as trapezoidal.
    const double check_distance = std::trunc(v_rpm / a * v_degree);
    if (degree >= check_distance) return degree / v_degree + v_rpm / a;
    // Python's ** 0.5 is the C library's pow; keep the same last bit.
    return 2 * std::pow(degree / (kDegreesPerSecondPerRpm * a), 0.5);
}

}  // namespace velmora::core
