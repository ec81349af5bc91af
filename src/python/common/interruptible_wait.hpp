// Waits that Ctrl-C can end. The core waits long in slices with the GIL released and calls its
// pause's interruption point between them; this pause runs the host's signal handlers there,
// so a KeyboardInterrupt reaches the host program within a slice instead of after the wait.
// Shared by the extension modules.
#pragma once

#include <pybind11/pybind11.h>

#include "core/bus/pause.hpp"
#include "python/common/gil_release.hpp"

namespace velmora::glue {

// Runs the host's pending signal handlers; what they raise (KeyboardInterrupt) goes on as a
// C++ exception and ends the caller's wait. Caller holds the GIL.
inline void raise_pending_signals() {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

// The core's way of waiting, for algorithms that run with the GIL released: short pauses
// are timed precisely, long ones go in slices that Ctrl-C can end.
class InterruptiblePause final : public core::Pause {
public:
    void pause(core::Seconds duration) override {
        // A frame written from Python keeps the GIL, and the stop that a late frame of it
        // sends again paces its tries: no other thread may be kept waiting meanwhile.
        if (PyGILState_Check() != 0) {
            without_gil([&] { pause(duration); });
            return;
        }
        if (duration < core::kInterruptionSlice) {
            core::wait_precisely(duration);
            return;
        }
        core::pause_in_slices(*this, duration);
    }

    void interruption_point() override {
        const glue::HeldGil gil;
        raise_pending_signals();
    }
};

}  // namespace velmora::glue
