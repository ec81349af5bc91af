// The adapter's part in the interpreter's exit: its channels close, and its simulated arms stop,
// once every exit handler has run, the host's included, and before the interpreter tears down.
//
// A careful host stops the arm from an exit handler, and may have registered it before importing
// the package; atexit runs handlers last registered first, so no handler of ours, registered at
// import, could come after such a one. But the atexit module lets go of its handlers' arguments
// only after it has run every handler, with the interpreter still whole: the channels' guard is
// such an argument, and closing the channels is what its release does.
#include "can/adapter.hpp"
#include "python/pcanbasic/glue.hpp"

namespace velmora::pcanbasic {
namespace {

// What must come before the channels close (the controller's wait for its drive starts), in the
// order given. Never released: it is read at the very end of the interpreter's exit.
py::list& steps_before_close() {
    static auto* steps = new py::list();
    return *steps;
}

void close_after_exit_handlers() {
    // A release may come while an exception is on its way; it stays as it was.
    const py::error_scope pending;
    for (const py::handle step : steps_before_close()) {
        try {
            step();
        } catch (py::error_already_set& e) {
            // Ctrl-C during the wait, say: the channels close all the same.
            e.discard_as_unraisable("an exit step of velmora_servodeck before its channels close");
        }
    }
    without_gil([] { can::Adapter::instance().shutdown(); });
}

}  // namespace

void bind_exit_step(py::module_& m) {
    m.def(
        "_before_channels_close",
        [](const py::function& step) { steps_before_close().append(step); },
        "Runs `step()` at the interpreter's exit, after every exit handler and just before the "
        "channels close.");
    m.def(
        "_channels_guard_holder", [](const py::object&) {},
        "Registered with atexit with the channels' guard as its argument, which closes the "
        "channels when atexit lets go of it; the call itself does nothing.");
    py::module_::import("atexit").attr("register")(m.attr("_channels_guard_holder"),
                                                   py::capsule(&close_after_exit_handlers));
}

}  // namespace velmora::pcanbasic
