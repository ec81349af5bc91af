// Wrist branches reached only when the target's rotation part is not orthonormal (for a
// rotation, |W02| + |W12| and |W20| + |W21| are both at least |s5|). Each case assumes special
// values, solves the open joint from the two entries of W that become proportional to its sine
// and cosine, and keeps the leaf only if W factors with the result (see wrist_tree.cpp).

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"

namespace kinsolve {

namespace {

// 1 / x, or nothing for x == 0.
bool reciprocal(double x, double& out) {
    // out is written even when the check fails; every caller returns on false, which drops the
    // whole branch rather than emitting a leaf.
    const CheckValue<double> r = IKPowWithIntegerCheck(x, -1);
    out = r.value;
    return r.valid;
}
}  // namespace

// Rebuilds W from the cached cos and sin of J4, J5 and J6, so those must match the chosen angles.
// Any of the nine entries differing from wrot_ by more than kResidual rejects the leaf.
bool IKSolver::wrist_factorisation_ok() const {
    const double c4 = j_[kJ4].cos, s4 = j_[kJ4].sin;
    const double c5 = j_[kJ5].cos, s5 = j_[kJ5].sin;
    const double c6 = j_[kJ6].cos, s6 = j_[kJ6].sin;
    // Row-major like wrot_: entry 2 is -s4 s5 and entry 8 is c5; all three angles at 0 give the
    // identity.
    const double expected[9] = {c4 * c6 - s4 * c5 * s6,
                                -c4 * s6 - s4 * c5 * c6,
                                -s4 * s5,  //
                                s4 * c6 + c4 * c5 * s6,
                                -s4 * s6 + c4 * c5 * c6,
                                c4 * s5,  //
                                -s5 * s6,
                                -s5 * c6,
                                c5};
    for (int i = 0; i < 9; ++i) {
        if (IKabs(wrot_[i] - expected[i]) > kResidual) return false;
    }
    return true;
}

void IKSolver::finish_fallback_leaf() {
    if (wrist_factorisation_ok()) emit();
}

// Visits one J6 value (unwrapped) and finishes the leaf.
static void visit_single(IKSolver& solver, JointRecord& joint, BranchRecord& branch, double raw,
                         void (IKSolver::*finish)()) {
    visit_single_candidate(joint, branch, raw, [&] { (solver.*finish)(); });
}

// J4 and J5 are known, J6 is not readable from W20, W21.
void IKSolver::fallback_f1() {
    // Not const: the last branch writes zeros into wrot_, and the factorisation check then
    // compares against those zeros.
    double* w = wrot_;
    double c4 = j_[kJ4].cos, s4 = j_[kJ4].sin;
    const double t4 = j_[kJ4].angle;
    const double c5 = j_[kJ5].cos, s5 = j_[kJ5].sin, t5 = j_[kJ5].angle;
    const auto leaf = [&](double t6) {
        visit_single(*this, j_[kJ6], br_[kJ6], t6, &IKSolver::finish_fallback_leaf);
    };
    double inv_a = 0, inv_b = 0, inv_c = 0;
    const bool zero_off_axis =
        near_zero(w[k02]) && near_zero(w[k20]) && near_zero(w[k21]) && near_zero(w[k12]);

    // The first two cases need nonzero divisors; if a reciprocal fails, the pose is abandoned
    // rather than tried by a later case.
    if (nondegenerate(c4) && nondegenerate(s5)) {
        if (!reciprocal(c4, inv_a) || !reciprocal(s5, inv_b)) return;
        // From W21 = -s5 c6 and W01 = -c4 s6 - s4 c5 c6: c6 = -W21 / s5, and s6 = (-W01 s5 + c5
        // W21 s4) / (c4 s5).
        leaf(IKatan2((-w[k01] * s5 + c5 * w[k21] * s4) * inv_a * inv_b, -w[k21] * inv_b));
    } else if (nondegenerate(s5) && nondegenerate(c5) && nondegenerate(s4)) {
        if (!reciprocal(s5, inv_a) || !reciprocal(c5, inv_b) || !reciprocal(s4, inv_c)) return;
        // Here s6 = -W20 / s5 and c6 = (-W01 s5 + c4 W20) / (s5 c5 s4), which avoids dividing by
        // c4.
        leaf(IKatan2(-w[k20] * inv_a, (-w[k01] * s5 + c4 * w[k20]) * inv_b * inv_a * inv_c));
    } else if (near_angle(t5, 0.0) && zero_off_axis) {
        // With t5 = 0, (W00, -W01) are the cos and sin of t4 + t6, and t4 is subtracted from that
        // sum.
        leaf(IKatan2(-c4 * w[k01] - w[k00] * s4, c4 * w[k00] - s4 * w[k01]));
    } else if (near_angle(t5, kPi) && zero_off_axis) {
        leaf(IKatan2(-w[k01] * c4 - w[k11] * s4, w[k01] * s4 - w[k11] * c4));
    } else if (near_angle(t5, kHalfPi) && near_zero(w[k22])) {
        // At t5 = pi/2, W20 = -s6 and W21 = -c6.
        leaf(IKatan2(-w[k20], -w[k21]));
    } else if (near_angle(t5, -kHalfPi) && near_zero(w[k22])) {
        leaf(IKatan2(w[k20], w[k21]));
    } else if (near_angle(t4, 0.0) && near_zero(w[k02])) {
        // With c4 = 1 and s4 = 0, W00 = c6 and W01 = -s6.
        leaf(IKatan2(-w[k01], w[k00]));
    } else if (near_angle(t4, kPi) && near_zero(w[k02])) {
        // J4 is snapped to exactly pi so that the check at the leaf uses cos -1 and sin 0, not
        // values near them.
        set_joint(kJ4, kPi, -1.0, 0.0);
        c4 = -1.0;
        s4 = 0.0;
        const bool w2x_zero = near_zero(w[k20]) && near_zero(w[k21]);
        if (nondegenerate(s5)) {
            if (!reciprocal(s5, inv_a)) return;
            // With c4 = -1, W01 = s6 and W21 = -s5 c6.
            leaf(IKatan2(w[k01], -w[k21] * inv_a));
        } else if (nondegenerate(c5)) {
            if (!reciprocal(c5, inv_a)) return;
            // With c4 = -1 and s4 = 0, W11 = -c5 c6.
            leaf(IKatan2(w[k01], -w[k11] * inv_a));
        } else if (near_angle(t5, kHalfPi) && near_zero(w[k22]) && near_zero(w[k11]) &&
                   near_zero(w[k10])) {
            leaf(IKatan2(w[k01], -w[k21]));
        } else if (near_angle(t5, -kHalfPi) && near_zero(w[k22]) && near_zero(w[k11]) &&
                   near_zero(w[k10])) {
            leaf(IKatan2(w[k20], w[k21]));
        } else if (near_angle(t5, 0.0) && w2x_zero && near_zero(w[k12])) {
            leaf(IKatan2(w[k01], -w[k11]));
        } else if (near_angle(t5, kPi) && w2x_zero && near_zero(w[k12])) {
            leaf(IKatan2(w[k01], w[k11]));
        } else if (near_zero(IKabs(w[k20]) + IKabs(w[k21]))) {
            // With c4 = -1, W00 = -c6.
            leaf(IKatan2(w[k01], -w[k00]));
        }
    } else if (near_angle(t4, kHalfPi) && near_zero(w[k12])) {
        // At t4 = pi/2, W10 = c6 and W11 = -s6. J4 is not snapped here, unlike at -pi/2 below.
        leaf(IKatan2(-w[k11], w[k10]));
    } else if (near_angle(t4, -kHalfPi) && near_zero(w[k12])) {
        set_joint(kJ4, -kHalfPi, 0.0, -1.0);
        if (nondegenerate(w[k02])) {
            if (!reciprocal(w[k02], inv_a)) return;
            // With s4 = -1, W02 = s5, so c6 = -W21 / W02.
            leaf(IKatan2(w[k11], -w[k21] * inv_a));
        } else if (near_angle(t5, kHalfPi) && near_zero(w[k22]) && near_zero(w[k01]) &&
                   near_zero(w[k00])) {
            leaf(IKatan2(w[k11], -w[k21]));
        } else if (near_angle(t5, -kHalfPi) && near_zero(w[k22]) && near_zero(w[k01]) &&
                   near_zero(w[k00])) {
            leaf(IKatan2(w[k20], w[k21]));
        } else if (near_zero(w[k02]) && near_zero(w[k20]) && near_zero(w[k21])) {
            leaf(IKatan2(w[k11], c5 * w[k01]));
        } else if (near_zero(IKabs(w[k20]) + IKabs(w[k21]))) {
            // With c4 = 0 and s4 = -1, W10 = -c6.
            leaf(IKatan2(w[k11], -w[k10]));
        }
    } else if (near_zero(IKabs(w[k20]) + IKabs(w[k21]))) {
        // Near-zero off-axis entries become exact zeros before the leaf check compares them.
        w[k21] = w[k20] = w[k02] = w[k12] = 0.0;
        // tan(t6 / 2) = +-1: J6 at -pi/2 or +pi/2.
        const double coeffs[3] = {-1.0, 0.0, 1.0};
        double roots[2];
        int num_roots = 0;
        polyroots2(coeffs, roots, num_roots);
        Candidates<2> j6;
        // Indexed by branch and read back in the visitor through br_[kJ6].first.
        double half_tan[2] = {0.0, 0.0};
        set_from_half_tangents(j6, roots, num_roots, half_tan);
        br_[kJ6].count = 2;
        visit_candidates(j6, j_[kJ6], br_[kJ6], [&] {
            j_[kJ6].half_tan = half_tan[br_[kJ6].first];
            finish_fallback_leaf();
        });
    }
}

// G failed but W20, W21 carry J6: J6 first, then J4.
void IKSolver::wrist_j6_first() {
    const double* w = wrot_;
    const double s5 = j_[kJ5].sin;
    const CheckValue<double> q = IKPowWithIntegerCheck(IKsign(s5), -1);
    // W20 = -s5 s6 and W21 = -s5 c6; q = 1 / sign(s5) is invalid when s5 is exactly 0.
    const CheckValue<double> t6 = IKatan2WithCheck(-w[k20], -w[k21], kAtan2MagThresh);
    visit_quarter_turn_candidate(q, t6, j_[kJ6], br_[kJ6], [&](const CosSin& of_j6) {
        const double s6p = of_j6.s, c6p = of_j6.c;
        // Drops a J6 candidate whose sine and cosine, scaled by s5, do not reproduce W20 and W21
        // within kResidual.
        if (IKabs(s5 * s6p + w[k20]) > kResidual || IKabs(s5 * c6p + w[k21]) > kResidual) return;
        if (nondegenerate(s5) && nondegenerate(w[k01])) {
            double inv_s5 = 0, inv_w01 = 0;
            if (!reciprocal(s5, inv_s5) || !reciprocal(w[k01], inv_w01)) return;
            const double s6 = j_[kJ6].sin;
            // The sine of J4 is -W02 / s5, from W02 = -s4 s5; the cosine comes from W02, W11 and
            // W01.
            const double t4 =
                IKatan2(-w[k02] * inv_s5, (w[k02] * w[k11] - s5 * s6) * inv_w01 * inv_s5);
            visit_single(*this, j_[kJ4], br_[kJ4], t4, &IKSolver::finish_fallback_leaf);
        } else {
            // Reached with J5 and J6 set, so fallback_f2 solves J4 alone.
            fallback_f2();
        }
    });
}

// J5 and J6 are known, J4 is still open.
void IKSolver::fallback_f2() {
    double* w = wrot_;
    const double c6 = j_[kJ6].cos, s6 = j_[kJ6].sin, t5 = j_[kJ5].angle;
    const bool zero_off_axis =
        near_zero(w[k02]) && near_zero(w[k20]) && near_zero(w[k21]) && near_zero(w[k12]);
    const auto leaf = [&](double t4) {
        visit_single(*this, j_[kJ4], br_[kJ4], t4, &IKSolver::finish_fallback_leaf);
    };
    if (near_angle(t5, 0.0) && zero_off_axis) {
        // With t5 = 0, (W00, -W01) are the cos and sin of t4 + t6, and t6 is subtracted from that
        // sum.
        leaf(IKatan2(-c6 * w[k01] - w[k00] * s6, -s6 * w[k01] + c6 * w[k00]));
    } else if (near_angle(t5, kPi) && zero_off_axis) {
        // Flipped wrist: (W00, W10) = (cos, sin) of t4 - t6.
        set_joint(kJ5, kPi, -1.0, 0.0);
        leaf(IKatan2(w[k10] * c6 + w[k00] * s6, w[k00] * c6 - w[k10] * s6));
    } else if (near_zero(IKabs(w[k12]) + IKabs(w[k02]))) {
        w[k02] = w[k12] = w[k20] = w[k21] = 0.0;
        // Starts invalid; if none of the three cases applies, the branch ends at the return below.
        CheckValue<double> a{0, false};
        if (nondegenerate(IKabs(w[k11]) + IKabs(w[k01]))) {
            a = IKatan2WithCheck(w[k01], w[k11], kAtan2MagThresh);
        } else if (nondegenerate(IKabs(w[k10]) + IKabs(w[k00]))) {
            a = IKatan2WithCheck(w[k00], w[k10], kAtan2MagThresh);
        } else if (nondegenerate(IKabs(w[k10] * w[k22]) + IKabs(w[k00] * w[k22]))) {
            a = IKatan2WithCheck(-w[k10] * w[k22], w[k00] * w[k22], kAtan2MagThresh);
        }
        if (!a.valid) return;
        Candidates<2> j4;
        // The two candidates differ by a half turn: a = 0.3 gives -0.3 and about 2.8416, and each
        // must pass the factorisation check.
        j4.set(0, -a.value);
        j4.set(1, kPi - a.value);
        br_[kJ4].count = 2;
        visit_candidates(j4, j_[kJ4], br_[kJ4], [&] { finish_fallback_leaf(); });
    }
}

}  // namespace kinsolve
