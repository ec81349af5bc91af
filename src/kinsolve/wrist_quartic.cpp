// Wrist case with the third row and column of W zero but J5 at neither 0 nor pi (only for a
// rotation part that is not orthonormal). The upper-left block of W then reads
//   [W00 W01; W10 W11] = Rz(t4) . diag(1, c5) . Rz(t6), c5 = W22,
// and eliminating t6 leaves a quartic in tan(t4 / 2).

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"

namespace kinsolve {

namespace {
// Below this the quartic's coefficients vanish together and carry no information.
constexpr double kQuarticDegenerate = 1e-9;

double eval_quartic(const double* c, double h) {
    return (((c[0] * h + c[1]) * h + c[2]) * h + c[3]) * h + c[4];
}
}  // namespace

void IKSolver::wrist_quartic() {
    double* w = wrot_;
    w[k02] = w[k12] = w[k20] = w[k21] = 0.0;
    const double w00 = w[k00], w01 = w[k01], w10 = w[k10], w11 = w[k11], w22 = w[k22];
    const double w22sq = w22 * w22;
    const double edge = 8 * w00 * w22 - 8 * w11;
    const double mid = 16 * w00 * w22 - 32 * w11 * w22sq + 16 * w11;
    const double odd01 = 16 * w01 - 16 * w22sq * w01;
    const double coeffs[5] = {edge, 16 * w22sq * w01 - 16 * w01, mid, odd01, edge};
    // The same equation written with W10 instead of W01; a root must satisfy both.
    const double edge10 = 8 * w22sq * w00 - 8 * w11 * w22;
    const double odd10 = 16 * w10 - 16 * w22sq * w10;
    const double mid10 = 32 * w00 - 16 * w11 * w22 - 16 * w22sq * w00;
    const double check[5] = {edge10, odd10, mid10, -odd10, edge10};

    const double scale = IKabs(mid) + IKabs(mid10) + IKabs(edge10) + IKabs(edge) +
                         2 * IKabs(odd01) + 2 * IKabs(odd10);
    if (scale < kQuarticDegenerate) return;

    double roots[4];
    int num_roots = 0;
    polyroots4(coeffs, roots, num_roots);
    Candidates<4> j4;
    double half_tan[4] = {0.0, 0.0, 0.0, 0.0};
    set_from_half_tangents(j4, roots, num_roots, half_tan);
    for (int i = 0; i < num_roots; ++i) {
        j4.valid[i] = IKabs(eval_quartic(check, half_tan[i])) <= kQuarticDegenerate;
    }
    br_[kJ4].count = 4;
    visit_candidates(j4, j_[kJ4], br_[kJ4], [&] {
        j_[kJ4].half_tan = half_tan[br_[kJ4].first];
        quartic_j6();
    });
}

// J6 from the upper-left block once J4 is known.
void IKSolver::quartic_j6() {
    const double* w = wrot_;
    const double c4 = j_[kJ4].cos, s4 = j_[kJ4].sin, t4 = j_[kJ4].angle;
    const double w22 = w[k22];
    // [W00; W01] = [c4, -s4 c5; -s4 c5, -c4] [c6; s6]; this is the determinant.
    const double det = c4 * c4 * w22 * w22 - w22 * w22 - c4 * c4;
    double t6 = 0.0;
    if (nondegenerate(det) && IKsign(det) != 0) {
        const CheckValue<double> q = IKPowWithIntegerCheck(IKsign(det), -1);
        const CheckValue<double> t = IKatan2WithCheck(
            s4 * w22 * w[k00] + c4 * w[k01], -c4 * w[k00] + s4 * w22 * w[k01], kAtan2MagThresh);
        if (!q.valid || !t.valid) return;
        t6 = q.value * kHalfPi - kHalfPi + t.value;
    } else if (nondegenerate(w22)) {
        double inv_w22 = 0;
        const CheckValue<double> r = IKPowWithIntegerCheck(w22, -1);
        if (!r.valid) return;
        inv_w22 = r.value;
        t6 = IKatan2(-s4 * w[k11] - c4 * w[k01], (c4 * w[k11] - s4 * w[k01]) * inv_w22);
    } else if (nondegenerate(c4)) {
        const CheckValue<double> r = IKPowWithIntegerCheck(c4, -1);
        if (!r.valid) return;
        const double s6 = -s4 * w[k11] - c4 * w[k01];
        t6 = IKatan2(s6, (w[k00] + s4 * w22 * s6) * r.value);
    } else if (near_angle(t4, kHalfPi)) {
        t6 = IKatan2(-w[k11], w[k10]);
    } else if (near_angle(t4, -kHalfPi)) {
        t6 = IKatan2(w[k11], -w[k10]);
    } else {
        return;
    }
    Candidates<1> j6;
    j6.set(0, t6);
    br_[kJ6].count = 1;
    visit_candidates(j6, j_[kJ6], br_[kJ6], [&] { finish_fallback_leaf(); });
}

}  // namespace kinsolve
