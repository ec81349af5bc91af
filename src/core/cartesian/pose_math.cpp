/*
 * Multiplies row-major 3 x 3 matrices and measures the Euclidean distance between two points, both
 * over flat arrays indexed as row * kDim + col.
 */
#include "core/cartesian/pose_math.hpp"

#include <cmath>
#include <cstddef>

namespace velmora::core {

namespace {
constexpr std::size_t kDim = 3;
}

Matrix3 multiply(const Matrix3& left, const Matrix3& right) {
    Matrix3 product{};
    for (std::size_t row = 0; row < kDim; ++row) {
        for (std::size_t col = 0; col < kDim; ++col) {
            double sum = 0.0;
            // Row 1, column 2, for example, sums left[3..5] times right[2], right[5] and right[8].
            for (std::size_t k = 0; k < kDim; ++k)
                sum += left[row * kDim + k] * right[k * kDim + col];
            product[row * kDim + col] = sum;
        }
    }
    return product;
}

double distance_between(const Vector3& from, const Vector3& to) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kDim; ++i) sum += (to[i] - from[i]) * (to[i] - from[i]);
    return std::sqrt(sum);
}

}  // namespace velmora::core
