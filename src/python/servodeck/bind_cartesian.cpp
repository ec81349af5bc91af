#include "python/servodeck/cartesian.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cartesian/cartesian_samples.hpp"
#include "core/cartesian/euler_rotation.hpp"
#include "core/cartesian/straight_line_planner.hpp"
#include "core/drive/safety_commands.hpp"
#include "python/common/python_method.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/cartesian_convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/solver_link.hpp"

namespace velmora::servodeck {
namespace {

constexpr const char* kLinearModeError = "rotation_mode must be 'zyx' or 'xyz'";
constexpr const char* kDefaultMode = "zyx";
constexpr int kDefaultStepSizeMm = 8;

// Names the planners look up on every call (and every sample), made once:
// building them from C strings each time costs more than the lookups themselves.
// The modes are interned, as a caller's literals are, so a caller's 'zyx' is
// mostly this very object.
struct Names {
    py::str zyx = interned(kDefaultMode);
    py::str xyz = interned("xyz");
    py::str lower{"lower"};
    py::str last_degrees{"last_degrees"};
    py::str ikfast_solver{"ikfast_solver"};
    py::str fk{"velmora_ikfast_fk"};
    py::str motor_ratios{"motor_ratios"};
    py::str copy{"copy"};
};

const Names& names() {
    static const Names* made = new Names;  // never destroyed: it must not outlive the interpreter
    return *made;
}

std::optional<core::EulerMode> euler_mode(const py::object& mode) {
    const Names& n = names();
    if (mode.is(n.zyx)) return core::EulerMode::Zyx;
    if (mode.is(n.xyz)) return core::EulerMode::Xyz;
    if (PyUnicode_CheckExact(mode.ptr())) {
        // A plain str compares by its text; only a subclass may have its own equality.
        if (PyUnicode_Compare(mode.ptr(), n.zyx.ptr()) == 0) return core::EulerMode::Zyx;
        if (PyUnicode_Compare(mode.ptr(), n.xyz.ptr()) == 0) return core::EulerMode::Xyz;
        return std::nullopt;
    }
    if (mode.equal(n.zyx)) return core::EulerMode::Zyx;
    if (mode.equal(n.xyz)) return core::EulerMode::Xyz;
    return std::nullopt;
}

py::object solver_of(py::handle self) { return self.attr(names().ikfast_solver); }

// The metres of a plain float or int, divided as Python divides it by a float;
// nothing for anything else, or an int too large for a float, which the host's
// division then handles (and raises for).
std::optional<double> plain_metres(PyObject* millimetres) {
    if (PyFloat_CheckExact(millimetres))
        return PyFloat_AS_DOUBLE(millimetres) / core::kMillimetresPerMetre;
    if (!PyLong_CheckExact(millimetres)) return std::nullopt;
    const double value = PyLong_AsDouble(millimetres);
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value / core::kMillimetresPerMetre;
}

// [xyz[i] / 1000.0]: millimetres to metres with the host's own division.
py::list metres_of(const py::object& xyz) {
    constexpr std::size_t n = std::tuple_size_v<core::Vector3>;
    PyObject* items = xyz.ptr();
    // Every target converts its position: a list or tuple of plain numbers is
    // divided here, all read before any new object could run a finaliser.
    if ((PyList_CheckExact(items) || PyTuple_CheckExact(items)) &&
        static_cast<std::size_t>(Py_SIZE(items)) >= n) {
        core::Vector3 values{};
        std::size_t plain = 0;
        for (; plain < n; ++plain) {
            const auto value = plain_metres(PySequence_Fast_ITEMS(items)[plain]);
            if (!value) break;
            values[plain] = *value;
        }
        if (plain == n) return to_list(values);
    }
    const py::float_ per_metre(core::kMillimetresPerMetre);
    py::list metres;
    for (std::size_t i = 0; i < n; ++i) {
        const py::object millimetres = xyz[py::int_(i)];
        PyObject* quotient = PyNumber_TrueDivide(millimetres.ptr(), per_metre.ptr());
        if (quotient == nullptr) throw py::error_already_set();
        metres.append(py::reinterpret_steal<py::object>(quotient));
    }
    return metres;
}

// A reference in motor degrees, with the object's motor_ratios of the moment.
core::MotorReference reference_of(py::handle self, const py::object& motor_degrees) {
    return {first_six(motor_degrees), joint_ratios(self)};
}

// The pose at `q_list` joint degrees as calculate_T_based_on_degrees gives it:
// the host's where it has replaced ours.
core::Pose start_pose(py::handle self, py::handle solver, const py::list& q_list) {
    if (const py::object host = override_of(self, Own::calculate_T_based_on_degrees)) {
        const py::object pose = host(q_list);
        return {matrix_of(pose.attr("R")), vector_of(pose.attr("t"))};
    }
    const py::tuple fk = solver.attr(names().fk)(q_list);
    return {matrix_of(fk[1]), vector_of(fk[0])};
}

// The samples of a straight line solved by the object's solver; where the host has
// replaced select_nearest_ik_solution, its choice is handed over as the only
// solution. The plan keeps the solver's (or the host's) own entries.
class LineSolver final : public core::IkSolver {
public:
    LineSolver(py::handle self, ObjectSolver& solver, const py::object& last_degrees)
        : self_(self), solver_(solver), last_degrees_(last_degrees) {}

