// Wrist solution tree: the rotation left for the wrist factors as
//   W = Rz(t4) . Rx(-t5) . Rz(t6),
// so W22 = c5, (W02, W12) = s5 (-s4, c4) and (W20, W21) = -s5 (s6, c6). The general branch reads
// J4 and J6 from those; at J5 = 0 or pi only t4 + t6 or t4 - t6 is fixed and J6 becomes free.

#include <array>
#include <bit>
#include <cstdint>

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"

namespace kinsolve {

namespace {
constexpr unsigned char kRevolute = 1;
constexpr int kJ4 = 3, kJ5 = 4, kJ6 = 5;
}  // namespace

void IKSolver::set_joint(int joint, double angle, double cos, double sin) {
  j_[joint].angle = angle;
  j_[joint].cos = cos;
  j_[joint].sin = sin;
  j_[joint].wrapped = false;
}

void IKSolver::emit(SolutionList& solutions) const {
  std::array<ikfast::IkSingleDOFSolutionBase<double>, kNumJoints> entries;
  for (int k = 0; k < kNumJoints; ++k) {
    entries[k].jointtype = kRevolute;
    entries[k].foffset = j_[k].angle;
    entries[k].indices[0] = br_[k].first;
    entries[k].indices[1] = br_[k].second;
    entries[k].maxsolutions = br_[k].count;
  }
  solutions.AddSolution(entries, {});
}

// J4 = j4_offset + j4_mul * t and J6 = t for the free value t.
void IKSolver::emit_free_j6(SolutionList& solutions, double j4_offset, double j4_mul) const {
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
  solutions.AddSolution(entries, free_joints);
}

// IKatan2WithCheck, reusing the previous answer for bit-identical arguments.
bool IKSolver::wrist_atan2(Atan2Memo& memo, double y, double x, double& value) {
  const auto y_bits = std::bit_cast<std::uint64_t>(y);
  const auto x_bits = std::bit_cast<std::uint64_t>(x);
  if (!memo.set || memo.y_bits != y_bits || memo.x_bits != x_bits) {
    const CheckValue<double> r = IKatan2WithCheck(y, x, kAtan2MagThresh);
    memo = {y_bits, x_bits, r.value, r.valid, true};
  }
  value = memo.value;
  return memo.valid;
}

void IKSolver::rotationfunction0(SolutionList& solutions) {
  const double c1 = j_[0].cos, s1 = j_[0].sin;
  const double c2 = j_[1].cos, s2 = j_[1].sin;
  const double c3 = j_[2].cos, s3 = j_[2].sin;
  const double c23 = c2 * c3 - s2 * s3;
  const double s23 = c3 * s2 + c2 * s3;
  // W = M . R', M undoing J1..J3 and aligning the frame with J4.
  const double m[9] = {s1,        -c1,       0.0,  //
                       -c1 * s23, -s1 * s23, -c23,  //
                       c1 * c23,  s1 * c23,  -s23};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      wrot_[3 * i + j] =
          m[3 * i] * rot_[j] + m[3 * i + 1] * rot_[3 + j] + m[3 * i + 2] * rot_[6 + j];
    }
  }

  j4_atan2_.set = false;
  j6_atan2_.set = false;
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
      wrist_general(solutions);
    } else if (s5_usable && nondegenerate(IKabs(w[k20]) + IKabs(w[k21]))) {
      wrist_j6_first(solutions);
    } else {
      wrist_singular(solutions);
    }
  });
}

void IKSolver::wrist_general(SolutionList& solutions) {
  const double* w = wrot_;
  const double c5 = j_[kJ5].cos, s5 = j_[kJ5].sin;
  const CheckValue<double> q = IKPowWithIntegerCheck(IKsign(s5), -1);
  double t4 = 0.0;
  const bool t4_valid = wrist_atan2(j4_atan2_, -w[k02], w[k12], t4);
  if (!q.valid || !t4_valid) return;
  Candidates<1> j4;
  j4.set(0, q.value * kHalfPi - kHalfPi + t4);
  br_[kJ4].count = 1;
  visit_candidates(j4, j_[kJ4], br_[kJ4], [&] {
    const double s4p = sin_of_wrapped(j_[kJ4]), c4p = cos_of_wrapped(j_[kJ4]);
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
      fallback_f1(solutions);
      return;
    }
    double t6 = 0.0;
    if (!wrist_atan2(j6_atan2_, -w[k20], -w[k21], t6)) return;
    Candidates<1> j6;
    j6.set(0, q.value * kHalfPi - kHalfPi + t6);
    br_[kJ6].count = 1;
    visit_candidates(j6, j_[kJ6], br_[kJ6], [&] {
      const double s6p = sin_of_wrapped(j_[kJ6]), c6p = cos_of_wrapped(j_[kJ6]);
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
      emit(solutions);
    });
  });
}

void IKSolver::wrist_singular(SolutionList& solutions) {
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
    emit_free_j6(solutions, a, -1.0);
  } else if (near_angle(t5, kPi) && off_axis_zero) {
    // Flipped wrist: only t4 - t6 is fixed.
    const double a = IKatan2(w[k01], -w[k11]);
    set_joint(kJ6, 0.0, 1.0, 0.0);
    j_[kJ4].angle = a;
    j_[kJ4].free_mul = 1.0;
    emit_free_j6(solutions, a, 1.0);
  } else if (IKabs(IKabs(w[k12]) + IKabs(w[k02])) < kSpecialValue) {
    wrist_quartic(solutions);
  }
}

}  // namespace kinsolve
