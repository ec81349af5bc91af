// The kinlink extension module: IKFastSolver and the demonstration main().
// Importing it loads no kinematics library; each IKFastSolver loads its own.

#include "core/arm/kinematics_convention.hpp"
#include "python/kinlink/docs.hpp"
#include "python/kinlink/library.hpp"
#include "python/kinlink/method.hpp"
#include "python/kinlink/solver.hpp"

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

namespace py = pybind11;
using velmora::kinlink::Solver;
namespace docs = velmora::kinlink::docs;

namespace velmora::kinlink {
void register_library_type(pybind11::module_& module);  // IKFastSolver.lib, lib_object.cpp
}  // namespace velmora::kinlink

namespace {

constexpr int kDemoPrintPrecision = 2;

void translate_library_errors(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const velmora::kinlink::LibraryLoadError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const velmora::kinlink::MissingFunctionError& e) {
        PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const velmora::kinlink::SolutionCountError& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

void run_demo() {
    const py::object solver = py::type::of<Solver>()();
    py::module_::import("numpy").attr("set_printoptions")(
        py::arg("precision") = kDemoPrintPrecision, py::arg("suppress") = true);
    // The demonstration pose is the library's own zero pose: every solver angle 0.
    py::list joints;
    for (const int degrees : velmora::kinematics::kJointOffsetsDeg) {
        joints.append(degrees);
    }
    py::print(py::str("Input Velmora joints (deg): ") + py::str(joints));
    const auto fk =
        solver.attr("velmora_ikfast_fk")(joints).cast<std::pair<py::object, py::object>>();
    const auto& [position, rotation_matrix] = fk;
    py::print("\nFK Result:");
    py::print(py::str("  Position [x,y,z]: [{:.4f}, {:.4f}, {:.4f}]")
                  .format(position[py::int_(0)], position[py::int_(1)], position[py::int_(2)]));
    py::print(py::str("  Rotation matrix:\n") + py::str(rotation_matrix));
}

// What the methods look like to a reader: the annotations are texts and no method has a
// default but __init__.
void show_signatures(py::handle solver) {
    using velmora::kinlink::show_as_python_method;
    constexpr const char* kArray = "np.ndarray";
    constexpr const char* kPose = "Tuple[np.ndarray, np.ndarray]";
    show_as_python_method(solver, "__init__", {{"library_path", "Optional[str]", true}}, nullptr);
    show_as_python_method(solver, "compute_fk", {{"joint_angles", kArray}}, kPose);
    show_as_python_method(solver, "compute_ik", {{"position", kArray}, {"rotation", kArray}},
                          "List[np.ndarray]");
    show_as_python_method(solver, "rot_to_quat", {{"rotation_matrix", kArray}}, kArray);
    show_as_python_method(solver, "quat_to_rot", {{"quaternion", kArray}}, kArray);
    show_as_python_method(solver, "velmora_ikfast_fk", {{"degrees_list", "List[float]"}}, kPose);
    show_as_python_method(solver, "velmora_ikfast_ik_from_R",
                          {{"xyz", "List[float]"}, {"rotation_matrix", kArray}},
                          "List[List[float]]");
}

}  // namespace

PYBIND11_MODULE(kinlink, m) {
    py::options options;
    options.disable_function_signatures();

    m.doc() = docs::kModule;
    py::register_exception_translator(&translate_library_errors);

    // What the module offers its readers besides the solver, as a Python-written module would.
    m.attr("ctypes") = py::module_::import("ctypes");
    m.attr("np") = py::module_::import("numpy");
    m.attr("os") = py::module_::import("os");
    const auto typing = py::module_::import("typing");
    for (const char* name : {"List", "Optional", "Tuple"}) {
        m.attr(name) = typing.attr(name);
    }

    velmora::kinlink::register_library_type(m);

    py::class_<Solver> solver(m, "IKFastSolver", docs::kSolver);
    solver.def(py::init<const py::object&>(), py::arg("library_path") = py::none(), docs::kInit)
        .def("compute_fk", &Solver::compute_fk, py::arg("joint_angles"), docs::kComputeFk)
        .def("compute_ik", &Solver::compute_ik, py::arg("position"), py::arg("rotation"),
             docs::kComputeIk)
        .def("rot_to_quat", &Solver::rot_to_quat, py::arg("rotation_matrix"), docs::kRotToQuat)
        .def("quat_to_rot", &Solver::quat_to_rot, py::arg("quaternion"), docs::kQuatToRot)
        .def("velmora_ikfast_fk", &Solver::velmora_ikfast_fk, py::arg("degrees_list"),
             docs::kVelmoraFk)
        .def("velmora_ikfast_ik_from_R", &Solver::velmora_ikfast_ik_from_R, py::arg("xyz"),
             py::arg("rotation_matrix"), docs::kVelmoraIk)
        .def_property_readonly(
            "lib",
            [](const Solver& solver) {
                return std::const_pointer_cast<velmora::kinlink::KinematicsLibrary>(
                    solver.library());
            })
        .def_property_readonly("num_joints", &Solver::num_joints);
    show_signatures(solver);

    m.def("main", &run_demo, docs::kMain);
}
