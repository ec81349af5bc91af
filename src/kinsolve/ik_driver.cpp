// Inverse kinematics driver: wrist centre, then J1 (two ways round), J3 (two elbow
// configurations), J2 (one), a residual check of the position chain, then the wrist.
// The numeric constants below are the arm's link constants pre-combined by the generator.

#include <cmath>
#include <limits>

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"
#include "kinsolve.hpp"
#include "vector_atan2.hpp"
#include "wrist_frame.hpp"

namespace kinsolve {

// The solver was generated for these link lengths, and pre-combined the constants below from
// them: an arm with other links wants its solver generated again, and must not build with the
// old one.
static_assert(kShoulderHeight == 0.166 && kShoulderOffset == 0.055 && kUpperArm == 0.2 &&
                  kElbowRise == 0.056 && kForearm == 0.19199959 && kFlangeOffset == 0.055,
              "the solver was generated for other link lengths");

namespace {
// sigma = kSigma0 - kSigmaPp * |w|^2 + kSigmaRho * rho is the sine fed to J3's arcsine.
constexpr double kSigma0 = 0.962187425586796;
constexpr double kSigmaPp = 12.5000246000464;
constexpr double kSigmaRho = 1.3750027060051;
// Angle of the J3-to-wrist-centre vector, and that minus the solver's pi.
constexpr double kForearmAngle = 0.283794683209457;
constexpr double kForearmAngleMinusPi = -2.85779797038034;
const CosSin kForearmCosSin{std::cos(kForearmAngle), std::sin(kForearmAngle)};
const CosSin kForearmMinusPiCosSin{std::cos(kForearmAngleMinusPi), std::sin(kForearmAngleMinusPi)};

// Below this, the target's rotation rows are taken as orthonormal: the matrix then lies within
// about half of it of a rotation. A general wrist branch (|s5| >= 1e-6) turns an entry error e
// into residuals of about 2.3 e / |s5|, at most about 1e-7 here, far inside the 1e-5 that they
// are checked against, so for such a target the checks cannot fail and are skipped.
constexpr double kProperRotationTolerance = 1e-13;

// Rows orthonormal to kProperRotationTolerance and a positive determinant. NaN fails.
bool is_proper_rotation(const double* r) {
    const auto dot = [r](int a, int b) {
        return r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2];
    };
    const auto small = [](double v) {
        return IKabs(v) <= kProperRotationTolerance;
    };
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    return small(dot(0, 0) - 1.0) && small(dot(1, 1) - 1.0) && small(dot(2, 2) - 1.0) &&
           small(dot(0, 1)) && small(dot(0, 2)) && small(dot(1, 2)) && det > 0.0;
}

// What the reach of the two J1 candidates may differ from the wrist centre's distance to the J1
// axis by, through the rounding of their cosines and sines, scaled into J3's arcsine argument.
constexpr double kReachRounding = 1e-9;

// Whether no J1 candidate can reach the wrist centre w: the candidates' reach along the arm is
// +r (towards it) and -r (over the back), r its distance from the J1 axis, and the arcsine of J3
// has no argument for either. Decided before any transcendental call, so that a pose out of reach
// costs little; a pose within the rounding of the bound goes the full way, and NaN never exits.
bool beyond_reach(const double* w, double pp) {
    const double r = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    const double base = kSigma0 - kSigmaPp * pp;
    const double bound = kUnitBound + kReachRounding;
    const auto outside = [bound](double sigma) {
        return sigma < -bound || sigma > bound;
    };
    return outside(base + kSigmaRho * r) && outside(base - kSigmaRho * r);
}
}  // namespace

bool IKSolver::ComputeIk(const double* eetrans, const double* eerot, const double* /*pfree*/,
                         SolutionList& solutions) {
    solutions.Clear();
    sink_ = {&solutions, nullptr, 0, 0};
    solve(eetrans, eerot);
    return solutions.GetNumSolutions() != 0;
}

int IKSolver::ComputeIk(const double* eetrans, const double* eerot, double* rows, int max_rows) {
    sink_ = {nullptr, rows, max_rows, 0};
    solve(eetrans, eerot);
    return sink_.found;
}

