// The motion methods of MotorControl. Here the planners (the move-time model,
// the point-to-point move and the timing of one straight-line step); drive
// starts, step paths and streamed targets have files of their own.
#include <span>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/motion/move_time.hpp"
#include "core/motion/point_to_point_move.hpp"
#include "core/motion/step_plan.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

// The check is against numpy's common base class, taken from the module's stored "np" global, so
// any numpy scalar type passes, whether float or integer.
bool is_numpy_scalar(const py::object& value) {
    return py::isinstance(value, module_global("np").attr("generic"));
}

// Results are wrapped as numpy.float64 so that they match what the same arithmetic on numpy values
// would return in Python.
py::object numpy_float(double value) { return module_global("np").attr("float64")(value); }

// One row of a step's time list, in the order motor id, desired speed, pulse count, timing error.
// Speed and pulse count go through whole_number, and the error becomes a numpy float.
py::list step_row(const core::StepRow& row) {
    py::list info;
    info.append(py::int_(row.motor_id));
    info.append(whole_number(row.desired_speed));
    info.append(whole_number(row.pulse_count));
    info.append(numpy_float(row.t_error));
    return info;
}

}  // namespace

// The controller argument is unused. A zero degree returns the integer 0 before any timing is
// done, and every other degree goes to core::move_time.
py::object re_calculate_time(Controller&, const py::object& degree, const py::object& acc_fake,
                             const py::object& v_rpm) {
    // Only exact float and int pass. Subclasses such as bool, and numpy scalars, fail, so they
    // take the Python-equality path below.
    const auto plain = [](const py::object& v) {
        return PyFloat_CheckExact(v.ptr()) || PyLong_CheckExact(v.ptr());
    };
    const bool all_plain = plain(degree) && plain(acc_fake) && plain(v_rpm);
    // For plain arguments, 0.0 converts to 0 and returns int 0, not 0.0. For other arguments,
    // Python's own == against int 0 decides, so a numpy zero returns 0 as well.
    if (all_plain ? to_real(degree) == 0 : degree.equal(py::int_(0))) return py::int_(0);
    const double t = core::move_time(to_real(degree), to_real(acc_fake), to_real(v_rpm));
    // numpy arguments give a numpy result, as the same arithmetic in Python would.
    const bool numpy = !all_plain && (is_numpy_scalar(degree) || is_numpy_scalar(acc_fake) ||
                                      is_numpy_scalar(v_rpm));
    // With plain Python numbers, for example degree=90.0, the result is a Python float. With any
    // numpy scalar among the arguments, it is numpy.float64.
    return numpy ? numpy_float(t) : py::float_(t);
}

namespace {

// The point-to-point move's steps on the object: its attributes of the moment,
// and the host's reCalculateTime and drive starts where it has replaced ours.
class PointToPointOfObject final : public core::PointToPointSteps {
public:
    // The steps hold references to the caller's degree list and ratio, so they must not outlive
    // the call of execute_motors_degrees_normal that owns them.
    PointToPointOfObject(Controller& c, const py::object& degree_list, const py::object& ratio)
        : c_(c), degree_list_(degree_list), speed_ratio_(ratio) {}
    // reach_bus gives false whenever refuse_without_channel reports a refusal, which keeps the
    // move off the bus.
    bool reach_bus() override { return !c_.refuse_without_channel(); }
    std::vector<double> joint_targets() override { return reals(degree_list_); }
    // The attributes are read at the moment of the call. target_ is built here from motor_ratios,
    // and remember_target later stores that same object, so request must run first.
    core::PointToPointRequest request() override {
        const py::handle self = c_.self();
        target_ = motor_degrees(degree_list_, self.attr("motor_ratios"));
        const py::object last = start_of_point_to_point(self);
        core::PointToPointRequest r;
        r.speed_ratio = to_real(speed_ratio_);
        r.caps = joint_reals(self.attr("motors_max_speed"));
        // acc_fake_ is kept as the host's own object so that an overriding reCalculateTime
        // receives it unconverted.
        acc_fake_ = self.attr("acc_fake");
        r.acc_code = to_byte(acc_fake_, "acc_fake");
        r.last = joint_reals(last);
        // time_of is set only when override_of returns a non-null object. Its lambda captures
        // this, so the request must not be used after these steps are gone.
        if ((host_time_ = override_of(self, Own::reCalculateTime))) {
            r.time_of = [this](double degree, double v_rpm) {
                return to_real(host_time_(py::float_(degree), acc_fake_, py::float_(v_rpm)));
            };
        }
        r.target = joint_reals(target_);
        return r;
    }
    core::StartRunner runner(core::StopTicket ticket) override {
        return drive_start_runner(c_, ticket);
    }
    // The host's own arithmetic made the target: integers stay integers.
    void remember_target() override { c_.self().attr("last_degrees") = target_; }
    core::MoveOutcome play(const core::PointToPointPlan& plan, core::StopTicket ticket,
                           const core::StartRunner& run) override {
        return play_drive_starts(c_, plan, ticket, run);
    }

private:
    Controller& c_;
    const py::object& degree_list_;
    const py::object& speed_ratio_;
    // target_ stays empty until request() runs. remember_target writes whatever target_ holds at
    // that point.
    py::object target_;  // a list, made when the move is planned
    py::object acc_fake_, host_time_;
};

}  // namespace

