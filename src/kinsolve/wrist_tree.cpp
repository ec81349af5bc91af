// Wrist solution tree: the rotation left for the wrist factors as
//   W = Rz(t4) . Rx(-t5) . Rz(t6),
// so W22 = c5, (W02, W12) = s5 (-s4, c4) and (W20, W21) = -s5 (s6, c6). The general branch reads
// J4 and J6 from those; at J5 = 0 or pi only t4 + t6 or t4 - t6 is fixed and J6 becomes free.

#include <array>
#include <cmath>
#include <cstddef>

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"
#include "wrist_frame.hpp"

namespace kinsolve {

namespace {
constexpr unsigned char kRevolute = 1;
}  // namespace

void IKSolver::set_joint(int joint, double angle, double cos, double sin) {
    j_[joint].angle = angle;
    j_[joint].cos = cos;
    j_[joint].sin = sin;
    j_[joint].wrapped = false;
}

void IKSolver::emit() {
    if (sink_.rows != nullptr) {
        if (sink_.found < sink_.max_rows) {
            double* row = sink_.rows + static_cast<std::ptrdiff_t>(kNumJoints) * sink_.found;
            for (int k = 0; k < kNumJoints; ++k) row[k] = j_[k].angle;
        }
        ++sink_.found;
        return;
    }
    std::array<ikfast::IkSingleDOFSolutionBase<double>, kNumJoints> entries;
    for (int k = 0; k < kNumJoints; ++k) {
        entries[k].jointtype = kRevolute;
        entries[k].foffset = j_[k].angle;
        entries[k].indices[0] = br_[k].first;
        entries[k].indices[1] = br_[k].second;
        entries[k].maxsolutions = br_[k].count;
    }
    sink_.list->AddSolution(entries, {});
}

// J4 = j4_offset + j4_mul * t and J6 = t for the free value t.
void IKSolver::emit_free_j6(double j4_offset, double j4_mul) {
    std::array<ikfast::IkSingleDOFSolutionBase<double>, kNumJoints> entries;
    for (int k = 0; k < kNumJoints; ++k) {
        entries[k].jointtype = kRevolute;
        if (k == kJ4 || k == kJ6) continue;
        entries[k].foffset = j_[k].angle;
        entries[k].indices[0] = br_[k].first;
        entries[k].indices[1] = br_[k].second;
        entries[k].maxsolutions = br_[k].count;
    }
    entries[kJ4].foffset = j4_offset;
    entries[kJ4].fmul = j4_mul;
    entries[kJ4].freeind = 0;
    entries[kJ4].maxsolutions = 0;
    entries[kJ6].foffset = 0;
    entries[kJ6].fmul = 1;
    entries[kJ6].freeind = 0;
    entries[kJ6].maxsolutions = 0;
    const int free_joints[1] = {kJ6};
    if (sink_.rows == nullptr) {
        sink_.list->AddSolution(entries, free_joints);
        return;
    }
    // A row is the solution as a reader of the list gets it with the free value 0.
    if (sink_.found < sink_.max_rows) {
        const double zero_free_value[1] = {0.0};
        const ikfast::IkSolution<double> solution(entries, free_joints);
        solution.GetSolution(sink_.rows + static_cast<std::ptrdiff_t>(kNumJoints) * sink_.found,
                             zero_free_value);
    }
    ++sink_.found;
}

void IKSolver::rotationfunction0() {
    // The shortcut reads only the third row and column of W.
    const WristFrame m(j_[0].cos, j_[0].sin, j_[1].cos, j_[1].sin, j_[2].cos, j_[2].sin);
    m.third_row_and_column(rot_, wrot_);
    if (wrist_is_general(wrot_)) {
        emit_general_wrist(IKatan2Simple(-wrot_[k02], wrot_[k12]), IKacos(wrot_[k22]),
                           IKatan2Simple(-wrot_[k20], -wrot_[k21]));
        return;
    }
    wrist_full();
}

void IKSolver::wrist_full() {
    const WristFrame m(j_[0].cos, j_[0].sin, j_[1].cos, j_[1].sin, j_[2].cos, j_[2].sin);
    m.all(rot_, wrot_);
    wrist_candidates();
}

// A rotation target away from the wrist singularity: both J5 candidates take the general branch
// and its J6 step, with the outcome of every test of the full visit (wrist_candidates,
// wrist_general) the same for both, and without the residual checks, which such a target cannot
// fail (see kProperRotationTolerance). Needs the third row and column of w.
bool IKSolver::wrist_is_general(const double* w) const {
    const double w22 = w[k22];
    if (!proper_rotation_ || !(w22 > -1.0 && w22 < 1.0)) return false;
    // sin(IKacos(w22)), exact to rounding: the arccosine is not clamped inside (-1, 1).
    const double s5 = std::sqrt((1.0 - w22) * (1.0 + w22));
    // The J5 candidates +-t5 then differ by more than the duplicate tolerance.
    return nondegenerate(s5) && nondegenerate(IKabs(w[k12]) + IKabs(w[k02])) &&
           nondegenerate(IKabs(w[k20]) + IKabs(w[k21]));
}

// The two solutions of a general wrist from t4 = atan2(-W02, W12), t5 = IKacos(W22) and
// t6 = atan2(-W20, -W21); arguments this large are never refused by the checked arctangent.
void IKSolver::emit_general_wrist(double t4, double t5, double t6) {
    br_[kJ4] = {0, ikfast::kNoBranch, 1};
    br_[kJ6] = {0, ikfast::kNoBranch, 1};
    br_[kJ5].count = 2;
    br_[kJ5].second = ikfast::kNoBranch;
    // q, the sign-power form's +-1 for the sign of s5: J4 and J6 as read, then half a turn on.
    for (const double q : {1.0, -1.0}) {
        br_[kJ5].first = q > 0 ? 0 : 1;
        j_[kJ4].angle = wrap_angle(q * kHalfPi - kHalfPi + t4);
        j_[kJ5].angle = q > 0 ? t5 : -t5;
        j_[kJ6].angle = wrap_angle(q * kHalfPi - kHalfPi + t6);
        emit();
    }
}

// Every J5 candidate with its own dispatch, for the targets that the shortcut leaves out.
void IKSolver::wrist_candidates() {
    const double w22 = wrot_[k22];
    Candidates<2> j5;
    if (w22 >= -kUnitBound && w22 <= kUnitBound) {
        const double t5 = IKacos(w22);
        const double s5 = IKsin(t5);
        j5.set_exact(0, t5, w22, s5);
        j5.set_exact(1, -t5, w22, -s5);
    } else if (std::isnan(w22)) {
        j5.set_exact(0, 0.0, 1.0, 0.0);
    } else {
        return;
    }
    br_[kJ5].count = 2;
    visit_candidates(j5, j_[kJ5], br_[kJ5], [&] {
        const double s5 = j_[kJ5].sin;
        const double* w = wrot_;
        const bool s5_usable = nondegenerate(s5) && IKsign(s5) != 0;
        if (s5_usable && nondegenerate(IKabs(w[k12]) + IKabs(w[k02]))) {
            wrist_general();
        } else if (s5_usable && nondegenerate(IKabs(w[k20]) + IKabs(w[k21]))) {
            wrist_j6_first();
        } else {
            wrist_singular();
        }
    });
}

void IKSolver::wrist_general() {
    const double* w = wrot_;
    const double c5 = j_[kJ5].cos, s5 = j_[kJ5].sin;
    const CheckValue<double> q = IKPowWithIntegerCheck(IKsign(s5), -1);
    const CheckValue<double> t4 = IKatan2WithCheck(-w[k02], w[k12], kAtan2MagThresh);
    visit_quarter_turn_candidate(q, t4, j_[kJ4], br_[kJ4], [&](const CosSin& of_j4) {
        const double s4p = of_j4.s, c4p = of_j4.c;
        const double r[8] = {
            w[k02] + s4p * s5,
            w[k12] - c4p * s5,
            w[k02] * c4p + w[k12] * s4p,
            c4p * w[k12] - s5 - s4p * w[k02],
            w[k22] * s5 - c5 * c4p * w[k12] + c5 * w[k02] * s4p,
            w[k10] * c4p * s5 + c5 * w[k20] - w[k00] * s4p * s5,
            w[k11] * c4p * s5 + c5 * w[k21] - w[k01] * s4p * s5,
            w[k12] * c4p * s5 - 1 + c5 * w[k22] - w[k02] * s4p * s5,
        };
        for (double residual : r) {
            if (IKabs(residual) > kResidual) return;
        }
        if (!(nondegenerate(s5) && IKsign(s5) != 0 &&
              nondegenerate(IKabs(w[k20]) + IKabs(w[k21])))) {
            fallback_f1();
            return;
        }
        const CheckValue<double> t6 = IKatan2WithCheck(-w[k20], -w[k21], kAtan2MagThresh);
        visit_quarter_turn_candidate(q, t6, j_[kJ6], br_[kJ6], [&](const CosSin& of_j6) {
            const double s6p = of_j6.s, c6p = of_j6.c;
            const double c4 = j_[kJ4].cos, s4 = j_[kJ4].sin;
            const double qr[12] = {
                s5 * s6p + w[k20],
                s5 * c6p + w[k21],
                w[k11] * s4 + c4 * w[k01] + s6p,
                w[k10] * s4 - c6p + c4 * w[k00],
                c6p * c5 * s4 + w[k01] + s6p * c4,
                -c4 * c6p + w[k00] + s6p * c5 * s4,
                -c4 * c6p * c5 + s4 * s6p + w[k11],
                -w[k00] * s4 + c4 * w[k10] - s6p * c5,
                -c6p * c5 - w[k01] * s4 + c4 * w[k11],
                -c5 * s6p * c4 + w[k10] - c6p * s4,
                w[k20] * s5 + w[k00] * c5 * s4 - c5 * c4 * w[k10] + s6p,
                w[k01] * c5 * s4 - c5 * c4 * w[k11] + w[k21] * s5 + c6p,
            };
            for (double residual : qr) {
                if (IKabs(residual) > kResidual) return;
            }
            emit();
        });
    });
}

void IKSolver::wrist_singular() {
    const double* w = wrot_;
    const double t5 = j_[kJ5].angle;
    const bool off_axis_zero =
        near_zero(w[k02]) && near_zero(w[k20]) && near_zero(w[k21]) && near_zero(w[k12]);
    if (near_angle(t5, 0.0) && off_axis_zero) {
        // J4 and J6 turn about one line: only t4 + t6 is fixed.
        const double a = IKatan2(-w[k01], w[k00]);
        set_joint(kJ6, 0.0, 1.0, 0.0);
        j_[kJ4].angle = a;
        j_[kJ4].free_mul = -1.0;
        emit_free_j6(a, -1.0);
    } else if (near_angle(t5, kPi) && off_axis_zero) {
        // Flipped wrist: only t4 - t6 is fixed.
        const double a = IKatan2(w[k01], -w[k11]);
        set_joint(kJ6, 0.0, 1.0, 0.0);
        j_[kJ4].angle = a;
        j_[kJ4].free_mul = 1.0;
        emit_free_j6(a, 1.0);
    } else if (IKabs(IKabs(w[k12]) + IKabs(w[k02])) < kSpecialValue) {
        wrist_quartic();
    }
}

}  // namespace kinsolve
