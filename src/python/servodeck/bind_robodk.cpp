// The RoboDK mirror: while the arm is moved by hand, its live joint angles are
// shown on a RoboDK robot item that the host attaches as `robodk_robot`.
#include <pybind11/pybind11.h>

#include <thread>
#include <utility>

#include "core/drive/safety_commands.hpp"
#include "core/motion/motion_threads.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/controller.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

// A reading refused at once (a position command is between its two frames)
// would otherwise turn the loop into a spin on the GIL.
constexpr core::Seconds kMissingReadingRest{0.001};
// How long the interpreter's exit waits for running mirrors to finish their pass.
constexpr core::Seconds kExitWait{2.0};

// Mirror threads still running, so that the interpreter's exit can stop them
// before it goes away under their feet. Never destroyed: it outlives every thread.
core::RunningLoops& live_mirrors() {
    static auto* mirrors = new core::RunningLoops;
    return *mirrors;
}

void stop_mirrors_at_exit() {
    without_gil([] { live_mirrors().stop_all(kExitWait); });
}

// Failures of the robot item are printed, and the caller carries on.
template <typename Call>
void guarded(py::handle self, Call&& call) {
    try {
        call();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        say_field(self, core::MessageKey::kRobodkFail, "err", py::str(e.value()));
    }
}

// The robot item's MoveJ from the mirror thread. A real one waits for the move,
// which may outlast the interpreter's exit.
void mirror_move_j(py::handle self, const py::object& degrees) {
    glue::call_python(self.attr("robodk_robot").attr("MoveJ"), py::make_tuple(degrees));
}

void mirror_loop(Controller& c, py::handle self) {
    // Without a channel no pass could read anything: refused once, not on every pass.
    if (core::refused_during_stop(c.link()) || c.refuse_without_channel()) return;
    while (truthy(self.attr("free_mode")) && !live_mirrors().stopping()) {
        const py::object degrees = read_motor_angles_of(c);
        if (every_angle_known(degrees)) {
            guarded(self, [&] { mirror_move_j(self, degrees); });
        } else {
            without_gil([] { std::this_thread::sleep_for(kMissingReadingRest); });
        }
    }
}

// The thread a host holds as `thread` is the interpreter's own, so that it can
// ask is_alive() and join(timeout); its target is looked up on the object.
void start_mirror(py::handle self) {
    py::object thread = module_global("threading")
                            .attr("Thread")(py::arg("target") = self.attr("_robodk_simulation"),
                                            py::arg("daemon") = true);
    self.attr("thread") = thread;
    thread.attr("start")();
}

// Waits for the thread of the last start, unless it is the caller's own: a loop
// that stops its mirror ends at its next test. Python's join lets go of the GIL.
void join_mirror(py::handle self) {
    const py::object thread = py::getattr(self, "thread", py::none());
    if (thread.is_none()) return;
    if (thread.is(module_global("threading").attr("current_thread")())) return;
    thread.attr("join")();
}

void stop_mirror(Controller& c, py::handle self) {
    self.attr("free_mode") = py::bool_(false);
    join_mirror(self);
    enable_motors_of(c, true);
    // Without a reading the memory of the arm is forgotten, as a hand may have moved the
    // arm, and the stop is not announced as done: the caller learns it as free mode's does.
    if (!read_back_or_forget(c)) raise_unknown_position(self);
    say(self, core::MessageKey::kRobodkStopped);
}

}  // namespace

// Starts the mirror (free mode on) for a true `enable`, stops it otherwise.
void robodk_simulation(Controller& c, const py::object& enable) {
    const py::handle self = c.self();
    if (core::refused_during_stop(c.link())) return;
    const bool free_mode = truthy(self.attr("free_mode"));
    if (!truthy(enable)) {
        if (!free_mode) {
            say(self, core::MessageKey::kRobodkNotRunning);
            return;
        }
        if (c.refuse_without_channel()) return;
        stop_mirror(c, self);
        return;
    }
    if (free_mode) {
        say(self, core::MessageKey::kRobodkStarted);
        return;
    }
    if (c.refuse_without_channel()) return;
    // A loop that set_free_mode(0) ended without waiting finishes its pass first,
    // so two mirror loops never share the bus.
    join_mirror(self);
    self.attr("free_mode") = py::bool_(true);
    enable_motors_of(c, false);
    start_mirror(self);
    say(self, core::MessageKey::kRobodkStart);
}

// The mirror loop in the caller's thread, until free mode is found off.
void run_robodk_mirror(Controller& c) {
    static bool exit_hooked = false;  // guarded by the GIL
    if (!std::exchange(exit_hooked, true)) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&stop_mirrors_at_exit));
    }
    const core::RunningLoops::Running running(live_mirrors());
    mirror_loop(c, c.self());
}

void robodk_move_j(Controller& c, const py::object& degrees) {
    const py::handle self = c.self();
    guarded(self, [&] {
        say_field(self, core::MessageKey::kRobodkDegrees, "degrees", degrees);
        self.attr("robodk_robot").attr("MoveJ")(degrees);
    });
}

void bind_robodk(ControllerClass& cls) {
    using py::arg;
    cls.def("_robodk_simulation", method<&run_robodk_mirror>, docs::kRobodkLoop);
    cls.def("robodk_MoveJ", method<&robodk_move_j>, docs::kRobodkMoveJ, arg("degrees"));
    cls.def("robodk_simulation", method<&robodk_simulation>, docs::kRobodkSimulation,
            arg("enable") = true);
}

}  // namespace velmora::servodeck
