#include "python/servodeck/module_state.hpp"

namespace velmora::servodeck {

ModuleState& module_state() {
    // Never destroyed: its Python references must not be dropped after the
    // interpreter has gone.
    static ModuleState* state = new ModuleState;
    return *state;
}

py::object module_global(const char* name) {
    const py::dict& globals = module_state().globals;
    if (!globals.contains(name)) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return globals[name];
}

}  // namespace velmora::servodeck
