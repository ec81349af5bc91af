#pragma once

// Arctangent and integer power with a validity flag: a degenerate branch of the solution tree
// is dropped by its caller instead of producing a meaningless angle or an infinite value.

#include <cmath>

#include "velmora1_urdf_1113_velmora_arm_ikfast_solver.hpp"

namespace kinsolve {

template <typename T>
struct CheckValue {
    T value;
    bool valid;
};

// Below this magnitude both atan2 arguments are taken as rounding noise.
inline constexpr double kAtan2MagThresh = 1e-7;

// The third argument is part of the solver's calling convention; the threshold is fixed.
template <typename T>
inline CheckValue<T> IKatan2WithCheck(T fy, T fx, T /*epsilon*/) {
    CheckValue<T> ret{0, false};
    if (!std::isnan(fy) && !std::isnan(fx) &&
        (IKabs(fy) >= kAtan2MagThresh || IKabs(fx) > kAtan2MagThresh)) {
        ret.value = IKatan2Simple(fy, fx);
        ret.valid = true;
    }
    return ret;
}

// Value reported with a refused negative power of zero.
inline constexpr double kRefusedPower = 1.0e30;

template <typename T>
inline CheckValue<T> IKPowWithIntegerCheck(T f, int n) {
    CheckValue<T> ret{0, true};
    if (n == 0) {
        ret.value = 1.0;
        return ret;
    }
    if (n == 1) {
        ret.value = f;
        return ret;
    }
    if (n < 0) {
        if (f == 0) {
            ret.value = kRefusedPower;
            ret.valid = false;
            return ret;
        }
        if (n == -1) {
            ret.value = T(1.0) / f;
            return ret;
        }
    }
    unsigned int k = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    if (k == 2) {
        ret.value = f * f;
    } else if (k == 3) {
        ret.value = f * f * f;
    } else {
        T v = 1.0;
        while (k > 0) {
            if (k & 1u) v *= f;
            k >>= 1;
            f *= f;
        }
        ret.value = v;
    }
    if (n < 0) ret.value = T(1.0) / ret.value;
    return ret;
}

}  // namespace kinsolve
