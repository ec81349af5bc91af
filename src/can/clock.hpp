// The layer's one clock: the monotonic clock behind time.perf_counter().
#pragma once

#include <chrono>
#include <cstdint>

namespace velmora::can {

using TimeUs = std::uint64_t;  // microseconds on the monotonic clock

inline TimeUs monotonic_us() {
    using namespace std::chrono;
    return static_cast<TimeUs>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

inline double us_to_seconds(TimeUs t) { return static_cast<double>(t) * 1e-6; }

}  // namespace velmora::can
