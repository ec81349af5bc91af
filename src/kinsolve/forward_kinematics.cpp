// Flange pose of a joint vector:
// Rz(t1) . T(shoulder) . Ry(t2) . T(upper arm) . Ry(t3) . T(forearm) . Rx(t4) Ry(t5) Rx(t6)
// . T(flange offset) . F, with F the constant flange rotation (flange z along the last link).

#include "arm_geometry.hpp"
#include "kinsolve.hpp"
#include "velmora1_urdf_1113_velmora_arm_ikfast_solver.hpp"

using namespace kinsolve;

void ComputeFk(const double* j, double* eetrans, double* eerot) {
    const double c1 = IKcos(j[0]), s1 = IKsin(j[0]);
    const double c2 = IKcos(j[1]), s2 = IKsin(j[1]);
    const double c3 = IKcos(j[2]), s3 = IKsin(j[2]);
    const double c4 = IKcos(j[3]), s4 = IKsin(j[3]);
    const double c5 = IKcos(j[4]), s5 = IKsin(j[4]);
    const double c6 = IKcos(j[5]), s6 = IKsin(j[5]);
    const double c23 = c2 * c3 - s2 * s3;
    const double s23 = s2 * c3 + c2 * s3;

    // Wrist rotation Rx(t4) Ry(t5) Rx(t6), rows w0..w2.
    const double w00 = c5, w01 = s5 * s6, w02 = s5 * c6;
    const double w10 = s4 * s5, w11 = c4 * c6 - s4 * c5 * s6, w12 = -c4 * s6 - s4 * c5 * c6;
    const double w20 = -c4 * s5, w21 = s4 * c6 + c4 * c5 * s6, w22 = -s4 * s6 + c4 * c5 * c6;

    // Ry(t2 + t3) applied to the wrist rotation: rows b0, (w1 unchanged), b2.
    const double b00 = c23 * w00 + s23 * w20, b01 = c23 * w01 + s23 * w21,
                 b02 = c23 * w02 + s23 * w22;
    const double b20 = c23 * w20 - s23 * w00, b21 = c23 * w21 - s23 * w01,
                 b22 = c23 * w22 - s23 * w02;

    // Rz(t1): rows a0, a1; a2 = b2.
    const double a00 = c1 * b00 - s1 * w10, a01 = c1 * b01 - s1 * w11, a02 = c1 * b02 - s1 * w12;
    const double a10 = s1 * b00 + c1 * w10, a11 = s1 * b01 + c1 * w11, a12 = s1 * b02 + c1 * w12;

    // The flange rotation maps columns (a0, a1, a2) to (a2, -a1, a0).
    eerot[0] = a02;
    eerot[1] = -a01;
    eerot[2] = a00;
    eerot[3] = a12;
    eerot[4] = -a11;
    eerot[5] = a10;
    eerot[6] = b22;
    eerot[7] = -b21;
    eerot[8] = b20;

    // Wrist-to-flange offset, then the forearm, in the plane of the arm.
    const double reach = kForearm + kFlangeOffset * c5;
    const double rise = kElbowRise - kFlangeOffset * c4 * s5;
    const double a = kShoulderOffset + kUpperArm * s2 + c23 * reach + s23 * rise;
    const double b = kFlangeOffset * s4 * s5;
    eetrans[0] = c1 * a - s1 * b;
    eetrans[1] = s1 * a + c1 * b;
    eetrans[2] = kShoulderHeight + kUpperArm * c2 + c23 * rise - s23 * reach;
}
