// The five plain C functions: the library's whole interface for foreign-function callers.
// Failure is reported only by the return value; no exception crosses this boundary.

#include <algorithm>
#include <exception>

#include "ik_solver.hpp"
#include "kinsolve.hpp"

int ikfast_get_num_joints() { return GetNumJoints(); }

void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot) {
    ComputeFk(joints, eetrans, eerot);
}

int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                      int* num_solutions) {
    try {
        // Rows go straight into the caller's buffer, no list in between. A rotation that is not
        // orthonormal can yield more solutions than the buffer has rows for: the caller gets the
        // first ones in the solver's order.
        kinsolve::IKSolver solver;
        const int found = solver.ComputeIk(eetrans, eerot, solutions, kIkfastMaxSolutions);
        *num_solutions = std::min(found, kIkfastMaxSolutions);
        return found > 0 ? 1 : 0;
    } catch (const std::exception&) {
        // Domain errors of the numeric helpers (NaN or infinite targets) and allocation failure.
        *num_solutions = 0;
        return 0;
    }
}
