// The kinlink extension module: IKFastSolver and the demonstration main().
// Importing it loads no kinematics library; each IKFastSolver loads its own.

#include "core/arm/kinematics_convention.hpp"
#include "core/cartesian/kinematics_library.hpp"
#include "python/common/constructed.hpp"
#include "python/common/python_method.hpp"
#include "python/kinlink/solver.hpp"
#include "python/kinlink/solver_docs.hpp"

#include <pybind11/pybind11.h>

#include <exception>
#include <initializer_list>
#include <string>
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
    } catch (const velmora::core::LibraryLoadError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const velmora::core::MissingFunctionError& e) {
        PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const velmora::core::SolutionCountError& e) {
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

struct Parameter {
    const char* name;
    const char* annotation;  // nullptr: none
    bool defaults_to_none = false;
};

// Replaces the method `name` that pybind11 defined on `cls` by one that shows `parameters`
// (those after self) and `returns` (nullptr: no return annotation) as a method written in
// Python would. Calls go straight to the pybind11 function, which takes and refuses arguments as
// it always has.
void show_as_python_method(py::handle cls, const char* name,
                           std::initializer_list<Parameter> parameters, const char* returns) {
    const py::object defined = cls.attr("__dict__")[name];
    if (!PyInstanceMethod_Check(defined.ptr())) {
        throw py::type_error(std::string(name) + " is not a method that pybind11 defined");
    }
    auto impl = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(defined.ptr()));

    const py::module_ inspect = py::module_::import("inspect");
    const py::object parameter = inspect.attr("Parameter");
    const py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list shown;
    shown.append(parameter("self", kind));
    py::dict annotations;
    py::list defaults;
    for (const Parameter& p : parameters) {
        py::dict details;
        if (p.annotation != nullptr) {
            annotations[p.name] = p.annotation;
            details["annotation"] = p.annotation;
        }
        if (p.defaults_to_none) {
            details["default"] = py::none();
            defaults.append(py::none());
        }
        shown.append(parameter(p.name, kind, **details));
    }
    py::dict signature_details;
    if (returns != nullptr) {
        annotations["return"] = returns;
        signature_details["return_annotation"] = returns;
    }
    const py::object doc = impl.attr("__doc__");
    const py::object method = velmora::glue::def_python_method(
        cls, name, std::move(impl),
        defaults.empty() ? py::object(py::none()) : py::tuple(defaults));
    method.attr("__doc__") = doc;
    method.attr("__annotations__") = annotations;
    method.attr("__signature__") = inspect.attr("Signature")(shown, **signature_details);
}

// What the methods look like to a reader: the annotations are texts and no method has a
// default but __init__.
void show_signatures(py::handle solver) {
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

// An object that __new__ made but __init__ never filled is refused, named for the bound class (a
// subclass's own __init__ may have run without it).
const Solver& initialized(const Solver* solver) {
    return velmora::glue::Constructed<Solver>::checked(solver, "IKFastSolver");
}

// A method of Solver taking the object as a pointer, which is checked first.
template <auto Method, typename... Args>
auto checked(const Solver* self, const Args&... args) {
    return (initialized(self).*Method)(args...);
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
    using Object = const py::object&;
    solver.def(py::init<Object>(), py::arg("library_path") = py::none(), docs::kInit)
        .def("compute_fk", &checked<&Solver::compute_fk, py::object>, py::arg("joint_angles"),
             docs::kComputeFk)
        .def("compute_ik", &checked<&Solver::compute_ik, py::object, py::object>,
             py::arg("position"), py::arg("rotation"), docs::kComputeIk)
        .def("rot_to_quat", &checked<&Solver::rot_to_quat, py::object>, py::arg("rotation_matrix"),
             docs::kRotToQuat)
        .def("quat_to_rot", &checked<&Solver::quat_to_rot, py::object>, py::arg("quaternion"),
             docs::kQuatToRot)
        .def("velmora_ikfast_fk", &checked<&Solver::velmora_ikfast_fk, py::object>,
             py::arg("degrees_list"), docs::kVelmoraFk)
        .def("velmora_ikfast_ik_from_R",
             &checked<&Solver::velmora_ikfast_ik_from_R, py::object, py::object>, py::arg("xyz"),
             py::arg("rotation_matrix"), docs::kVelmoraIk)
        .def_property_readonly("lib",
                               [](const Solver* solver) {
                                   return std::const_pointer_cast<velmora::core::KinematicsLibrary>(
                                       initialized(solver).library());
                               })
        .def_property_readonly(
            "num_joints", [](const Solver* solver) { return initialized(solver).num_joints(); });
    show_signatures(solver);

    velmora::glue::def_python_function(
        m, "main", py::cpp_function(&run_demo, py::name("main"), py::scope(m), docs::kMain));
}
