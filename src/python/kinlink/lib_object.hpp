#pragma once
// IKFastSolver.lib: the loaded library, its five functions callable from Python on numpy arrays.

#include <pybind11/pybind11.h>

namespace velmora::kinlink {

// Registers the type of IKFastSolver.lib without adding it to the module's namespace.
void register_library_type(pybind11::module_& module);

}  // namespace velmora::kinlink
