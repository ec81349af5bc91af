// Inverse kinematics driver: wrist centre, then J1 (two ways round), J3 (two elbow
// configurations), J2 (one), a residual check of the position chain, then the wrist.
// The numeric constants below are the arm's link constants pre-combined by the generator.

#include <limits>

#include "arm_geometry.hpp"
#include "candidates.hpp"
#include "checked_math.hpp"
#include "kinsolve.hpp"

namespace kinsolve {

namespace {
// sigma = kSigma0 - kSigmaPp * |w|^2 + kSigmaRho * rho is the sine fed to J3's arcsine.
constexpr double kSigma0 = 0.962187425586796;
constexpr double kSigmaPp = 12.5000246000464;
constexpr double kSigmaRho = 1.3750027060051;
// Angle of the J3-to-wrist-centre vector, and that minus the solver's pi.
constexpr double kForearmAngle = 0.283794683209457;
constexpr double kForearmAngleMinusPi = -2.85779797038034;
}  // namespace

bool IKSolver::ComputeIk(const double* eetrans, const double* eerot, const double* /*pfree*/,
                         SolutionList& solutions) {
  for (JointRecord& joint : j_) joint.angle = std::numeric_limits<double>::quiet_NaN();
  for (BranchRecord& branch : br_) branch = {ikfast::kNoBranch, ikfast::kNoBranch, ikfast::kNoBranch};
  solutions.Clear();

  // Solver frame: columns (r1, -r0, r2) of the target rotation.
  for (int i = 0; i < 3; ++i) {
    wrot_[3 * i + 0] = eerot[3 * i + 1];
    wrot_[3 * i + 1] = -eerot[3 * i + 0];
    wrot_[3 * i + 2] = eerot[3 * i + 2];
  }
  wpos_[0] = eetrans[0] - kFlangeOffset * eerot[k02];
  wpos_[1] = eetrans[1] - kFlangeOffset * eerot[k12];
  wpos_[2] = eetrans[2] - kFlangeOffset * eerot[k22] - kShoulderHeight;
  for (int i = 0; i < 9; ++i) rot_[i] = wrot_[i];
  for (int i = 0; i < 3; ++i) pos_[i] = wpos_[i];
  pp_ = pos_[0] * pos_[0] + pos_[1] * pos_[1] + pos_[2] * pos_[2];

  solve_j1(solutions);
  return solutions.GetNumSolutions() != 0;
}

void IKSolver::solve_j1(SolutionList& solutions) {
  const double px = pos_[0], py = pos_[1];
  // A wrist centre on the J1 axis leaves J1 undetermined; such a target is not solved.
  if (IKabs(IKabs(px) + IKabs(py)) < kDegenerate) return;
  const CheckValue<double> a = IKatan2WithCheck(-py, px, kAtan2MagThresh);
  if (!a.valid) return;
  Candidates<2> j1;
  j1.set(0, -a.value);        // towards the wrist centre
  j1.set(1, kPi - a.value);   // reaching over the back
  br_[0].count = 2;
  visit_candidates(j1, j_[0], br_[0], [&] { solve_j3(solutions); });
}

void IKSolver::solve_j3(SolutionList& solutions) {
  const double rho = j_[0].cos * pos_[0] + j_[0].sin * pos_[1];
  const double sigma = kSigma0 - kSigmaPp * pp_ + kSigmaRho * rho;
  if (sigma < -kUnitBound || sigma > kUnitBound) return;
  const double x = IKasin(sigma);
  Candidates<2> j3;
  j3.set(0, kForearmAngleMinusPi - x);
  j3.set(1, x + kForearmAngle);
  br_[2].count = 2;
  visit_candidates(j3, j_[2], br_[2], [&] { solve_j2(solutions); });
}

void IKSolver::solve_j2(SolutionList& solutions) {
  const double c3 = j_[2].cos, s3 = j_[2].sin;
  const double rho = j_[0].cos * pos_[0] + j_[0].sin * pos_[1];
  const double z = pos_[2];

  // Three equivalent forms of J2; the first whose divisor and arguments are not degenerate is
  // used, the later ones cover the poses where the earlier ones vanish.
  const double t1 = -18.1818181818182 * s3 * rho - 62.3375292207792 * c3 * rho + s3 -
                    62.3375292207792 * s3 * z + 18.1818181818182 * c3 * z +
                    64.9350649350649 * z + 3.42856410714286 * c3;
  const double d1 = -0.056 * s3 * rho + 0.056 * c3 * z + 0.2 * z + 0.00308 * s3 -
                    0.19199959 * s3 * z - 0.19199959 * c3 * rho + 0.01055997745 * c3;
  const double y1 = -0.038399918 * c3 + 0.01075197704 + z * rho - 0.055 * z +
                    0.0337278425601681 * c3 * s3 - 0.0112 * s3 - 0.02150395408 * c3 * c3;
  const double x1 = -0.0337278425601681 * c3 * c3 - 0.003136 + z * z - 0.02150395408 * c3 * s3;

  CheckValue<double> q{0, false};
  CheckValue<double> t{0, false};
  if (nondegenerate(t1) && IKabs(y1) + IKabs(x1) >= kDegenerate && IKsign(d1) != 0) {
    q = IKPowWithIntegerCheck(IKsign(d1), -1);
    t = IKatan2WithCheck(y1, x1, kAtan2MagThresh);
  } else {
    const double t2 = -64.9350649350649 * rho + 3.57142857142857 - 18.1818181818182 * z * s3 + c3 +
                      62.3375292207792 * s3 * rho - 18.1818181818182 * c3 * rho -
                      62.3375292207792 * c3 * z - 3.42856410714286 * s3;
    const double d2 = -0.056 * z * s3 + 0.011 - 0.2 * rho - 0.19199959 * c3 * z +
                      0.19199959 * s3 * rho - 0.01055997745 * s3 + 0.00308 * c3 - 0.056 * c3 * rho;
    if (nondegenerate(t2) && IKsign(d2) != 0) {
      const double y2 = 0.076799836 * s3 - 0.0768638425601681 + 0.02150395408 * c3 * s3 + z * z +
                        0.0337278425601681 * c3 * c3 - 0.0224 * c3;
      const double x2 = -0.038399918 * c3 + 0.01075197704 - z * rho + 0.055 * z - 0.0112 * s3 +
                        0.0337278425601681 * c3 * s3 - 0.02150395408 * c3 * c3;
      t = IKatan2WithCheck(y2, x2, kAtan2MagThresh);
      q = IKPowWithIntegerCheck(IKsign(d2), -1);
    } else {
      const double t3 = 36.3636363636364 * rho - 1 - 330.578512396694 * (rho * rho + z * z);
      const double d3 = -((rho - 0.055) * (rho - 0.055) + z * z);
      if (!(nondegenerate(t3) && IKsign(d3) != 0)) return;
      const double y3 = 0.19199959 * s3 * rho + 0.011 - 0.2 * rho - 0.056 * c3 * rho +
                        0.056 * s3 * z + 0.19199959 * c3 * z - 0.01055997745 * s3 + 0.00308 * c3;
      const double x3 = 0.19199959 * s3 * z - 0.056 * c3 * z - 0.2 * z - 0.19199959 * c3 * rho -
                        0.056 * s3 * rho + 0.00308 * s3 + 0.01055997745 * c3;
      t = IKatan2WithCheck(y3, x3, kAtan2MagThresh);
      q = IKPowWithIntegerCheck(IKsign(d3), -1);
    }
  }
  if (!t.valid || !q.valid) return;

  Candidates<1> j2;
  j2.set(0, t.value - kHalfPi + kHalfPi * q.value);
  br_[1].count = 1;
  visit_candidates(j2, j_[1], br_[1], [&] {
    if (position_residuals_ok()) rotationfunction0(solutions);
  });
}

// Identities of the chain J2 - J3 - wrist centre at the candidate; they reject the spurious
// branches that the squared equations admit.
bool IKSolver::position_residuals_ok() const {
  const double c2 = cos_of_wrapped(j_[1]), s2 = sin_of_wrapped(j_[1]);
  const double c3 = j_[2].cos, s3 = j_[2].sin;
  const double rho = j_[0].cos * pos_[0] + j_[0].sin * pos_[1];
  const double z = pos_[2];
  const double e[5] = {
      -0.2 - 0.056 * c3 + c2 * z + 0.19199959 * s3 + s2 * rho - 0.055 * s2,
      0.055 * c2 + 0.056 * s3 + z * s2 + 0.19199959 * c3 - c2 * rho,
      -0.2 * c2 + 0.056 * s3 * s2 + 0.19199959 * s3 * c2 + z + 0.19199959 * c3 * s2 -
          0.056 * c3 * c2,
      0.4 * s2 * rho - 0.0030251574398319 - pp_ + 0.11 * rho + 0.4 * c2 * z - 0.022 * s2,
      0.19199959 * c2 * c3 + 0.055 + 0.056 * c3 * s2 + 0.2 * s2 + 0.056 * s3 * c2 -
          0.19199959 * s3 * s2 - rho,
  };
  for (double residual : e) {
    if (IKabs(residual) > kResidual) return false;
  }
  return true;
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
