// The controller module velmora_servodeck.servodeck: its load sequence.
#include <pybind11/pybind11.h>

#include <cctype>
#include <string>

#include "can/pcan_api.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/printing.hpp"

namespace py = pybind11;
namespace sd = velmora::servodeck;

namespace {

// Binds every public name of `module` into `globals`, as a star import does.
void import_public_names(const py::module_& module, py::dict& globals) {
    if (py::hasattr(module, "__all__")) {
        for (py::handle name : module.attr("__all__")) globals[name] = module.attr(name);
        return;
    }
    for (auto [name, value] : py::dict(module.attr("__dict__"))) {
        if (!py::str(name).cast<std::string>().starts_with("_")) globals[name] = value;
    }
}

// Our own wrapper's frames go natively only to an adapter of the interface this module was built
// against, whose version the capsule's name carries. A capsule of another name comes from another
// build of the adapter layer: it is remembered and refused where a controller would take the
// native way, and never called into. A module without `_native_api` is a wrapper module of the
// host's own: every wrapper goes through Python.
void find_native_channel(const py::module_& pcan, sd::ModuleState& state) {
    state.native_wrapper = py::getattr(pcan, "PCANBasic", py::none());
    const py::object capsule = py::getattr(pcan, "_native_api", py::none());
    if (capsule.is_none()) return;
    const char* expected = velmora::can::kNativeApiCapsule;
    state.native_api =
        static_cast<velmora::can::PcanApi*>(PyCapsule_GetPointer(capsule.ptr(), expected));
    if (state.native_api != nullptr) return;
    PyErr_Clear();
    state.native_api_mismatch = py::str(pcan.attr("__name__")).cast<std::string>() +
                                "._native_api is " + py::repr(capsule).cast<std::string>() +
                                ", where this controller module needs a capsule named '" +
                                expected +
                                "': the two modules come from different builds; reinstall the "
                                "package";
}

// A memory of the arm that holds None is refused by the point-to-point move with a
// ValueError and by the step timing and the planners with a TypeError (what using None
// as a number raises there): one class that is both lets a caller catch either at
// every entry.
py::object unknown_position_error(const std::string& module_name) {
    const std::string name = module_name + ".UnknownPositionError";
    const py::tuple bases =
        py::make_tuple(py::handle(PyExc_TypeError), py::handle(PyExc_ValueError));
    PyObject* type = PyErr_NewExceptionWithDoc(
        name.c_str(),
        "last_degrees holds None: the arm was not read back since it may have moved, so no "
        "move or plan can start from it.",
        bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
}

// The load sequence; a step that fails ends it with its own exception.
void load(py::module_& m) {
    sd::ModuleState& state = sd::module_state();
    state.globals = py::reinterpret_borrow<py::dict>(m.attr("__dict__"));
    py::dict& g = state.globals;
    const std::string package =
        py::str(m.attr("__name__"))
            .cast<std::string>()
            .substr(0, py::str(m.attr("__name__")).cast<std::string>().rfind('.'));

    const py::module_ pcan = py::module_::import((package + ".PCANBasic").c_str());
    import_public_names(pcan, g);
    find_native_channel(pcan, state);
    g["math"] = py::module_::import("math");
    g["threading"] = py::module_::import("threading");
    g["np"] = py::module_::import("numpy");
    g["ThreadPoolExecutor"] = py::module_::import("concurrent.futures").attr("ThreadPoolExecutor");
    g["SE3"] = py::module_::import("spatialmath").attr("SE3");
    g["IKFastSolver"] =
        py::module_::import((package + ".ik_solver.kinlink").c_str()).attr("IKFastSolver");
    for (const char* name : {"sys", "socket", "pickle", "queue", "time"}) {
        g[name] = py::module_::import(name);
    }
    sd::print_line(py::str("servodeck loaded"));
    g["_core_translations"] = sd::build_translations();
    sd::bind_motor_control(m);
    state.unknown_position_error =
        unknown_position_error(py::str(m.attr("__name__")).cast<std::string>());
    g["UnknownPositionError"] = state.unknown_position_error;
}

// The module once loaded; never released, as CPython keeps a loaded extension.
PyObject* loaded_module = nullptr;

// A later import (after the module was taken out of sys.modules) gets the same
// module: the class and its native state exist once per process.
PyObject* create_module(PyObject* spec, PyModuleDef*) {
    if (loaded_module != nullptr) {
        Py_INCREF(loaded_module);
        return loaded_module;
    }
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    return module;
}

// pybind11's own entry point would wrap a failing step's exception in
// ImportError('initialization failed'); an importer that waits for a
// ModuleNotFoundError of numpy must see that one.
int exec_module(PyObject* module) {
    if (module == loaded_module) return 0;
    try {
        py::options options;
        options.disable_function_signatures();  // each docstring carries its own
        auto m = py::reinterpret_borrow<py::module_>(module);
        load(m);
        loaded_module = m.inc_ref().ptr();
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // pybind11 keeps its registry of types per process, not per interpreter.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "servodeck", nullptr, 0,       nullptr,
    module_slots,          nullptr,     nullptr, nullptr,
};

// An interpreter of another minor version would call into a layout this module was not built for.
bool same_python_version() {
    const std::string built =
        std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    const std::string running = Py_GetVersion();
    return running.starts_with(built) &&
           (running.size() == built.size() || !std::isdigit(running[built.size()]));
}

}  // namespace

// CPython 3.8's PyMODINIT_FUNC leaves the entry point's visibility alone, and this module hides
// every symbol it does not export by name.
extern "C" PYBIND11_EXPORT PyObject* PyInit_servodeck();

PyMODINIT_FUNC PyInit_servodeck() {
    if (!same_python_version()) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %d.%d, but the "
                     "interpreter version is incompatible: %s.",
                     PY_MAJOR_VERSION, PY_MINOR_VERSION, Py_GetVersion());
        return nullptr;
    }
    return PyModuleDef_Init(&module_def);
}
