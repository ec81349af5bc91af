// The controller's shortcut to the kinematics library: when its solver is our
// own IKFastSolver, a pose is solved by the library itself, with no Python call
// between, and gives exactly what the solver's velmora_ikfast_ik_from_R gives.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>

#include "core/cartesian/nearest_solution.hpp"
#include "core/cartesian/pose_math.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The joint solutions (lists of six joint degrees) of the pose at `xyz_meters`
// (three Python floats) with `rotation`; nothing when `solver` is not our own
// IKFastSolver with its own method, or the case is not the plain one, and the
// caller then calls the solver as Python would.
std::optional<py::list> solve_with_own_library(py::handle solver, const py::list& xyz_meters,
                                               const core::Matrix3& rotation);

// The same, keeping only the solution nearest to what `reference()` gives (asked
// for only when there are two or more): that solution as the solver lists it,
// or None when there is none.
std::optional<py::object> nearest_with_own_library(
    py::handle solver, const py::list& xyz_meters, const core::Matrix3& rotation,
    const std::function<core::JointValues()>& reference);

}  // namespace velmora::servodeck
