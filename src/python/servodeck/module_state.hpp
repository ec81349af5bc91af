// What the controller module keeps from its own load: its globals (looked up at
// call time, as a host may replace them) and the CAN layer's native seam.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "can/pcan_api.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

struct ModuleState {
    py::dict globals;           // the controller module's namespace
    py::object native_wrapper;  // the CAN layer's own PCANBasic class
    can::PcanApi* native_api = nullptr;
    // Why the adapter layer's capsule was not taken, when it is of another build.
    std::string native_api_mismatch;
    // Raised where a move or plan would start from a memory of the arm that
    // holds None; both a TypeError and a ValueError.
    py::object unknown_position_error;
};

// Filled once while the module loads; lives until the process ends.
ModuleState& module_state();

py::object module_global(const char* name);

}  // namespace velmora::servodeck
