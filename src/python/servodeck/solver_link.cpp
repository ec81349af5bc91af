#include "python/servodeck/solver_link.hpp"

#include <string>
#include <utility>

#include "python/common/gil_release.hpp"
#include "python/servodeck/cartesian_convert.hpp"

namespace velmora::servodeck {
namespace {

constexpr const char* kKinlinkModule = "velmora_servodeck.ik_solver.kinlink";

struct Names {
    py::str ik_from_rotation = interned("velmora_ikfast_ik_from_R");
    py::str xyz = interned("xyz");
    py::str rotation_matrix = interned("rotation_matrix");
};

const Names& names() {
    static const Names* made = new Names;  // never destroyed: it must not outlive the interpreter
    return *made;
}

// Our own IKFastSolver class and its method as the binding defined it.
struct OwnClass {
    PyTypeObject* type = nullptr;
    PyObject* ik_method = nullptr;
};

const OwnClass& own_class() {
    static const OwnClass* own = [] {
        auto* made = new OwnClass;  // never destroyed: it must not outlive the interpreter
        py::object cls = py::module_::import(kKinlinkModule).attr("IKFastSolver");
        made->type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
        made->ik_method =
            PyDict_GetItemWithError(made->type->tp_dict, names().ik_from_rotation.ptr());
        if (made->ik_method == nullptr && PyErr_Occurred()) throw py::error_already_set();
        Py_XINCREF(made->ik_method);
        return made;
    }();
    return *own;
}

bool has_own_method(py::handle solver, const OwnClass& own) {
    if (Py_TYPE(solver.ptr()) != own.type || own.ik_method == nullptr) return false;
    PyObject* on_class = PyDict_GetItemWithError(own.type->tp_dict, names().ik_from_rotation.ptr());
    if (on_class == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (on_class != own.ik_method) return false;
    if (own.type->tp_dictoffset == 0) return true;  // its objects have no dictionary to shadow it
    PyObject* dict = PyObject_GenericGetDict(solver.ptr(), nullptr);
    if (dict == nullptr) throw py::error_already_set();
    const int shadowed = PyDict_Contains(dict, names().ik_from_rotation.ptr());
    Py_DECREF(dict);
    if (shadowed < 0) throw py::error_already_set();
    return shadowed == 0;
}

std::optional<core::LibraryIkSolver> own_solver(const Controller& c, py::handle solver) {
    const Controller::OwnSolver& own = c.own_solver();
    if (!own.library || !solver.is(own.solver)) return std::nullopt;
    if (!has_own_method(solver, own_class())) return std::nullopt;
    return core::LibraryIkSolver(own.library);
}

// The position when it is three exact floats, which the library takes as they are; the
// solver converts anything else its own way.
std::optional<core::Vector3> plain_position(const py::list& xyz_meters) {
    core::Vector3 position{};
    if (PyList_GET_SIZE(xyz_meters.ptr()) != static_cast<py::ssize_t>(position.size())) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < position.size(); ++i) {
        PyObject* item = PyList_GET_ITEM(xyz_meters.ptr(), static_cast<py::ssize_t>(i));
        if (!PyFloat_CheckExact(item)) return std::nullopt;
        position[i] = PyFloat_AS_DOUBLE(item);
    }
    return position;
}

}  // namespace

void link_own_solver(Controller& c, const py::object& library_path) {
    const py::object solver = c.self().attr("ikfast_solver");
    if (Py_TYPE(solver.ptr()) != own_class().type) return;
    PyObject* encoded = nullptr;  // the file-system encoding, as the solver handed it on
    if (PyUnicode_FSConverter(library_path.ptr(), &encoded) == 0) {
        PyErr_Clear();
        return;
    }
    const std::string path = py::reinterpret_steal<py::bytes>(encoded);
    std::shared_ptr<const core::KinematicsLibrary> library;
    try {
        // The second load of a file the solver has just loaded: the loader knows the file (by
        // name, and by device and inode whatever the spelling), hands back the handle it already
        // holds and counts one more reference. Both loads share one mapping of the library, which
        // keeps no state and is never unloaded; sharing the solver's own object instead would
        // carry a C++ type from the binding's module into this one.
        library = glue::without_gil(
            [&] { return std::make_shared<const core::KinematicsLibrary>(path); });
        core::LibraryIkSolver{library};  // refuses a library that does not speak six joints
    } catch (const std::exception&) {
        return;  // the solver loaded it; solving goes through the solver then
    }
    c.set_own_solver({solver, std::move(library)});
}

ObjectSolver::ObjectSolver(py::object solver, std::optional<core::LibraryIkSolver> own)
    : solver_(std::move(solver)), own_(std::move(own)) {}

std::span<const core::JointValues> ObjectSolver::solve(const core::Pose& pose,
                                                       const core::JointValues& reference) {
    // As a line asks the library solver: a straight wrist split outside the ranges comes back
    // split inside them.
    if (own_) return solved_by_library(own_->solve(pose, reference));
    // A line follows to the sample's solution, a lone one too: its degrees are read here.
    return solve_through_python(to_list(pose.translation), pose.rotation, true);
}

std::span<const core::JointValues> ObjectSolver::solve(const py::list& xyz_meters,
                                                       const core::Matrix3& rotation) {
    if (own_) {
        if (const auto position = plain_position(xyz_meters)) {
            return solved_by_library(own_->solve(*position, rotation));
        }
    }
    return solve_through_python(xyz_meters, rotation, false);
}

core::JointValues ObjectSolver::keep(std::size_t index) {
    return last_by_library_ ? own_->keep(index) : first_six(entries_[index]);
}

std::span<const core::JointValues> ObjectSolver::solve_between(const core::Pose& pose) {
    if (own_) return own_->solve_between(pose);
    between_.clear();
    const py::object solutions = call_solver(to_list(pose.translation), pose.rotation);
    if (!truthy(solutions)) return {};
    for (py::handle solution : solutions) {
        between_.push_back(first_six(py::reinterpret_borrow<py::object>(solution)));
    }
    return between_;
}

py::object ObjectSolver::entry(std::size_t index) const {
    return last_by_library_ ? py::object(float_list(library_solutions_[index])) : entries_[index];
}

py::object ObjectSolver::listed(const py::list& xyz_meters, const core::Matrix3& rotation) {
    if (own_) {
        if (const auto position = plain_position(xyz_meters)) {
            py::list solutions;
            for (const core::JointValues& solution : own_->solve(*position, rotation)) {
                solutions.append(float_list(solution));
            }
            return solutions;
        }
    }
    return call_solver(xyz_meters, rotation);
}

py::object ObjectSolver::call_solver(const py::list& xyz_meters,
                                     const core::Matrix3& rotation) const {
    py::dict kwargs;
    kwargs[names().xyz] = xyz_meters;
    kwargs[names().rotation_matrix] = to_numpy(rotation);
    const py::object method = solver_.attr(names().ik_from_rotation);
    PyObject* solutions = PyObject_Call(method.ptr(), py::tuple().ptr(), kwargs.ptr());
    if (solutions == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(solutions);
}

std::span<const core::JointValues> ObjectSolver::solve_through_python(const py::list& xyz_meters,
                                                                      const core::Matrix3& rotation,
                                                                      bool read_single) {
    last_by_library_ = false;
    entries_.clear();
    compared_.clear();
    const py::object solutions = call_solver(xyz_meters, rotation);
    if (!truthy(solutions)) return {};
    if (py::len(solutions) == 1) {
        // Chosen without comparing: unless asked, its degrees are not read at all, so that a
        // point target hands over whatever the solver listed.
        entries_.push_back(solutions[py::int_(0)]);
        compared_.push_back(read_single ? first_six(entries_.back()) : core::JointValues{});
        return compared_;
    }
    for (py::handle solution : solutions) {
        entries_.push_back(py::reinterpret_borrow<py::object>(solution));
        compared_.push_back(solution_degrees(entries_.back()));
    }
    return compared_;
}

std::span<const core::JointValues> ObjectSolver::solved_by_library(
    std::span<const core::JointValues> solutions) {
    last_by_library_ = true;
    library_solutions_ = solutions;
    return solutions;
}

std::unique_ptr<ObjectSolver> solver_of_object(Controller& c, const py::object& solver) {
    return std::make_unique<ObjectSolver>(solver, own_solver(c, solver));
}

}  // namespace velmora::servodeck
