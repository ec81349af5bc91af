#include "python/servodeck/solver_link.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "core/arm/kinematics_convention.hpp"
#include "python/kinlink/solver.hpp"
#include "python/servodeck/cartesian_convert.hpp"

namespace velmora::servodeck {
namespace {

namespace kin = velmora::kinematics;

constexpr const char* kIkMethod = "velmora_ikfast_ik_from_R";

struct OwnSolverType {
    PyTypeObject* type = nullptr;
    PyObject* ik_name = nullptr;    // interned: the class dictionary is asked on every solve
    PyObject* ik_method = nullptr;  // the class's own, as the binding defined it
};

const OwnSolverType& own_solver_type() {
    static const OwnSolverType* own = [] {
        auto* made = new OwnSolverType;  // never destroyed: it must not outlive the interpreter
        py::object cls =
            py::module_::import("velmora_servodeck.ik_solver.kinlink").attr("IKFastSolver");
        made->type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
        made->ik_name = PyUnicode_InternFromString(kIkMethod);
        if (made->ik_name == nullptr) throw py::error_already_set();
        made->ik_method = PyDict_GetItem(made->type->tp_dict, made->ik_name);
        Py_XINCREF(made->ik_method);
        return made;
    }();
    return *own;
}

// The Solver inside an object of exactly our IKFastSolver class. That class is bound by the
// same pybind11 in the same build as this module, so its objects have the instance layout
// this module knows: a fully built one with the plain layout is read in place; any other
// goes through the conduit, a Python method call that would cost more than the solve itself.
const kinlink::Solver* bound_solver(py::handle solver) {
    const auto* instance = reinterpret_cast<const py::detail::instance*>(solver.ptr());
    if (instance->simple_layout) {
        return instance->simple_holder_constructed
                   ? static_cast<const kinlink::Solver*>(instance->simple_value_holder[0])
                   : nullptr;
    }
    return static_cast<const kinlink::Solver*>(
        py::detail::try_raw_pointer_ephemeral_from_cpp_conduit(solver, &typeid(kinlink::Solver)));
}

// The library of `solver` when it is exactly our IKFastSolver and nobody has
// replaced its method on the class.
const kinlink::KinematicsLibrary* own_library(py::handle solver) {
    const OwnSolverType& own = own_solver_type();
    if (Py_TYPE(solver.ptr()) != own.type) return nullptr;
    if (PyDict_GetItem(own.type->tp_dict, own.ik_name) != own.ik_method) return nullptr;
    const kinlink::Solver* bound = bound_solver(solver);
    if (bound == nullptr || !bound->library()) return nullptr;
    return bound->library().get();
}

// The solutions of one pose, held without an allocation.
struct Solutions {
    std::array<kin::JointValues, kinlink::kMaxSolutions> rows;
    std::size_t count = 0;

    std::span<const kin::JointValues> listed() const { return {rows.data(), count}; }
};

// Every solution of the pose in joint degrees, solved by the library itself;
// nothing when the shortcut does not apply.
std::optional<Solutions> own_solutions(py::handle solver, const py::list& xyz_meters,
                                       const core::Matrix3& rotation) {
    const kinlink::KinematicsLibrary* library = own_library(solver);
    if (library == nullptr ||
        library->get_num_joints() != static_cast<std::int32_t>(core::kJointCount)) {
        return std::nullopt;
    }
    std::array<double, kinlink::kPositionSize> eetrans{};
    for (std::size_t i = 0; i < eetrans.size(); ++i) {
        PyObject* item = PyList_GET_ITEM(xyz_meters.ptr(), static_cast<py::ssize_t>(i));
        if (!PyFloat_CheckExact(item)) return std::nullopt;  // the solver converts anything else
        eetrans[i] = PyFloat_AS_DOUBLE(item);
    }
    static_assert(std::tuple_size_v<core::Matrix3> == kinlink::kRotationSize, "row-major 3 x 3");
    const std::array<double, kinlink::kRotationSize> eerot = rotation;
    // Head-room beyond the eight rows a library may report, as the binding keeps it.
    std::array<double, kinlink::kSolutionBufferRows * core::kJointCount> rows;
    std::int32_t count = 0;
    const std::int32_t success =
        library->compute_ik(eetrans.data(), eerot.data(), rows.data(), &count);
    Solutions solutions;
    if (success == 0) return solutions;
    if (count < 0 || static_cast<std::size_t>(count) > kinlink::kMaxSolutions) {
        return std::nullopt;  // the solver raises what it raises for this
    }
    solutions.count =
        kin::keep_joint_degrees(rows, static_cast<std::size_t>(count), solutions.rows);
    return solutions;
}

}  // namespace

std::optional<py::list> solve_with_own_library(py::handle solver, const py::list& xyz_meters,
                                               const core::Matrix3& rotation) {
    const auto solutions = own_solutions(solver, xyz_meters, rotation);
    if (!solutions) return std::nullopt;
    py::list listed;
    for (const kin::JointValues& solution : solutions->listed())
        listed.append(float_list(solution));
    return listed;
}

std::optional<py::object> nearest_with_own_library(
    py::handle solver, const py::list& xyz_meters, const core::Matrix3& rotation,
    const std::function<core::JointValues()>& reference) {
    const auto solutions = own_solutions(solver, xyz_meters, rotation);
    if (!solutions) return std::nullopt;
    if (solutions->count == 0) return py::none();
    if (solutions->count == 1) return float_list(solutions->rows.front());
    const auto best = core::nearest_solution(solutions->listed(), reference());
    return best ? py::object(float_list(solutions->rows[*best])) : py::none();
}

}  // namespace velmora::servodeck
