// The five plain C functions: the library's whole interface for foreign-function callers.
// Failure is reported only by the return value; no exception crosses this boundary.

#include <exception>

#include "kinsolve.hpp"
#include "solution_copy.hpp"

int ikfast_get_num_joints() { return GetNumJoints(); }

void ikfast_compute_fk(const double* joints, double* eetrans, double* eerot) {
  ComputeFk(joints, eetrans, eerot);
}

int ikfast_compute_ik(const double* eetrans, const double* eerot, double* solutions,
                      int* num_solutions) {
  try {
    ikfast::IkSolutionList<double> list;
    if (!ComputeIk(eetrans, eerot, nullptr, list) || list.GetNumSolutions() == 0) {
      *num_solutions = 0;
      return 0;
    }
    // Never more rows than the caller's buffer holds (see copy_solutions).
    *num_solutions = kinsolve::copy_solutions(list, solutions, GetNumJoints(), kIkfastMaxSolutions);
    return 1;
  } catch (const std::exception&) {
    // Domain errors of the numeric helpers (NaN or infinite targets) and allocation failure.
    *num_solutions = 0;
    return 0;
  }
}
