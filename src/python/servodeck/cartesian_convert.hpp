// Conversions between Python values and the core's poses and joint angles.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/arm/motion_units.hpp"
#include "core/cartesian/nearest_solution.hpp"
#include "core/cartesian/pose_math.hpp"
#include "python/servodeck/convert.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Items 0, 1 and 2 of a sequence.
inline core::Vector3 first_three(const py::object& sequence) {
    return glue::first_reals<3>(sequence);
}
// Items 0 to 5 of a sequence.
inline core::JointValues first_six(const py::object& sequence) {
    return glue::first_reals<core::kJointCount>(sequence);
}
// A joint solution compared element-wise: six values, or one that stands for all six.
core::JointValues solution_degrees(const py::object& solution);

py::array_t<double> to_numpy(const core::Matrix3& matrix);
py::list to_list(const core::Vector3& vector);
template <typename Values>
py::list float_list(const Values& values) {
    py::list list(std::size(values));
    py::ssize_t i = 0;
    for (double v : values) PyList_SET_ITEM(list.ptr(), i++, py::float_(v).release().ptr());
    return list;
}

core::Matrix3 matrix_of(const py::object& array);
core::Vector3 vector_of(const py::object& array);

// spatialmath's SE3 of a rotation and a translation.
py::object se3(const py::object& rotation, const py::object& translation);

}  // namespace velmora::servodeck
