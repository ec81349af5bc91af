#pragma once

// Candidate arrays of one joint and the depth-first visit that skips near-duplicates.

#include <cmath>
#include <cstddef>

#include "checked_math.hpp"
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

// Cosine and sine of one angle.
struct CosSin {
    double c;
    double s;
};

// Of a + b and a - b, from those of a and b: a candidate's cosine and sine follow from the
// atan2/asin arguments it was solved from, with no further libm call.
inline CosSin angle_sum(CosSin a, CosSin b) {
    return {a.c * b.c - a.s * b.s, a.s * b.c + a.c * b.s};
}
inline CosSin angle_difference(CosSin a, CosSin b) {
    return {a.c * b.c + a.s * b.s, a.s * b.c - a.c * b.s};
}

// The solver's turn constants are not the library's pi, so their sines are not 0 (about 3e-15):
// kept, so that derived cosines and sines agree with libm's of the same angles to rounding.
inline const CosSin kPiCosSin{std::cos(kPi), std::sin(kPi)};
inline const CosSin kTwoPiCosSin{std::cos(kTwoPi), std::sin(kTwoPi)};
inline const CosSin kHalfPiCosSin{std::cos(kHalfPi), std::sin(kHalfPi)};
// The half turn that the sign-power form subtracts: kHalfPi + kHalfPi, itself not kPi.
inline constexpr double kSignFlipTurn = kHalfPi + kHalfPi;
inline const CosSin kSignFlipCosSin{std::cos(kSignFlipTurn), std::sin(kSignFlipTurn)};

// Cosine and sine of x / |(x, y)|, (y / |(x, y)|): those of atan2(y, x). Only for arguments that
// the checked atan2 accepted, so the length is not 0.
inline CosSin cos_sin_of_atan2(double y, double x) {
    const double inv = 1.0 / std::sqrt(x * x + y * y);
    return {x * inv, y * inv};
}

// Cosine and sine of IKasin(s), clamped as IKasin clamps.
inline CosSin cos_sin_of_asin(double s) {
    if (s >= 1.0) return kHalfPiCosSin;
    if (s <= -1.0) return {kHalfPiCosSin.c, -kHalfPiCosSin.s};
    return {std::sqrt((1.0 - s) * (1.0 + s)), s};
}

// Distance of v from a multiple of 2*pi, folded into [-pi, pi).
inline double fold(double v) { return IKfmod(IKabs(v) + kPi, kTwoPi) - kPi; }
inline bool near_angle(double theta, double value) {
    return IKabs(fold(theta - value)) < kSpecialValue;
}
inline bool near_zero(double x) { return IKabs(x) < kSpecialValue; }
inline bool nondegenerate(double x) { return IKabs(x) >= kDegenerate; }

// Cosine and sine of the wrapped angle; unless wrapping moved it, they are the stored ones.
// Wrapping moved it by the solver's full turn, down for a negative result and up otherwise.
inline CosSin cos_sin_of_wrapped(const JointRecord& j) {
    const CosSin raw{j.cos, j.sin};
    if (!j.wrapped) return raw;
    return j.angle < 0.0 ? angle_difference(raw, kTwoPiCosSin) : angle_sum(raw, kTwoPiCosSin);
}

template <std::size_t N>
struct Candidates {
    double angle[N];
    double cos[N];
    double sin[N];
    bool wrapped[N] = {};
    bool valid[N] = {};

    // Cosine and sine come from the value before wrapping.
    void set(std::size_t i, double raw_angle) {
        set(i, raw_angle, {IKcos(raw_angle), IKsin(raw_angle)});
    }
    void set(std::size_t i, double raw_angle, CosSin raw_cos_sin) {
        cos[i] = raw_cos_sin.c;
        sin[i] = raw_cos_sin.s;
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

// A joint that the branch leaves a single value: the candidate `raw`, visited as above.
template <typename Body>
inline void visit_single_candidate(JointRecord& joint, BranchRecord& branch, double raw,
                                   Body&& body) {
    Candidates<1> c;
    c.set(0, raw);
    branch.count = 1;
    visit_candidates(c, joint, branch, body);
}

// The wrist's single candidate q * pi/2 - pi/2 + t, where q = 1 / sign(sin J5) and t an atan2 of
// the wrist rotation; body gets the cosine and sine of the wrapped angle. Nothing is visited when
// either value is undefined.
template <typename Body>
inline void visit_quarter_turn_candidate(const CheckValue<double>& q, const CheckValue<double>& t,
                                         JointRecord& joint, BranchRecord& branch, Body&& body) {
    if (!q.valid || !t.valid) return;
    visit_single_candidate(joint, branch, q.value * kHalfPi - kHalfPi + t.value,
                           [&] { body(cos_sin_of_wrapped(joint)); });
}

}  // namespace kinsolve
