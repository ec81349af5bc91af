// The straight-line move for a ROS2 caller: the core plays the move, and the
// result is the tuple (success, total_time, total_steps, message). Where the
// object replaced none of the methods the line goes through, the core takes
// every step (NativeLineMove) and a joint target becomes a Python object only as
// last_degrees; else its steps are the object's own methods, looked up on it.
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "core/cartesian/line_move.hpp"
#include "python/servodeck/cartesian.hpp"
#include "python/servodeck/cartesian_convert.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

constexpr int kAngleDecimals = 2;

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// The joint that row `r` of a timed step starts; the executor refuses a row
// that names none, so here such a row only counts for no joint.
std::size_t motor_of(const py::object& step, std::size_t r) {
    try {
        return joint_index(py::object(step[py::int_(r)])[py::int_(0)]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (py::builtin_exception&) {  // a number that is no joint's
    }
    return core::kJointCount;
}

// round(value, 2) as the host rounds it; a float is rounded by the core, which rounds as the
// host does.
py::object rounded(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        return py::float_(core::round_to_hundredths(PyFloat_AS_DOUBLE(value.ptr())));
    }
    return py::module_::import("builtins").attr("round")(value, kAngleDecimals);
}

// Asked while an error is handled: its text when the host sees it as an Exception, which ends
// the move with it, wherever it comes from: the host's code, or ours (an error of C++ reaches
// the host as one, the executor's refusal of a step plan among them). What is no Exception
// (KeyboardInterrupt, SystemExit) goes on.
std::optional<std::string> exception_text() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception)) return text_of(e.value());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return std::nullopt;
}

// last_degrees as kept_targets leaves it: `before` where a joint's drive was sent nothing.
template <class Target>
void keep_in_memory(py::handle self, const core::SentSteps& sent, py::handle before,
                    Target&& target) {
    py::list kept;
    for (const py::object& value : core::kept_targets(
             sent, target, [&](std::size_t j) { return py::object(before[py::int_(j)]); })) {
        kept.append(value);
    }
    self.attr("last_degrees") = kept;
}

// Why a path the controller's executor refused sent nothing, as the move ends with it: the
// channel's refusal, which the executor has printed. A refusal by a stop has no text here; the
// move tells a stop by itself.
std::optional<std::string> path_refusal(const Controller& c) {
    const py::object no_channel = c.channel_failure_text();
    if (no_channel.is_none()) return std::nullopt;
    return text_of(no_channel);
}

// What the move is asked for.
struct LineArguments {
    const py::object& position;
    const py::object& rotation;
    const py::object& rotation_mode;
    const py::object& step_size;
};

// The steps of the move as the object makes them: ik_linear_move plans,
// calcualte_motors_time_for_one_step_linear times each sample, and the path
// goes to execute_motors_for_all_steps (played by the core where it is ours).
// What one of them raises as an Exception ends the move with its text.
class StepsOfObject final : public core::LineMoveSteps {
public:
    StepsOfObject(Controller& c, const LineArguments& asked)
        : c_(c), self_(c.self()), asked_(asked) {}

    std::optional<std::size_t> plan() override {
        joint_list_ = self_.attr("ik_linear_move")(asked_.position, asked_.rotation,
                                                   asked_.rotation_mode, asked_.step_size);
        if (joint_list_.is_none()) return std::nullopt;
        const std::size_t count = py::len(joint_list_);
        before_ = self_.attr("last_degrees");
        samples_ = py::list(joint_list_);
        return count;
    }

    core::TimedStep time_step(std::size_t k) override {
        py::list degrees;
        for (py::handle x : py::object(samples_[k])) degrees.append(rounded(x));
        const py::object step = self_.attr("calcualte_motors_time_for_one_step_linear")(degrees);
        core::TimedStep timed{to_real(step[py::int_(0)]), {}};
        const std::size_t rows = py::len(step);
        for (std::size_t r = 1; r < rows; ++r) timed.motors.push_back(motor_of(step, r));
        steps_.append(step);
        targets_.push_back(self_.attr("last_degrees"));
        return timed;
    }

    void forget_steps() override { self_.attr("last_degrees") = before_; }

    std::optional<std::string> play(core::StopTicket,
                                    std::optional<core::PathOutcomes>& outcomes) override {
        if (const py::object host = override_of(self_, Own::execute_motors_for_all_steps)) {
            host(steps_);  // the host's executor says nothing of what its starts did
            return std::nullopt;
        }
        if (play_path(c_, steps_, outcomes.emplace())) return std::nullopt;
        return path_refusal(c_);
    }

    std::optional<std::string> failure_text() override { return exception_text(); }