    std::span<const core::JointValues> solve(const core::Pose& pose,
                                             const core::JointValues& reference) override {
        if (!looked_up_) {  // once the count line is out, as it always was
            looked_up_ = true;
            host_nearest_ = override_of(self_, Own::select_nearest_ik_solution);
            // The host's choice takes its reference as ours does: in motor degrees,
            // last_degrees first and then each kept sample.
            if (host_nearest_) current_joints_ = last_degrees_.attr(names().copy)();
        }
        if (!host_nearest_) return solver_.solve(pose, reference);
        chosen_ = host_nearest_(solver_.listed(to_list(pose.translation), pose.rotation),
                                current_joints_);
        if (chosen_.is_none()) return {};
        chosen_degrees_ = first_six(chosen_);
        return {&chosen_degrees_, 1};
    }

    core::JointValues keep(std::size_t index) override {
        if (!host_nearest_) {
            kept_.append(solver_.entry(index));
            return solver_.keep(index);
        }
        kept_.append(chosen_);
        current_joints_ = motor_degrees(chosen_, self_.attr(names().motor_ratios));
        return chosen_degrees_;
    }

    // A straight wrist's other split of the same pose is no entry of the solver's: a list of its
    // own. The host's choice is never split anew (may_split_anew).
    void kept_as(std::size_t sample, const core::JointValues& joints) override {
        kept_[sample] = float_list(joints);
    }

    // The host's choice stands as it made it.
    bool may_split_anew() const override { return !host_nearest_; }

    void plan_anew() override { kept_ = py::list(); }

    // Following the line asks for every solution, whoever chooses at the samples.
    std::span<const core::JointValues> solve_between(const core::Pose& pose) override {
        return solver_.solve_between(pose);
    }