// Verdicts map to results. DelayFault raises ValueError with the fault text, Launched returns the
// total time as a float, and NoMove returns 0. Every other verdict returns -1.
py::object execute_motors_degrees_normal(Controller& c, const py::object& degree_list,
                                         const py::object& speed_ratio) {
    PointToPointOfObject steps(c, degree_list, speed_ratio);
    const core::PointToPointCall call = core::execute_point_to_point(c.link(), steps);
    if (call.verdict == core::PointToPointVerdict::DelayFault) throw py::value_error(call.fault);
    if (call.verdict == core::PointToPointVerdict::Launched) return py::float_(call.t_total);
    return py::int_(call.verdict == core::PointToPointVerdict::NoMove ? 0 : -1);
}

namespace {

// The object's side of timing one step: its attributes as the call finds them, and the target
// made by Python's own arithmetic, so that integers stay integers in last_degrees.
class StepOfObject final : public core::LinearStepHost {
public:
    // Like the point-to-point steps, this keeps a reference to the caller's degree list and lives
    // only for one call of time_one_linear_step.
    StepOfObject(py::handle self, const py::object& degree_list)
        : self_(self), degree_list_(degree_list) {}

    // degrees_ is a member so that the returned span stays valid after the call. A second call
    // replaces the vector and leaves earlier spans dangling.
    std::span<const double> joint_degrees() override {
        degrees_ = reals(degree_list_);
        return degrees_;
    }
    // ratios_ is handed to linear_step_settings, and make_target later builds the target with
    // ratios_ as that call left it.
    core::LinearStepSettings settings() override { return linear_step_settings(self_, ratios_); }
    // The core's joint values are ignored. The target comes from Python arithmetic on degree_list,
    // so integer inputs stay integers.
    void make_target(const core::JointValues&) override {
        target_ = motor_degrees(degree_list_, ratios_);
    }
    core::JointValues last_degrees() override { return joint_reals(known_last_degrees(self_)); }
    // The stored Python target and the reals returned to the core come from the same list, so they
    // cannot disagree.
    core::JointValues remember_target() override {
        self_.attr("last_degrees") = target_;
        return joint_reals(target_);
    }

private:
    py::handle self_;
    const py::object& degree_list_;
    std::vector<double> degrees_;
    py::object ratios_;
    py::list target_;
};

}  // namespace

// A stopped step returns None and a negative step returns -1. Otherwise the result is the object
// array built below.
py::object time_one_linear_step(Controller& c, const py::object& degree_list) {
    StepOfObject host(c.self(), degree_list);
    const core::LinearStep step = core::time_linear_step(c.link(), host);
    if (step.refusal == core::StepRefusal::kStopped) return py::none();
    if (step.refusal == core::StepRefusal::kNegative) return py::int_(-1);

    // One dimension of objects: the step time keeps its type, each row stays a list.
    const py::object np = module_global("np");
    // The array has dtype object and length rows+1. For example, 6 rows give 7 slots, with the
    // total time in slot 0 and the rows in slots 1 to 6.
    py::object time_list = np.attr("empty")(step.plan.rows.size() + 1, py::arg("dtype") = "object");
    time_list[py::int_(0)] = numpy_float(step.plan.t_total);
    for (std::size_t k = 0; k < step.plan.rows.size(); ++k) {
        time_list[py::int_(k + 1)] = step_row(step.plan.rows[k]);
    }
    return time_list;
}

// hook_exit is called before the methods are defined. Each method is registered through the
// method<> wrapper with its keyword names and defaults.
void bind_motion(ControllerClass& cls) {
    using py::arg;
    hook_exit();
    cls.def("reCalculateTime", method<&re_calculate_time>, docs::kReCalculateTime, arg("degree"),
            arg("acc_fake"), arg("v_rpm"));
    cls.def("execute_motors_degrees_normal", method<&execute_motors_degrees_normal>,
            docs::kExecuteMotorsDegreesNormal, arg("degree_list"), arg("speed_ratio") = 1);
    cls.def("calcualte_motors_time_for_one_step_linear", method<&time_one_linear_step>,
            docs::kTimeOneLinearStep, arg("degree_list"));
    cls.def("execute_motors_for_all_steps", method<&execute_motors_for_all_steps>,
            docs::kExecuteMotorsForAllSteps, arg("time_list_group"));
    cls.def("delayed_motor_start", method<&delayed_motor_start>, docs::kDelayedMotorStart,
            arg("motor_id"), arg("speed"), arg("acc"), arg("pulse_count"), arg("delay"),
            arg("start_time"));
    cls.def("motor_start", method<&motor_start>, docs::kMotorStart, arg("motor_id"), arg("speed"),
            arg("acc"), arg("pulse_count"), arg("delay"));
    cls.def("dynamic_move", method<&dynamic_move>, docs::kDynamicMove, arg("goal_pos"),
            arg("current_joint_pulses"), arg("motors_max_speed"));
    cls.def("dynamic_move_with_velocity", method<&dynamic_move_with_velocity>,
            docs::kDynamicMoveWithVelocity, arg("trajectory_point") = py::none());
}

}  // namespace velmora::servodeck
