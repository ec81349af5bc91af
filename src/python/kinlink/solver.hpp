#pragma once
// IKFastSolver: the kinematics library seen from Python, in the library's convention and in the
// robot's joint convention.

#include "core/cartesian/kinematics_library.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <span>

namespace velmora::kinlink {

namespace py = pybind11;

using core::IkSolutions;
using core::KinematicsLibrary;
using core::kMaxSolutions;
using core::kPositionSize;
using core::kQuaternionSize;
using core::kRotationSize;
using core::kSolutionBufferRows;

class Solver {
public:
    // library_path: None to search the usual places, or exactly a str.
    explicit Solver(const py::object& library_path);
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    const std::shared_ptr<const KinematicsLibrary>& library() const { return library_; }
    std::int32_t num_joints() const { return num_joints_; }

    // The library's convention: solver radians, metres, row-major rotations, [w, x, y, z].
    py::tuple compute_fk(const py::object& joint_angles) const;
    py::list compute_ik(const py::object& position, const py::object& rotation) const;
    py::array_t<double> rot_to_quat(const py::object& rotation_matrix) const;
    py::array_t<double> quat_to_rot(const py::object& quaternion) const;

    // The robot's joint convention: joint degrees, wrapped and limited on the way back.
    py::tuple velmora_ikfast_fk(const py::object& degrees_list) const;
    py::list velmora_ikfast_ik_from_R(const py::object& xyz,
                                      const py::object& rotation_matrix) const;

private:
    IkSolutions solve(const py::object& position, const py::object& rotation) const;
    // The pose as the library takes it, read without conversions when it comes as three plain
    // numbers and an exact float64 numpy array; false when it needs the general conversion.
    bool read_target(const py::object& position, const py::object& rotation,
                     std::span<double, kPositionSize> eetrans,
                     std::span<double, kRotationSize> eerot) const;
    // Rows of solver radians to the IK solution list: joint degrees, wrapped, inside the ranges.
    py::list to_joint_degrees(const IkSolutions& solutions) const;
    py::list to_joint_degrees(std::span<const double> rows, std::size_t count,
                              std::size_t joint_count) const;
    py::tuple forward(std::span<const double> joints) const;

    std::shared_ptr<const KinematicsLibrary> library_;
    std::int32_t num_joints_ = 0;
};

}  // namespace velmora::kinlink