void IKSolver::solve(const double* eetrans, const double* eerot) {
    for (JointRecord& joint : j_) joint.angle = std::numeric_limits<double>::quiet_NaN();
    for (BranchRecord& branch : br_)
        branch = {ikfast::kNoBranch, ikfast::kNoBranch, ikfast::kNoBranch};

    // Solver frame: columns (r1, -r0, r2) of the target rotation.
    for (int i = 0; i < 3; ++i) {
        rot_[3 * i + 0] = eerot[3 * i + 1];
        rot_[3 * i + 1] = -eerot[3 * i + 0];
        rot_[3 * i + 2] = eerot[3 * i + 2];
    }
    pos_[0] = eetrans[0] - kFlangeOffset * eerot[k02];
    pos_[1] = eetrans[1] - kFlangeOffset * eerot[k12];
    pos_[2] = eetrans[2] - kFlangeOffset * eerot[k22] - kShoulderHeight;
    pp_ = pos_[0] * pos_[0] + pos_[1] * pos_[1] + pos_[2] * pos_[2];
    if (beyond_reach(pos_, pp_)) return;
    proper_rotation_ = is_proper_rotation(eerot);

    solve_j1();
}

namespace {
// The parts of the J2 formulas and position residuals that depend on the wrist centre alone, for
// one J1 candidate, taken once for both J3 candidates.
ArmPlane arm_plane(double rho, double z, double pp) {
    return {
        rho,
        z,
        1 - 18.1818181818182 * rho - 62.3375292207792 * z,
        3.42856410714286 - 62.3375292207792 * rho + 18.1818181818182 * z,
        64.9350649350649 * z,
        0.00308 - 0.056 * rho - 0.19199959 * z,
        0.01055997745 + 0.056 * z - 0.19199959 * rho,
        0.2 * z,
        0.01075197704 + z * rho - 0.055 * z,
        z * z - 0.003136,
        rho - 0.055,
        0.4 * rho - 0.022,
        0.4 * z,
        0.11 * rho - 0.0030251574398319 - pp,
    };
}

double sigma_of(double rho, double pp) { return kSigma0 - kSigmaPp * pp + kSigmaRho * rho; }

bool sigma_in_range(double sigma) { return !(sigma < -kUnitBound || sigma > kUnitBound); }

// Both elbow configurations from x = IKasin(sigma), their cosines and sines from sigma itself.
void set_j3_candidates(Candidates<2>& j3, double sigma, double x) {
    const CosSin of_x = cos_sin_of_asin(sigma);
    j3.set(0, kForearmAngleMinusPi - x, angle_difference(kForearmMinusPiCosSin, of_x));
    j3.set(1, x + kForearmAngle, angle_sum(of_x, kForearmCosSin));
}

bool coincide(const Candidates<2>& c) {
    return IKabs(c.cos[0] - c.cos[1]) < kDegenerate && IKabs(c.sin[0] - c.sin[1]) < kDegenerate;
}

// The first J2 formula: atan2(y, x), less the sign-flip half turn when the divisor d is negative.
// It serves every pose whose wrist centre keeps away from the arm's singular lines; `usable` is
// false where the later formulas must decide.
struct J2Formula {
    double y, x, d;
    bool usable;
};

J2Formula first_j2_formula(const ArmPlane& plane, double c3, double s3) {
    const double c3s3 = c3 * s3, c3c3 = c3 * c3;
    const double t1 = plane.t1_s * s3 + plane.t1_c * c3 + plane.t1_0;
    const double d1 = plane.d1_s * s3 + plane.d1_c * c3 + plane.d1_0;
    const double y1 = plane.y1_0 - 0.038399918 * c3 - 0.0112 * s3 + 0.0337278425601681 * c3s3 -
                      0.02150395408 * c3c3;
    const double x1 = plane.x1_0 - 0.0337278425601681 * c3c3 - 0.02150395408 * c3s3;
    return {y1, x1, d1,
            nondegenerate(t1) && IKabs(y1) + IKabs(x1) >= kDegenerate && IKsign(d1) != 0};
}

// q is +1 or -1: J2 is t = atan2(y, x), or that less the sign-flip half turn.
void set_j2_candidate(Candidates<1>& j2, double t, double q, double y, double x) {
    const CosSin of_t = cos_sin_of_atan2(y, x);
    j2.set(0, t - kHalfPi + kHalfPi * q, q > 0 ? of_t : angle_difference(of_t, kSignFlipCosSin));
}

// Identities of the chain J2 - J3 - wrist centre at the candidate; they reject the spurious
// branches that the squared equations admit. of_j2 is of the wrapped J2.
bool position_residuals_ok(const ArmPlane& plane, CosSin of_j2, double c3, double s3) {
    const double c2 = of_j2.c, s2 = of_j2.s;
    // The elbow-to-wrist offset in the two directions that J2 turns.
    const double a = 0.2 + 0.056 * c3 - 0.19199959 * s3;
    const double b = 0.056 * s3 + 0.19199959 * c3;
    const double z = plane.z;
    const double e[5] = {
        c2 * z + s2 * plane.rho_off - a,
        -c2 * plane.rho_off + s2 * z + b,
        -c2 * a + s2 * b + z,
        s2 * plane.e3_s + c2 * plane.e3_c + plane.e3_0,
        c2 * b + s2 * a - plane.rho_off,
    };
    for (double residual : e) {
        if (IKabs(residual) > kResidual) return false;
    }
    return true;
}

void record(JointRecord& joint, const Candidates<1>& c) {
    joint.angle = c.angle[0];
    joint.cos = c.cos[0];
    joint.sin = c.sin[0];
    joint.wrapped = c.wrapped[0];
}

void record(JointRecord& joint, const Candidates<2>& c, int i) {
    joint.angle = c.angle[i];
    joint.cos = c.cos[i];
    joint.sin = c.sin[i];
    joint.wrapped = c.wrapped[i];
}

// What the straight-line pass knows of one J1 candidate (one way round). A stage that a way fails
// leaves the flags of the later stages false.
struct WayRound {
    bool reached = false;   // J3's arcsine has an argument
    bool straight = false;  // two distinct J3 candidates, both with J2 by the first formula
    ArmPlane plane;
    Candidates<2> j3;
    J2Formula j2_formula[2];
    Candidates<1> j2[2];
    bool holds[2] = {false, false};    // the position chain holds: the wrist is solved
    bool general[2] = {false, false};  // on the general wrist branch
    double w[2][9];                    // W, its third row and column
    double t4[2], t5[2], t6[2];        // of a general wrist
};
}  // namespace

