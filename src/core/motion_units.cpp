#include "motion_units.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::core {
namespace {

constexpr double kHundred = 100;

}  // namespace

double round_hundredths_exact(double x) {
    if (!std::isfinite(x)) return x;
    // printf rounds the exact binary value correctly, which is what Python's
    // round(x, 2) promises; multiplying by 100 first would not.
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", x);
    return std::strtod(text, nullptr);
}

double round_hundredths_scaled(double x) { return std::nearbyint(x * kHundred) / kHundred; }

}  // namespace velmora::core
