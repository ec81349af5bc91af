#pragma once

// The rotation left for the wrist on one position branch: W = M . R', with R' the target rotation
// in the solver frame and M undoing J1..J3 and aligning the frame with J4.

#include "ik_solver.hpp"

namespace kinsolve {

struct WristFrame {
    double m[9];

    WristFrame(double c1, double s1, double c2, double s2, double c3, double s3) {
        const double c23 = c2 * c3 - s2 * s3;
        const double s23 = c3 * s2 + c2 * s3;
        const double rows[9] = {s1,        -c1,       0.0,   //
                                -c1 * s23, -s1 * s23, -c23,  //
                                c1 * c23,  s1 * c23,  -s23};
        for (int k = 0; k < 9; ++k) m[k] = rows[k];
    }

    double entry(const double* rot, int i, int j) const {
        return m[3 * i] * rot[j] + m[3 * i + 1] * rot[3 + j] + m[3 * i + 2] * rot[6 + j];
    }

    // All a general wrist reads.
    void third_row_and_column(const double* rot, double* w) const {
        w[k02] = entry(rot, 0, 2);
        w[k12] = entry(rot, 1, 2);
        w[k20] = entry(rot, 2, 0);
        w[k21] = entry(rot, 2, 1);
        w[k22] = entry(rot, 2, 2);
    }

    void all(const double* rot, double* w) const {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) w[3 * i + j] = entry(rot, i, j);
        }
    }
};

}  // namespace kinsolve
