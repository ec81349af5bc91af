// Waits that Ctrl-C can end. A long wait goes in slices with the GIL released, and the host's
// signal handlers run between them, so a KeyboardInterrupt reaches the host program within a
// slice instead of after the wait. Shared by the extension modules.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/bus/pause.hpp"
#include "python/common/gil_release.hpp"

namespace velmora::glue {

// How long a wait may keep Ctrl-C from the host program.
inline constexpr std::chrono::milliseconds kSignalSlice{20};

// Runs the host's pending signal handlers; what they raise (KeyboardInterrupt) goes on as a
// C++ exception and ends the caller's wait. Caller holds the GIL.
inline void raise_pending_signals() {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

enum class Gil { Held, Released };

// The one interruptible wait. `wait_slice(until)` waits, without the GIL, no later than
// `until`, and gives a result that tests true once the wait is over (false: wait on); that
// result is returned. `caller` says whether the calling thread holds the GIL: a holder lets go
// of it for each slice, a thread without it takes it only to run the signal handlers.
template <class WaitSlice>
auto wait_interruptibly(Gil caller, WaitSlice&& wait_slice,
                        core::Clock::duration slice = kSignalSlice) {
    const auto one_slice = [&] { return wait_slice(core::Clock::now() + slice); };
    for (;;) {
        if (caller == Gil::Held) {
            auto outcome = without_gil(one_slice);
            if (outcome) return outcome;
            raise_pending_signals();
        } else {
            auto outcome = one_slice();
            if (outcome) return outcome;
            const pybind11::gil_scoped_acquire gil;
            raise_pending_signals();
        }
    }
}

// The core's way of waiting, for algorithms that run with the GIL released: short pauses
// are timed precisely, long ones go in slices that Ctrl-C can end.
class InterruptiblePause final : public core::Pause {
public:
    void pause(core::Seconds duration) override {
        if (duration < kSignalSlice) {
            core::wait_precisely(duration);
            return;
        }
        const auto deadline = core::Clock::now() + duration;
        // Over only when a slice begins past the deadline: a signal that came during the last
        // slice ends the pause too, before the algorithm goes on.
        wait_interruptibly(Gil::Released, [&](core::Clock::time_point until) {
            if (core::Clock::now() >= deadline) return true;
            std::this_thread::sleep_until(std::min<decltype(deadline)>(deadline, until));
            return false;
        });
    }

    void interruption_point() override {
        const pybind11::gil_scoped_acquire gil;
        raise_pending_signals();
    }
};

}  // namespace velmora::glue
