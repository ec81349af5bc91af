/*
 * Implements IKFastSolver on top of one loaded KinematicsLibrary, held in a shared pointer
 * together with its joint count. The constructor finds and loads the library and then registers
 * the object with Constructed, which the bound methods check before use. Each method converts its
 * Python arguments, refuses wrong counts with ValueError, calls the library with the GIL released,
 * and wraps the results in numpy arrays or lists. The velmora_ methods take and return joint lists
 * in degrees. velmora_ikfast_ik_from_R first tries a direct path through read_target and
 * solve_ik_into, and falls back to the general solve path otherwise.
 */
#include "python/kinlink/solver.hpp"

#include "python/common/constructed.hpp"

#include "core/arm/kinematics_convention.hpp"
#include "core/cartesian/library_search.hpp"
#include "python/common/gil_release.hpp"
#include "python/kinlink/solver_arguments.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velmora::kinlink {
namespace {

namespace kin = velmora::kinematics;
namespace core = velmora::core;

using glue::without_gil;

// For example, a library with 6 joints given a list of 5 values raises "Expected 6 joint angles,
// got 5".
[[noreturn]] void raise_joint_count(std::int32_t expected, std::size_t given) {
    raise_python_error(PyExc_ValueError, "Expected " + std::to_string(expected) +
                                             " joint angles, got " + std::to_string(given));
}

constexpr const char* kPositionShapeText = "Position must be [x, y, z]";
constexpr const char* kRotationShapeText = "Rotation must be 3x3 matrix or quaternion [w, x, y, z]";

// With None, the library is searched for by platform.system(), and FileNotFoundError is raised if
// nothing is found.
std::string resolve_library_path(const py::object& library_path) {
    py::object path = library_path;
    if (library_path.is_none()) {
        const auto system = py::module_::import("platform").attr("system")().cast<std::string>();
        const auto search = core::library_search_for(system);
        const auto found = core::find_library(search);
        if (!found) {
            raise_python_error(PyExc_FileNotFoundError, core::library_not_found_message(search));
        }
        path = py::str(*found);
    }
    // The file-system encoding, as the loader expects the name (embedded NULs are refused here).
    PyObject* encoded = nullptr;
    // The encoding fails, with a Python error set, for a path containing NUL characters.
    if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) {
        throw py::error_already_set();
    }
    return core::pin_to_working_directory(
        py::reinterpret_steal<py::bytes>(encoded).cast<std::string>());
}

}  // namespace

Solver::~Solver() { glue::Constructed<Solver>::forget(this); }

// Only an exact str, or None, is accepted; subclasses of str are refused.
Solver::Solver(const py::object& library_path) {
    if (!library_path.is_none()) {
        require_exact_type(library_path, &PyUnicode_Type, "library_path");
    }
    const std::string path = resolve_library_path(library_path);
    // The library is loaded without the GIL, so other Python threads keep running during a slow
    // load.
    library_ = without_gil([&] { return std::make_shared<const KinematicsLibrary>(path); });
    num_joints_ = library_->get_num_joints();
    // Registration comes last, so an object whose load threw is never marked as constructed, and
    // its methods refuse it.
    glue::Constructed<Solver>::note(this);
}

// The joint values are passed as they are; the callers check their count first.
py::tuple Solver::forward(std::span<const double> joints) const {
    std::array<double, kPositionSize> eetrans{};
    std::array<double, kRotationSize> eerot{};
    without_gil([&] { library_->compute_fk(joints.data(), eetrans.data(), eerot.data()); });
    return py::make_tuple(new_vector(eetrans), new_matrix3(eerot));
}

// The length is checked both before and after conversion, since the converted values can differ in
// number from len(): a nested list of 6 rows has length 6 but holds more values.
py::tuple Solver::compute_fk(const py::object& joint_angles) const {
    const std::size_t given = py::len(joint_angles);
    if (static_cast<py::ssize_t>(given) != num_joints_) {
        raise_joint_count(num_joints_, given);
    }
    const auto joints = to_float64(joint_angles);
    require_one_dimension(joints, 1);
    if (joints.values.size() != given) {
        raise_joint_count(num_joints_, joints.values.size());
    }
    return forward(joints.values);
}

