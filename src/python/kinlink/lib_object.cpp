// IKFastSolver.lib: the loaded library, its five functions callable from Python on numpy arrays.
#include <pybind11/pybind11.h>

#include "core/cartesian/kinematics_library.hpp"
#include "python/common/gil_release.hpp"
#include "python/kinlink/solver.hpp"
#include "python/kinlink/solver_arguments.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <memory>
#include <string>

namespace velmora::kinlink {
namespace {

// Decides whether checked_array also requires the array to be writeable.
enum class Access { read, write };

// The library takes bare pointers and trusts their length; here each array is checked as the
// typed prototype would (float64, one dimension, contiguous) and, beyond that, for its length,
// so that the library never reads or writes past an array's end.
double* checked_array(py::handle argument, int position, std::size_t needed, Access access) {
    // Every refusal names the argument's position, for example "argument 2: array must be
    // contiguous".
    const auto refuse = [&](PyObject* type, const std::string& why) {
        raise_python_error(type, "argument " + std::to_string(position) + ": " + why);
    };
    if (!py::isinstance<py::array>(argument)) {
        refuse(PyExc_TypeError,
               std::string("expected a numpy array, got ") + Py_TYPE(argument.ptr())->tp_name);
    }
    auto array = py::reinterpret_borrow<py::array>(argument);
    // The dtype is compared by identity with the float64 descriptor, so any other element type is
    // refused, not converted.
    if (!array.dtype().is(py::dtype::of<double>())) {
        refuse(PyExc_TypeError, "array must have data type float64");
    }
    if (array.ndim() != 1) {
        refuse(PyExc_TypeError, "array must have 1 dimension(s)");
    }
    // The library walks the memory as one packed row, so strided views are refused.
    if ((array.flags() & py::array::c_style) == 0) {
        refuse(PyExc_TypeError, "array must be contiguous");
    }
    // Only output arrays must be writeable; inputs are only read.
    if (access == Access::write && !array.writeable()) {
        refuse(PyExc_TypeError, "array must be writeable");
    }
    // Longer arrays are accepted, and the library touches only the first `needed` values. With
    // needed 9, an array of 12 passes, while one of 8 fails with "the library uses 9 values, the
    // array holds 8".
    if (static_cast<std::size_t>(array.size()) < needed) {
        refuse(PyExc_ValueError, "the library uses " + std::to_string(needed) +
                                     " values, the array holds " + std::to_string(array.size()));
    }
    return static_cast<double*>(array.mutable_data());
}

// The count of ikfast_compute_ik: a ctypes.c_int32 (or a byref() of one) or an int32 array.
std::int32_t* checked_count(py::handle argument) {
    // A byref() of a ctypes integer carries the integer itself in `_obj`, so the code unwraps it
    // and then checks the buffer either way.
    py::object target = py::reinterpret_borrow<py::object>(argument);
    if (py::hasattr(target, "_obj")) {
        target = target.attr("_obj");
    }
    if (!PyObject_CheckBuffer(target.ptr())) {
        raise_python_error(PyExc_TypeError,
                           "argument 4: expected a 32-bit signed integer by reference");
    }
    // The buffer is requested writable, since the solution count is written through the returned
    // pointer.
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(target).request(true);
    // Only the last format character is checked, so byte-order prefixes such as "<i" pass. 'l' is
    // accepted only together with the 4-byte size check.
    const char kind = info.format.empty() ? '\0' : info.format.back();
    if (info.itemsize != sizeof(std::int32_t) || (kind != 'i' && kind != 'l') || info.size < 1) {
        raise_python_error(PyExc_TypeError,
                           "argument 4: expected a 32-bit signed integer by reference");
    }
    return static_cast<std::int32_t*>(info.ptr);
}

using LibraryHolder = std::shared_ptr<KinematicsLibrary>;

// Writes up to kMaxSolutions rows of joint values into solutions_out and the row count into
// num_solutions, then returns 1 if any solution was found and 0 otherwise.
std::int32_t call_compute_ik(const KinematicsLibrary& lib, py::handle eetrans, py::handle eerot,
                             py::handle solutions_out, py::handle num_solutions) {
    const std::int32_t num_joints = lib.get_num_joints();
    const auto joint_count = static_cast<std::size_t>(num_joints);
    const double* trans = checked_array(eetrans, 1, kPositionSize, Access::read);
    const double* rot = checked_array(eerot, 2, kRotationSize, Access::read);
    // The output must have room for the largest solution set, kMaxSolutions rows of
    // get_num_joints() values each.
    double* rows = checked_array(solutions_out, 3, kMaxSolutions * joint_count, Access::write);
    std::int32_t* count = checked_count(num_solutions);
    // All Python objects are checked and their pointers taken before the GIL is released; inside,
    // only the raw buffers are used.
    const auto solved = glue::without_gil([&] {
        return lib.solve_ik(std::span<const double, kPositionSize>(trans, kPositionSize),
                            std::span<const double, kRotationSize>(rot, kRotationSize),
                            joint_count);
    });
    // Only the solved rows are copied, count × joint_count values, so the rest of solutions_out
    // keeps its old contents.
    std::copy_n(solved.values.begin(), solved.count * joint_count, rows);
    *count = static_cast<std::int32_t>(solved.count);
    return solved.count > 0 ? 1 : 0;
}

}  // namespace

// Registers the type of IKFastSolver.lib without adding it to the module's namespace.
void register_library_type(py::module_& module) {
    // pybind11 needs the type registered so that Solver.lib can return the shared library object
    // wrapped in it.
    auto type =
        py::class_<KinematicsLibrary, LibraryHolder>(module, "KinematicsLibrary")
            .def("ikfast_get_num_joints", &KinematicsLibrary::get_num_joints)
            .def("ikfast_compute_fk",
                 [](const KinematicsLibrary& lib, py::handle joints, py::handle eetrans,
                    py::handle eerot) {
                     // The joint array must hold as many values as the library reports joints.
                     const double* in = checked_array(
                         joints, 1, static_cast<std::size_t>(lib.get_num_joints()), Access::read);
                     double* trans = checked_array(eetrans, 2, kPositionSize, Access::write);
                     double* rot = checked_array(eerot, 3, kRotationSize, Access::write);
                     glue::without_gil([&] { lib.compute_fk(in, trans, rot); });
                 })
            .def("ikfast_compute_ik", &call_compute_ik)
            .def("ikfast_rot_to_quat",
                 [](const KinematicsLibrary& lib, py::handle rot, py::handle quat) {
                     const double* in = checked_array(rot, 1, kRotationSize, Access::read);
                     double* out = checked_array(quat, 2, kQuaternionSize, Access::write);
                     glue::without_gil([&] { lib.rot_to_quat(in, out); });
                 })
            .def("ikfast_quat_to_rot",
                 [](const KinematicsLibrary& lib, py::handle quat, py::handle rot) {
                     const double* in = checked_array(quat, 1, kQuaternionSize, Access::read);
                     double* out = checked_array(rot, 2, kRotationSize, Access::write);
                     glue::without_gil([&] { lib.quat_to_rot(in, out); });
                 })
            .def("__repr__", [](const KinematicsLibrary& lib) {
                // Shows the path the library was loaded from.
                return "<kinematics library '" + lib.path() + "'>";
            });
    // pybind11 forgets a type once its object dies: the module keeps this one for its whole life.
    type.inc_ref();
    // Removing the name means Python code reaches this type only through an instance's `lib`.
    py::delattr(module, "KinematicsLibrary");
}

}  // namespace velmora::kinlink
