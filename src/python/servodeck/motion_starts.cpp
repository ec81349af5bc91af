// Drive starts: the single start in the caller's thread, and the detached
// starts of a point-to-point move.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "core/motion/motion_drive_start.hpp"
#include "core/motion/pending_moves.hpp"
#include "python/common/gil_release.hpp"
#include "python/common/interruptible_wait.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {
namespace {

// The interpreter's exit waits for every pending start and move with the GIL
// released, Ctrl-C ending the wait (and giving up what still waits).
void wait_for_every_start() {
    glue::InterruptiblePause pause;
    glue::without_gil([&] { core::pending_moves().wait_all(pause); });
}

// The module's last step of the interpreter's exit, just before the adapter
// closes every channel, once every exit handler has run: starts planned since
// the first wait (by a host's exit handler, say) are waited for too, and from
// then on a start that falls due is left behind.
void finish_moves_before_channels_close() {
    try {
        wait_for_every_start();
    } catch (...) {
        core::pending_moves().close();
        throw;
    }
    core::pending_moves().close();
}

void track(const std::shared_ptr<core::DetachedStarts>& starts, core::StopTicket ticket,
           const std::shared_ptr<core::StopSignal>& signal, core::Clock::time_point end) {
    if (core::pending_moves().track(starts, signal, ticket, end)) {
        // Named, so that a Ctrl-C that ends the wait says which exit handler it cut short.
        py::module_::import("atexit").attr("register")(
            py::cpp_function(&wait_for_every_start, py::name("wait_for_drive_starts_at_exit")));
    }
}

// A drive start's failure has no caller to go to; show it as Python shows an
// exception that ends a thread, on standard error.
void report_lost_start(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        const glue::HeldGil gil;
        e.discard_as_unraisable("a drive start of execute_motors_degrees_normal");
    } catch (...) {
    }
}

// Each start keeps the object alive while it runs, as a Python thread keeps
// the object of its target: its host code and messages reach the object, and
// the object's last reference may go with a host hook's frame on that thread.
// The last start to end lets go of it there, after everything it did, with the
// GIL taken for that moment.
core::StartRunner holding_object(py::handle self, core::StartRunner run) {
    const std::shared_ptr<PyObject> hold(self.inc_ref().ptr(), [](PyObject* object) {
        const glue::HeldGil gil;
        Py_DECREF(object);
    });
    return [hold, run = std::move(run)](const core::DriveStart& s, core::Clock::time_point due) {
        run(s, due);
    };
}

}  // namespace

void hook_exit() {
    const py::cpp_function step(&finish_moves_before_channels_close,
                                py::name("finish_drive_starts_before_channels_close"));
    const py::object adapter = py::module_::import("velmora_servodeck.PCANBasic");
    if (py::hasattr(adapter, "_before_channels_close")) {
        adapter.attr("_before_channels_close")(step);
        return;
    }
    // An adapter layer not of this build closes its channels its own way: the step is
    // the host's exit handlers' neighbour then.
    py::module_::import("atexit").attr("register")(step);
}

core::StartRunner drive_start_runner(Controller& c, core::StopTicket ticket) {
    const py::handle self = c.self();
    if (override_of(self, Own::motor_start)) {
        // The host's motor_start runs the whole start, its delay included, as
        // on a thread of the host's own.
        return [self = self.ptr()](const core::DriveStart& start, core::Clock::time_point) {
            const glue::HeldGil gil;
            call_on(self, Own::motor_start,
                    py::make_tuple(start.motor_id, start.speed, start.acceleration,
                                   start.pulse_count, start.delay.count()));
        };
    }
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(self);
    core::StartSend send;
    if (override_of(self, Own::position_mode)) send = host_position_mode(c);
    return core::start_drives(c.link(), ticket, addresses, std::move(send));
}

core::MoveOutcome play_drive_starts(Controller& c, const core::PointToPointPlan& plan,
                                    core::StopTicket ticket, const core::StartRunner& run) {
    const auto& threads = c.drive_starts();
    const core::PlayedMove played =
        core::play_point_to_point(c.link().sink(), *threads, plan, holding_object(c.self(), run),
                                  [](std::exception_ptr error) { report_lost_start(error); });
    if (played.outcome == core::MoveOutcome::Launched) {
        track(threads, ticket, c.link().gate().signal(), played.end);
    }
    return played.outcome;
}

void motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                 const py::object& acc, const py::object& pulse_count, const py::object& delay) {
    const core::FrameGate::CallScope call(c.link().gate());
    const core::StopTicket ticket = call.ticket();
    // Entered during a stop (or inside a call a stop ended): refused whatever its delay.
    if (c.link().gate().cancelled(ticket)) {
        say_start_cancelled(c, motor_id, ticket);
        return;
    }
    const double seconds = to_real(delay);
    if (std::isnan(seconds)) throw py::value_error("Invalid value NaN (not a number)");
    if (seconds < 0) throw py::value_error("sleep length must be non-negative");
    if (const auto fault = core::delay_fault(core::Seconds{seconds})) throw py::value_error(*fault);
    // Refused before its wait: a start that can never go out is not waited for.
    if (c.refuse_without_channel()) return;
    if (seconds != 0) {
        const auto due = core::after(core::Clock::now(), core::Seconds{seconds});
        if (!wait_interruptibly(c, due, ticket)) {
            say_start_cancelled(c, motor_id, ticket);
            return;
        }
    }
    send_start(c, motor_id, speed, acc, pulse_count, ticket);
}

void delayed_motor_start(Controller& c, const py::object& motor_id, const py::object& speed,
                         const py::object& acc, const py::object& pulse_count,
                         const py::object& delay, const py::object& start_time) {
    const core::FrameGate::CallScope call(c.link().gate());
    const core::StopTicket ticket = call.ticket();
    if (c.link().gate().cancelled(ticket)) {
        say_start_cancelled(c, motor_id, ticket);
        return;
    }
    const double target = to_real(start_time) + to_real(delay);
    const double now = core::seconds_of(core::Clock::now());
    if (const auto fault = core::delay_fault(core::Seconds{std::max(target - now, 0.0)})) {
        throw py::value_error(*fault);
    }
    if (c.refuse_without_channel()) return;
    const auto due = core::time_point_of(target);
    if (due > core::Clock::now() && !wait_interruptibly(c, due, ticket)) {
        say_start_cancelled(c, motor_id, ticket);
        return;
    }
    if (c.link().gate().cancelled(ticket)) {
        say_start_cancelled(c, motor_id, ticket);
        return;
    }
    if (const py::object host = override_of(c.self(), Own::motor_start)) {
        host(motor_id, speed, acc, pulse_count, py::int_(0));
        return;
    }
    motor_start(c, motor_id, speed, acc, pulse_count, py::int_(0));
}

}  // namespace velmora::servodeck
