// The layer's one clock: the monotonic clock behind time.perf_counter().
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::can {

using TimeUs = std::uint64_t;  // microseconds on the monotonic clock
inline constexpr double kMicrosPerSecond = 1e6;

inline TimeUs monotonic_us() {
    using namespace std::chrono;
    return static_cast<TimeUs>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

inline double us_to_seconds(TimeUs t) { return static_cast<double>(t) / kMicrosPerSecond; }

// The longest a single blocking call waits before its caller looks again: a deadline far away
// (or "never") then cannot overflow the system's timeout arithmetic.
inline constexpr TimeUs kLongestSingleWaitUs = 1'000'000;

inline std::chrono::steady_clock::time_point to_steady(TimeUs t) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(t));
}

}  // namespace velmora::can