    const py::list& kept() const { return kept_; }

private:
    py::handle self_;
    ObjectSolver& solver_;
    const py::object& last_degrees_;
    bool looked_up_ = false;
    py::object host_nearest_;
    py::object current_joints_;
    py::object chosen_;  // the host's choice for the last sample
    core::JointValues chosen_degrees_{};
    py::list kept_;
};

}  // namespace

py::object calculate_T_based_on_degrees(Controller& c, const py::object& q_list) {
    const py::object fk = solver_of(c.self()).attr(names().fk)(q_list);
    const py::tuple pair = py::tuple(fk);
    if (pair.size() != 2) {
        throw py::value_error(pair.size() < 2
                                  ? "not enough values to unpack (expected 2, got " +
                                        std::to_string(pair.size()) + ")"
                                  : std::string("too many values to unpack (expected 2)"));
    }
    return se3(pair[1], pair[0]);
}

py::object calculate_T_based_on_position(Controller&, const py::object& xyz,
                                         const py::object& rotation_zyx) {
    const core::Vector3 translation = first_three(xyz);
    const core::Matrix3 rotation = core::rotation_about_z_y_x(first_three(rotation_zyx));
    return se3(to_numpy(rotation), to_list(translation));
}

py::object select_nearest_ik_solution(Controller& c, const py::object& solutions,
                                      const py::object& current_degrees) {
    const std::size_t count = truthy(solutions) ? py::len(solutions) : 0;
    std::vector<py::object> items;
    std::vector<core::JointValues> degrees;
    const auto best = core::choose_nearest(
        count, [&] { return reference_of(c.self(), current_degrees); },
        [&] {
            for (py::handle sol : solutions) {
                items.push_back(py::reinterpret_borrow<py::object>(sol));
                degrees.push_back(solution_degrees(items.back()));
            }
            return std::span<const core::JointValues>(degrees);
        });
    if (!best) return py::none();
    return items.empty() ? solutions[py::int_(0)] : items[*best];  // a lone one is not iterated
}

py::object ik_normal_move(Controller& c, const py::object& xyz, const py::object& rotation_degrees,
                          const py::object& rotation_mode) {
    const py::handle self = c.self();
    if (core::refused_during_stop(c.link())) return py::none();
    const py::list xyz_meters = metres_of(xyz);
    // A mode given exactly as it is spelt needs no lowering.
    auto mode =
        PyUnicode_CheckExact(rotation_mode.ptr()) ? euler_mode(rotation_mode) : std::nullopt;
    py::object euler_order = rotation_mode;
    if (!mode) {
        euler_order = rotation_mode.attr(names().lower)();
        mode = euler_mode(euler_order);
    }
    if (!mode) {
        throw py::value_error("Invalid euler_order: " + py::str(euler_order).cast<std::string>() +
                              ". Must be 'xyz' or 'zyx'");
    }
    const core::Matrix3 rotation =
        core::euler_target_rotation(*mode, first_three(rotation_degrees));
    const py::object solver = solver_of(self);
    const py::object last_degrees = self.attr(names().last_degrees);
    const auto solutions = solver_of_object(c, solver);
    if (const py::object host = override_of(self, Own::select_nearest_ik_solution)) {
        return host(solutions->listed(xyz_meters, rotation), last_degrees);
    }
    const auto found = solutions->solve(xyz_meters, rotation);
    // Solutions are compared with the memory of the arm only when there are several.
    const auto best = core::choose_nearest(
        found.size(), [&] { return reference_of(self, known_position(self, last_degrees)); },
        [&] { return found; });
    return best ? solutions->entry(*best) : py::none();
}

std::optional<LineOfObject> line_of_object(Controller& c, const py::object& xyz,
                                           const py::object& rotation_degrees,
                                           const py::object& rotation_mode,
                                           const py::object& step_size) {
    const py::handle self = c.self();
    if (core::refused_during_stop(c.link())) return std::nullopt;
    const auto started = std::chrono::system_clock::now();

    // The start is where the last planned move ends; the drives are not asked.
    py::object last_degrees = known_last_degrees(self);
    const core::JointValues last_motor = first_six(last_degrees);
    const core::JointRatios ratios = joint_ratios(self);
    const core::JointValues start_joints = core::motor_to_joint_degrees(last_motor, ratios);
    const py::object solver = solver_of(self);
    const core::Pose start = start_pose(self, solver, float_list(start_joints));

    const core::Vector3 target_translation = first_three(metres_of(xyz));
    const auto mode = euler_mode(rotation_mode);
    if (!mode) throw py::value_error(kLinearModeError);
    const core::Pose target{core::euler_target_rotation(*mode, first_three(rotation_degrees)),
                            target_translation};

    const core::LineSamples samples =
        core::sample_line(start.translation, target.translation, to_real(step_size));
    if (samples.verdict == core::LineSamples::Verdict::kUncountable) {
        throw py::value_error("step_size " + py::repr(step_size).cast<std::string>() +
                              " gives no countable number of samples");
    }
    if (samples.verdict == core::LineSamples::Verdict::kTooMany) {
        throw py::value_error("step_size " + py::repr(step_size).cast<std::string>() + " gives " +
                              std::to_string(samples.count) + " samples, more than the " +
                              std::to_string(core::kMaxLinearSamples) +
                              " a straight line may have");
    }
    return LineOfObject{{start, target, samples, start_joints, ratios, started},
                        std::move(last_degrees),
                        solver_of_object(c, solver)};
}

py::object ik_linear_move(Controller& c, const py::object& xyz, const py::object& rotation_degrees,
                          const py::object& rotation_mode, const py::object& step_size) {
    const auto line = line_of_object(c, xyz, rotation_degrees, rotation_mode, step_size);
    if (!line) return py::none();
    LineSolver solutions(c.self(), *line->solver, line->last_degrees);
    if (!core::plan_straight_line(line->line, solutions, c.link().sink())) return py::none();
    return solutions.kept();
}

namespace {

// The Cartesian targets are callable objects that hold their default lists in __defaults__;
// inspect and help() read their __signature__, whose defaults are those very lists.
void describe_targets_method(py::class_<Controller>& cls, const char* name,
                             std::initializer_list<const char*> parameters, const char* doc) {
    const py::object method = cls.attr(name);
    const py::module_ inspect = py::module_::import("inspect");
    const py::object parameter = inspect.attr("Parameter");
    const py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    const py::tuple defaults = method.attr("__defaults__");
    const std::size_t first_default = parameters.size() - defaults.size();
    py::list signature;
    std::size_t index = 0;
    for (const char* parameter_name : parameters) {
        if (index < first_default) {
            signature.append(parameter(parameter_name, kind));
        } else {
            signature.append(parameter(parameter_name, kind,
                                       py::arg("default") = defaults[index - first_default]));
        }
        ++index;
    }
    method.attr("__signature__") = inspect.attr("Signature")(signature);
    method.attr("__doc__") = doc;
}

}  // namespace

void bind_cartesian(ControllerClass& cls) {
    using py::arg;
    // Each method has its own default lists; the tool-down orientation puts the
    // tool's z axis along the base's -z.
    const auto int_list = [](std::initializer_list<int> values) {
        py::list list;
        for (int v : values) list.append(v);
        return list;
    };
    const auto tool_down = [&] {
        return int_list({90, 0, 180});
    };
    const py::list origin = int_list({0, 0, 0});
    const py::list normal_rotation = tool_down();
    const py::str mode = names().zyx;
    glue::def_python_method(
        cls, "ik_normal_move",
        py::cpp_function(method<&ik_normal_move>, arg("self"), arg("xyz") = origin,
                         arg("rotation_degrees") = normal_rotation, arg("rotation_mode") = mode),
        py::make_tuple(origin, normal_rotation, mode));
    const py::list linear_rotation = tool_down();
    glue::def_python_method(
        cls, "ik_linear_move",
        py::cpp_function(method<&ik_linear_move>, arg("self"), arg("xyz"),
                         arg("rotation_degrees") = linear_rotation, arg("rotation_mode") = mode,
                         arg("step_size") = kDefaultStepSizeMm),
        py::make_tuple(linear_rotation, mode, kDefaultStepSizeMm));
    describe_targets_method(cls, "ik_normal_move",
                            {"self", "xyz", "rotation_degrees", "rotation_mode"},
                            docs::kIkNormalMove);
    describe_targets_method(cls, "ik_linear_move",
                            {"self", "xyz", "rotation_degrees", "rotation_mode", "step_size"},
                            docs::kIkLinearMove);
    cls.def("calculate_T_based_on_degrees", method<&calculate_T_based_on_degrees>,
            docs::kPoseFromDegrees, arg("q_list"));
    cls.def("_select_nearest_ik_solution", method<&select_nearest_ik_solution>,
            docs::kSelectNearest, arg("solutions"), arg("current_degrees"));
    cls.def("calculate_T_based_on_position", method<&calculate_T_based_on_position>,
            docs::kPoseFromPosition, arg("xyz"), arg("rotation_zyx"));
    cls.def("ros2_linear_move_execute", method<&ros2_linear_move_execute>,
            docs::kRos2LinearMoveExecute, arg("position"), arg("rotation"),
            arg("rotation_mode") = "zyx", arg("step_size") = 8.0);
}

}  // namespace velmora::servodeck
