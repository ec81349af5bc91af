/*
 * Converts Python sequences and arrays into the core's fixed-size vectors, matrices and joint
 * values, and turns core values back into Python lists and numpy arrays. Array input is forced to
 * contiguous doubles and must hold exactly the expected number of values.
 */
#include "python/servodeck/cartesian_convert.hpp"

#include <string>

#include "python/servodeck/module_state.hpp"

namespace velmora::servodeck {
namespace {

// Only the total element count is checked, not the shape, so a flat 9-item list and a 3x3 array
// both pass as a rotation.
template <std::size_t N>
std::array<double, N> flat_values(const py::object& array, const char* what) {
    const auto flat = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!flat) throw py::error_already_set();
    if (static_cast<std::size_t>(flat.size()) != N) {
        throw py::value_error(std::string(what) + " must hold " + std::to_string(N) + " values");
    }
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = flat.data()[i];
    return values;
}

}  // namespace

core::JointValues solution_degrees(const py::object& solution) {
    const std::size_t n = py::len(solution);
    // A one-item solution is broadcast like numpy does: [5.0] becomes six joints of 5.0.
    if (n == 1) {
        core::JointValues all{};
        all.fill(to_real(solution[py::int_(0)]));
        return all;
    }
    if (n != core::kJointCount) {
        // Any other length besides six raises numpy's own broadcast message.
        throw py::value_error("operands could not be broadcast together with shapes (" +
                              std::to_string(n) + ",) (" + std::to_string(core::kJointCount) +
                              ",) ");
    }
    return first_six(solution);
}

py::array_t<double> to_numpy(const core::Matrix3& matrix) {
    py::array_t<double> array({3, 3});
    // The nine values fill the array in C order, the same order in which matrix_of reads them
    // back.
    std::copy(matrix.begin(), matrix.end(), array.mutable_data());
    return array;
}

py::list to_list(const core::Vector3& vector) { return float_list(vector); }

core::Matrix3 matrix_of(const py::object& array) { return flat_values<9>(array, "a rotation"); }

core::Vector3 vector_of(const py::object& array) { return flat_values<3>(array, "a position"); }

py::object se3(const py::object& rotation, const py::object& translation) {
    return module_global("SE3").attr("Rt")(rotation, translation);
}

}  // namespace velmora::servodeck