// Every position branch of both J1 candidates with no data-dependent branch between their
// transcendental calls, so that the processor overlaps them: both arcsines of J3, the four J2
// arctangents, then every general wrist's arccosine and its J4 and J6 arctangents; the
// arctangents two lanes at a time (vector_atan2.hpp). A branch that fails a test is only marked
// on the way; the solutions are emitted at the end, in the order of the depth-first visit. A J1
// candidate whose branches need more than the general path (J3 at full stretch or fold, J2 from
// its later formulas) goes whole to that visit, and a wrist off its general branch to the full
// wrist tree, each at its place in the order.
void IKSolver::solve_j1() {
    const double px = pos_[0], py = pos_[1];
    // A wrist centre on the J1 axis leaves J1 undetermined; such a target is not solved.
    if (IKabs(IKabs(px) + IKabs(py)) < kDegenerate) return;
    const CheckValue<double> a = IKatan2WithCheck(-py, px, kAtan2MagThresh);
    if (!a.valid) return;
    const CosSin of_a = cos_sin_of_atan2(-py, px);
    const CosSin towards{of_a.c, -of_a.s};  // of -a
    Candidates<2> j1;
    j1.set(0, -a.value, towards);                             // towards the wrist centre
    j1.set(1, kPi - a.value, angle_sum(kPiCosSin, towards));  // reaching over the back
    br_[0].count = 2;
    if (coincide(j1)) {
        // Only for a wrist centre so far out that its direction is lost; the visit's rule decides.
        visit_candidates(j1, j_[0], br_[0], [&] { solve_j3(); });
        return;
    }

    WayRound way[2];
    double sigma[2];
    for (int i = 0; i < 2; ++i) {
        const double rho = j1.cos[i] * px + j1.sin[i] * py;
        sigma[i] = sigma_of(rho, pp_);
        way[i].reached = sigma_in_range(sigma[i]);
        way[i].plane = arm_plane(rho, pos_[2], pp_);
    }
    // A NaN sigma passes the range test and raises here, as in the visit.
    double x[2];
    for (int i = 0; i < 2; ++i) x[i] = way[i].reached ? IKasin(sigma[i]) : 0.0;

    for (int i = 0; i < 2; ++i) {
        WayRound& w = way[i];
        if (!w.reached) continue;
        set_j3_candidates(w.j3, sigma[i], x[i]);
        if (coincide(w.j3)) continue;  // full stretch or fold: the visit decides
        w.j2_formula[0] = first_j2_formula(w.plane, w.j3.cos[0], w.j3.sin[0]);
        w.j2_formula[1] = first_j2_formula(w.plane, w.j3.cos[1], w.j3.sin[1]);
        w.straight = w.j2_formula[0].usable && w.j2_formula[1].usable;
    }
    // The four J2 arctangents, one lane per position branch (i, k) at 2 i + k. A usable first
    // formula has |y| + |x| >= 1e-6 and no NaN, which the checked arctangent never refuses, and a
    // divisor of sign +-1, its own reciprocal.
    double y2[4], x2[4], t2[4];
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            const J2Formula& f = way[i].j2_formula[k];
            y2[2 * i + k] = way[i].straight ? f.y : 0.0;
            x2[2 * i + k] = way[i].straight ? f.x : 1.0;
        }
    }
    // At full stretch or fold, and where a way is out of reach, no lane is used.
    if (way[0].straight || way[1].straight) atan2_lanes(y2, x2, t2, 2);
    for (int i = 0; i < 2; ++i) {
        WayRound& w = way[i];
        if (!w.straight) continue;
        for (int k = 0; k < 2; ++k) {
            const J2Formula& f = w.j2_formula[k];
            set_j2_candidate(w.j2[k], t2[2 * i + k], IKsign(f.d), f.y, f.x);
            JointRecord j2;
            record(j2, w.j2[k]);
            w.holds[k] =
                position_residuals_ok(w.plane, cos_sin_of_wrapped(j2), w.j3.cos[k], w.j3.sin[k]);
            const WristFrame m(j1.cos[i], j1.sin[i], w.j2[k].cos[0], w.j2[k].sin[0], w.j3.cos[k],
                               w.j3.sin[k]);
            m.third_row_and_column(rot_, w.w[k]);
            w.general[k] = w.holds[k] && wrist_is_general(w.w[k]);
        }
    }
    // J4 and J6 of the four wrists together, J4 in lanes 2 i + k and J6 in the four after.
    double yw[8], xw[8], tw[8];
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            const double* w = way[i].w[k];
            const bool general = way[i].general[k];
            yw[2 * i + k] = general ? -w[k02] : 0.0;
            xw[2 * i + k] = general ? w[k12] : 1.0;
            yw[4 + 2 * i + k] = general ? -w[k20] : 0.0;
            xw[4 + 2 * i + k] = general ? -w[k21] : 1.0;
        }
    }
    if (way[0].general[0] || way[0].general[1] || way[1].general[0] || way[1].general[1])
        atan2_lanes(yw, xw, tw, 4);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            if (!way[i].general[k]) continue;
            way[i].t5[k] = IKacos(way[i].w[k][k22]);
            way[i].t4[k] = tw[2 * i + k];
            way[i].t6[k] = tw[4 + 2 * i + k];
        }
    }

    for (int i = 0; i < 2; ++i) {
        const WayRound& w = way[i];
        if (!w.reached) continue;
        record(j_[0], j1, i);
        br_[0].first = static_cast<unsigned char>(i);
        br_[0].second = ikfast::kNoBranch;
        if (!w.straight) {
            visit_j3(w.plane, sigma[i], x[i]);
            continue;
        }
        br_[1] = {0, ikfast::kNoBranch, 1};
        br_[2] = {0, ikfast::kNoBranch, 2};
        for (int k = 0; k < 2; ++k) {
            if (!w.holds[k]) continue;
            br_[2].first = static_cast<unsigned char>(k);
            record(j_[2], w.j3, k);
            record(j_[1], w.j2[k]);
            if (w.general[k]) {
                emit_general_wrist(w.t4[k], w.t5[k], w.t6[k]);
            } else {
                wrist_full();
            }
        }
    }
}