// Shared by compute_ik and the fallback of velmora_ikfast_ik_from_R, so both raise the same
// errors.
IkSolutions Solver::solve(const py::object& position, const py::object& rotation) const {
    if (py::len(position) != kPositionSize) {
        raise_python_error(PyExc_ValueError, kPositionShapeText);
    }
    const auto eetrans = to_float64(position);
    require_one_dimension(eetrans, 1);
    if (eetrans.values.size() != kPositionSize) {
        raise_python_error(PyExc_ValueError, kPositionShapeText);
    }

    std::array<double, kRotationSize> eerot{};
    // rotation must have a `shape` attribute. A (3, 3) shape is copied as nine values, while a
    // (4,) shape is turned into a matrix by the library. Any other shape is refused.
    const py::object shape = rotation.attr("shape");
    if (shape.equal(py::make_tuple(3, 3))) {
        const auto matrix = to_float64(rotation);
        if (matrix.values.size() != kRotationSize) {
            raise_python_error(PyExc_ValueError, kRotationShapeText);
        }
        std::copy(matrix.values.begin(), matrix.values.end(), eerot.begin());
    } else if (shape.equal(py::make_tuple(kQuaternionSize))) {
        const auto quat = to_float64(rotation);
        if (quat.values.size() != kQuaternionSize) {
            raise_python_error(PyExc_ValueError, kRotationShapeText);
        }
        without_gil([&] { library_->quat_to_rot(quat.values.data(), eerot.data()); });
    } else {
        raise_python_error(PyExc_ValueError, kRotationShapeText);
    }

    const std::span<const double, kPositionSize> trans(eetrans.values.data(), kPositionSize);
    const auto joint_count = static_cast<std::size_t>(num_joints_);
    // Up to this point, the position, the matrix and the joint count are all plain C++ values, so
    // the solve can run without the GIL.
    return without_gil([&] { return library_->solve_ik(trans, eerot, joint_count); });
}

py::list Solver::compute_ik(const py::object& position, const py::object& rotation) const {
    const auto solutions = solve(position, rotation);
    py::list result;
    for (std::size_t i = 0; i < solutions.count; ++i) {
        // Builds one array per solution row; with no solutions, the result is an empty list.
        result.append(new_vector(solutions.row(i)));
    }
    return result;
}

py::array_t<double> Solver::rot_to_quat(const py::object& rotation_matrix) const {
    const auto rot = to_float64(rotation_matrix);
    // Here only the number of values is checked, not the dimensions, so a 3x3 array and a flat
    // list of nine values both pass.
    if (rot.values.size() != kRotationSize) {
        raise_python_error(PyExc_ValueError,
                           "Rotation matrix must hold 9 values (3x3, row by row), got " +
                               std::to_string(rot.values.size()));
    }
    std::array<double, kQuaternionSize> quat{};
    without_gil([&] { library_->rot_to_quat(rot.values.data(), quat.data()); });
    return new_vector(quat);
}

py::array_t<double> Solver::quat_to_rot(const py::object& quaternion) const {
    const auto quat = to_float64(quaternion);
    require_one_dimension(quat, 1);
    if (quat.values.size() != kQuaternionSize) {
        raise_python_error(PyExc_ValueError, "Quaternion must hold 4 values [w, x, y, z], got " +
                                                 std::to_string(quat.values.size()));
    }
    std::array<double, kRotationSize> rot{};
    without_gil([&] { library_->quat_to_rot(quat.values.data(), rot.data()); });
    return new_matrix3(rot);
}

