#pragma once

// Scalar helpers of the closed-form solver. The guarded ones report a violated guard with the
// path and line of their check in this file, so the file keeps the solver's model name.

#include <cmath>
#include <stdexcept>
#include <string>

namespace kinsolve {

// The solver's turn constants are these decimals, not the library's pi.
inline constexpr double kPi = 3.14159265358979;
inline constexpr double kHalfPi = 1.5707963267949;
inline constexpr double kTwoPi = 6.28318530717959;

// Arguments of asin/acos this far beyond +-1 are rounding noise, not a failed pose.
inline constexpr double kSinCosThresh = 1e-7;

[[noreturn, gnu::cold, gnu::noinline]] inline void ikfast_assertion_failed(const char* file,
                                                                           int line,
                                                                           const char* function,
                                                                           const char* condition) {
    throw std::runtime_error(std::string("ikfast exception: ") + file + ":" + std::to_string(line) +
                             ": " + function + ": Assertion '" + condition + "' failed");
}

// The file name alone keeps the report independent of where the library was built.
#ifdef __FILE_NAME__
#define KINSOLVE_SOURCE_FILE __FILE_NAME__
#else
#define KINSOLVE_SOURCE_FILE __FILE__
#endif

#define KINSOLVE_IKFAST_ASSERT(function, condition)                                        \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            ikfast_assertion_failed(KINSOLVE_SOURCE_FILE, __LINE__, function, #condition); \
        }                                                                                  \
    } while (false)

inline double IKabs(double x) { return std::fabs(x); }
inline double IKsqr(double x) { return x * x; }
inline double IKsin(double x) { return std::sin(x); }
inline double IKcos(double x) { return std::cos(x); }
inline double IKtan(double x) { return std::tan(x); }

inline double IKsqrt(double x) {
    if (x <= 0.0) return 0.0;
    return std::sqrt(x);
}

inline double IKasin(double f) {
    // The condition is spelt with the threshold's macro name because the text is part of the
    // report.
    constexpr double IKFAST_SINCOS_THRESH = kSinCosThresh;
    // clang-format off
    KINSOLVE_IKFAST_ASSERT("IKasin", f > -1-IKFAST_SINCOS_THRESH && f < 1+IKFAST_SINCOS_THRESH);
    // clang-format on
    if (f <= -1.0) return -kHalfPi;
    if (f >= 1.0) return kHalfPi;
    return std::asin(f);
}

inline double IKacos(double f) {
    constexpr double IKFAST_SINCOS_THRESH = kSinCosThresh;
    // The condition's spelling is part of the report: kept as written.
    // clang-format off
    KINSOLVE_IKFAST_ASSERT("IKacos", f > -1-IKFAST_SINCOS_THRESH && f < 1+IKFAST_SINCOS_THRESH);
    // clang-format on
    if (f <= -1.0) return kPi;
    if (f >= 1.0) return 0.0;
    return std::acos(f);
}

inline double IKatan2Simple(double fy, double fx) { return std::atan2(fy, fx); }

inline double IKatan2(double fy, double fx) {
    if (std::isnan(fy)) {
        using std::isnan;
        // The condition's spelling is part of the report: kept as written.
        // clang-format off
        KINSOLVE_IKFAST_ASSERT("IKatan2", !isnan(fx));
        // clang-format on
        return kHalfPi;
    }
    if (std::isnan(fx)) return 0.0;
    return std::atan2(fy, fx);
}

inline double IKsign(double x) {
    if (x > 0.0) return 1.0;
    if (x < 0.0) return -1.0;
    return 0.0;
}

inline double IKfmod(double x, double y) {
    // The solver only passes x >= 0. A few turns are added one by one as callers expect; anything
    // further out (or a y that cannot lift x) gets the remainder directly instead of a loop
    // that might never end.
    constexpr int kMaxTurnsAdded = 64;
    for (int i = 0; x < 0.0 && i < kMaxTurnsAdded; ++i) x += y;
    if (x < 0.0) {
        x = std::fmod(x, y);
        if (x < 0.0) x += std::fabs(y);
    }
    return std::fmod(x, y);
}

}  // namespace kinsolve
