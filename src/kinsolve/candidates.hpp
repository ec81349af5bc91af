#pragma once

// Candidate arrays of one joint and the depth-first visit that skips near-duplicates.

#include <cmath>
#include <cstddef>

#include "ik_solver.hpp"
#include "velmora1_urdf_1113_velmora_arm_ikfast_solver.hpp"

namespace kinsolve {

// Below this, a pair of sines/cosines (or a magnitude) is taken as equal/degenerate.
inline constexpr double kDegenerate = 1e-6;
// Tolerance of the special-value tests (an angle at 0, pi/2, pi, or an entry at 0).
inline constexpr double kSpecialValue = 5e-6;
// Tolerance of the residual checks that drop spurious branches.
inline constexpr double kResidual = 1e-5;
// Bounds of an asin/acos argument that the callers still accept.
inline constexpr double kUnitBound = 1.0000001;

// Wraps once into [-pi, pi] with the solver's constants; no loop.
inline double wrap_angle(double v) {
  if (v > kPi) return v - kTwoPi;
  if (v < -kPi) return v + kTwoPi;
  return v;
}

// Distance of v from a multiple of 2*pi, folded into [-pi, pi).
inline double fold(double v) { return IKfmod(IKabs(v) + kPi, kTwoPi) - kPi; }
inline bool near_angle(double theta, double value) {
  return IKabs(fold(theta - value)) < kSpecialValue;
}
inline bool near_zero(double x) { return IKabs(x) < kSpecialValue; }
inline bool nondegenerate(double x) { return IKabs(x) >= kDegenerate; }

// Cosine and sine of the wrapped angle; unless wrapping moved it, they are the stored ones.
inline double cos_of_wrapped(const JointRecord& j) { return j.wrapped ? IKcos(j.angle) : j.cos; }
inline double sin_of_wrapped(const JointRecord& j) { return j.wrapped ? IKsin(j.angle) : j.sin; }

template <std::size_t N>
struct Candidates {
  double angle[N];
  double cos[N];
  double sin[N];
  bool wrapped[N] = {};
  bool valid[N] = {};

  // Cosine and sine come from the value before wrapping.
  void set(std::size_t i, double raw_angle) {
    cos[i] = IKcos(raw_angle);
    sin[i] = IKsin(raw_angle);
    angle[i] = wrap_angle(raw_angle);
    wrapped[i] = angle[i] != raw_angle;
    valid[i] = true;
  }
  void set_exact(std::size_t i, double a, double c, double s) {
    angle[i] = a;
    cos[i] = c;
    sin[i] = s;
    wrapped[i] = false;
    valid[i] = true;
  }
};

// Candidates t = 2 atan(h) for the real roots h of a polynomial in tan(t / 2); half_tan keeps
// tan(t / 2) of each for the joint record.
template <std::size_t N>
inline void set_from_half_tangents(Candidates<N>& c, const double* roots, int num_roots,
                                   double* half_tan) {
  for (int i = 0; i < num_roots; ++i) {
    c.set(i, 2.0 * std::atan(roots[i]));
    half_tan[i] = IKtan(c.angle[i] / 2.0);
  }
}

// Visits the valid candidates in index order. A later candidate whose cosine and sine both lie
// within kDegenerate of the visited one is dropped (at most one per visit) and recorded as the
// visited candidate's second branch index.
template <std::size_t N, typename Body>
inline void visit_candidates(Candidates<N>& c, JointRecord& joint, BranchRecord& branch,
                             Body&& body) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!c.valid[i]) continue;
    branch.first = static_cast<unsigned char>(i);
    branch.second = ikfast::kNoBranch;
    for (std::size_t k = i + 1; k < N; ++k) {
      if (c.valid[k] && IKabs(c.cos[i] - c.cos[k]) < kDegenerate &&
          IKabs(c.sin[i] - c.sin[k]) < kDegenerate) {
        c.valid[k] = false;
        branch.second = static_cast<unsigned char>(k);
        break;
      }
    }
    joint.angle = c.angle[i];
    joint.cos = c.cos[i];
    joint.sin = c.sin[i];
    joint.wrapped = c.wrapped[i];
    body();
  }
}

}  // namespace kinsolve
