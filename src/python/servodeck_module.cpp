// The controller module velmora_servodeck.servodeck: its load sequence.
#include <pybind11/pybind11.h>

#include "../can/pcan_api.hpp"
#include "servodeck_bindings.hpp"
#include "servodeck_messages.hpp"
#include "servodeck_module_state.hpp"

namespace py = pybind11;
namespace sd = velmora::servodeck;

namespace {

// Binds every public name of `module` into `globals`, as a star import does.
void import_public_names(const py::module_& module, py::dict& globals) {
    // When __all__ is present, exactly those names are copied, underscored ones included.
    // Otherwise every name that does not start with an underscore is copied.
    if (py::hasattr(module, "__all__")) {
        for (py::handle name : module.attr("__all__")) globals[name] = module.attr(name);
        return;
    }
    for (auto [name, value] : py::dict(module.attr("__dict__"))) {
        if (!py::str(name).cast<std::string>().starts_with("_")) globals[name] = value;
    }
}

void find_native_channel(const py::module_& pcan, sd::ModuleState& state) {
    // None when the PCAN module has no PCANBasic attribute.
    state.native_wrapper = py::getattr(pcan, "PCANBasic", py::none());
    // A null return means the capsule is absent, and Python's error indicator is then set.
    // Clearing it keeps the module load from failing.
    void* api = PyCapsule_Import(velmora::can::kNativeApiCapsule, 0);
    if (api == nullptr) {
        PyErr_Clear();  // no fast path; every wrapper goes through Python
        return;
    }
    state.native_api = static_cast<velmora::can::PcanApi*>(api);
}

}  // namespace

PYBIND11_MODULE(servodeck, m) {
    py::options options;
    // Docstrings then carry only the text given, without pybind11's generated signature lines.
    options.disable_function_signatures();

    sd::ModuleState& state = sd::module_state();
    state.globals = py::reinterpret_borrow<py::dict>(m.attr("__dict__"));
    py::dict& g = state.globals;
    // The dotted name up to its last dot: "velmora_servodeck.servodeck" gives "velmora_servodeck".
    // A name without a dot makes rfind return npos, which keeps the whole name.
    const std::string package = py::str(m.attr("__name__")).cast<std::string>().substr(
        0, py::str(m.attr("__name__")).cast<std::string>().rfind('.'));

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
    for (const char* name : {"sys", "socket", "pickle", "queue", "time", "math"}) {
        g[name] = py::module_::import(name);
    }
    sd::print_line(py::str("servodeck loaded"));
    // Stored before the class is bound, because set_language looks up language codes in
    // _core_translations.
    g["_core_translations"] = sd::build_translations();
    sd::bind_motor_control(m);
}
