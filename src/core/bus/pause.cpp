/*
 * Implements the controller's waits: short ones spin on the clock, and precise deadline waits
 * sleep to an absolute deadline less a learnt margin, then spin the rest. The margin comes from
 * one process-wide WakeLateness, fed by note_wake_up and read by timer_margin, which
 * StopSignal::wait_until also uses. PreciseTimer removes Linux timer slack for a thread's
 * lifetime. pause_in_slices cuts a pause into slices so the host's interruption point runs between
 * them.
 */
#include "core/bus/pause.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace velmora::core {
namespace {

// Waits of 2 ms or more sleep; anything shorter spins on the clock instead.
constexpr Seconds kLongestWatchedWait{0.002};

// The margin covers this share of recent wake-ups; the rarer, later ones are
// the start error that is left.
constexpr double kMarginQuantile = 0.9;
constexpr std::size_t kWakeSamples = 64;
// Until enough wake-ups have been seen, and never beyond: a margin of this
// size covers the p99 wake-up lateness measured on busy shared machines.
constexpr auto kFirstMargin = std::chrono::microseconds(600);
constexpr auto kLargestMargin = std::chrono::microseconds(2000);
constexpr auto kSmallestMargin = std::chrono::microseconds(20);
// Slack the kernel may add to a sleep; one nanosecond is the least it takes.
constexpr long kNoSlackNs = 1;

class WakeLateness {
public:
    Clock::duration margin() const { return Clock::duration(margin_.load()); }

    // Keeps the last 64 lateness samples in a ring and sets no margin until 16 have been seen. For
    // example, with 16 samples k is trunc(0.9 * 15) = 13, so the margin is the 14th smallest.
    void note(Clock::duration lateness) {
        const std::lock_guard lock(mutex_);
        samples_[next_ % kWakeSamples] = lateness;
        ++next_;
        const std::size_t n = std::min(next_, kWakeSamples);
        if (n < kWakeSamples / 4) return;
        // The copy is needed because nth_element reorders its range. Only the first n entries take
        // part, so slots not yet written are left out.
        std::array<Clock::duration, kWakeSamples> sorted = samples_;
        const auto k = static_cast<std::ptrdiff_t>(kMarginQuantile * static_cast<double>(n - 1));
        std::nth_element(sorted.begin(), sorted.begin() + k,
                         sorted.begin() + static_cast<std::ptrdiff_t>(n));
        // The chosen margin is clamped to between 20 µs and 2 ms.
        const auto chosen = std::clamp<Clock::duration>(sorted[static_cast<std::size_t>(k)],
                                                        kSmallestMargin, kLargestMargin);
        margin_.store(chosen.count());
    }

private:
    std::mutex mutex_;
    std::array<Clock::duration, kWakeSamples> samples_{};
    std::size_t next_ = 0;
    // The margin starts at 600 µs and stays there until the 16th sample.
    std::atomic<Clock::duration::rep> margin_{
        std::chrono::duration_cast<Clock::duration>(kFirstMargin).count()};
};

WakeLateness& wake_lateness() {
    static WakeLateness lateness;
    return lateness;
}

// The steady_clock time point becomes an absolute timespec, so a sleep resumed after an
// interruption still ends at the same instant and does not drift.
void sleep_until_absolute(Clock::time_point deadline) {
    const auto since_epoch = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
    // steady_clock is CLOCK_MONOTONIC; an interrupted sleep simply goes on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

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

Clock::duration timer_margin() { return wake_lateness().margin(); }

// A wake-up that came early counts as zero lateness, so no sample is ever negative.
void note_wake_up(Clock::time_point requested) {
    const auto now = Clock::now();
    wake_lateness().note(now > requested ? now - requested : Clock::duration::zero());
}

// For example, with a 600 µs margin and a deadline 5 ms away, this sleeps about 4.4 ms, records
// the lateness and spins the rest. When already inside the margin, it only spins.
void sleep_until_precisely(Clock::time_point deadline) {
    const auto wake = deadline - timer_margin();
    if (Clock::now() < wake) {
        sleep_until_absolute(wake);
        note_wake_up(wake);
    }
    while (Clock::now() < deadline) {
    }
}

PreciseTimer::PreciseTimer() : previous_slack_ns_(0) {
#ifdef __linux__
    // The old slack is restored in the destructor only when it read as positive.
    previous_slack_ns_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, kNoSlackNs, 0, 0, 0);
#endif
}

PreciseTimer::~PreciseTimer() {
#ifdef __linux__
    if (previous_slack_ns_ > 0) prctl(PR_SET_TIMERSLACK, previous_slack_ns_, 0, 0, 0);
#endif
}

// Each slice sleeps to the earlier of the deadline and the slice's end. The wait ends only at the
// start of a slice, so an interruption point has run after every sleep, the last one included.
void pause_in_slices(Pause& pause, Seconds duration) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    wait_in_slices(pause, [&](Clock::time_point until) -> std::optional<bool> {
        if (Clock::now() >= deadline) return true;
        std::this_thread::sleep_until(std::min(deadline, until));
        return std::nullopt;
    });
}

}  // namespace velmora::core
