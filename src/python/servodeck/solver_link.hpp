// The controller's IK solver for one call. When its ikfast_solver is still the IKFastSolver the
// constructor made, with its own velmora_ikfast_ik_from_R, poses are solved by the kinematics
// library that the constructor loaded, with no Python call between, and give exactly what that
// method gives; any other object is called through Python as a host's own.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/cartesian/library_ik_solver.hpp"
#include "core/cartesian/pose_math.hpp"
#include "core/cartesian/straight_line_planner.hpp"
#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The constructor's part: `self.ikfast_solver` was just made from the library at
// `library_path`. When it is our own IKFastSolver, that library is loaded here too (the same
// mapping), for the controller to solve through; otherwise, or when it cannot be loaded, every
// solve goes through Python.
void link_own_solver(Controller& c, const py::object& library_path);

class ObjectSolver final : public core::IkSolver {
public:
    // `own`: the library solver, when `solver` is the object the constructor linked.
    ObjectSolver(py::object solver, std::optional<core::LibraryIkSolver> own);

    // The planner's: every solution of the pose, in joint degrees as they are compared (a lone
    // one too). `reference` is not used: the caller chooses.
    std::span<const core::JointValues> solve(const core::Pose& pose,
                                             const core::JointValues& reference) override;
    // The same for a position given as Python numbers (metres). Of a single solution the
    // degrees are not read: it is chosen without comparing, and `entry` hands it over as is.
    std::span<const core::JointValues> solve(const py::list& xyz_meters,
                                             const core::Matrix3& rotation);
    // Solution `index` of the last solve in joint degrees, as a plan holds it.
    core::JointValues keep(std::size_t index) override;
    // Every solution of a pose between two samples, without touching the last solve's.
    std::span<const core::JointValues> solve_between(const core::Pose& pose) override;
    // Solution `index` of the last solve as the solver lists it.
    py::object entry(std::size_t index) const;

    // Every solution of the pose as velmora_ikfast_ik_from_R gives them, for a host's own choice.
    py::object listed(const py::list& xyz_meters, const core::Matrix3& rotation);

    bool solves_through_library() const { return own_.has_value(); }

private:
    py::object call_solver(const py::list& xyz_meters, const core::Matrix3& rotation) const;
    std::span<const core::JointValues> solve_through_python(const py::list& xyz_meters,
                                                            const core::Matrix3& rotation,
                                                            bool read_single);
    std::span<const core::JointValues> solved_by_library(std::span<const core::JointValues> s);

    py::object solver_;
    std::optional<core::LibraryIkSolver> own_;
    bool last_by_library_ = false;
    std::span<const core::JointValues> library_solutions_;
    std::vector<py::object> entries_;          // of the last solve through Python
    std::vector<core::JointValues> compared_;  // and their degrees as compared
    std::vector<core::JointValues> between_;   // of the last solve between samples
};

// The solver of `c` for one call, resolved once: `solver` is the object's ikfast_solver as the
// call read it.
std::unique_ptr<ObjectSolver> solver_of_object(Controller& c, const py::object& solver);

}  // namespace velmora::servodeck