    void keep_sent(const core::SentSteps& sent) override {
        keep_in_memory(self_, sent, before_, [&](std::size_t k, std::size_t j) {
            return py::object(targets_[k][py::int_(j)]);
        });
    }

private:
    Controller& c_;
    py::handle self_;
    const LineArguments& asked_;
    py::object joint_list_;
    py::list samples_;
    py::object before_;
    py::list steps_;
    std::vector<py::object> targets_;  // last_degrees as each step's timing left it
};

// The object's side of a line that the core takes from end to end: the line and the solver as
// ik_linear_move reads them, its settings and last_degrees read and written as the object's own
// steps do, and its drives. An error of ours ends the move where the object's own method,
// called through Python, would have raised it as an Exception.
class ArmOfObject final : public core::LineArm {
public:
    ArmOfObject(Controller& c, const LineArguments& asked)
        : c_(c), self_(c.self()), asked_(asked) {}

    std::optional<core::LineRequest> line() override {
        line_ = line_of_object(c_, asked_.position, asked_.rotation, asked_.rotation_mode,
                               asked_.step_size);
        if (!line_) return std::nullopt;
        return line_->line;
    }
    core::IkSolver& solver() override { return *line_->solver; }
    core::LinearStepSettings step_settings() override {
        py::object ratios;
        return linear_step_settings(self_, ratios);
    }
    core::JointValues last_degrees() override {
        before_ = known_last_degrees(self_);
        return first_six(before_);
    }
    void remember(const core::JointValues& target) override {
        self_.attr("last_degrees") = float_list(target);
    }
    void forget() override { self_.attr("last_degrees") = before_; }
    void keep(const core::SentSteps& sent, std::span<const core::JointValues> targets) override {
        keep_in_memory(self_, sent, before_, [&](std::size_t k, std::size_t j) {
            return py::object(py::float_(targets[k][j]));
        });
    }
    std::optional<std::string> play(std::span<const core::StepPlan> steps, core::StopTicket,
                                    core::PathOutcomes& outcomes) override {
        if (play_planned(c_, steps, outcomes)) return std::nullopt;
        return path_refusal(c_);
    }
    // The object's own timing returns None or -1, which the move then indexes.
    std::optional<std::string> refusal_text(core::StepRefusal refusal) override {
        const py::object returned = refusal == core::StepRefusal::kStopped
                                        ? py::object(py::none())
                                        : py::object(py::int_(-1));
        try {
            const py::object element = returned[py::int_(0)];
        } catch (py::error_already_set& e) {
            return text_of(e.value());
        }
        return std::nullopt;
    }
    std::optional<std::string> failure_text() override { return exception_text(); }

private:
    Controller& c_;
    py::handle self_;
    const LineArguments& asked_;
    std::optional<LineOfObject> line_;
    py::object before_;
};

// Nothing the line goes through is the host's: no method of it replaced, the object's solver
// our own library, and its gear ratios plain numbers, so that a target made from them is the
// same float in C++ as in Python. What a look-up raises leaves the line to the object's steps,
// which raise it where they always have.
bool line_is_ours(Controller& c) {
    const py::handle self = c.self();
    try {
        for (Own method : {Own::ik_linear_move, Own::calcualte_motors_time_for_one_step_linear,
                           Own::execute_motors_for_all_steps, Own::select_nearest_ik_solution,
                           Own::calculate_T_based_on_degrees}) {
            if (override_of(self, method)) return false;
        }
        if (!solver_of_object(c, self.attr("ikfast_solver"))->solves_through_library()) {
            return false;
        }
        const py::object ratios = self.attr("motor_ratios");
        if (!PyList_CheckExact(ratios.ptr()) && !PyTuple_CheckExact(ratios.ptr())) return false;
        if (py::len(ratios) != core::kJointCount) return false;
        for (py::handle ratio : ratios) {
            if (!PyFloat_CheckExact(ratio.ptr()) && !PyLong_CheckExact(ratio.ptr())) return false;
        }
        return true;
    } catch (py::error_already_set&) {
        return false;
    }
}

}  // namespace

py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size) {
    // Without a channel the move is refused where its first frame would go (its path's
    // executor), after the planner's and the timing's own checks, a stop's among them.
    const core::MessageArgs no_plan{{"position", text_of(position)},
                                    {"rotation", text_of(rotation)}};
    const LineArguments asked{position, rotation, rotation_mode, step_size};
    core::LineMoveResult result;
    if (line_is_ours(c)) {
        ArmOfObject arm(c, asked);
        core::NativeLineMove steps(c.link(), arm);
        result = core::play_line_move(c.link().gate(), c.link().sink(), steps, no_plan);
    } else {
        StepsOfObject steps(c, asked);
        result = core::play_line_move(c.link().gate(), c.link().sink(), steps, no_plan);
    }
    const std::string text = core::render_text(result.text, language_of(c.self()), result.args);
    const py::object steps_done = py::int_(result.total_steps);
    return py::make_tuple(result.success, result.total_time, steps_done, text);
}

}  // namespace velmora::servodeck