// The depth-first visit of the J3 and J2 candidates of the state's J1 candidate.
void IKSolver::solve_j3() {
    const double rho = j_[0].cos * pos_[0] + j_[0].sin * pos_[1];
    const double sigma = sigma_of(rho, pp_);
    if (!sigma_in_range(sigma)) return;
    visit_j3(arm_plane(rho, pos_[2], pp_), sigma, IKasin(sigma));
}

// The same from the J1 candidate's plane, J3's arcsine argument and its arcsine.
void IKSolver::visit_j3(const ArmPlane& plane, double sigma, double x) {
    Candidates<2> j3;
    set_j3_candidates(j3, sigma, x);
    br_[2].count = 2;
    visit_candidates(j3, j_[2], br_[2], [&] { solve_j2(plane); });
}

void IKSolver::solve_j2(const ArmPlane& plane) {
    const double c3 = j_[2].cos, s3 = j_[2].sin;
    const double rho = plane.rho, z = plane.z;

    // Three equivalent forms of J2; the first whose divisor and arguments are not degenerate is
    // used, the later ones cover the poses where the earlier ones vanish.
    const J2Formula first = first_j2_formula(plane, c3, s3);
    CheckValue<double> q{0, false};
    CheckValue<double> t{0, false};
    double y = first.y, x = first.x;
    if (first.usable) {
        q = IKPowWithIntegerCheck(IKsign(first.d), -1);
        t = IKatan2WithCheck(first.y, first.x, kAtan2MagThresh);
    } else {
        const double t2 = -64.9350649350649 * rho + 3.57142857142857 - 18.1818181818182 * z * s3 +
                          c3 + 62.3375292207792 * s3 * rho - 18.1818181818182 * c3 * rho -
                          62.3375292207792 * c3 * z - 3.42856410714286 * s3;
        const double d2 = -0.056 * z * s3 + 0.011 - 0.2 * rho - 0.19199959 * c3 * z +
                          0.19199959 * s3 * rho - 0.01055997745 * s3 + 0.00308 * c3 -
                          0.056 * c3 * rho;
        if (nondegenerate(t2) && IKsign(d2) != 0) {
            const double y2 = 0.076799836 * s3 - 0.0768638425601681 + 0.02150395408 * c3 * s3 +
                              z * z + 0.0337278425601681 * c3 * c3 - 0.0224 * c3;
            const double x2 = -0.038399918 * c3 + 0.01075197704 - z * rho + 0.055 * z -
                              0.0112 * s3 + 0.0337278425601681 * c3 * s3 - 0.02150395408 * c3 * c3;
            t = IKatan2WithCheck(y2, x2, kAtan2MagThresh);
            q = IKPowWithIntegerCheck(IKsign(d2), -1);
            y = y2;
            x = x2;
        } else {
            const double t3 = 36.3636363636364 * rho - 1 - 330.578512396694 * (rho * rho + z * z);
            const double d3 = -((rho - 0.055) * (rho - 0.055) + z * z);
            if (!(nondegenerate(t3) && IKsign(d3) != 0)) return;
            const double y3 = 0.19199959 * s3 * rho + 0.011 - 0.2 * rho - 0.056 * c3 * rho +
                              0.056 * s3 * z + 0.19199959 * c3 * z - 0.01055997745 * s3 +
                              0.00308 * c3;
            const double x3 = 0.19199959 * s3 * z - 0.056 * c3 * z - 0.2 * z -
                              0.19199959 * c3 * rho - 0.056 * s3 * rho + 0.00308 * s3 +
                              0.01055997745 * c3;
            t = IKatan2WithCheck(y3, x3, kAtan2MagThresh);
            q = IKPowWithIntegerCheck(IKsign(d3), -1);
            y = y3;
            x = x3;
        }
    }
    if (!t.valid || !q.valid) return;

    Candidates<1> j2;
    set_j2_candidate(j2, t.value, q.value, y, x);
    br_[1].count = 1;
    visit_candidates(j2, j_[1], br_[1], [&] {
        if (position_residuals_ok(plane, cos_sin_of_wrapped(j_[1]), c3, s3)) rotationfunction0();
    });
}

}  // namespace kinsolve

bool ComputeIk(const double* eetrans, const double* eerot, const double* pfree,
               ikfast::IkSolutionListBase<double>& solutions) {
    kinsolve::IKSolver solver;
    return solver.ComputeIk(eetrans, eerot, pfree, solutions);
}

bool ComputeIk2(const double* eetrans, const double* eerot, const double* pfree,
                ikfast::IkSolutionListBase<double>& solutions, void* /*extra*/) {
    return ComputeIk(eetrans, eerot, pfree, solutions);
}
