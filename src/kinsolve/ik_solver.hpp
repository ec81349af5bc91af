#pragma once

// State of one inverse-kinematics query. The driver solves the position joints J1..J3 from the
// wrist centre; rotationfunction0 solves the wrist J4..J6 for every position branch.

#include <cstdint>

#include "arm_geometry.hpp"
#include "ikfast_solution_list.hpp"

namespace kinsolve {

using SolutionList = ikfast::IkSolutionListBase<double>;

struct JointRecord {
  double angle;
  double cos;
  double sin;
  double half_tan;  // tan(angle / 2), only where a branch solves a polynomial in it
  double free_mul;  // J4's multiplier of the free J6 at the wrist singularity
  bool wrapped;     // angle was moved by a full turn, so cos/sin of it must be taken anew
};

// Last checked atan2 of the wrist: both J5 candidates ask for the same arguments.
struct Atan2Memo {
  std::uint64_t y_bits;
  std::uint64_t x_bits;
  double value;
  bool valid;
  bool set;
};

struct BranchRecord {
  unsigned char first;
  unsigned char second;
  unsigned char count;
};

// Row-major indices into the 3x3 rotations.
enum RotIndex : int { k00 = 0, k01, k02, k10, k11, k12, k20, k21, k22 };

class IKSolver {
 public:
  bool ComputeIk(const double* eetrans, const double* eerot, const double* pfree,
                 SolutionList& solutions);
  void rotationfunction0(SolutionList& solutions);

  static void polyroots2(const double* rawcoeffs, double* roots, int& numroots);
  static void polyroots3(const double* rawcoeffs, double* roots, int& numroots);
  static void polyroots4(const double* rawcoeffs, double* roots, int& numroots);

 private:
  // Driver stages, one per position joint.
  void solve_j1(SolutionList& solutions);
  void solve_j3(SolutionList& solutions);
  void solve_j2(SolutionList& solutions);
  bool position_residuals_ok() const;

  // Wrist stages.
  void wrist_general(SolutionList& solutions);
  void wrist_singular(SolutionList& solutions);
  void wrist_j6_first(SolutionList& solutions);
  void fallback_f1(SolutionList& solutions);
  void fallback_f2(SolutionList& solutions);
  void wrist_quartic(SolutionList& solutions);
  void quartic_j6(SolutionList& solutions);
  void finish_fallback_leaf(SolutionList& solutions);
  bool wrist_factorisation_ok() const;
  bool wrist_atan2(Atan2Memo& memo, double y, double x, double& value);

  void set_joint(int joint, double angle, double cos, double sin);
  void emit(SolutionList& solutions) const;
  void emit_free_j6(SolutionList& solutions, double j4_offset, double j4_mul) const;

  JointRecord j_[kNumJoints];
  double wrot_[9];  // working rotation: R' while the target is read, then the wrist rotation W
  double rot_[9];   // R': the target rotation in the solver frame
  double wpos_[3];  // working wrist centre
  double pos_[3];   // wrist centre in the solver frame (shoulder height taken off)
  double pp_;       // squared length of the wrist centre
  BranchRecord br_[kNumJoints];
  Atan2Memo j4_atan2_;
  Atan2Memo j6_atan2_;
};

}  // namespace kinsolve
