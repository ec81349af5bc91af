// The straight-line move for a ROS2 caller: the core plays the move; its steps
// are the object's own methods, looked up on it as the host may have replaced
// them, and the result is the tuple (success, total_time, total_steps, message).
#include <string>
#include <vector>

#include "core/cartesian/line_move.hpp"
#include "python/servodeck/cartesian.hpp"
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
        return motion::joint_index(py::object(step[py::int_(r)])[py::int_(0)]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (py::builtin_exception&) {  // a number that is no joint's
    }
    return core::kJointCount;
}

py::object rounded(py::handle value, int decimals) {
    return py::module_::import("builtins").attr("round")(value, decimals);
}

// Runs one of the object's steps; an Exception it raises becomes the move's failure.
template <class F>
auto host_step(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        throw core::StepFailure(text_of(e.value()));
    }
}

// The steps of the move as the object makes them: ik_linear_move plans,
// calcualte_motors_time_for_one_step_linear times each sample, and the path
// goes to execute_motors_for_all_steps (played by the core where it is ours).
// What one of them raises as an Exception ends the move with its text.
class StepsOfObject final : public core::LineMoveSteps {
public:
    StepsOfObject(Controller& c, const py::object& position, const py::object& rotation,
                  const py::object& rotation_mode, const py::object& step_size)
        : c_(c),
          self_(c.self()),
          position_(position),
          rotation_(rotation),
          rotation_mode_(rotation_mode),
          step_size_(step_size) {}

    std::optional<std::size_t> plan() override {
        return host_step([&]() -> std::optional<std::size_t> {
            joint_list_ =
                self_.attr("ik_linear_move")(position_, rotation_, rotation_mode_, step_size_);
            if (joint_list_.is_none()) return std::nullopt;
            const std::size_t count = py::len(joint_list_);
            before_ = self_.attr("last_degrees");
            samples_ = py::list(joint_list_);
            return count;
        });
    }

    core::TimedStep time_step(std::size_t k) override {
        return host_step([&] {
            py::list degrees;
            for (py::handle x : py::object(samples_[k])) degrees.append(rounded(x, kAngleDecimals));
            const py::object step =
                self_.attr("calcualte_motors_time_for_one_step_linear")(degrees);
            core::TimedStep timed{motion::to_real(step[py::int_(0)]), {}};
            const std::size_t rows = py::len(step);
            for (std::size_t r = 1; r < rows; ++r) timed.motors.push_back(motor_of(step, r));
            steps_.append(step);
            targets_.push_back(self_.attr("last_degrees"));
            return timed;
        });
    }

    void forget_steps() override { self_.attr("last_degrees") = before_; }

    std::optional<core::PathOutcomes> play(core::StopTicket) override {
        return host_step([&]() -> std::optional<core::PathOutcomes> {
            if (const py::object host = override_of(self_, Own::execute_motors_for_all_steps)) {
                host(steps_);  // the host's executor says nothing of what its starts did
                return std::nullopt;
            }
            // A refused path sent nothing.
            return motion::play_path(c_, steps_).value_or(core::PathOutcomes{});
        });
    }

    void keep_sent(const core::SentSteps& sent) override {
        py::list kept;
        for (std::size_t j = 0; j < core::kJointCount; ++j) {
            kept.append(sent[j] ? targets_[*sent[j]][py::int_(j)] : before_[py::int_(j)]);
        }
        self_.attr("last_degrees") = kept;
    }

private:
    Controller& c_;
    py::handle self_;
    const py::object& position_;
    const py::object& rotation_;
    const py::object& rotation_mode_;
    const py::object& step_size_;
    py::object joint_list_;
    py::list samples_;
    py::object before_;
    py::list steps_;
    std::vector<py::object> targets_;  // last_degrees as each step's timing left it
};

}  // namespace

py::tuple ros2_linear_move_execute(Controller& c, const py::object& position,
                                   const py::object& rotation, const py::object& rotation_mode,
                                   const py::object& step_size) {
    if (const py::object no_channel = c.channel_failure_text(); !no_channel.is_none()) {
        print_line(py::str(no_channel));
        return py::make_tuple(false, 0.0, 0, no_channel);
    }
    StepsOfObject steps(c, position, rotation, rotation_mode, step_size);
    const core::LineMoveResult result = core::play_line_move(
        c.link().gate(), steps, {{"position", text_of(position)}, {"rotation", text_of(rotation)}});
    const std::string text = core::render_text(result.text, language_of(c.self()), result.args);
    const py::object steps_done = py::int_(result.total_steps);
    return py::make_tuple(result.success, result.total_time, steps_done, text);
}

}  // namespace velmora::servodeck
