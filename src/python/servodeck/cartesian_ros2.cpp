// The straight-line move for a ROS2 caller: plan, time every step, run the plan,
// and answer with (success, total_time, total_steps, message) whatever happens.
#include "python/servodeck/cartesian.hpp"

#include <string>

#include "core/messages/system_texts.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

constexpr int kAngleDecimals = 2;
constexpr int kTimeDecimals = 2;

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// The result text `text`, in the controller's language.
std::string result_text(py::handle self, core::Text text, const core::MessageArgs& args = {}) {
    return core::render_text(text, language_of(self), args);
}

py::tuple failure(const std::string& message) { return py::make_tuple(false, 0.0, 0, message); }

py::object rounded(const py::object& value, int decimals) {
    return py::module_::import("builtins").attr("round")(value, decimals);
}

}  // namespace

py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size) {
    const py::handle self = c.self();
    if (const py::object no_channel = c.channel_failure_text(); !no_channel.is_none()) {
        print_line(py::str(no_channel));
        return failure(text_of(no_channel));
    }
    try {
        const py::object joint_list =
            self.attr("ik_linear_move")(position, rotation, rotation_mode, step_size);
        if (joint_list.is_none()) {
            return failure(result_text(self, core::Text::kRos2NoPath,
                                       {{"position", text_of(position)},
                                        {"rotation", text_of(rotation)}}));
        }
        const py::int_ total_steps(py::len(joint_list));
        // Every step is timed, and last_degrees advanced, before the first command goes out.
        py::object t_total = py::int_(0);
        py::list steps;
        // A stop in force refuses the whole path; one raised while it is timed or
        // played cuts it short. Either way the arm is not at the target.
        const core::FrameGate& gate = c.link().gate();
        const core::StopTicket planned = gate.ticket();
        for (py::handle degs : joint_list) {
            py::list step_degrees;
            for (py::handle x : degs)
                step_degrees.append(rounded(py::reinterpret_borrow<py::object>(x), kAngleDecimals));
            const py::object tl =
                self.attr("calcualte_motors_time_for_one_step_linear")(step_degrees);
            PyObject* sum = PyNumber_Add(t_total.ptr(), py::object(tl[py::int_(0)]).ptr());
            if (sum == nullptr) throw py::error_already_set();
            t_total = py::reinterpret_steal<py::object>(sum);
            steps.append(tl);
        }
        t_total = py::float_(rounded(t_total, kTimeDecimals).cast<double>());
        self.attr("execute_motors_for_all_steps")(steps);
        if (gate.emergency_stop_active() || gate.stopped_since(planned)) {
            return py::make_tuple(false, t_total, total_steps,
                                  result_text(self, core::Text::kRos2Stopped));
        }
        return py::make_tuple(true, t_total, total_steps,
                              result_text(self, core::Text::kRos2Success,
                                          {{"time", text_of(t_total)},
                                           {"steps", text_of(total_steps)}}));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return failure(result_text(self, core::Text::kRos2Error, {{"error", text_of(e.value())}}));
    }
}

}  // namespace velmora::servodeck
