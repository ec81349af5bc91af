#pragma once

// Two-argument arctangents two lanes at a time with no branch, for the solver's independent
// angles (J2 of the four position branches, J4 and J6 of the four wrists): a lane costs a fraction
// of a libm call, which branches on its argument and saves and restores the rounding mode. Within 2
// units in the last place of libm's correctly rounded result, with libm's signs of zero and values
// on the axes (atan2(+-0, x < 0) is +-pi), except that atan2(+-0, -0) is +-0 here, not +-pi: the
// solver never asks for it.

#include <cstdint>
#include <cstring>

namespace kinsolve {

namespace vector_atan2_detail {
// atan(t) = t + t z g(z), z = t^2, on |t| <= tan(pi / 8): g is the Chebyshev fit of degree 11 of
// (atan(sqrt z) - sqrt z) / (z sqrt z) on [0, tan^2(pi / 8)], error below 2e-18 relative.
inline constexpr double kCoefficients[12] = {
    -0.3333333333333333,  0.19999999999999804, -0.14285714285659828,  0.11111111105155447,
    -0.09090908753500877, 0.07692296375032143, -0.06666424885738255,  0.05878928997834775,
    -0.05230454270650244, 0.04551593220626549, -0.034570561981427744, 0.016285756855221028};
inline constexpr double kTanEighthTurn = 0.41421356237309503;
// pi / 4, pi / 2 and pi as the double nearest each and the rest.
inline constexpr double kQuarterHi = 0.7853981633974483, kQuarterLo = 3.061616997868383e-17;
inline constexpr double kHalfHi = 1.5707963267948966, kHalfLo = 6.123233995736766e-17;
inline constexpr double kTurnHi = 3.141592653589793, kTurnLo = 1.2246467991473532e-16;
inline constexpr std::int64_t kSignBit = INT64_MIN;
}  // namespace vector_atan2_detail

// Two lanes, the width of the baseline SSE2 registers. Masks come from floating-point
// comparisons and are only combined bitwise: SSE2 has no 64-bit integer comparison, and a mask
// tested as a number would fall back to scalar code with branches.
using Double2 = double __attribute__((vector_size(16)));
using Bits2 = std::int64_t __attribute__((vector_size(16)));

inline Double2 select(Bits2 mask, Double2 a, Double2 b) {
    return (Double2)(((Bits2)a & mask) | ((Bits2)b & ~mask));
}

inline Double2 atan2_2(Double2 y, Double2 x) {
    namespace d = vector_atan2_detail;
    const Bits2 sign = Bits2{} + d::kSignBit;
    const Double2 zero = Double2{};
    const Double2 ax = (Double2)((Bits2)x & ~sign);
    const Double2 ay = (Double2)((Bits2)y & ~sign);
    // The angle of (ax, ay) in [0, pi / 4] from the smaller coordinate over the larger.
    const Bits2 steep = ay > ax;
    const Double2 num = select(steep, ax, ay);
    const Double2 den = select(steep, ay, ax);
    Double2 t = (Double2)((Bits2)(num / den) & ~(den == zero));
    // Above tan(pi / 8), atan t = pi / 4 + atan((t - 1) / (t + 1)), the quotient taken from the
    // coordinates themselves.
    const Bits2 upper = t > d::kTanEighthTurn;
    t = select(upper, (num - den) / (num + den), t);
    const Double2 z = t * t;
    Double2 g = zero + d::kCoefficients[11];
    for (int k = 10; k >= 0; --k) g = g * z + d::kCoefficients[k];
    Double2 a = t + t * (z * g);
    a = select(upper, d::kQuarterHi + (a + d::kQuarterLo), a);
    // Then by octant: a, pi / 2 - a, pi / 2 + a or pi - a.
    const Bits2 left = x < zero;
    const Double2 hi = select(steep, zero + d::kHalfHi, select(left, zero + d::kTurnHi, zero));
    const Double2 lo = select(steep, zero + d::kHalfLo, select(left, zero + d::kTurnLo, zero));
    a = (Double2)((Bits2)a ^ ((steep ^ left) & sign));
    a = hi + (a + lo);
    return (Double2)(((Bits2)a & ~sign) | ((Bits2)y & sign));
}

// out[i] = atan2(y[i], x[i]) for i < 2 n.
inline void atan2_lanes(const double* y, const double* x, double* out, int n) {
    for (int i = 0; i < n; ++i) {
        Double2 yv, xv;
        std::memcpy(&yv, y + 2 * i, sizeof yv);
        std::memcpy(&xv, x + 2 * i, sizeof xv);
        const Double2 r = atan2_2(yv, xv);
        std::memcpy(out + 2 * i, &r, sizeof r);
    }
}

}  // namespace kinsolve