py::tuple Solver::velmora_ikfast_fk(const py::object& degrees_list) const {
    // Only an exact list is accepted; tuples and arrays are refused.
    require_exact_type(degrees_list, &PyList_Type, "degrees_list");
    const auto items = py::reinterpret_borrow<py::list>(degrees_list);
    // One value is not spread over six joints: every length but six is refused.
    if (items.size() != core::kJointCount) {
        raise_joint_count(static_cast<std::int32_t>(core::kJointCount), items.size());
    }
    kin::JointValues degrees{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        // PyFloat_AsDouble also takes ints and objects with __float__. A return of -1.0 is an
        // error only when an exception is set, because -1.0 is itself a valid angle.
        degrees[i] = PyFloat_AsDouble(items[i].ptr());
        if (degrees[i] == -1.0 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
    }
    // Checked after the values are read, so a malformed list is reported before a library of the
    // wrong size.
    if (static_cast<std::size_t>(num_joints_) != core::kJointCount) {
        raise_joint_count(num_joints_, core::kJointCount);
    }
    return forward(kin::joint_degrees_to_solver_radians(degrees));
}

py::list Solver::velmora_ikfast_ik_from_R(const py::object& xyz,
                                          const py::object& rotation_matrix) const {
    require_exact_type(xyz, &PyList_Type, "xyz");
    const auto joint_count = static_cast<std::size_t>(num_joints_);
    std::array<double, kPositionSize> eetrans{};
    std::array<double, kRotationSize> eerot{};
    // The direct path needs a six-joint library and inputs that read_target accepts. Anything else
    // goes through solve, which converts generally and raises the usual errors.
    if (joint_count != core::kJointCount || !read_target(xyz, rotation_matrix, eetrans, eerot)) {
        return to_joint_degrees(solve(xyz, rotation_matrix));
    }
    // A call of a microsecond keeps the GIL: handing it over and back would cost more, and
    // under contention far more.
    std::array<double, kSolutionBufferRows * core::kJointCount> rows;
    // Called with the GIL held; read_target already turned any quaternion into a matrix.
    const std::size_t count =
        library_->solve_ik_into(eetrans.data(), eerot.data(), rows, joint_count);
    // Only count × joint_count values of the buffer hold solutions.
    return to_joint_degrees({rows.data(), count * joint_count}, count, joint_count);
}

bool Solver::read_target(const py::object& position, const py::object& rotation,
                         std::span<double, kPositionSize> eetrans,
                         std::span<double, kRotationSize> eerot) const {
    // Anything but three plain numbers and an exact float64 array takes the general conversion,
    // which raises what the general path raises.
    static constexpr py::ssize_t kMatrixShape[] = {3, 3};
    static constexpr py::ssize_t kQuaternionShape[] = {static_cast<py::ssize_t>(kQuaternionSize)};
    // A false return only means the fallback path is taken; no Python error is set here.
    if (!read_number_list(position, eetrans)) {
        return false;
    }
    if (read_float64_array(rotation, kMatrixShape, eerot)) {
        return true;
    }
    std::array<double, kQuaternionSize> quat{};
    if (!read_float64_array(rotation, kQuaternionShape, quat)) {
        return false;
    }
    // Called with the GIL held, like the direct solve that follows.
    library_->quat_to_rot(quat.data(), eerot.data());
    return true;
}

py::list Solver::to_joint_degrees(const IkSolutions& solutions) const {
    return to_joint_degrees(
        std::span<const double>(solutions.values).first(solutions.count * solutions.joint_count),
        solutions.count, solutions.joint_count);
}

py::list Solver::to_joint_degrees(std::span<const double> rows, std::size_t count,
                                  std::size_t joint_count) const {
    // With zero solutions, any joint count is allowed and an empty list is returned.
    if (count > 0 && joint_count != core::kJointCount) {
        raise_joint_count(static_cast<std::int32_t>(core::kJointCount), joint_count);
    }
    std::array<kin::JointValues, kMaxSolutions> kept;
    // keep_joint_degrees returns how many of the rows it put into kept, and only that many lists
    // are built.
    const std::size_t num_kept = kin::keep_joint_degrees(rows, count, kept);
    auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<py::ssize_t>(num_kept)));
    if (!result) {
        throw py::error_already_set();
    }
    for (std::size_t i = 0; i < num_kept; ++i) {
        PyObject* solution = PyList_New(core::kJointCount);
        if (solution == nullptr) {
            throw py::error_already_set();
        }
        // The inner list goes into the outer list before it is filled, so if a float allocation
        // then fails, the outer list owns it and both are released when `result` unwinds. List
        // items left empty are allowed at release.
        PyList_SET_ITEM(result.ptr(), static_cast<py::ssize_t>(i), solution);
        for (std::size_t k = 0; k < core::kJointCount; ++k) {
            PyObject* value = PyFloat_FromDouble(kept[i][k]);
            if (value == nullptr) {
                throw py::error_already_set();
            }
            PyList_SET_ITEM(solution, static_cast<py::ssize_t>(k), value);
        }
    }
    return result;
}

}  // namespace velmora::kinlink
