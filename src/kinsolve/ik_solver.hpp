#pragma once

// State of one inverse-kinematics query. The driver solves the position joints J1..J3 from the
// wrist centre, and the wrist J4..J6 of every position branch where it takes its general branch;
// the wrist tree (rotationfunction0, wrist_full) solves the others.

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
    bool wrapped;     // angle was moved by a full turn; cos/sin above are of the unwrapped angle
};

// Where a query's solutions go: the caller's solution list, or rows of joint values written
// straight into a caller's buffer (a free joint read at 0), never more than max_rows of them.
struct SolutionSink {
    SolutionList* list = nullptr;
    double* rows = nullptr;
    int max_rows = 0;
    int found = 0;  // solutions emitted into rows, including those beyond max_rows
};

struct BranchRecord {
    unsigned char first;
    unsigned char second;
    unsigned char count;
};

// The wrist centre in the plane of the arm for one J1 candidate (rho along the arm, z up), and
// the parts of the J2 formulas and position residuals that depend on it alone.
struct ArmPlane {
    double rho, z;
    double t1_s, t1_c, t1_0;  // t1 = t1_s s3 + t1_c c3 + t1_0
    double d1_s, d1_c, d1_0;  // likewise d1
    double y1_0, x1_0;        // the parts of y1 and x1 without c3, s3
    double rho_off;           // rho less the shoulder offset
    double e3_s, e3_c, e3_0;  // E3 = e3_s s2 + e3_c c2 + e3_0
};

// Row-major indices into the 3x3 rotations.
enum RotIndex : int { k00 = 0, k01, k02, k10, k11, k12, k20, k21, k22 };

class IKSolver {
public:
    bool ComputeIk(const double* eetrans, const double* eerot, const double* pfree,
                   SolutionList& solutions);
    // The same query without a list: the first max_rows solutions, in the list's order, go to
    // rows (num_joints values each, a free joint read at 0). Returns how many solutions exist.
    int ComputeIk(const double* eetrans, const double* eerot, double* rows, int max_rows);
    void rotationfunction0();

    static void polyroots2(const double* rawcoeffs, double* roots, int& numroots);
    static void polyroots3(const double* rawcoeffs, double* roots, int& numroots);
    static void polyroots4(const double* rawcoeffs, double* roots, int& numroots);

private:
    // Driver stages: every position branch at once, and the depth-first visit of one J1
    // candidate's branches that the few poses on the arm's own singular lines need.
    void solve(const double* eetrans, const double* eerot);
    void solve_j1();
    void solve_j3();
    void visit_j3(const ArmPlane& plane, double sigma, double x);
    void solve_j2(const ArmPlane& plane);

    // Wrist stages.
    bool wrist_is_general(const double* w) const;
    void emit_general_wrist(double t4, double t5, double t6);
    void wrist_full();
    void wrist_candidates();
    void wrist_general();
    void wrist_singular();
    void wrist_j6_first();
    void fallback_f1();
    void fallback_f2();
    void wrist_quartic();
    void quartic_j6();
    void finish_fallback_leaf();
    bool wrist_factorisation_ok() const;

    void set_joint(int joint, double angle, double cos, double sin);
    void emit();
    void emit_free_j6(double j4_offset, double j4_mul);

    JointRecord j_[kNumJoints];
    double wrot_[9];  // working rotation: R' while the target is read, then the wrist rotation W
    double rot_[9];   // R': the target rotation in the solver frame
    double wpos_[3];  // working wrist centre
    double pos_[3];   // wrist centre in the solver frame (shoulder height taken off)
    double pp_;       // squared length of the wrist centre
    BranchRecord br_[kNumJoints];
    // The target's rotation part is a rotation to rounding: the general wrist branch then needs
    // none of the residual checks that weed out what a non-orthonormal matrix lets through.
    bool proper_rotation_;
    SolutionSink sink_;
};

}  // namespace kinsolve
