// The straight-line move for a ROS2 caller: plan, time every step, run the plan,
// and answer with (success, total_time, total_steps, message) whatever happens.
#include <string>
#include <vector>

#include "core/messages/system_texts.hpp"
#include "python/servodeck/cartesian.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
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

// Where the drives were last sent: per drive, its target after the last step whose
// row for it the adapter accepted, or `before` where none was. `targets[k]` is
// last_degrees as the timing of step k left it; `steps[k]` that step's plan.
py::list accepted_targets(const py::object& before, const std::vector<py::object>& targets,
                          const py::list& steps, const core::PathOutcomes& outcomes) {
    py::list kept;
    for (std::size_t i = 0; i < core::kJointCount; ++i) kept.append(before[py::int_(i)]);
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const py::object step = steps[k];
        for (std::size_t r = 0; r < outcomes[k].size(); ++r) {
            if (outcomes[k][r] != core::StartOutcome::Sent) continue;
            const py::object row = step[py::int_(r + 1)];
            const py::int_ motor(row[py::int_(0)]);
            kept[motor] = targets[k][motor];
        }
    }
    return kept;
}

// The first step (1-based) that has a row the adapter did not accept, or 0.
std::size_t first_unaccepted_step(const core::PathOutcomes& outcomes) {
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        for (core::StartOutcome outcome : outcomes[k]) {
            if (outcome == core::StartOutcome::NotAccepted) return k + 1;
        }
    }
    return 0;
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
    // Asked for now: a stop raised from here on ends the move, however long it plans,
    // and nothing of it goes out after the stop's release.
    const core::FrameGate& gate = c.link().gate();
    const core::FrameGate::CallScope call(c.link().gate());
    const core::StopTicket asked = call.ticket();
    const auto stopped = [&] {
        return gate.emergency_stop_active() || gate.stopped_since(asked);
    };
    try {
        const py::object joint_list =
            self.attr("ik_linear_move")(position, rotation, rotation_mode, step_size);
        if (joint_list.is_none()) {
            return failure(
                result_text(self, core::Text::kRos2NoPath,
                            {{"position", text_of(position)}, {"rotation", text_of(rotation)}}));
        }
        if (stopped()) return failure(result_text(self, core::Text::kRos2Stopped));
        const py::int_ total_steps(py::len(joint_list));
        const py::object before = self.attr("last_degrees");
        // Every step is timed, and last_degrees advanced, before the first command goes out.
        py::object t_total = py::int_(0);
        py::list steps;
        std::vector<py::object> targets;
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
            targets.push_back(self.attr("last_degrees"));
        }
        t_total = py::float_(rounded(t_total, kTimeDecimals).cast<double>());
        if (stopped()) {
            self.attr("last_degrees") = before;  // nothing of the path is sent
            return py::make_tuple(false, t_total, total_steps,
                                  result_text(self, core::Text::kRos2Stopped));
        }
        std::optional<core::PathOutcomes> outcomes;
        if (const py::object host = override_of(self, Own::execute_motors_for_all_steps)) {
            host(steps);  // the host's executor says nothing of what its starts did
        } else {
            // A refused path (empty) sent nothing.
            outcomes = motion::play_path(c, steps).value_or(core::PathOutcomes{});
            // The memory of the arm keeps only what its drives were sent.
            self.attr("last_degrees") = accepted_targets(before, targets, steps, *outcomes);
        }
        if (stopped()) {
            return py::make_tuple(false, t_total, total_steps,
                                  result_text(self, core::Text::kRos2Stopped));
        }
        if (const std::size_t step = outcomes ? first_unaccepted_step(*outcomes) : 0) {
            return failure(result_text(self, core::Text::kRos2NotAccepted,
                                       {{"step", static_cast<std::int64_t>(step)}}));
        }
        return py::make_tuple(
            true, t_total, total_steps,
            result_text(self, core::Text::kRos2Success,
                        {{"time", text_of(t_total)}, {"steps", text_of(total_steps)}}));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return failure(result_text(self, core::Text::kRos2Error, {{"error", text_of(e.value())}}));
    }
}

}  // namespace velmora::servodeck
