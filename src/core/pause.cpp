/*
 * Waits of 2 ms or more are slept; shorter ones spin on the steady clock until the deadline, since
 * a sleep would overshoot them.
 */
#include "pause.hpp"

#include <thread>

namespace velmora::core {
namespace {

constexpr Seconds kLongestWatchedWait{0.002};

}  // namespace

void wait_precisely(Seconds duration) {
    if (duration >= kLongestWatchedWait) {
        std::this_thread::sleep_for(duration);
        return;
    }
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
    }
}

}  // namespace velmora::core
